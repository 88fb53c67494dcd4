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

TQVNVariant& TQVNExprNodeSubquery::GetDataValue() {
  throw EQVNException(QVNErrSubqueryOutsideQuery, "Subquery cannot be evaluated outside a query");
}

TQVNAdvancedFieldType TQVNExprNodeSubquery::GetDataType() {
  throw EQVNException(QVNErrSubqueryOutsideQuery, "Subquery cannot be evaluated outside a query");
}

}  // namespace qvn
