/*
 * Evaluates the system function nodes. ROWNUM counts its own evaluations. LASTAUTOINC always
 * raises an error here, because the node keeps only its table, column and in-memory flag. Any
 * other operator is rejected.
 */
#include "engine/sql/expr/expr_node_system.h"

#include "engine/errors/exceptions.h"
#include "engine/sql/expr/expr_errors.h"

namespace qvn {

TQVNExprNodeSystem::TQVNExprNodeSystem(TQVNDataOperator Operator, bool CaseInsensitive, bool PartialKey)
    : TQVNExprNode(Operator, CaseInsensitive, PartialKey) {}

void TQVNExprNodeSystem::SetAutoIncColumn(std::string TableName, std::string ColumnName, bool InMemory) {
  FTableName = std::move(TableName);
  FColumnName = std::move(ColumnName);
  FInMemory = InMemory;
}

TQVNVariant& TQVNExprNodeSystem::GetDataValue() {
  switch (Operator) {
    case doROWNUM:
      // The counter goes up before it is read, so the first call gives 1 and the second gives 2;
      // the class has no reset of its own.
      ++FRowNumValue;
      // The 64-bit counter is narrowed to a 32-bit integer for the result.
      Value.SetAsInteger(static_cast<int32_t>(FRowNumValue));
      return Value;
    case doLASTAUTOINC:
      // The table's counter is read through the query engine's database.
      throw EQVNException(QVNErrFunctionOutsideQuery, "Function '%s' cannot be evaluated outside a query",
                          {"LASTAUTOINC"});
    default:
      throw EQVNException(QVNErrUnknownSystemOperator, "Unknown operator: '%s'",
                          {DataOperatorName(Operator)});
  }
}

TQVNAdvancedFieldType TQVNExprNodeSystem::GetDataType() {
  // LASTAUTOINC and any other non-ROWNUM operator report a 64-bit integer type.
  return Operator == doROWNUM ? aftInteger : aftLargeint;
}

}  // namespace qvn
