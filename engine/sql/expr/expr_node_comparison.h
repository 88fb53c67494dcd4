#pragma once
// Comparison of two values (=, <>, >, <, >=, <=), also against the rows of a
// sub-query with ALL or ANY.

#include <optional>
#include <string>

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

  // A prefix comparison made from v LIKE 'abc%' keeps the pattern: only a
  // text compares as a prefix, any other value is matched by the pattern
  // against its text, as LIKE does.
  void SetLikePattern(std::string Pattern) { FLikePattern = std::move(Pattern); }
  const std::optional<std::string>& LikePattern() const { return FLikePattern; }

 private:
  void Compared(const TQVNVariant& Left, const TQVNVariant& Right);
  void EvaluateQuantified();
  bool MatchesLikePattern(const TQVNVariant& Left) const;

  bool F3ValueLogic;
  TQVNQuantifier FQuantifier;
  std::optional<std::string> FLikePattern;
};

}  // namespace qvn
