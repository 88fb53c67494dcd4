/*
 * Tests the expression parser by parsing SQL texts and comparing the printed form of the resulting
 * tree with an expected text. ParseText is the common path: it takes the first command from a
 * lexer, runs the boolean or value parse, and records the first token left unparsed. Other tests
 * check error codes and messages with line and column, parameters that become typed constants,
 * partial-key filters, the nesting bound and parse time. Default-value parsing is also covered,
 * both parsing and the check whether a stored value is an expression.
 */
#include "engine/sql/expr/expression_parser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "engine/errors/exceptions.h"
#include "engine/sql/expr/expr_errors.h"
#include "engine/sql/expr/expression.h"
#include "engine/sql/expr/sql_params.h"
#include "tests/engine/sql/expr/expr_test_util.h"

namespace qvn {
namespace {

using test::TreeText;

// The printed tree and the token the parser stopped at.
struct TParsed {
  std::string Tree;
  std::string Rest;  // text of the first token left over
};

// Parameters are passed to the lexer only when given; without them the second argument is true.
TParsed ParseText(std::string_view Sql, bool Boolean, const TQVNSQLParams* Params = nullptr) {
  TQVNLexer lex(Sql, Params == nullptr, Params);
  // EXPECT rather than ASSERT, so the parse still runs and its error, if any, is what the caller
  // sees.
  EXPECT_TRUE(lex.GetNextCommand());
  TQVNExpression e;
  if (Boolean) {
    e.ParseForBooleanExpression(lex);
  } else {
    e.ParseForValueExpression(lex);
  }
  TParsed out;
  out.Tree = e.RootExprNode() ? TreeText(*e.RootExprNode()) : "<none>";
  TToken rest;
  // After the parse the lexer's current token is the first one not consumed; at the end of the
  // text it is empty.
  lex.GetCurrentToken(rest);
  out.Rest = rest.Text;
  return out;
}

std::string Value(std::string_view Sql) { return ParseText(Sql, false).Tree; }
std::string Condition(std::string_view Sql) { return ParseText(Sql, true).Tree; }

struct TCase {
  const char* Sql;
  const char* Tree;
};

// Plus flattens into one ADD with all operands, while minus and division nest to the left. A plus
// with a string constant, or next to ||, becomes CONCAT. CASE, COALESCE and a subquery print as
// NODE because their operator is undefined. Brackets give field names, while double quotes give a
// string constant.
TEST(ExpressionParserTest, ValueExpressions) {
  // The expected texts of date constants, such as 31.01.2024, are produced while this scope is
  // alive.
  platform::TFormatSettingsScope settings;
  const TCase cases[] = {
      {"a - b - c", "SUB(SUB(a, b), c)"},
      {"a - b + c", "ADD(SUB(a, b), c)"},
      {"a + b + c", "ADD(a, b, c)"},
      {"a + b - c", "SUB(ADD(a, b), c)"},
      {"a * b / c", "DIV(MUL(a, b), c)"},
      {"-x * y", "MUL(SUB(x), y)"},
      {"a - b * c", "SUB(a, MUL(b, c))"},
      {"a - -b", "SUB(a, SUB(b))"},
      {"'a' + 'b'", "CONCAT('a', 'b')"},
      {"1 + 2", "ADD(1, 2)"},
      {"'a' || 1", "CONCAT('a', 1)"},
      {"x + 'b'", "CONCAT(x, 'b')"},
      {"1 + 2 || 'x'", "CONCAT(1, 2, 'x')"},
      {"a || b + 1", "CONCAT(a, b, 1)"},
      {"SYSDATE - 1 - 1", "SUB(SUB(SYSDATE(), 1), 1)"},
      {"d - 7 + 1", "ADD(SUB(d, 7), 1)"},
      {"SYSDATE - 7 + 1", "ADD(SUB(SYSDATE(), 7), 1)"},
      {"NOW || 'x'", "CONCAT(SYSDATE(), 'x')"},
      {"DATE '2024-01-31' - 7", "SUB(31.01.2024, 7)"},
      {"'2024-01-31' - CURRENT_DATE", "SUB('2024-01-31', CURRENT_DATE())"},
      {"((a + b))", "ADD(a, b)"},
      {"(a + b) * c", "MUL(ADD(a, b), c)"},
      {"ROUND(x, 2, HALFEVEN)", "ROUND(x, 2, 283)"},
      {"ROUND(x)", "ROUND(x)"},
      {"POWER(2, 10)", "POWER(2, 10)"},
      {"ABS(-x)", "ABS(SUB(x))"},
      {"CAST(x AS VARCHAR(10))", "CAST(x, 10)"},
      {"CAST(NULL, INTEGER)", "CAST(NULL)"},
      {"COALESCE(a, b, 1)", "NODE(a, b, 1)"},
      {"CASE x WHEN 1 THEN 'a' ELSE 'b' END", "NODE(x, 1, 'a', 'b')"},
      {"CASE WHEN x > 1 THEN 'a' END", "NODE(GT/3(x, 1), 'a')"},
      {"POS('c' IN 'abc')", "POS('c', 'abc')"},
      {"POSITION('c', x)", "POS('c', x)"},
      {"SUBSTRING('abcdef' FROM 3)", "SUBSTRING('abcdef', 3)"},
      {"SUBSTRING(x, 2, 3)", "SUBSTRING(x, 2, 3)"},
      {"LENGTH(x) + 1", "ADD(LENGTH(x), 1)"},
      {"EXTRACT(YEAR FROM SYSDATE)", "EXTRACT(SYSDATE())"},
      {"TOSTRING(d, 'DD.MM.YYYY')", "TOSTRING(d)"},
      {"TODATE('05.03.2024', 'DD.MM.YYYY')", "TODATE('05.03.2024')"},
      {"UPPER(x) || 'a'", "CONCAT(UPPER(x), 'a')"},
      {"TRIM(x)", "TRIM(x)"},
      {"COUNT(*)", "COUNTALL()"},
      {"SUM(DISTINCT x)", "SUM(x)"},
      {"COUNT(DISTINCT x)", "COUNT(x)"},
      {"t.col", "t.col"},
      {"t.[date]", "t.date"},
      {"[select]", "select"},
      {"\"Name\"", "'Name'"},
      {"ROWNUM", "ROWNUM()"},
      {"LASTAUTOINC(t MEMORY, id)", "LASTAUTOINC()"},
      {"MIMETOBIN('QUJD')", "MIMETOBIN('QUJD')"},
      {"(SELECT max(x) FROM t)", "NODE()"},
      {"NULL", "NULL"},
      {"TRUE", "True"},
  };
  for (const TCase& c : cases) EXPECT_EQ(Value(c.Sql), c.Tree) << c.Sql;
}

// AND flattens even through parentheses, but OR nests to the left. Comparisons with a non-string
// or a non-field operand get /3. A field compared with '' becomes ISNULL or ISNOTNULL. LIKE with a
// single trailing % and no other wildcard becomes a prefix EQ/pk or NE/pk without the %; 'a%c',
// 'ab%%' and 'a_%' stay LIKE.
TEST(ExpressionParserTest, SearchConditions) {
  const TCase cases[] = {
      {"NOT a = 1 AND b = 2", "AND(NOT(EQ/3(a, 1)), EQ/3(b, 2))"},
      {"a = 1 OR b = 2 OR c = 3", "OR(OR(EQ/3(a, 1), EQ/3(b, 2)), EQ/3(c, 3))"},
      {"a = 1 AND (b = 2 AND (c = 3 AND d = 4))", "AND(EQ/3(a, 1), EQ/3(b, 2), EQ/3(c, 3), EQ/3(d, 4))"},
      {"a = 1 AND (b = 2 OR c = 3)", "AND(EQ/3(a, 1), OR(EQ/3(b, 2), EQ/3(c, 3)))"},
      {"((((a = 1))))", "EQ/3(a, 1)"},
      {"x = NULL", "EQ(x, NULL)"},
      {"x = ''", "ISNULL(x)"},
      {"'' <> x", "ISNOTNULL(x)"},
      {"x <= 'c'", "LE(x, 'c')"},
      {"'a' = x", "EQ('a', x)"},
      {"UPPER(x) = 'A'", "EQ(UPPER(x), 'A')"},
      {"'a' = 'A'", "EQ/3('a', 'A')"},
      {"1 = 1", "EQ/3(1, 1)"},
      {"x IN (1, 2, 3)", "IN(x, 1, 2, 3)"},
      {"x NOT IN ('a', NULL)", "NOTIN(x, 'a', NULL)"},
      {"x NOT IN (SELECT y FROM t)", "NOTIN(x, NODE())"},
      {"EXISTS ((SELECT 1 FROM t WHERE (a) = 1))", "EXISTS(NODE())"},
      {"x > ANY (SELECT y FROM t)", "GT/3/ANY(x, NODE())"},
      {"x <= ALL (SELECT y FROM t)", "LE/3/ALL(x, NODE())"},
      {"x BETWEEN 1 AND 2", "BETWEEN(x, 1, 2)"},
      {"x NOT BETWEEN 1 AND 2 AND y = 1", "AND(NOTBETWEEN(x, 1, 2), EQ/3(y, 1))"},
      {"x LIKE 'abc%'", "EQ/pk(x, 'abc')"},
      {"x NOT LIKE 'abc%'", "NE/pk(x, 'abc')"},
      {"x LIKE 'a%c'", "LIKE(x, 'a%c')"},
      {"x LIKE 'ab%%'", "LIKE(x, 'ab%%')"},
      {"x LIKE 'a_%'", "LIKE(x, 'a_%')"},
      {"x LIKE '%'", "LIKE(x, '%')"},
      {"x LIKE 'a\\%' ESCAPE '\\'", "LIKE(x, 'a\\%')"},
      {"x IS NULL", "ISNULL(x)"},
      {"x IS NOT NULL", "ISNOTNULL(x)"},
      {"p IS TRUE", "TRUE(p)"},
      {"p IS NOT TRUE", "NOT(TRUE(p))"},
      {"p IS FALSE", "FALSE(p)"},
      {"p IS NOT FALSE", "NOT(FALSE(p))"},
      {"p IS UNKNOWN", "ISNULL(p)"},
      {"p IS NOT UNKNOWN", "ISNOTNULL(p)"},
      {"(a = 1) IS FALSE", "FALSE(EQ/3(a, 1))"},
      {"Datum1Uplate ='20.11.2022'", "EQ(Datum1Uplate, '20.11.2022')"},
      {"b", "b"},
      {"TRUE", "True"},
      {"NOT b OR c", "OR(NOT(b), c)"},
      {"a + 1 > b * 2", "GT/3(ADD(a, 1), MUL(b, 2))"},
  };
  for (const TCase& c : cases) EXPECT_EQ(Condition(c.Sql), c.Tree) << c.Sql;
}

// Tokens after a complete expression are left for the caller and are not an error; ORDER and AS
// are where the parse stops.
TEST(ExpressionParserTest, TokensAfterTheConditionAreLeft) {
  TParsed p = ParseText("x = 1 ORDER BY x", true);
  EXPECT_EQ(p.Tree, "EQ/3(x, 1)");
  EXPECT_EQ(p.Rest, "ORDER");
  p = ParseText("a + b AS total", false);
  EXPECT_EQ(p.Tree, "ADD(a, b)");
  EXPECT_EQ(p.Rest, "AS");
}

// The shown bounds: 2147483646 stays int32, 2147483647 is already int64, and a number beyond int64
// becomes a double. The exponent form gives 1.5 × 1000 = 1500.
TEST(ExpressionParserTest, IntegerConstantWidth) {
  TQVNExpression e;
  ASSERT_TRUE(e.ParseForDefaultValueExpression("2147483646"));
  EXPECT_EQ(e.GetValue(true)->DataType(), bftSignedInt32);
  ASSERT_TRUE(e.ParseForDefaultValueExpression("2147483647"));
  EXPECT_EQ(e.GetValue(true)->DataType(), bftSignedInt64);
  ASSERT_TRUE(e.ParseForDefaultValueExpression("99999999999999999999"));
  EXPECT_EQ(e.GetValue(true)->DataType(), bftDouble);
  ASSERT_TRUE(e.ParseForDefaultValueExpression("1.5E+3"));
  EXPECT_EQ(e.GetValue(true)->AsDouble(), 1500.0);
}

// Each parameter is replaced by a constant of its value's type. A NULL typed as varchar behaves
// like '' and gives ISNULL, while a NULL of unknown type stays EQ(x, NULL). A boolean parameter
// alone is a whole condition, and an ESCAPE parameter is accepted while the tree keeps the
// pattern.
TEST(ExpressionParserTest, ParametersBecomeConstantsOfTheirType) {
  TQVNSQLParams params;
  auto add = [&](const char* name) {
    TQVNSQLParam* p = params.AddCreated();
    p->Name = name;
    return p;
  };
  add("n")->SetAsInteger(5);
  add("s")->SetAsAnsiString("abc");
  add("ns")->Clear(bftVarchar);
  add("ni")->Clear(bftUnknown);
  add("d")->SetAsQVNDate(EncodeQVNDate(2024, 1, 31));
  add("b")->SetAsBoolean(true);
  add("e")->SetAsAnsiString("!");
  platform::TFormatSettingsScope settings;
  EXPECT_EQ(ParseText("x = :n", true, &params).Tree, "EQ/3(x, 5)");
  EXPECT_EQ(ParseText("x = :s", true, &params).Tree, "EQ(x, 'abc')");
  EXPECT_EQ(ParseText("x = :ns", true, &params).Tree, "ISNULL(x)");
  EXPECT_EQ(ParseText("x = :ni", true, &params).Tree, "EQ(x, NULL)");
  EXPECT_EQ(ParseText("x >= :d - 1", true, &params).Tree, "GE/3(x, SUB(31.01.2024, 1))");
  EXPECT_EQ(ParseText(":b", true, &params).Tree, "True");
  EXPECT_EQ(ParseText("x LIKE :s ESCAPE :e", true, &params).Tree, "LIKE(x, 'abc')");
}

// With partial keys on, a trailing * marks a prefix. The star is dropped and EQ/pk is built; a
// constant on the left is moved to the right with the comparison reversed, so < becomes GT.
// Without partial keys the star stays in the text. The filter stops after the condition, so
// trailing words are ignored.
TEST(ExpressionParserTest, FilterWithPartialKeys) {
  auto filter = [](std::string_view text, bool partialKey) {
    TQVNExpression e;
    e.ParseForFilter(nullptr, text, false, partialKey);
    return TreeText(*e.RootExprNode());
  };
  EXPECT_EQ(filter("name = 'ab*'", true), "EQ/pk(name, 'ab')");
  EXPECT_EQ(filter("'ab*' < name", true), "GT/pk(name, 'ab')");
  EXPECT_EQ(filter("name = 'ab*'", false), "EQ(name, 'ab*')");
  EXPECT_EQ(filter("name = 'ab' garbage more", false), "EQ(name, 'ab')");
}

// A parse without an exception is a test failure. Exceptions other than EQVNException are not
// caught, so they fail the test too.
void ExpectParseError(std::string_view Sql, bool Boolean, int32_t Code, const std::string& Text) {
  try {
    TParsed p = ParseText(Sql, Boolean);
    ADD_FAILURE() << "no error for " << Sql << ": " << p.Tree;
  } catch (const EQVNException& e) {
    EXPECT_EQ(e.NativeError, Code) << Sql;
    EXPECT_EQ(e.Text(), Text) << Sql;
  }
}

// Lines and columns start at 1. When the text ends early the position is that of the last token
// read. In "CASE x WHEN 1 THEN 2" column 20 is the final '2', and in "a = 1 AND" column 7 is AND.
// The CAST type errors carry no position.
TEST(ExpressionParserTest, ErrorsWithLineAndColumn) {
  struct TErrorCase {
    const char* Sql;
    bool Boolean;
    int32_t Code;
    const char* Text;
  };
  const TErrorCase cases[] = {
      {"= 1", true, QVNErrBooleanExpected, "Boolean expression expected, but '=' found at line 1, column 1"},
      {"a = 1 AND\n  ,", true, QVNErrBooleanTermOperand,
       "Boolean expression expected, but ',' found at line 2, column 3"},
      {"a = 1 AND", true, QVNErrBooleanTermOperand,
       "Boolean expression expected, but '' found at line 1, column 7"},
      {"a = 1 OR ,", true, QVNErrSearchConditionOperand,
       "Boolean expression expected, but ',' found at line 1, column 10"},
      {"x IS NOT maybe", true, QVNErrBooleanTestValue,
       "Token 'TRUE, FALSE or UNKNOWN' expected, but 'maybe' found at line 1, column 10"},
      {"COUNT(* x)", false, QVNErrCountAllCloseParen,
       "Token ')' expected, but 'x' found at line 1, column 9"},
      {"SUM x", false, QVNErrAggregateOpenParen, "Token '(' expected, but 'x' found at line 1, column 5"},
      {"SUM(x y)", false, QVNErrAggregateCloseParen, "Token ')' expected, but 'y' found at line 1, column 7"},
      {"SUM()", false, QVNErrAggregateArgument, "Argument expected for function 'SUM' at line 1, column 5"},
      {"UPPER x", false, QVNErrCaseOrTrimOpenParen, "Token '(' expected, but 'x' found at line 1, column 7"},
      {"UPPER(,)", false, QVNErrCaseOrTrimArgument,
       "String argument expected for function 'UPPER', but ',' found at line 1, column 7"},
      {"DATE 2024", false, QVNErrDateLiteralExpected,
       "Date string expected \"YYYY-MM-DD\", but found \"2024\" at line 1, column 6"},
      {"DATE '2024-1-31'", false, QVNErrInvalidDateLiteral,
       "Token 'YYYY-MM-DD' expected, but '2024-1-31' found at line 1, column 6"},
      {"TIME '10:00'", false, QVNErrInvalidTimeLiteral,
       "Token 'HH:MM:SS' expected, but '10:00' found at line 1, column 6"},
      // The right shape with a part outside the calendar.
      {"DATE '0001-01-91'", false, QVNErrInvalidDateLiteral,
       "Token 'YYYY-MM-DD' expected, but '0001-01-91' found at line 1, column 6"},
      {"TIME '24:00:00'", false, QVNErrInvalidTimeLiteral,
       "Token 'HH:MM:SS' expected, but '24:00:00' found at line 1, column 6"},
      {"TIMESTAMP '2023-02-29 10:00:00'", false, QVNErrInvalidTimestampLiteral,
       "Token 'YYYY-MM-DD HH:MM:SS' expected, but '2023-02-29 10:00:00' found at line 1, column 11"},
      {"TIMESTAMP x", false, QVNErrTimestampLiteralExpected,
       "Time string expected \"HH:MM:SS\", but found \"x\" at line 1, column 11"},
      {"CAST(x AS NUMBER)", false, QVNErrCastUnknownType,
       "Cannot convert an expression to specified type: 'NUMBER'"},
      {"CAST(x AS BLOB)", false, QVNErrCastUnknownType,
       "Cannot convert an expression to specified type: 'BLOB'"},
      {"CAST(x AS CHAR(5) x)", false, QVNErrCastCloseParen,
       "Token ')' expected, but 'x' found at line 1, column 19"},
      {"CASE WHEN x = 1 THEN END", false, QVNErrSearchedCaseWhenResult,
       "When Expression for CASE function expected, but 'END' found at line 1, column 22"},
      {"CASE x WHEN 1 'a' END", false, QVNErrSimpleCaseThenExpected,
       "Token 'THEN' expected, but 'a' found at line 1, column 15"},
      {"CASE x WHEN 1 THEN 2 ELSE END", false, QVNErrSimpleCaseElseResult,
       "'Else Result Expression' for CASE function expected, but 'END' found at line 1, column 27"},
      {"CASE x WHEN 1 THEN 2", false, QVNErrSimpleCaseEndExpected,
       "Token 'END' expected, but '' found at line 1, column 20"},
      {"COALESCE()", false, QVNErrCoalesceArguments, "COALESCE arguments are missing at line 1, column 10"},
      {"POWER(2 3)", false, QVNErrPowerComma, "comma (\",\") expected but not found at line 1, column 9"},
      {"SQRT()", false, QVNErrMathArgument, "Argument expected for function 'SQRT' at line 1, column 6"},
      {"ROUND(x, 2, YEAR)", false, QVNErrRoundModeExpected,
       "Token 'HALFEVEN, HALFPOS, HALFNEG, HALFDOWN, HALFUP, RNDNEG, RNDPOS, RNDDOWN or RNDUP' expected, but "
       "'YEAR' found at line 1, column 13"},
      {"x LIKE 'a' ESCAPE 'ab'", true, QVNErrLikeEscapeLength,
       "Invalid escape character length (should be a single character) at line 1, column 19"},
      {"TODATE('x', y)", false, QVNErrToDateFormat,
       "Const DateFormat string expected, but 'y' found at line 1, column 13"},
      {"TOSTRING(x 'y')", false, QVNErrToStringFromExpected,
       "Token ',' or 'FROM' expected, but 'y' found at line 1, column 12"},
      {"EXTRACT(WEEK FROM d)", false, QVNErrExtractPartExpected,
       "Token 'YEAR or MONTH or DAY or HOUR or MINUTE or SECOND' expected, but 'WEEK' found at line 1, "
       "column 9"},
      {"EXTRACT(ZONE FROM d)", false, QVNErrExtractUnknownPart,
       "Token 'YEAR or MONTH or DAY or HOUR or MINUTE or SECOND' expected, but 'ZONE' found at line 1, "
       "column 9"},
      {"EXTRACT(DAY d)", false, QVNErrExtractFromExpected,
       "Token 'FROM' expected, but 'd' found at line 1, column 13"},
      {"POS('a' 'b')", false, QVNErrPositionInExpected,
       "Token ',' or 'IN' expected, but 'b' found at line 1, column 9"},
      {"SUBSTRING(x FROM 1 TO 2)", false, QVNErrSubstringForExpected,
       "Token ')' or ',' or 'FOR' expected, but 'TO' found at line 1, column 20"},
      {"MIMETOBIN(x)", false, QVNErrMimeToBinArgument,
       "String argument expected for function 'MIMETOBIN', but 'x' found at line 1, column 11"},
      {"EXISTS ((SELECT 1) x)", true, QVNErrExistsCloseParen, "Missing symbol ')' at line 1, column 20"},
      {"1.2.3", false, QVNErrInvalidNumericConstant, "Invalid numeric constant '1.2.3' at line 1, column 1"},
  };
  for (const TErrorCase& c : cases) ExpectParseError(c.Sql, c.Boolean, c.Code, c.Text);
}

// The only token is consumed before parsing, so the boolean parse meets the end of the command at
// once. A filter holding only a comment counts as blank. A filter with a parameter but no
// parameter list fails with that parameter's name.
TEST(ExpressionParserTest, EndOfCommandAndBlankFilter) {
  TQVNLexer lex("a", true, nullptr);
  lex.GetNextCommand();
  TToken t;
  lex.GetNextToken(t);
  TQVNExpression e;
  try {
    e.ParseForBooleanExpression(lex);
    ADD_FAILURE();
  } catch (const EQVNException& ex) {
    EXPECT_EQ(ex.NativeError, QVNErrBooleanExpressionMissing);
    EXPECT_EQ(ex.Text(), "Unexpected end of SQL command found at line 1, column 1");
  }
  try {
    e.ParseForFilter(nullptr, "  -- nothing\n", false, false);
    ADD_FAILURE();
  } catch (const EQVNException& ex) {
    EXPECT_EQ(ex.NativeError, QVNErrBlankSQLCommand);
    EXPECT_EQ(ex.Text(), "Blank SQL command");
  }
  try {
    e.ParseForFilter(nullptr, "x = :p", false, false);
    ADD_FAILURE();
  } catch (const EQVNException& ex) {
    EXPECT_EQ(ex.Text(), "Value for parameter 'p' not found");
  }
}

// 60 levels lie below the nesting bound, and the parentheses leave no trace in the tree.
TEST(ExpressionParserTest, DeeplyNestedParenthesesParseQuickly) {
  std::string sql;
  for (int i = 0; i < 60; ++i) sql += "(";
  sql += "a = 1";
  for (int i = 0; i < 60; ++i) sql += ")";
  EXPECT_EQ(Condition(sql), "EQ/3(a, 1)");
  std::string value;
  for (int i = 0; i < 60; ++i) value += "(";
  value += "'x' || y";
  for (int i = 0; i < 60; ++i) value += ")";
  EXPECT_EQ(Value(value), "CONCAT('x', y)");
}

// Levels copies of Open, then Inner, then Levels copies of Close.
std::string Nested(int Levels, std::string_view Open, std::string_view Inner, std::string_view Close) {
  std::string text;
  for (int i = 0; i < Levels; ++i) text += Open;
  text += Inner;
  for (int i = 0; i < Levels; ++i) text += Close;
  return text;
}

// Texts whose nested parts every alternative of a rule tries again: parsing
// them must take time linear in their length, up to the depth bound.
TEST(ExpressionParserTest, BacktrackingNestingsParseInLinearTime) {
  struct TShape {
    const char *Open, *Inner, *Close;
    bool Boolean;
    const char* TwoLevels;  // the tree of two levels
  };
  const TShape shapes[] = {
      {"flag AND (CASE WHEN ", "flag", " THEN TRUE END)", true,
       "AND(flag, NODE(AND(flag, NODE(flag, True)), True))"},
      {"CASE WHEN ", "flag", " THEN TRUE END", true, "NODE(NODE(flag, True), True)"},
      {"(", "x", ") || 'a'", false, "CONCAT(CONCAT(x, 'a'), 'a')"},
      {"(CASE WHEN ", "x IS NULL", " THEN 1 END IS NULL)", true,
       "ISNULL(NODE(ISNULL(NODE(ISNULL(x), 1)), 1))"},
      {"COALESCE((", "x", "), 1) + 1", false, "ADD(NODE(ADD(NODE(x, 1), 1), 1), 1)"},
      {"NOT (", "a = 1", ") IS TRUE", true, "NOT(TRUE(NOT(TRUE(EQ/3(a, 1)))))"},
  };
  for (const TShape& shape : shapes) {
    // Checks the shape at two levels first, so the timing below measures a parse that builds the
    // right tree.
    EXPECT_EQ(ParseText(Nested(2, shape.Open, shape.Inner, shape.Close), shape.Boolean).Tree, shape.TwoLevels)
        << shape.Open;
    // Twice as deep each time until the bound stops it; backtracking that
    // repeated the nested parts would multiply the time at every level.
    int parsedLevels = 0;
    double slowest = 0;
    // The depth doubles: 16, 32, 64 and so on. The loop ends only through the depth error or a
    // failed assertion, so a shape that never met the bound would run until the five-second limit
    // stopped it.
    for (int levels = 16;; levels *= 2) {
      const auto start = std::chrono::steady_clock::now();
      try {
        TParsed parsed = ParseText(Nested(levels, shape.Open, shape.Inner, shape.Close), shape.Boolean);
        ASSERT_NE(parsed.Tree, "<none>") << shape.Open << " " << levels;
        parsedLevels = levels;
      } catch (const EQVNException& e) {
        ASSERT_EQ(e.NativeError, QVNErrExpressionTooDeep) << shape.Open << " " << levels;
        break;
      }
      slowest =
          std::max(slowest, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      ASSERT_LT(slowest, 5.0) << shape.Open << " at " << levels << " levels";
    }
    // The 32-level text must parse, so the bound does not cut these shapes short before that
    // depth.
    EXPECT_GE(parsedLevels, 32) << shape.Open;
  }
}

// Column 334 shows that the bound is met at the 334th opening parenthesis, long before the 5000th,
// so deep input fails early.
TEST(ExpressionParserTest, NestingIsBounded) {
  std::string deep(5000, '(');
  deep += "a = 1" + std::string(5000, ')');
  ExpectParseError(deep, true, QVNErrExpressionTooDeep,
                   "Expression is nested too deeply at line 1, column 334");
  std::string functions;
  for (int i = 0; i < 3000; ++i) functions += "ABS(";
  functions += "1" + std::string(3000, ')');
  try {
    ParseText(functions, false);
    ADD_FAILURE();
  } catch (const EQVNException& e) {
    EXPECT_EQ(e.NativeError, QVNErrExpressionTooDeep);
  }
  // Subtraction nests to the left, one level per "- 1", so 5000 of them exceed the bound while 500
  // do not. That run evaluates 1000 - 500 = 500.
  std::string chain = "1000";
  for (int i = 0; i < 5000; ++i) chain += " - 1";
  try {
    ParseText(chain, false);
    ADD_FAILURE();
  } catch (const EQVNException& e) {
    EXPECT_EQ(e.NativeError, QVNErrExpressionTooDeep);
  }
  // A long chain within the bound parses and evaluates from the left.
  std::string shorter = "1000";
  for (int i = 0; i < 500; ++i) shorter += " - 1";
  TQVNExpression e;
  ASSERT_TRUE(e.ParseForDefaultValueExpression(shorter));
  EXPECT_EQ(e.GetValue(true)->AsInteger(), 500);
  // Addition flattens into a single ADD node, as with a + b + c, so 20000 operands add no depth
  // and give 0 + 20000 = 20000.
  std::string sum = "0";
  for (int i = 0; i < 20000; ++i) sum += " + 1";
  ASSERT_TRUE(e.ParseForDefaultValueExpression(sum));
  EXPECT_EQ(e.GetValue(true)->AsInteger(), 20000);
}

// The whole text must be one expression with nothing after it. Failures are reported by returning
// false, not by throwing.
TEST(ExpressionParserTest, DefaultValueExpressions) {
  TQVNExpression e;
  EXPECT_TRUE(e.ParseForDefaultValueExpression("1+1"));
  EXPECT_FALSE(e.ParseForDefaultValueExpression("1+"));
  EXPECT_FALSE(e.ParseForDefaultValueExpression("1; 2"));
  EXPECT_FALSE(e.ParseForDefaultValueExpression("1 2"));
  EXPECT_FALSE(e.ParseForDefaultValueExpression("'open"));
  EXPECT_FALSE(e.ParseForDefaultValueExpression(""));
  EXPECT_TRUE(e.ParseForDefaultValueExpression(":x"));  // parameters disabled: a column named ":x"

  // Takes a text value and asks whether it needs evaluating. A plain number, a word, NULL or an
  // incomplete text does not count, while an operation, NOW or a double-quoted text does. A value
  // that is not text never counts.
  auto isExpression = [](const char* text) {
    TQVNVariant v;
    v.SetAsAnsiString(text);
    return TQVNExpression::IsDefaultValueExpression(v);
  };
  EXPECT_FALSE(isExpression("5"));
  EXPECT_FALSE(isExpression("abc"));
  EXPECT_FALSE(isExpression("NULL"));
  EXPECT_FALSE(isExpression("1 +"));
  EXPECT_TRUE(isExpression("1+1"));
  EXPECT_TRUE(isExpression("NOW"));
  EXPECT_TRUE(isExpression("\"text\""));
  TQVNVariant number;
  number.SetAsInteger(5);
  EXPECT_FALSE(TQVNExpression::IsDefaultValueExpression(number));
}

}  // namespace
}  // namespace qvn
