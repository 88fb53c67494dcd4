/*
 * Declares the DELETE statement: its parsed table reference and optional WHERE condition, a binder
 * created at the first run, and the row deletion helper. It reports that it can run again, because
 * it finds its table anew at every run.
 */
#pragma once
// DELETE FROM table [WHERE condition].

#include <memory>

#include "engine/sql/expr/expression.h"
#include "engine/sql/query/sql_command.h"

namespace qvn {

class TQVNChangedRowBinder;

class TQVNSQLDelete : public TQVNSQLCommand {
 public:
  TQVNSQLDelete(TQVNLexer& Lex, TQVNSQLQueryContext& Query);
  ~TQVNSQLDelete() override;
  void Parse() override;
  void ExecSQL(TQVNSQLQueryContext& Query, bool IsRoot, TQVNLocalCursor* ParentCursor, TQVNAO* ParentQueryAO,
               bool& ReadOnly, bool RequestLive) override;
  bool CanRunAgain() const override { return true; }

  TQVNSQLTableReference Table;
  std::unique_ptr<TQVNExpression> Where;

 private:
  std::unique_ptr<TQVNChangedRowBinder> FBinder;
  // Held: the statement holds the table exclusively.
  void DeleteRows(TQVNLocalCursor& Cursor, bool Held);
};

}  // namespace qvn
