/*
 * Evaluates a comparison node into a boolean Value. GetDataValue takes one of three paths: it
 * compares two children through Compared, matches a non-string left operand against a kept LIKE
 * pattern, or, with a quantifier, runs a sub-query child and folds Compared over its rows.
 * PrepareConstants adjusts string constants before evaluation.
 */
#include "engine/sql/expr/expr_node_comparison.h"

#include "engine/errors/exceptions.h"
#include "engine/sql/expr/expr_errors.h"
#include "engine/sql/expr/expr_node_subquery.h"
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
  // Both orders are checked, so field = N'x' and N'x' = field are handled alike. Only a field with
  // a non-negative field number and an 8-bit string type qualifies.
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
    EvaluateQuantified();
    return Value;
  }
  TQVNVariant& left = Children[0]->GetDataValue();
  if (FLikePattern && !left.IsNull() && !left.IsStringDataType()) {
    // A match gives true for the equality operator; any other operator inverts it.
    Value.SetAsBoolean(MatchesLikePattern(left) == (Operator == doEQ));
    return Value;
  }
  TQVNVariant& right = Children[1]->GetDataValue();
  Compared(left, right);
  return Value;
}

// Value: left <op> right, NULL when a NULL operand leaves it open.
void TQVNExprNodeComparison::Compared(const TQVNVariant& Left, const TQVNVariant& Right) {
  TQVNCompareResult r = Left.Compare(Right, F3ValueLogic, FCaseInsensitive, FPartialKey);
  if (r == cmprLeftNull || r == cmprRightNull || r == cmprBothNull) {
    Value.Clear(bftLogical);
    return;
  }
  bool result;
  // Each operator maps the three-way result; <> is true for both greater and lower.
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
}

// ALL holds when no row makes the comparison false (so over no rows at
// all); ANY when some row makes it true. A NULL comparison leaves either
// open (NULL) unless another row decides it.
void TQVNExprNodeComparison::EvaluateQuantified() {
  auto* sub = dynamic_cast<TQVNExprNodeSubquery*>(Children[1].get());
  if (sub == nullptr)
    throw EQVNException(QVNErrSubqueryOutsideQuery, "Subquery cannot be evaluated outside a query");
  TQVNSubqueryRunner& runner = sub->Runner();
  runner.Run();
  // The left operand is read once, before the rows.
  const TQVNVariant left(Children[0]->GetDataValue());
  const bool all = FQuantifier == qALL;
  bool sawNull = false;
  TQVNVariant row;
  while (runner.NextRow()) {
    runner.GetFieldValue(0, row);
    Compared(left, row);
    if (Value.IsNull()) {
      sawNull = true;
    } else if (Value.AsBoolean() != all) {
      Value.SetAsBoolean(!all);
      return;
    }
  }
  // For example, 5 > ANY (NULL, 9) is NULL, since no row decides it.
  if (sawNull)
    Value.Clear(bftLogical);
  else
    Value.SetAsBoolean(all);
}

bool TQVNExprNodeComparison::MatchesLikePattern(const TQVNVariant& Left) const {
  // The type check is made as if against a varchar; a type that does not combine into a string
  // raises the LIKE error.
  if (!IsStringBaseType(GetCommonDataType(Left.DataType(), bftVarchar, false))) {
    throw EQVNException(QVNErrNonStringArgument, "Non-string argument in function '%s'", {"LIKE"});
  }
  // No escape character is used on this path.
  return MatchLikePattern(Left.AsAnsiString(), *FLikePattern, std::nullopt, FCaseInsensitive);
}

}  // namespace qvn
