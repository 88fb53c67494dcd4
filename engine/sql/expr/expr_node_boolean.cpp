/*
 * Evaluates SQL boolean operators and predicates into the node's Value. GetDataValue dispatches on
 * the operator to one evaluator, which reads its children's values and stores true, false or a
 * typed logical NULL. IN, NOT IN and EXISTS run a sub-query child when one is present. The NOT
 * forms reuse the positive test and flip it with NegateUnlessNull, so a NULL stays NULL, and LIKE
 * hands off to the shared pattern matcher.
 */
#include "engine/sql/expr/expr_node_boolean.h"

#include "engine/errors/exceptions.h"
#include "engine/sql/expr/expr_errors.h"
#include "engine/sql/expr/expr_node_subquery.h"
#include "engine/sql/expr/like_matcher.h"

namespace qvn {

TQVNExprNodeBoolean::TQVNExprNodeBoolean(TQVNDataOperator Operator, bool CaseInsensitive, bool PartialKey)
    : TQVNExprNode(Operator, CaseInsensitive, PartialKey) {}

void TQVNExprNodeBoolean::SetResult(bool Result) { Value.SetAsBoolean(Result); }

void TQVNExprNodeBoolean::NegateUnlessNull() {
  if (!Value.IsNull()) SetResult(!Value.AsBoolean());
}

TQVNVariant& TQVNExprNodeBoolean::GetDataValue() {
  switch (Operator) {
    case doNOT:
      EvaluateNot();
      break;
    case doAND:
      EvaluateAnd();
      break;
    case doOR:
      EvaluateOr();
      break;
    case doIN:
    case doNOTIN:
      EvaluateIn();
      break;
    case doBETWEEN:
    case doNOTBETWEEN:
      EvaluateBetween();
      break;
    case doLIKE:
    case doNOTLIKE:
      EvaluateLike();
      break;
    case doISNULL:
      SetResult(Children[0]->GetDataValue().IsNull());
      break;
    case doISNOTNULL:
      SetResult(!Children[0]->GetDataValue().IsNull());
      break;
    case doTRUE:
    case doFALSE:
      EvaluateTruthTest();
      break;
    case doEXISTS:
      EvaluateExists();
      break;
    default:
      throw EQVNException(QVNErrUnknownBooleanOperator, "Unknown operator: '%s'",
                          {DataOperatorName(Operator)});
  }
  return Value;
}

void TQVNExprNodeBoolean::EvaluateNot() {
  TQVNVariant& v = Children[0]->GetDataValue();
  if (v.IsNull()) {
    Value.Clear(bftLogical);
  } else {
    SetResult(!v.AsBoolean());
  }
}

// Kleene logic: false decides an AND, true an OR; otherwise a NULL operand
// leaves the result NULL.
void TQVNExprNodeBoolean::EvaluateAnd() {
  // Starts true, so an AND of no children is true. A NULL only clears the result and the loop goes
  // on: TRUE AND NULL AND FALSE still ends false, while TRUE AND NULL ends NULL.
  SetResult(true);
  for (auto& c : Children) {
    TQVNVariant& v = c->GetDataValue();
    if (v.IsNull()) {
      Value.Clear(bftLogical);
    } else if (!v.AsBoolean()) {
      SetResult(false);
      return;
    }
  }
}

void TQVNExprNodeBoolean::EvaluateOr() {
  // Mirror of AND: it starts false, and a later true overrides an earlier NULL, so NULL OR TRUE is
  // true.
  SetResult(false);
  for (auto& c : Children) {
    TQVNVariant& v = c->GetDataValue();
    if (v.IsNull()) {
      Value.Clear(bftLogical);
    } else if (v.AsBoolean()) {
      SetResult(true);
      return;
    }
  }
}

// p IS TRUE (doTRUE) and p IS FALSE (doFALSE): never NULL.
void TQVNExprNodeBoolean::EvaluateTruthTest() {
  TQVNVariant& v = Children[0]->GetDataValue();
  // For example, FALSE IS FALSE is true and NULL IS FALSE is false.
  SetResult(!v.IsNull() && v.AsBoolean() == (Operator == doTRUE));
}

// An IN list ignores case; NULL items never match, and a NULL tested value
// gives NULL.
void TQVNExprNodeBoolean::EvaluateIn() {
  // Only the form with exactly one right-hand child that is a sub-query reads rows; any other list
  // is compared item by item.
  if (Children.size() == 2) {
    if (auto* sub = dynamic_cast<TQVNExprNodeSubquery*>(Children[1].get())) {
      EvaluateInSubquery(*sub);
      return;
    }
  }
  TQVNVariant& v = Children[0]->GetDataValue();
  if (v.IsNull()) {
    Value.Clear(bftLogical);
    return;
  }
  bool found = false;
  for (size_t i = 1; i < Children.size() && !found; ++i) {
    // The tested value is evaluated once, and each item only until the loop stops at the first
    // equal item.
    found = v.Compare(Children[i]->GetDataValue(), true, true, false) == cmprEqual;
  }
  SetResult(found);
  // The value is never NULL here, so NOT IN is plainly the negation.
  if (Operator == doNOTIN) NegateUnlessNull();
}

// Against the rows of a sub-query: none gives false; a NULL value, or no
// equal row where some row is NULL, gives NULL.
void TQVNExprNodeBoolean::EvaluateInSubquery(TQVNExprNodeSubquery& Sub) {
  TQVNSubqueryRunner& runner = Sub.Runner();
  // Run is called on every evaluation, before the first NextRow.
  runner.Run();
  bool any = false, found = false, sawNull = false;
  TQVNVariant v(Children[0]->GetDataValue());
  TQVNVariant row;
  while (!found && runner.NextRow()) {
    any = true;
    runner.GetFieldValue(0, row);
    if (row.IsNull() || v.IsNull()) {
      sawNull = true;
      continue;
    }
    found = v.Compare(row, true, FCaseInsensitive, false) == cmprEqual;
  }
  // No rows decide alone, even for a NULL tested value: IN is false and NOT IN is true.
  if (!any) {
    SetResult(Operator == doNOTIN);
    return;
  }
  // For example, 3 NOT IN (rows 1, NULL) is NULL, not true.
  if (!found && sawNull) {
    Value.Clear(bftLogical);
    return;
  }
  SetResult(found);
  if (Operator == doNOTIN) NegateUnlessNull();
}

void TQVNExprNodeBoolean::EvaluateExists() {
  auto* sub = Children.empty() ? nullptr : dynamic_cast<TQVNExprNodeSubquery*>(Children[0].get());
  if (sub == nullptr)
    throw EQVNException(QVNErrSubqueryOutsideQuery, "Subquery cannot be evaluated outside a query");
  TQVNSubqueryRunner& runner = sub->Runner();
  runner.Run();
  // Only the first row is fetched, and whether it exists is the result.
  SetResult(runner.NextRow());
}

void TQVNExprNodeBoolean::EvaluateBetween() {
  TQVNVariant& v = Children[0]->GetDataValue();
  TQVNVariant& low = Children[1]->GetDataValue();
  TQVNVariant& high = Children[2]->GetDataValue();
  if (v.IsNull() || low.IsNull() || high.IsNull()) {
    Value.Clear(bftLogical);
    return;
  }
  TQVNCompareResult toLow = v.Compare(low, true, true, false);
  TQVNCompareResult toHigh = v.Compare(high, true, true, false);
  // Both ends are inclusive and are not reordered: 5 BETWEEN 1 AND 5 is true, 5 BETWEEN 9 AND 1 is
  // false.
  SetResult((toLow == cmprEqual || toLow == cmprGreater) && (toHigh == cmprEqual || toHigh == cmprLower));
  if (Operator == doNOTBETWEEN) NegateUnlessNull();
}

// A NULL pattern gives NULL; a NULL value matches as an empty text.
void TQVNExprNodeBoolean::EvaluateLike() {
  TQVNVariant& v = Children[0]->GetDataValue();
  TQVNVariant& pattern = Children[1]->GetDataValue();
  if (pattern.IsNull()) {
    Value.Clear(bftLogical);
    return;
  }
  TQVNBaseFieldType valueType = v.IsNull() ? pattern.DataType() : v.DataType();
  // The type check uses the pattern's type when the value is NULL, so NULL LIKE '%' passes it and
  // matches the empty text.
  if (!IsStringBaseType(GetCommonDataType(valueType, pattern.DataType(), false))) {
    throw EQVNException(QVNErrNonStringArgument, "Non-string argument in function '%s'", {"LIKE"});
  }
  std::string text = v.IsNull() ? std::string() : v.AsAnsiString();
  std::optional<std::string_view> escape;
  if (EscapeStr) escape = *EscapeStr;
  SetResult(MatchLikePattern(text, pattern.AsAnsiString(), escape, FCaseInsensitive));
  if (Operator == doNOTLIKE) NegateUnlessNull();
}

}  // namespace qvn
