/*
 * Splits an SQL script into commands of tokens in one pass, made by the constructor; after that
 * the public methods only walk or extend those lists. TScanner does the scan. Run cuts at ';' and
 * comments, ScanCharacter decides where tokens begin, and FinishToken settles each token's final
 * type, turning ':' and '?' words into parameters. KeepParamValue copies parameter values into
 * storage the lexer owns. FParamValues and FParamKeys grow together, so RebindParams can later
 * fetch new values the way the scan did. Each command carries its own cursor, CurrentTokenNo,
 * which the navigation methods reach through CurrentCommand.
 */
#include "engine/sql/expr/lexer.h"

#include "engine/errors/exceptions.h"
#include "engine/sql/expr/expr_errors.h"
#include "engine/sql/expr/param_uses.h"
#include "engine/sql/expr/sql_params.h"
#include "engine/types/variant.h"

namespace qvn {
namespace {

bool IsWhitespace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsUtf8Continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }
bool IsOperatorStart(char c) {
  switch (c) {
    case '>':
    case '<':
    case '=':
    case '(':
    case ')':
    case ',':
    case '/':
    case '*':
    case ':':
    case '?':
    case '|':
      return true;
    default:
      return false;
  }
}
bool IsNumberToken(TTokenType t) { return t == tktInt || t == tktFloat; }

constexpr std::string_view TokenTypeNames[] = {
    "tktNone",         "tktString",    "tktQuotedString",    "tktBracketedString",  "tktInt",   "tktFloat",
    "tktReservedWord", "tktParameter", "tktLeftParenthesis", "tktRightParenthesis", "tktComma", "tktDot"};

}  // namespace

std::string_view TokenTypeName(TTokenType Type) {
  // TokenTypeNames follows the enum's order, so any value up to tktDot indexes it directly.
  return Type <= tktDot ? TokenTypeNames[Type] : std::string_view("tktUnknown");
}

bool IsReservedWord(const TToken& Token, TReservedWord Word) {
  return Token.TokenType == tktReservedWord && (Token.ReservedWord == Word || Word == rwNone);
}

// One pass over the script. Columns count characters: a UTF-8 sequence is one
// column, a tab is one column, CR counts nothing.
class TQVNLexer::TScanner {
 public:
  // S refers to the lexer's own copy of the text, which is filled in before the constructor body
  // creates the scanner.
  TScanner(TQVNLexer& Lexer, const TQVNSQLParams* Params) : L(Lexer), FParams(Params), S(Lexer.FSQL) {}

  void Run() {
    while (p < S.size()) {
      char c = S[p];
      // A ';' is only seen here outside quotes, because ReadQuotedText consumes quoted text whole;
      // a ';' inside a string never ends a command.
      if (c == ';') {
        EndCommand();
        Advance();
      } else if (c == '-' && Next() == '-') {
        FinishToken();
        // The "--" test runs before ScanCharacter, so "a--b" ends the token at "a" and drops the
        // rest of the line.
        SkipLineComment();
      } else if (c == '/' && Next() == '*') {
        FinishToken();
        SkipBlockComment();
      } else {
        ScanCharacter(c);
      }
    }
    // Closes the last command when the script has no trailing ';', raising any pending parenthesis
    // or string error for it.
    EndCommand();
  }

 private:
  struct TPos {
    int32_t Line = 0, Column = 0;
  };

  // A space past the end makes every look-ahead test fail without a bounds check at each caller.
  char Next() const { return p + 1 < S.size() ? S[p + 1] : ' '; }

  // Moves past S[p], keeping line and column.
  void Advance() {
    char c = S[p++];
    if (c == '\n') {
      ++Line;
      Column = 1;
    } else if (c != '\r' && !IsUtf8Continuation(c)) {
      ++Column;
    }
  }

  void SkipLineComment() {
    // The line break is counted up front and then stepped over with a raw ++p, so it is not
    // counted twice and the comment's text adds no columns.
    ++Line;
    Column = 1;
    while (p < S.size() && S[p] != '\n') ++p;
    if (p < S.size()) ++p;
  }

  void SkipBlockComment() {
    Advance();
    Advance();
    while (p < S.size()) {
      if (S[p] == '*' && Next() == '/') {
        Advance();
        Advance();
        return;
      }
      Advance();
    }
  }

  bool StartsNewToken(char c) const {
    if (FOpen < 0) return !IsWhitespace(c);
    const TToken& t = OpenToken();
    if (IsOperatorStart(c)) return true;
    // A dot after a number stays in it ("1.5"); elsewhere it splits, so "t.col" gives "t", "." and
    // "col".
    if (c == '.' && !IsNumberToken(t.TokenType)) return true;
    // An open dot followed by a digit begins a number such as ".5"; any other character except a
    // space ends the dot.
    if (t.TokenType == tktDot && !IsDigit(c) && c != ' ') return true;
    if (c == '+' || c == '-') {
      // Inside a number a sign continues it only right after an exponent letter: "1e-5" is one
      // token, "1-5" is three.
      if (IsNumberToken(t.TokenType)) {
        char prev = p > 0 ? S[p - 1] : ' ';
        return prev != 'e' && prev != 'E';
      }
      // In a word a sign splits it, so "a+b" gives three tokens.
      if (t.TokenType == tktString) return true;
    }
    return false;
  }

  void ScanCharacter(char c) {
    // Decided before FinishToken runs, because StartsNewToken looks at the open token.
    bool startsNew = StartsNewToken(c);
    if (FOpen >= 0 && (IsWhitespace(c) || startsNew)) FinishToken();
    if (startsNew) {
      StartToken(c);
      return;
    }
    // Whitespace after a finished token is only stepped over.
    if (FOpen >= 0 && !IsWhitespace(c)) AppendToOpenToken(c);
    Advance();
  }

  void AppendToOpenToken(char c) {
    TToken& t = OpenToken();
    if (IsNumberToken(t.TokenType)) {
      // For example "12ab" raises at 'a', with that character's line and column.
      if (!IsDigit(c) && c != '.' && c != 'e' && c != 'E' && c != '+' && c != '-') {
        throw EQVNException(QVNErrInvalidNumericSymbol, "Invalid numeric symbol '%s' at line %d, column %d",
                            {std::string(1, c), Line, Column});
      }
    } else if (t.TokenType == tktDot && IsDigit(c)) {
      // A dot that receives a digit becomes a number; FinishToken then makes it tktFloat because
      // its text holds '.'.
      t.TokenType = tktInt;
    }
    t.Text += c;
  }

  void OpenCommandIfNone() {
    // Commands are created only when a token appears, so ";;" or a script of only comments adds no
    // empty command.
    if (FCommandOpen) return;
    L.FCommands.emplace_back();
    FCommandOpen = true;
    // FDepth is reset here, so parentheses are counted per command.
    FDepth = 0;
  }

  TToken& NewToken(char c, TTokenType Type) {
    OpenCommandIfNone();
    TToken t;
    t.TokenType = Type;
    t.Text = std::string(1, c);
    t.LineNum = Line;
    t.ColumnNum = Column;
    auto& tokens = L.FCommands.back().Tokens;
    tokens.push_back(std::move(t));
    FOpen = static_cast<int32_t>(tokens.size()) - 1;
    FQuotedIdentifier = false;
    // The reference holds only until the next token is pushed into the same command.
    return tokens.back();
  }

  void StartToken(char c) {
    switch (c) {
      case '\'':
      case '"':
        StartQuoted(tktQuotedString, c);
        return;
      case '[':
        StartQuoted(tktBracketedString, ']');
        return;
      case '`':
        StartQuoted(tktString, '`');
        // Set after NewToken, which clears it, and before FinishToken, which reads it to skip
        // parameter and reserved-word handling.
        FQuotedIdentifier = true;
        FinishToken();
        return;
      case '(':
        NewToken(c, tktLeftParenthesis);
        ++FDepth;
        // Taken before Advance, so an error points at the parenthesis itself; FLastRight does the
        // same below.
        FLastLeft = {Line, Column};
        Advance();
        FinishToken();
        return;
      case ')':
        NewToken(c, tktRightParenthesis);
        --FDepth;
        FLastRight = {Line, Column};
        Advance();
        FinishToken();
        return;
      case ',':
        NewToken(c, tktComma);
        Advance();
        FinishToken();
        return;
      case '.':
        NewToken(c, tktDot);
        // The dot is left open so a following digit can join it.
        Advance();
        return;
      default:
        break;
    }
    // A ':' right before a quote or '[' starts a parameter with a quoted name, such as :"my name".
    if (c == ':' && (Next() == '\'' || Next() == '"' || Next() == '[')) {
      StartQuotedParameter();
      return;
    }
    TToken& t = NewToken(c, IsDigit(c) ? tktInt : tktString);
    Advance();
    // Single-character operators end at once; ':', '?' and words stay open to gather the
    // characters that follow.
    if (c == '-' || c == '+' || c == '*' || c == '/' || c == '=') {
      FinishToken();
    } else if (c == '|' || c == '<' || c == '>') {
      char n = p < S.size() ? S[p] : ' ';
      // "||", "<=", "<>" and ">=" become one token; a '<' followed by anything else stays alone.
      if ((c == '|' && n == '|') || (c == '<' && (n == '=' || n == '>')) || (c == '>' && n == '=')) {
        t.Text += S[p];
        Advance();
      }
      FinishToken();
    }
  }

  // Reads the quoted text that starts at S[p] (the opening character) into the
  // open token's text; a doubled closing character stands for one.
  void ReadQuotedText(char Closing, bool BackslashEscapes) {
    TToken& t = OpenToken();
    // Stays set until the closing character is found, so a quote still open at the end of the
    // script is reported by EndCommand at FQuoteStart.
    FUnterminated = true;
    FQuoteStart = {Line, Column};
    Advance();
    while (p < S.size()) {
      char c = S[p];
      // Only back-quoted names take backslash escapes: a backslash followed by x adds x as it is.
      if (BackslashEscapes && c == '\\' && p + 1 < S.size()) {
        Advance();
        t.Text += S[p];
        Advance();
        continue;
      }
      if (c == Closing) {
        // For example 'it''s' reads as it's.
        if (p + 1 < S.size() && S[p + 1] == Closing) {
          t.Text += Closing;
          Advance();
          Advance();
          continue;
        }
        Advance();
        FUnterminated = false;
        return;
      }
      t.Text += c;
      Advance();
    }
  }

  void StartQuoted(TTokenType Type, char Closing) {
    TToken& t = NewToken(S[p], Type);
    // NewToken stored the opening quote; quoted text is kept without it.
    t.Text.clear();
    ReadQuotedText(Closing, Closing == '`');
    // A back-quoted token stays open so StartToken can mark it as an identifier before finishing
    // it.
    if (Type != tktString) FinishToken();
  }

  void StartQuotedParameter() {
    // The ':' that NewToken stored stays ahead of the name read next, so FinishToken sees ":name"
    // and binds it like a plain :name.
    NewToken(':', tktString);
    Advance();
    // Next() already saw a quote, so S[p] exists once the colon is passed.
    char q = S[p];
    ReadQuotedText(q == '[' ? ']' : q, false);
    FinishToken();
  }

  void FinishToken() {
    if (FOpen < 0) return;
    TToken& t = OpenToken();
    FOpen = -1;
    if (t.TokenType == tktInt) {
      // "1.5" and "2e3" become tktFloat, "42" stays tktInt; a tktDot never given a digit keeps its
      // type.
      if (t.Text.find_first_of(".eE") != std::string::npos) t.TokenType = tktFloat;
      return;
    }
    // A back-quoted name is an identifier whatever its text is.
    if (t.TokenType != tktString || FQuotedIdentifier) return;
    // With FNoParams set, ":x" and "?" stay words and go on to the reserved-word lookup.
    if (!L.FNoParams && !t.Text.empty() && (t.Text[0] == ':' || t.Text[0] == '?')) {
      BindParameter(t);
      return;
    }
    // Only plain words reach this point; a non-negative answer is the reserved word's index.
    int32_t word = FindReservedWord(t.Text);
    if (word >= 0) {
      t.TokenType = tktReservedWord;
      t.ReservedWord = static_cast<TReservedWord>(word);
    }
  }

  void BindParameter(TToken& t) {
    t.TokenType = tktParameter;
    const TQVNVariant* value = nullptr;
    int32_t position = -1;
    if (t.Text[0] == ':') {
      t.Text.erase(0, 1);
      if (FParams) value = FParams->GetParamByName(t.Text);
    } else {
      // The counter runs across the whole script: in "select ?; select ?" the second '?' is named
      // Param2 with position 1, so the name is 1-based and the position 0-based.
      position = FPositional++;
      t.Text = "Param" + std::to_string(FPositional);
      if (FParams && position < FParams->Count()) value = FParams->GetValue(position);
    }
    // The throw leaves the constructor, so no token exists without a value.
    if (!value)
      throw EQVNException(QVNErrParameterValueNotFound, "Value for parameter '%s' not found", {t.Text});
    // The token points at the lexer's copy, never at the caller's params, which are not kept.
    t.ParamValue = L.KeepParamValue(*value, t.Text, position);
  }

  void EndCommand() {
    FinishToken();
    FCommandOpen = false;
    // Missing ')' is reported before unexpected ')', and both before an unterminated string; "(a"
    // raises at the position of its '('.
    if (FDepth > 0) {
      throw EQVNException(QVNErrMissingCloseParen, "Missing symbol ')' at line %d, column %d",
                          {FLastLeft.Line, FLastLeft.Column});
    }
    if (FDepth < 0) {
      throw EQVNException(QVNErrUnexpectedCloseParen, "Unexpected symbol ')' found at line %d, column %d",
                          {FLastRight.Line, FLastRight.Column});
    }
    if (FUnterminated) {
      throw EQVNException(QVNErrUnterminatedString, "Unterminated string at line %d, column %d",
                          {FQuoteStart.Line, FQuoteStart.Column});
    }
  }

  TToken& OpenToken() { return L.FCommands.back().Tokens[static_cast<size_t>(FOpen)]; }
  const TToken& OpenToken() const { return L.FCommands.back().Tokens[static_cast<size_t>(FOpen)]; }

  TQVNLexer& L;
  const TQVNSQLParams* FParams;
  const std::string& S;
  size_t p = 0;
  int32_t Line = 1;
  int32_t Column = 1;
  bool FCommandOpen = false;
  int32_t FOpen = -1;  // index of the open token in the last command, -1 for none
  bool FQuotedIdentifier = false;
  // Net count of '(' minus ')' in the open command.
  int32_t FDepth = 0;
  TPos FLastLeft, FLastRight, FQuoteStart;
  bool FUnterminated = false;
  int32_t FPositional = 0;
};

TQVNLexer::TQVNLexer(std::string_view SQLScript, bool NoParams, const TQVNSQLParams* SQLParams)
    : FSQL(SQLScript), FNoParams(NoParams), FParamUses(std::make_shared<TQVNParamUses>()) {
  // Any scan error escapes the constructor, so a TQVNLexer exists only for a script that scanned
  // fully.
  TScanner(*this, SQLParams).Run();
  // Leaves the state Rewind gives: before the first command, each command at its first token.
  FCurrentCommandNo = -1;
  for (TSQLCommand& cmd : FCommands) cmd.CurrentTokenNo = 0;
}

TQVNLexer::~TQVNLexer() = default;

const TQVNVariant* TQVNLexer::KeepParamValue(const TQVNVariant& Value, std::string Name, int32_t Position) {
  // Each copy is held by a unique_ptr, so its address stays fixed as the vector grows and the
  // tokens' ParamValue pointers stay valid.
  auto copy = std::make_unique<TQVNVariant>();
  copy->Assign(Value, true);
  FParamValues.push_back(std::move(copy));
  // Pushed together with FParamValues, so index i in both describes the same copy.
  FParamKeys.push_back({std::move(Name), Position});
  return FParamValues.back().get();
}

bool TQVNLexer::RebindParams(const TQVNSQLParams* SQLParams) {
  for (size_t i = 0; i < FParamValues.size(); ++i) {
    const TParamKey& key = FParamKeys[i];
    const TQVNVariant* value = nullptr;
    // Position -2 (a value copied by AddToken) matches neither branch, leaves value null and makes
    // the rebind fail.
    if (key.Position == -1) {
      if (SQLParams) value = SQLParams->GetParamByName(key.Name);
    } else if (key.Position >= 0) {
      if (SQLParams && key.Position < SQLParams->Count()) value = SQLParams->GetValue(key.Position);
    }
    TQVNVariant& kept = *FParamValues[i];
    // A parameter scanned as an integer and now given as text, or now NULL, returns false; copies
    // earlier in the list have already taken their new values.
    if (value == nullptr || value->DataType() != kept.DataType() || value->IsNull() != kept.IsNull())
      return false;
    kept.Assign(*value, true);
  }
  return true;
}

const TSQLCommand* TQVNLexer::CurrentCommand() const {
  // -1 (before the first command) and NumCommands (after the last) both give null.
  if (FCurrentCommandNo < 0 || FCurrentCommandNo >= NumCommands()) return nullptr;
  return &FCommands[static_cast<size_t>(FCurrentCommandNo)];
}

TSQLCommand* TQVNLexer::CurrentCommand() {
  return const_cast<TSQLCommand*>(static_cast<const TQVNLexer*>(this)->CurrentCommand());
}

void TQVNLexer::Rewind() {
  FCurrentCommandNo = -1;
  for (TSQLCommand& cmd : FCommands) cmd.CurrentTokenNo = 0;
}

bool TQVNLexer::GetNextCommand() {
  // The number stops at NumCommands: with 2 commands the answers go true, true, false, false, and
  // it never grows past the end.
  if (FCurrentCommandNo < NumCommands()) ++FCurrentCommandNo;
  return FCurrentCommandNo < NumCommands();
}

namespace {
bool CopyTokenAt(const TSQLCommand* Cmd, int32_t No, TToken& Token) {
  if (Cmd && No >= 0 && No < Cmd->NumTokens()) {
    Token = Cmd->Tokens[static_cast<size_t>(No)];
    return true;
  }
  // Past the end the caller gets a tktNone token.
  Token = TToken();
  return false;
}
}  // namespace

bool TQVNLexer::GetCurrentToken(TToken& Token) const {
  const TSQLCommand* cmd = CurrentCommand();
  return CopyTokenAt(cmd, cmd ? cmd->CurrentTokenNo : 0, Token);
}

bool TQVNLexer::LookNextToken(TToken& Token) const {
  const TSQLCommand* cmd = CurrentCommand();
  return CopyTokenAt(cmd, cmd ? cmd->CurrentTokenNo + 1 : 0, Token);
}

bool TQVNLexer::GetNextToken(TToken& Token) {
  bool found = LookNextToken(Token);
  // The position moves even when nothing was found, so CurrentTokenNo can run past NumTokens; when
  // something is found, the returned token becomes the current one.
  if (TSQLCommand* cmd = CurrentCommand()) ++cmd->CurrentTokenNo;
  return found;
}

int32_t TQVNLexer::GetCurrentTokenNo() const {
  const TSQLCommand* cmd = CurrentCommand();
  return cmd ? cmd->CurrentTokenNo : 0;
}

int32_t TQVNLexer::NumTokens() const {
  const TSQLCommand* cmd = CurrentCommand();
  return cmd ? cmd->NumTokens() : 0;
}

bool TQVNLexer::GetTokenAt(int32_t TokenNo, TToken& Token) const {
  return CopyTokenAt(CurrentCommand(), TokenNo, Token);
}

bool TQVNLexer::SetCurrentTokenNo(int32_t TokenNo) {
  TSQLCommand* cmd = CurrentCommand();
  if (!cmd) return false;
  cmd->CurrentTokenNo = TokenNo;
  // The position is stored even out of range, and later reads give tktNone until it is moved back.
  return TokenNo >= 0 && TokenNo < cmd->NumTokens();
}

bool TQVNLexer::SetCurrentTokenNo(int32_t TokenNo, TToken& Token) {
  // The result is not used; GetCurrentToken gives the same answer.
  SetCurrentTokenNo(TokenNo);
  return GetCurrentToken(Token);
}

bool TQVNLexer::GetNextSpecifiedToken(TToken& Token, TTokenTypes TokenTypes) {
  // The search starts after the current token, so the current one is never tested; with no match
  // the position ends past the last token.
  while (GetNextToken(Token)) {
    if (TokenTypes.Contains(Token.TokenType)) return true;
  }
  return false;
}

void TQVNLexer::AddCommand() {
  FCommands.emplace_back();
  FCurrentCommandNo = NumCommands() - 1;
}

void TQVNLexer::AddToken(const TToken& Token) {
  // After the scan FCurrentCommandNo is -1, so AddToken without AddCommand opens a new command
  // instead of extending the last scanned one.
  if (!CurrentCommand()) AddCommand();
  TToken copy = Token;
  // Kept with Position -2, so the token never points into another lexer's storage and RebindParams
  // does not rebind it.
  if (Token.ParamValue) copy.ParamValue = KeepParamValue(*Token.ParamValue);
  CurrentCommand()->Tokens.push_back(std::move(copy));
}

std::string TQVNLexer::Test(bool /*Generate*/, bool ShowDetails) const {
  std::string out = "Number of commands: " + std::to_string(NumCommands());
  for (size_t k = 0; k < FCommands.size(); ++k) {
    out += "\r\nCommand #" + std::to_string(k + 1) + ":\r\n";
    for (const TToken& t : FCommands[k].Tokens) {
      out += t.Text + "\r\n";
      if (!ShowDetails) continue;
      out += "Type = " + std::string(TokenTypeName(t.TokenType)) + "\r\n";
      if (t.TokenType == tktReservedWord && t.ReservedWord != rwNone) {
        out += "ReservedWord = " + std::string(ReservedWordText(t.ReservedWord)) + "\r\n";
      } else {
        out += "ReservedWord = None\r\n";
      }
      out += "Line = " + std::to_string(t.LineNum) + "\r\n";
      out += "Column = " + std::to_string(t.ColumnNum) + "\r\n\r\n";
    }
  }
  return out;
}

}  // namespace qvn
