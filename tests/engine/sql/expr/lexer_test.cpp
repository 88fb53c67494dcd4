/*
 * Tests the SQL lexer, which splits a script into commands at semicolons and each command into
 * tokens carrying type, text, reserved word, line and column. Scan and Texts walk every command
 * with GetNextCommand and then GetCurrentToken followed by GetNextToken, so a command's first
 * token is read before the cursor moves. Scanning and parameter binding happen in the constructor:
 * ExpectError builds only a lexer, and NumCommands is already known before the first command is
 * opened.
 */
#include "engine/sql/expr/lexer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/errors/exceptions.h"
#include "engine/sql/expr/expr_errors.h"
#include "engine/sql/expr/sql_params.h"

namespace qvn {
namespace {

// Keeps only the type and text of a TToken, which is all the splitting tests compare.
struct TTok {
  TTokenType Type;
  std::string Text;
};

// Every command of the script as (type, text) pairs.
std::vector<std::vector<TTok>> Scan(std::string_view Sql, bool NoParams = true,
                                    const TQVNSQLParams* Params = nullptr) {
  TQVNLexer lex(Sql, NoParams, Params);
  std::vector<std::vector<TTok>> out;
  // GetNextCommand returns false after the last command; empty commands between semicolons are
  // never returned, so each cmd gets at least its first token.
  while (lex.GetNextCommand()) {
    std::vector<TTok> cmd;
    TToken t;
    for (bool ok = lex.GetCurrentToken(t); ok; ok = lex.GetNextToken(t)) cmd.push_back({t.TokenType, t.Text});
    out.push_back(cmd);
  }
  return out;
}

// Flattens every command's token texts into one list, so command boundaries and types are dropped.
std::vector<std::string> Texts(std::string_view Sql) {
  std::vector<std::string> out;
  for (auto& cmd : Scan(Sql))
    for (auto& t : cmd) out.push_back(t.Text);
  return out;
}

TEST(LexerTest, SplitsWordsOperatorsAndNumbers) {
  using V = std::vector<std::string>;
  EXPECT_EQ(Texts("x<>1"), (V{"x", "<>", "1"}));
  EXPECT_EQ(Texts("x<=1"), (V{"x", "<=", "1"}));
  EXPECT_EQ(Texts("x>=1"), (V{"x", ">=", "1"}));
  EXPECT_EQ(Texts("a||b"), (V{"a", "||", "b"}));
  // The sign after '=' stays a separate token, and "!=" splits into '!' and '=', unlike "<>", "<="
  // and ">=", which stay whole.
  EXPECT_EQ(Texts("x=-1"), (V{"x", "=", "-", "1"}));
  EXPECT_EQ(Texts("x>5"), (V{"x", ">", "5"}));
  EXPECT_EQ(Texts("a != b"), (V{"a", "!", "=", "b"}));
  EXPECT_EQ(Texts("a-b+c*d/e"), (V{"a", "-", "b", "+", "c", "*", "d", "/", "e"}));
  EXPECT_EQ(Texts("t.col"), (V{"t", ".", "col"}));
  EXPECT_EQ(Texts("f(a,b)"), (V{"f", "(", "a", ",", "b", ")"}));
  EXPECT_EQ(Texts("from t--x\nwhere"), (V{"from", "t", "where"}));
  EXPECT_EQ(Texts("a/*x*/b"), (V{"a", "b"}));
}

TEST(LexerTest, NumberForms) {
  // Seven tokens: a sign right after 'e' or 'E' stays inside the exponent, while "2-1" gives three
  // tokens, so a minus after a digit ends the number.
  auto c = Scan("1e-5 1.5E+3 .5 42 2-1");
  ASSERT_EQ(c.size(), 1u);
  const auto& t = c[0];
  ASSERT_EQ(t.size(), 7u);
  EXPECT_EQ(t[0].Type, tktFloat);
  EXPECT_EQ(t[0].Text, "1e-5");
  EXPECT_EQ(t[1].Type, tktFloat);
  EXPECT_EQ(t[1].Text, "1.5E+3");
  EXPECT_EQ(t[2].Type, tktFloat);
  EXPECT_EQ(t[2].Text, ".5");
  // A number with no point or exponent is tktInt; ".5" needs no leading digit to be a float.
  EXPECT_EQ(t[3].Type, tktInt);
  EXPECT_EQ(t[4].Text, "2");
  EXPECT_EQ(t[5].Text, "-");
  EXPECT_EQ(t[6].Text, "1");
}

TEST(LexerTest, QuotedTexts) {
  // Doubled quotes inside quotes and a doubled ']' inside brackets each stand for one character,
  // and the delimiters are stripped from Text.
  auto c = Scan("'it''s' [a]]b] '' \"x y\" `select` [select]");
  ASSERT_EQ(c[0].size(), 6u);
  EXPECT_EQ(c[0][0].Type, tktQuotedString);
  EXPECT_EQ(c[0][0].Text, "it's");
  EXPECT_EQ(c[0][1].Type, tktBracketedString);
  EXPECT_EQ(c[0][1].Text, "a]b");
  EXPECT_EQ(c[0][2].Type, tktQuotedString);
  EXPECT_EQ(c[0][2].Text, "");
  EXPECT_EQ(c[0][3].Text, "x y");
  EXPECT_EQ(c[0][4].Type, tktString);  // a back-quoted name is never a reserved word
  EXPECT_EQ(c[0][4].Text, "select");
  // A bracketed name keeps its own token type, unlike the back-quoted one.
  EXPECT_EQ(c[0][5].Type, tktBracketedString);
}

TEST(LexerTest, CommandsAndEmptyScripts) {
  // An empty script and one made only of semicolons and comments both yield no commands.
  EXPECT_TRUE(Scan("").empty());
  EXPECT_TRUE(Scan("  ;; -- only a comment\n /* and another */ ;").empty());
  auto c = Scan("a;;b");
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0][0].Text, "a");
  EXPECT_EQ(c[1][0].Text, "b");
}

TEST(LexerTest, ReservedWordsIgnoreCaseAndKeepText) {
  TQVNLexer lex("Select x FROM t where", true, nullptr);
  ASSERT_TRUE(lex.GetNextCommand());
  TToken t;
  lex.GetCurrentToken(t);
  // Reserved words match regardless of case, while Text keeps the spelling as written.
  EXPECT_EQ(t.TokenType, tktReservedWord);
  EXPECT_EQ(t.ReservedWord, rwSELECT);
  EXPECT_EQ(t.Text, "Select");
  EXPECT_TRUE(IsReservedWord(t, rwSELECT));
  // rwNone holds for this SELECT token just as rwSELECT does.
  EXPECT_TRUE(IsReservedWord(t, rwNone));
  EXPECT_FALSE(IsReservedWord(t, rwFROM));
  lex.GetNextToken(t);
  EXPECT_EQ(t.TokenType, tktString);
  // Lookup ignores case, matches a hyphenated spelling, and returns -1 both for an unknown word
  // and for the empty text.
  EXPECT_EQ(FindReservedWord("end-exec"), rwEND_EXEC);
  EXPECT_EQ(FindReservedWord("LastAutoInc"), rwLAST_AUTOINC);
  EXPECT_EQ(FindReservedWord("rndup"), rwRNDUP);
  EXPECT_EQ(rwRNDUP, 291);
  EXPECT_EQ(rwHALFEVEN, 283);
  EXPECT_EQ(FindReservedWord("nosuchword"), -1);
  EXPECT_EQ(FindReservedWord(""), -1);
}

TEST(LexerTest, LinesAndColumns) {
  TQVNLexer lex("a\r\n\tbc  'x\ny' d\n/* c\n */ e;f", true, nullptr);
  struct P {
    std::string Text;
    int Line, Column;
  };
  std::vector<P> want = {{"a", 1, 1}, {"bc", 2, 2}, {"x\ny", 2, 6}, {"d", 3, 4}, {"e", 5, 5}, {"f", 5, 7}};
  std::vector<P> got;
  while (lex.GetNextCommand()) {
    TToken t;
    for (bool ok = lex.GetCurrentToken(t); ok; ok = lex.GetNextToken(t))
      got.push_back({t.Text, t.LineNum, t.ColumnNum});
  }
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].Text, want[i].Text);
    EXPECT_EQ(got[i].Line, want[i].Line) << want[i].Text;
    EXPECT_EQ(got[i].Column, want[i].Column) << want[i].Text;
  }
}

TEST(LexerTest, MultiByteCharactersCountOneColumn) {
  // 'č' and 'š' each take several bytes but count one column each: quote 1, č 2, š 3, quote 4,
  // space 5, x 6.
  TQVNLexer lex("'čš' x", true, nullptr);
  lex.GetNextCommand();
  TToken t;
  // The first GetNextToken moves past the quoted string to x.
  lex.GetNextToken(t);
  EXPECT_EQ(t.Text, "x");
  EXPECT_EQ(t.ColumnNum, 6);
}

void ExpectError(std::string_view Sql, int32_t Code, const std::string& Text, bool NoParams = true,
                 const TQVNSQLParams* Params = nullptr) {
  try {
    // The constructor alone must throw, since the script is scanned there.
    TQVNLexer lex(Sql, NoParams, Params);
    ADD_FAILURE() << "no error for " << Sql;
  } catch (const EQVNException& e) {
    EXPECT_EQ(e.NativeError, Code) << Sql;
    EXPECT_EQ(e.Text(), Text) << Sql;
  }
}

TEST(LexerTest, ScanErrors) {
  ExpectError("select (a, (b)\nfrom t", QVNErrMissingCloseParen, "Missing symbol ')' at line 1, column 12");
  ExpectError("a)\n b)", QVNErrUnexpectedCloseParen, "Unexpected symbol ')' found at line 2, column 3");
  // The ';' inside the open string does not end the command; the error points at the opening
  // quote.
  ExpectError("select 'abc; x\n y", QVNErrUnterminatedString, "Unterminated string at line 1, column 8");
  // A digit run followed by a letter fails at the letter, column 7.
  ExpectError("x = 12abc", QVNErrInvalidNumericSymbol, "Invalid numeric symbol 'a' at line 1, column 7");
  // With NoParams false and no parameter list, a named parameter fails at construction even when
  // it sits in the second command.
  ExpectError("a;\n  b = :p", QVNErrParameterValueNotFound, "Value for parameter 'p' not found", false);
  // An unnamed '?' is reported as Param1.
  ExpectError("x = ?", QVNErrParameterValueNotFound, "Value for parameter 'Param1' not found", false);
  // The parenthesis check of a command is done when the command ends.
  ExpectError("(a; b", QVNErrMissingCloseParen, "Missing symbol ')' at line 1, column 1");
}

TEST(LexerTest, ParametersBindCopiesOfTheirValues) {
  TQVNSQLParams params;
  TQVNSQLParam* a = params.AddCreated();
  a->Name = "Pocetak";
  a->SetAsInteger(7);
  TQVNSQLParam* b = params.AddCreated();
  b->Name = "kraj";
  b->SetAsAnsiString("x");
  // ":pocetak" finds "Pocetak" and ":kraj" finds "kraj" regardless of case; the quoted form keeps
  // its case in Text, and the colon is dropped from each parameter's text.
  TQVNLexer lex("where d >= :pocetak and d <=:kraj and e = :\"Kraj\"; ? ?", false, &params);
  a->SetAsInteger(8);  // the token keeps the value it was scanned with
  // Two commands, split at the ';' before the question marks.
  ASSERT_EQ(lex.NumCommands(), 2);
  std::vector<TToken> ps;
  while (lex.GetNextCommand()) {
    TToken t;
    for (bool ok = lex.GetCurrentToken(t); ok; ok = lex.GetNextToken(t))
      if (t.TokenType == tktParameter) ps.push_back(t);
  }
  ASSERT_EQ(ps.size(), 5u);
  EXPECT_EQ(ps[0].Text, "pocetak");
  EXPECT_EQ(ps[0].ParamValue->AsInteger(), 7);
  EXPECT_EQ(ps[1].Text, "kraj");
  EXPECT_EQ(ps[1].ParamValue->AsAnsiString(), "x");
  EXPECT_EQ(ps[2].Text, "Kraj");
  EXPECT_EQ(ps[3].Text, "Param1");
  // The first '?' takes the value of the first parameter in the list (7), by position and not by
  // name.
  EXPECT_EQ(ps[3].ParamValue->AsInteger(), 7);
  EXPECT_EQ(ps[4].Text, "Param2");
}

TEST(LexerTest, NoParamsKeepsColonWords) {
  // With NoParams true, ":x" stays one tktString token with its colon.
  auto c = Scan("a = :x", true);
  ASSERT_EQ(c[0].size(), 3u);
  EXPECT_EQ(c[0][2].Type, tktString);
  EXPECT_EQ(c[0][2].Text, ":x");
}

TEST(LexerTest, ProgramQueryGivesSixteenTokens) {
  TQVNSQLParams params;
  params.AddCreated()->Name = "pocetak";
  params.AddCreated()->Name = "kraj";
  // The parameters have names but no values set, and scanning still succeeds; "<=:kraj" splits
  // without a space.
  TQVNLexer lex(
      "select * from ucenici where datum1uplate >= :pocetak and datum1uplate <=:kraj ORDER by datum1uplate "
      "ASC",
      false, &params);
  ASSERT_EQ(lex.NumCommands(), 1);
  lex.GetNextCommand();
  std::vector<std::string> texts;
  std::vector<TTokenType> types;
  TToken t;
  for (bool ok = lex.GetCurrentToken(t); ok; ok = lex.GetNextToken(t)) {
    texts.push_back(t.Text);
    types.push_back(t.TokenType);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"select", "*", "from", "ucenici", "where", "datum1uplate",
                                             ">=", "pocetak", "and", "datum1uplate", "<=", "kraj", "ORDER",
                                             "by", "datum1uplate", "ASC"}));
  // '*' is typed tktString, not an operator type.
  EXPECT_EQ(types[1], tktString);
  EXPECT_EQ(types[3], tktString);
  EXPECT_EQ(types[7], tktParameter);
  EXPECT_EQ(types[11], tktParameter);
  EXPECT_EQ(types[15], tktReservedWord);
}

TEST(LexerTest, NavigationPastTheEnd) {
  TQVNLexer lex("a b", true, nullptr);
  TToken t;
  // Before any command there is no current token.
  EXPECT_FALSE(lex.GetCurrentToken(t));  // no command yet
  ASSERT_TRUE(lex.GetNextCommand());
  // LookNextToken peeks at b without moving, so the following GetNextToken returns b as well.
  EXPECT_TRUE(lex.LookNextToken(t));
  EXPECT_EQ(t.Text, "b");
  EXPECT_TRUE(lex.GetNextToken(t));
  // Past the end, GetNextToken fails and clears the type to tktNone, while the token number stays
  // at 2, one past the last. SetCurrentTokenNo(0) then rewinds within the same command.
  EXPECT_FALSE(lex.GetNextToken(t));
  EXPECT_EQ(t.TokenType, tktNone);
  EXPECT_EQ(lex.GetCurrentTokenNo(), 2);
  EXPECT_FALSE(lex.GetCurrentToken(t));
  EXPECT_TRUE(lex.SetCurrentTokenNo(0, t));
  EXPECT_EQ(t.Text, "a");
  // The script holds only one command.
  EXPECT_FALSE(lex.GetNextCommand());
}

TEST(LexerTest, DiagnosticListing) {
  TQVNLexer ok("Select x", true, nullptr);
  // Lines end in "\r\n". With both flags set, each token also lists its type, reserved word, line
  // and column, followed by an empty line.
  EXPECT_EQ(ok.Test(false, false), "Number of commands: 1\r\nCommand #1:\r\nSelect\r\nx\r\n");
  EXPECT_EQ(
      ok.Test(true, true),
      "Number of commands: 1\r\nCommand #1:\r\nSelect\r\nType = tktReservedWord\r\nReservedWord = SELECT\r\n"
      "Line = 1\r\nColumn = 1\r\n\r\nx\r\nType = tktString\r\nReservedWord = None\r\nLine = 1\r\nColumn = "
      "8\r\n\r\n");
}

}  // namespace
}  // namespace qvn
