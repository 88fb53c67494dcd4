#pragma once
// A sub-query inside an expression: a scalar value, the right side of IN or of
// a quantified comparison, or the argument of EXISTS.
//
// The node remembers where the sub-query's SELECT starts in the lexer's token
// list (command and token number), so that the query engine can compile and
// run it from there. Outside a query there is nothing to run it against, and
// evaluating it raises an engine error.

#include <memory>

#include "engine/sql/expr/expr_node.h"

namespace qvn {

// What runs a sub-query for the node: the query engine installs one when it
// binds an expression to a query's rows.
class TQVNSubqueryRunner {
 public:
  virtual ~TQVNSubqueryRunner() = default;
  // Runs the sub-query for the current outer row and stands before its first row.
  virtual void Run() = 0;
  // Moves to the next row; false after the last.
  virtual bool NextRow() = 0;
  virtual int32_t FieldCount() = 0;
  virtual void GetFieldValue(int32_t FieldNo, TQVNVariant& Value) = 0;
  virtual TQVNAdvancedFieldType GetFieldType(int32_t FieldNo) = 0;
};

class TQVNExprNodeSubquery final : public TQVNExprNode {
 public:
  TQVNExprNodeSubquery(int32_t CommandNo, int32_t TokenNo, int32_t EndTokenNo, bool MustHaveOneField,
                       bool MustHaveOneRow, bool CaseInsensitive, bool PartialKey);

  TQVNVariant& GetDataValue() override;
  TQVNAdvancedFieldType GetDataType() override;
  int32_t GetDataSize() override { return 0; }

  int32_t CommandNo() const { return FCommandNo; }
  int32_t TokenNo() const { return FTokenNo; }        // the SELECT token
  int32_t EndTokenNo() const { return FEndTokenNo; }  // the first token after the sub-query
  bool MustHaveOneField() const { return FMustHaveOneField; }
  bool MustHaveOneRow() const { return FMustHaveOneRow; }

  void SetRunner(std::unique_ptr<TQVNSubqueryRunner> Runner) { FRunner = std::move(Runner); }
  bool HasRunner() const { return FRunner != nullptr; }
  // The runner; "Subquery cannot be evaluated outside a query" without one.
  TQVNSubqueryRunner& Runner();

 private:
  int32_t FCommandNo;
  int32_t FTokenNo;
  int32_t FEndTokenNo;
  bool FMustHaveOneField;
  bool FMustHaveOneRow;
  std::unique_ptr<TQVNSubqueryRunner> FRunner;
};

}  // namespace qvn
