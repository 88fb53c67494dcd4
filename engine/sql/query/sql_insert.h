#pragma once
// INSERT INTO table [(columns)] VALUES (row) {, (row)} | SELECT ...

#include <memory>
#include <string>
#include <vector>

#include "engine/sql/expr/expression.h"
#include "engine/sql/query/sql_command.h"

namespace qvn {

class TQVNTransactionKeptCursor;

class TQVNSQLInsert : public TQVNSQLCommand {
 public:
  TQVNSQLInsert(TQVNLexer& Lex, TQVNSQLQueryContext& Query);
  ~TQVNSQLInsert() override;
  void Parse() override;
  void ExecSQL(TQVNSQLQueryContext& Query, bool IsRoot, TQVNLocalCursor* ParentCursor, TQVNAO* ParentQueryAO,
               bool& ReadOnly, bool RequestLive) override;
  // INSERT ... SELECT stages its query's rows anew at every run, but is
  // parsed anew too: its query is a statement of its own.
  bool CanRunAgain() const override { return !InternalSelecter; }

  TQVNStringList FieldNames;
  // One list per VALUES row.
  std::vector<std::vector<std::unique_ptr<TQVNExpression>>> FieldValues;
  std::unique_ptr<TQVNSQLCursorCommand> InternalSelecter;
  TQVNSQLTableReference Table;

 private:
  void ParseColumns();
  void ParseRows();
  void ParseSelect();
  // The table column each value position goes to.
  std::vector<int32_t> TargetColumns(const TQVNLocalCursor& Cursor, size_t ValueCount) const;
  void InsertValues(TQVNLocalCursor& Cursor);
  void InsertSelected(TQVNSQLQueryContext& Query, TQVNLocalCursor& Cursor);
  void PostRecord(TQVNLocalCursor& Cursor);

  std::vector<TToken> FRowStarts;  // the '(' of each VALUES row
  // The VALUES form's cursor on its table, kept between runs in a transaction.
  std::unique_ptr<TQVNTransactionKeptCursor> FCursor;
};

}  // namespace qvn
