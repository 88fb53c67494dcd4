/*
 * Evaluates a sub-query node as a scalar value through the runner the query engine installs.
 * Runner raises an engine error when none is set. GetDataValue runs the sub-query again on each
 * call, checks the column count, reads the first row and rejects a second one. GetDataType asks
 * the runner for the type of the first column.
 */
#include "engine/sql/expr/expr_node_subquery.h"

#include "engine/errors/exceptions.h"
#include "engine/sql/expr/expr_errors.h"

namespace qvn {

TQVNExprNodeSubquery::TQVNExprNodeSubquery(int32_t CommandNo, int32_t TokenNo, int32_t EndTokenNo,
                                           bool MustHaveOneField, bool MustHaveOneRow, bool CaseInsensitive,
                                           bool PartialKey)
    : TQVNExprNode(doUNDEFINED, CaseInsensitive, PartialKey),
      FCommandNo(CommandNo),
      FTokenNo(TokenNo),
      FEndTokenNo(EndTokenNo),
      FMustHaveOneField(MustHaveOneField),
      FMustHaveOneRow(MustHaveOneRow) {}

TQVNSubqueryRunner& TQVNExprNodeSubquery::Runner() {
  if (!FRunner)
    throw EQVNException(QVNErrSubqueryOutsideQuery, "Subquery cannot be evaluated outside a query");
  return *FRunner;
}

// As a single value: the first column of the only row, NULL without a row.
TQVNVariant& TQVNExprNodeSubquery::GetDataValue() {
  TQVNSubqueryRunner& runner = Runner();
  runner.Run();
  if (FMustHaveOneField && runner.FieldCount() != 1)
    throw EQVNException(QVNErrSubqueryTooManyColumns, "Subquery must return exactly one column");
  // With no row the result is NULL, but it keeps the type Value already had.
  if (!runner.NextRow()) {
    Value.Clear(Value.DataType());
    return Value;
  }
  runner.GetFieldValue(0, Value);
  // This extra NextRow call is what finds a second row; with exactly one row it returns false.
  if (runner.NextRow()) throw EQVNException(QVNErrSubqueryTooManyRows, "Subquery returned more than one row");
  return Value;
}

TQVNAdvancedFieldType TQVNExprNodeSubquery::GetDataType() { return Runner().GetFieldType(0); }

}  // namespace qvn
