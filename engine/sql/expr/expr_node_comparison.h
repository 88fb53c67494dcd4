#pragma once
// Comparison of two values (=, <>, >, <, >=, <=), also against the rows of a
// sub-query with ALL or ANY.

#include "engine/sql/expr/expr_node.h"

namespace qvn {

class TQVNExprNodeComparison final : public TQVNExprNode {
 public:
  TQVNExprNodeComparison(TQVNDataOperator Operator, bool ThreeValueLogic, TQVNQuantifier Quantifier,
                         bool CaseInsensitive, bool PartialKey);

  // Without three-valued logic a NULL sorts below every value and equals NULL,
  // so the result is never NULL; with it a NULL operand gives NULL.
  TQVNVariant& GetDataValue() override;
  // A wide string constant compared with an 8-bit string field becomes 8-bit.
  void PrepareConstants() override;
  TQVNAdvancedFieldType GetDataType() override { return aftBoolean; }
  int32_t GetDataSize() override { return 0; }

  bool ThreeValueLogic() const { return F3ValueLogic; }
  void SetThreeValueLogic(bool Value) { F3ValueLogic = Value; }
  TQVNQuantifier Quantifier() const { return FQuantifier; }

 private:
  bool F3ValueLogic;
  TQVNQuantifier FQuantifier;
};

}  // namespace qvn
