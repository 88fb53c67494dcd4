#pragma once
// The SQL lexer: splits one SQL text (a script of commands separated by ';')
// into commands of tokens with their line and column, and binds parameters to
// their values while it scans.
//
// It knows nothing of the grammar beyond parentheses, quotes, comments, numbers
// and the reserved words. Scan errors are raised from the constructor
// (EQVNException 30059..30062, 30358); a lexer that raised is gone.

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/sql/expr/reserved_words.h"

namespace qvn {

class TQVNVariant;
class TQVNSQLParams;
class TQVNParamUses;

enum TTokenType : uint8_t {
  tktNone,             // no token (past the end of a command)
  tktString,           // a plain word, an operator or any other run of characters
  tktQuotedString,     // '...' or "..."
  tktBracketedString,  // [...]
  tktInt,              // a number without point or exponent
  tktFloat,            // a number with a point or an exponent
  tktReservedWord,     // a plain word found among the reserved words
  tktParameter,        // :name, :"name", ?
  tktLeftParenthesis,
  tktRightParenthesis,
  tktComma,
  tktDot
};

// The name of a token type as in the diagnostic listing ("tktString").
std::string_view TokenTypeName(TTokenType Type);

// A set of token types.
class TTokenTypes {
 public:
  constexpr TTokenTypes(std::initializer_list<TTokenType> Types) {
    for (TTokenType t : Types) FBits = static_cast<uint16_t>(FBits | (1u << t));
  }
  constexpr bool Contains(TTokenType Type) const { return (FBits >> Type) & 1u; }

 private:
  uint16_t FBits = 0;
};

struct TToken {
  TTokenType TokenType = tktNone;
  TReservedWord ReservedWord = rwNone;
  // The characters of the token; quoted tokens without their quotes and with
  // doubled quotes undone; a parameter's name for parameters.
  std::string Text;
  // Parameters only: a copy of the parameter's value taken while scanning. It
  // belongs to the lexer and lives as long as the lexer does.
  const TQVNVariant* ParamValue = nullptr;
  int32_t LineNum = 0;    // 1-based position of the first character
  int32_t ColumnNum = 0;  // (of the opening quote for quoted tokens)
};

struct TSQLCommand {
  std::vector<TToken> Tokens;
  int32_t CurrentTokenNo = 0;  // 0-based index of the current token

  int32_t NumTokens() const { return static_cast<int32_t>(Tokens.size()); }
};

// True when Token is a reserved word equal to Word, or any reserved word when
// Word is rwNone.
bool IsReservedWord(const TToken& Token, TReservedWord Word);

class TQVNLexer {
 public:
  // Scans the whole script at once. With NoParams set, ':' and '?' words are
  // plain words. SQLParams may be null (then every parameter is missing); it
  // is not kept beyond the constructor's scan.
  TQVNLexer(std::string_view SQLScript, bool NoParams, const TQVNSQLParams* SQLParams);
  ~TQVNLexer();
  TQVNLexer(const TQVNLexer&) = delete;
  TQVNLexer& operator=(const TQVNLexer&) = delete;

  int32_t NumCommands() const { return static_cast<int32_t>(FCommands.size()); }
  int32_t CurrentCommandNo() const { return FCurrentCommandNo; }
  const std::string& SQL() const { return FSQL; }

  // Moves to the next command; true while there is one.
  bool GetNextCommand();
  // Back before the first command, every command on its first token, as
  // after the scan.
  void Rewind();
  // Copies the current token; past the end the token is tktNone and the answer false.
  bool GetCurrentToken(TToken& Token) const;
  // Copies the token after the current one without moving.
  bool LookNextToken(TToken& Token) const;
  // LookNextToken, then the position moves on by one in any case.
  bool GetNextToken(TToken& Token);
  int32_t GetCurrentTokenNo() const;
  // The number of tokens of the current command (0 without one).
  int32_t NumTokens() const;
  // Copies token TokenNo of the current command without moving.
  bool GetTokenAt(int32_t TokenNo, TToken& Token) const;
  // Sets the position; true when it lies inside the current command.
  bool SetCurrentTokenNo(int32_t TokenNo);
  // Sets the position and copies the token found there.
  bool SetCurrentTokenNo(int32_t TokenNo, TToken& Token);
  // Moves on token by token until one of the given types; false at the end.
  bool GetNextSpecifiedToken(TToken& Token, TTokenTypes TokenTypes);

  // Build token lists by hand: a new empty command that becomes current, and a
  // token appended to the current command (a parameter value is copied).
  void AddCommand();
  void AddToken(const TToken& Token);

  // What the parses over this lexer made of its parameter values.
  const std::shared_ptr<TQVNParamUses>& ParamUses() const { return FParamUses; }
  // Takes new values for the parameters the text names, from SQLParams
  // looked up as the scan did, into the copies the tokens point to. False
  // (with some copies perhaps changed) when a parameter is missing or its
  // type or nullness is not the one scanned: what was parsed from the old
  // values may not fit the new ones, and the text must be scanned again.
  bool RebindParams(const TQVNSQLParams* SQLParams);

  // A diagnostic listing of commands and tokens. Generate has no effect.
  std::string Test(bool Generate, bool ShowDetails) const;

 private:
  class TScanner;
  friend class TScanner;

  const TSQLCommand* CurrentCommand() const;
  TSQLCommand* CurrentCommand();
  // Position is the parameter's place among the '?' parameters, -1 for a
  // named one, -2 for a value copied from another lexer's token.
  const TQVNVariant* KeepParamValue(const TQVNVariant& Value, std::string Name = {}, int32_t Position = -2);

  std::string FSQL;
  bool FNoParams;
  std::vector<TSQLCommand> FCommands;
  int32_t FCurrentCommandNo = -1;
  struct TParamKey {
    std::string Name;
    int32_t Position;
  };
  std::vector<std::unique_ptr<TQVNVariant>> FParamValues;  // every token's ParamValue
  std::vector<TParamKey> FParamKeys;                       // how each was found
  std::shared_ptr<TQVNParamUses> FParamUses;
};

}  // namespace qvn
