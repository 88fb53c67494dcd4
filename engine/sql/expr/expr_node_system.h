/*
 * Declares the node for ROWNUM and LASTAUTOINC. It keeps the table, column and in-memory flag that
 * SetAutoIncColumn stores for LASTAUTOINC, and a per-node counter that each ROWNUM evaluation
 * advances.
 */
#pragma once
// System functions: LASTAUTOINC(table, column) and ROWNUM.

#include <string>

#include "engine/sql/expr/expr_node.h"

namespace qvn {

class TQVNExprNodeSystem final : public TQVNExprNode {
 public:
  TQVNExprNodeSystem(TQVNDataOperator Operator, bool CaseInsensitive, bool PartialKey);

  void SetAutoIncColumn(std::string TableName, std::string ColumnName, bool InMemory);

  TQVNVariant& GetDataValue() override;
  TQVNAdvancedFieldType GetDataType() override;
  int32_t GetDataSize() override { return 0; }

  const std::string& TableName() const { return FTableName; }
  const std::string& ColumnName() const { return FColumnName; }
  bool InMemory() const { return FInMemory; }

 private:
  std::string FTableName;
  std::string FColumnName;
  bool FInMemory = false;
  // Starts at 0, so the first ROWNUM is 1.
  int64_t FRowNumValue = 0;
};

}  // namespace qvn
