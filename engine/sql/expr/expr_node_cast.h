#pragma once
// CAST(value AS type [(size)]).

#include "engine/sql/expr/expr_node.h"

namespace qvn {

// The first child is the value; the optional second child the size.
class TQVNExprNodeCast final : public TQVNExprNode {
 public:
  TQVNExprNodeCast(TQVNAdvancedFieldType CastType, bool CaseInsensitive, bool PartialKey);

  // The value cast to the target's base type; a string is cut to the size
  // (DefaultCastStringSize characters without one).
  TQVNVariant& GetDataValue() override;
  TQVNAdvancedFieldType GetDataType() override { return FCastType; }
  // The size of a string target; without a size expression it follows the
  // source type ("Unsupported data type '%s'", 30466, for a type without one).
  int32_t GetDataSize() override;

  // The longest text of a value of a type that is not a string or bytes type
  // ("Unsupported data type '%s'", 30466, for a type without a text form).
  static int32_t TextSizeOfType(TQVNAdvancedFieldType Source);

  void SetCastSizeNode(std::unique_ptr<TQVNExprNode> SizeNode);
  TQVNAdvancedFieldType CastType() const { return FCastType; }

  static constexpr int32_t DefaultCastStringSize = 4096;

 private:
  TQVNAdvancedFieldType FCastType;
  TQVNExprNode* LCastSizeNode = nullptr;  // owned as a child
};

}  // namespace qvn
