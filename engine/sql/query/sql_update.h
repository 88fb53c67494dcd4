#pragma once
// UPDATE table SET column = value {, column = value} [WHERE condition], and
// UPDATE table SET (columns) = (SELECT ...) [WHERE condition].

#include <memory>
#include <string>
#include <vector>

#include "engine/sql/expr/expression.h"
#include "engine/sql/query/sql_command.h"

namespace qvn {

class TQVNChangedRowBinder;

class TQVNSQLUpdate : public TQVNSQLCommand {
 public:
  TQVNSQLUpdate(TQVNLexer& Lex, TQVNSQLQueryContext& Query);
  ~TQVNSQLUpdate() override;
  void Parse() override;
  void ExecSQL(TQVNSQLQueryContext& Query, bool IsRoot, TQVNLocalCursor* ParentCursor, TQVNAO* ParentQueryAO,
               bool& ReadOnly, bool RequestLive) override;
  bool CanRunAgain() const override { return true; }

  TQVNStringList FieldNames;
  std::vector<std::unique_ptr<TQVNExpression>> FieldValues;
  bool IsFieldValuesSubquery = false;
  std::unique_ptr<TQVNExpression> FieldValuesSubqueryExpr;
  std::unique_ptr<TQVNExpression> Where;
  TQVNSQLTableReference Table;

  // How often a batch is tried again when another writer holds the table,
  // and the pause between attempts (tests lower them).
  int32_t MaxAttempts = 15;
  int32_t RetryDelayMS = 100;

 private:
  std::unique_ptr<TQVNChangedRowBinder> FBinder;
  // A column name, with a qualifier naming this table dropped.
  void ReadColumnName();
  // Held: the statement holds the table exclusively (see TQVNLocalCursor's
  // held-table changes).
  void ChangeRows(TQVNLocalCursor& Cursor, const std::vector<int32_t>& Columns, bool Held);
  // The new values of the current record, in the order of Columns.
  std::vector<TQVNVariant> NewValues(size_t Count);
};

}  // namespace qvn
