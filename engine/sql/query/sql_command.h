#pragma once
// The base of every SQL statement: the lexer it reads, the query it runs
// for, the rows it affected, and the parse helpers the statements share
// (tokens, table references, field lists).
//
// A statement parses itself in its constructor, so an object exists only
// when its text parsed; the processor then executes it once (a sub-query
// may be executed again for every row of its outer query).
//
// TQVNSQLCursorCommand is the base of the statements that produce rows
// (SELECT and query expressions): they build a tree of relational operators
// and leave a result cursor.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/meta/index_defs.h"
#include "engine/sql/expr/lexer.h"

namespace qvn {

struct TSQLIndexField;

class TQVNSQLQueryContext;
class TQVNLocalCursor;
class TQVNAO;
class TQVNExpression;

// [MEMORY] [database .] table [[AS] alias] [PASSWORD 'text'].
struct TQVNSQLTableReference {
  bool InMemory = false;
  std::string DatabaseName;  // empty: the query's database
  std::string TableName;
  std::string Alias;
  std::string Password;
  bool HasPassword = false;
};

// The native codes a statement raises from the table reference helper, so
// that each statement names its own site.
struct TQVNTableReferenceCodes {
  int32_t TableNameExpected = 30230;       // "Table name expected, but ..."
  int32_t TableNameAfterMemory = 30231;    // the same after MEMORY
  int32_t TableNameAfterDot = 30230;       // the same after "database ."
  int32_t AliasExpected = 30177;           // "Field pseudonym expected, but ..."
  int32_t QuotedPasswordExpected = 30238;  // "Quoted password expected ..."
  bool AllowAlias = true;
};

// One item of a field reference list: a single field reference.
struct TQVNSQLFieldReference {
  std::string TableName;  // the qualifier, empty without one
  std::string FieldName;
};

class TQVNSQLCommand {
 public:
  TQVNSQLCommand(TQVNLexer& Lex, TQVNSQLQueryContext& Query);
  virtual ~TQVNSQLCommand();
  TQVNSQLCommand(const TQVNSQLCommand&) = delete;
  TQVNSQLCommand& operator=(const TQVNSQLCommand&) = delete;

  // Reads the statement from the lexer's current command (the constructor
  // of each statement calls it).
  virtual void Parse() = 0;
  // Runs the statement. IsRoot: the outermost statement of the script;
  // ParentCursor and ParentQueryAO: the outer row of a correlated sub-query
  // (null otherwise). ReadOnly answers whether the result may be changed.
  virtual void ExecSQL(TQVNSQLQueryContext& Query, bool IsRoot, TQVNLocalCursor* ParentCursor,
                       TQVNAO* ParentQueryAO, bool& ReadOnly, bool RequestLive) = 0;
  // The cursor of the statement's rows, positioned anywhere; null for a
  // statement that returns none. It belongs to the statement.
  virtual TQVNLocalCursor* GetResultCursor() { return nullptr; }
  // True when the parsed statement may run again, with new values in the
  // constants its parameters became: it keeps nothing from a run that the
  // next one would trip over, and finds its tables anew at every run.
  virtual bool CanRunAgain() const { return false; }
  // Lets the result of the last run go; the parse stays.
  virtual void ReleaseResult() {}

  int64_t RowsAffected = 0;
  bool IntoMemory = false;

 protected:
  // --- tokens ---------------------------------------------------------------
  // The current token (false past the end of the command).
  bool ReadCurrentToken() { return LLex.GetCurrentToken(Token); }
  // Moves on and reads the token there (false past the end).
  bool ReadNextToken() { return LLex.GetNextToken(Token); }
  // Moves on and requires a token: "Unexpected end of SQL command found at
  // line %d, column %d" with Code at the end (at the last token's place).
  void ExpectNextToken(int32_t Code);
  // As above, and the token must be of one of Types, else Message (with the
  // token's text, line and column) is raised with TypeCode.
  void ExpectNextToken(int32_t EndCode, TTokenTypes Types, std::string_view Message, int32_t TypeCode);
  // Raises Message formatted with the current token's text, line and column.
  [[noreturn]] void RaiseAtToken(int32_t Code, std::string_view Message) const;
  // Message (text, line, column) with an empty text at the last token's
  // place, for a command that ended where more was needed.
  [[noreturn]] void RaiseAtEnd(int32_t Code, std::string_view Message) const;
  // "Unexpected end of SQL command found at line %d, column %d" just after
  // the command's last token.
  [[noreturn]] void RaiseEndOfCommand(int32_t Code) const;
  // "Token '%s' expected, but '%s' found at line %d, column %d".
  [[noreturn]] void RaiseTokenExpected(int32_t Code, std::string_view Expected) const;
  // A name token: a plain word, a quoted or bracketed string or, with
  // AllowReserved, a reserved word.
  bool IsNameToken(bool AllowReserved) const;
  // An index column from the current token: its name, then any of ASC, DESC,
  // CASE and NOCASE; ends on the first other token (EndCode when the command
  // ends first).
  TSQLIndexField ParseIndexColumn(int32_t EndCode);

  // --- clauses ----------------------------------------------------------------
  // Reads a table reference from the current token; on return the current
  // token is the first one after it (tktNone at the end).
  void ParseTableReference(TQVNSQLTableReference& Ref, const TQVNTableReferenceCodes& Codes);
  // Names separated by commas from the current token, collected in List;
  // stops at the first token after the last name.
  void ParseFieldList(TQVNStringList& List);
  // Value expressions separated by commas, each a single field reference.
  void ParseFieldReferenceList(std::vector<TQVNSQLFieldReference>& List);
  // A value expression from the current token ("Error parsing parameter"
  // when there is none); the current token is then the one after it.
  std::unique_ptr<TQVNExpression> ParseValue();
  // WHERE and its condition when the current token is WHERE, else nothing;
  // the current token is then the one after them.
  std::unique_ptr<TQVNExpression> ParseOptionalWhere();

  TQVNLexer& LLex;
  TToken Token;
  TQVNSQLQueryContext& LQuery;
};

// One ORDER BY item of a query.
struct TQVNSQLOrderBySpec {
  std::string TableName;  // the qualifier, empty without one
  std::string FieldName;  // or the select-list column it names
  int32_t ColumnNo = -1;  // a select-list position given as a number (0-based), else -1
  bool Desc = false;
  bool NoCase = false;
};

class TQVNSQLCursorCommand : public TQVNSQLCommand {
 public:
  TQVNSQLCursorCommand(TQVNLexer& Lex, TQVNSQLQueryContext& Query);
  ~TQVNSQLCursorCommand() override;

  TQVNLocalCursor* GetResultCursor() override { return ResultCursor.get(); }

  // True when every condition of the query (WHERE, ON, HAVING, and those of
  // its derived tables) was handed to the table scans, after the operator
  // tree was built; false when the statement's own operators test some.
  virtual bool AllConditionsApplied() = 0;
  // Builds the operator tree of the query (owned by the statement).
  virtual TQVNAO* BuildAOTree(TQVNSQLQueryContext& Query, bool RequestLive, TQVNLocalCursor* ParentCursor,
                              TQVNAO* ParentQueryAO) = 0;

  // The rows of the statement: a temporary or in-memory table, or, for a
  // live result, the stored table's own filtered and ordered cursor.
  std::unique_ptr<TQVNLocalCursor> ResultCursor;
  std::string IntoDatabase;
  std::string IntoTable;
  bool IntoImmediate = false;
  std::vector<TQVNSQLOrderBySpec> OrderBySpecs;
  int32_t OrderBySpecsCount() const { return static_cast<int32_t>(OrderBySpecs.size()); }
  // The root operator is owned by the derived statements, which know the
  // operator classes.

 protected:
  bool FAllConditionsApplied = true;
};

// The query statements live one layer of code apart (the SELECT
// compiler); the processor and the data statements make them through these.
// Both parse from the lexer's current token, which is SELECT or '('.
// A query expression: one SELECT or several joined by set operators.
std::unique_ptr<TQVNSQLCursorCommand> CreateSQLQueryExpression(TQVNLexer& Lex, TQVNSQLQueryContext& Query);
// A single SELECT (the internal query of INSERT ... SELECT, UPDATE, DELETE).
std::unique_ptr<TQVNSQLCursorCommand> CreateSQLSelect(TQVNLexer& Lex, TQVNSQLQueryContext& Query);

}  // namespace qvn
