// Stands in for the SELECT compiler until it lands: SELECT * FROM table
// [WHERE condition], with the table's own filtered cursor as the result.

#include <memory>

#include "engine/errors/exceptions.h"
#include "engine/session/cursor.h"
#include "engine/sql/expr/expression.h"
#include "engine/sql/query/query_errors.h"
#include "engine/sql/query/sql_command.h"
#include "engine/sql/query/sql_messages.h"
#include "engine/sql/query/sql_table_access.h"

namespace qvn {

namespace {

// Runs SELECT * FROM table [WHERE condition] by handing back the table's own cursor, with the
// WHERE set as its filter, instead of building an operator tree.
class TPlaceholderSelect : public TQVNSQLCursorCommand {
 public:
  TPlaceholderSelect(TQVNLexer& Lex, TQVNSQLQueryContext& Query) : TQVNSQLCursorCommand(Lex, Query) {
    Parse();
  }

  void Parse() override {
    // Reads SELECT and the token after it unexamined, then requires FROM as the third token.
    ReadCurrentToken();
    ReadNextToken();
    ReadNextToken();
    if (!IsReservedWord(Token, rwFROM)) RaiseTokenExpected(QVNErrDeleteFromExpected, "FROM");
    ReadNextToken();
    ParseTableReference(FTable, {});
    if (IsReservedWord(Token, rwWHERE)) {
      ReadNextToken();
      FWhere = std::make_unique<TQVNExpression>();
      // The expression parser moves the lexer on by itself, so the command's current token is
      // re-read from it afterwards.
      FWhere->ParseForBooleanExpression(LLex);
      ReadCurrentToken();
    }
  }

  void ExecSQL(TQVNSQLQueryContext& Query, bool, TQVNLocalCursor*, TQVNAO*, bool& ReadOnly, bool) override {
    // The previous result goes first, while the table access that opened it still exists, since
    // the next line replaces that access.
    ResultCursor.reset();
    FAccess = std::make_unique<TQVNSQLTableAccess>(Query, FTable);
    ResultCursor = FAccess->OpenCursor();
    if (FWhere) {
      // The filter reads its columns from the result cursor's current record.
      FWhere->AssignRecordSource(ResultCursor.get());
      ResultCursor->FSQLFilterExpression = FWhere.get();
    }
    ReadOnly = true;
  }

  // The cursor applies the whole WHERE itself, so nothing is left for a caller to filter.
  bool AllConditionsApplied() override { return true; }
  TQVNAO* BuildAOTree(TQVNSQLQueryContext&, bool, TQVNLocalCursor*, TQVNAO*) override { return nullptr; }

  // The base class owns the result cursor and would destroy it after these members; resetting it
  // here keeps the filter expression and session alive as long as the cursor.
  ~TPlaceholderSelect() override { ResultCursor.reset(); }

 private:
  TQVNSQLTableReference FTable;
  std::unique_ptr<TQVNExpression> FWhere;
  std::unique_ptr<TQVNSQLTableAccess> FAccess;
};

}  // namespace

std::unique_ptr<TQVNSQLCursorCommand> CreateSQLQueryExpression(TQVNLexer& Lex, TQVNSQLQueryContext& Query) {
  return std::make_unique<TPlaceholderSelect>(Lex, Query);
}

// SELECT and query expressions get the same class.
std::unique_ptr<TQVNSQLCursorCommand> CreateSQLSelect(TQVNLexer& Lex, TQVNSQLQueryContext& Query) {
  return std::make_unique<TPlaceholderSelect>(Lex, Query);
}

}  // namespace qvn
