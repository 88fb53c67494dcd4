#pragma once
// String functions: concatenation, UPPER, LOWER, TRIM, LTRIM, RTRIM, LENGTH,
// POS and SUBSTRING. Lengths and positions count characters.

#include "engine/sql/expr/expr_node.h"

namespace qvn {

class TQVNExprNodeStringFunction final : public TQVNExprNode {
 public:
  TQVNExprNodeStringFunction(TQVNDataOperator Operator, bool CaseInsensitive, bool PartialKey);

  TQVNVariant& GetDataValue() override;
  TQVNAdvancedFieldType GetDataType() override;
  int32_t GetDataSize() override;

 private:
  void EvaluateConcat();
  void EvaluateCase(bool Upper);
  void EvaluateTrim(bool Left, bool Right);
  void EvaluateLength();
  void EvaluatePos();
  void EvaluateSubstring();
  void TakeDeclaredType();
};

}  // namespace qvn
