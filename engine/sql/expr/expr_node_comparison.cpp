#include "engine/sql/expr/expr_node_comparison.h"

#include "engine/errors/exceptions.h"
#include "engine/sql/expr/expr_errors.h"
#include "engine/sql/expr/like_matcher.h"

namespace qvn {

TQVNExprNodeComparison::TQVNExprNodeComparison(TQVNDataOperator Operator, bool ThreeValueLogic,
                                               TQVNQuantifier Quantifier, bool CaseInsensitive,
                                               bool PartialKey)
    : TQVNExprNode(Operator, CaseInsensitive, PartialKey),
      F3ValueLogic(ThreeValueLogic),
      FQuantifier(Quantifier) {}

void TQVNExprNodeComparison::PrepareConstants() {
  TQVNExprNode::PrepareConstants();
  if (Children.size() != 2) return;
  for (int side = 0; side < 2; ++side) {
    auto* field = dynamic_cast<TQVNExprNodeField*>(Children[side].get());
    auto* constant = dynamic_cast<TQVNExprNodeConst*>(Children[1 - side].get());
    if (field && constant && field->FieldNo() >= 0 && IsStringBaseType(field->BaseFieldType()) &&
        !IsWideStringBaseType(field->BaseFieldType()) && IsWideStringBaseType(constant->Value.DataType())) {
      constant->Value.Cast(bftVarchar);
    }
  }
}

TQVNVariant& TQVNExprNodeComparison::GetDataValue() {
  if (FQuantifier != qUNDEFINED) {
    throw EQVNException(QVNErrSubqueryOutsideQuery, "Subquery cannot be evaluated outside a query");
  }
  TQVNVariant& left = Children[0]->GetDataValue();
  if (FLikePattern && !left.IsNull() && !left.IsStringDataType()) {
    Value.SetAsBoolean(MatchesLikePattern(left) == (Operator == doEQ));
    return Value;
  }
  TQVNVariant& right = Children[1]->GetDataValue();
  TQVNCompareResult r = left.Compare(right, F3ValueLogic, FCaseInsensitive, FPartialKey);
  if (r == cmprLeftNull || r == cmprRightNull || r == cmprBothNull) {
    Value.Clear(bftLogical);
    return Value;
  }
  bool result;
  switch (Operator) {
    case doEQ:
      result = r == cmprEqual;
      break;
    case doNE:
      result = r != cmprEqual;
      break;
    case doGT:
      result = r == cmprGreater;
      break;
    case doLT:
      result = r == cmprLower;
      break;
    case doGE:
      result = r == cmprEqual || r == cmprGreater;
      break;
    case doLE:
      result = r == cmprEqual || r == cmprLower;
      break;
    default:
      throw EQVNException(QVNErrUnknownComparisonOperator, "Unknown operator: '%s'",
                          {DataOperatorName(Operator)});
  }
  Value.SetAsBoolean(result);
  return Value;
}

bool TQVNExprNodeComparison::MatchesLikePattern(const TQVNVariant& Left) const {
  if (!IsStringBaseType(GetCommonDataType(Left.DataType(), bftVarchar, false))) {
    throw EQVNException(QVNErrNonStringArgument, "Non-string argument in function '%s'", {"LIKE"});
  }
  return MatchLikePattern(Left.AsAnsiString(), *FLikePattern, std::nullopt, FCaseInsensitive);
}

}  // namespace qvn
