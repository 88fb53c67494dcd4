/*
 * Runs the aggregate functions over a group. Init resets the current state, Accumulate folds the
 * current row of the first child into it, and GetDataValue turns the state into a result. All
 * three work on the state FState points at, which is either the node's own or one set through
 * UseState, so a grouping can switch states between rows. A DISTINCT COUNT, SUM or AVG keeps the
 * values it has already taken in that state. Reading the value before Init has run on the current
 * state raises an error.
 */
#include "engine/sql/expr/expr_node_aggregated.h"

#include "engine/errors/exceptions.h"
#include "engine/sql/expr/expr_errors.h"

namespace qvn {

TQVNExprNodeAggregated::TQVNExprNodeAggregated(TQVNDataOperator Operator, bool Distinct, bool CaseInsensitive,
                                               bool PartialKey)
    : TQVNExprNode(Operator, CaseInsensitive, PartialKey), distinct(Distinct), FOwnState(CaseInsensitive) {}

void TQVNExprNodeAggregated::Init() {
  // Every running value is reset, including the DISTINCT set, and the state is marked as started;
  // GetDataValue refuses a state that was never started.
  FState->Count = 0;
  FState->Value.Clear(bftUnknown);
  FState->AvgSum.Clear(bftDouble);
  FState->Seen.clear();
  FState->Initialized = true;
}

// Replaces the count outright; COUNT and COUNT(*) then report it.
void TQVNExprNodeAggregated::SetCountAll(int64_t RecordCount) { FState->Count = RecordCount; }

void TQVNExprNodeAggregated::Accumulate() {
  if (Operator == doCOUNTALL) {
    // COUNT(*) counts every row, NULL or not, and never reads a child.
    ++FState->Count;
    return;
  }
  TQVNVariant& row = Children[0]->GetDataValue();
  // Every other aggregate skips NULL and, with DISTINCT, a repeated value. TakesValue runs only
  // for non-NULL values, so NULL never enters the set.
  if (row.IsNull() || !TakesValue(row)) return;
  switch (Operator) {
    case doCOUNT:
      ++FState->Count;
      break;
    case doSUM:
      AccumulateSum(row);
      break;
    case doAVG:
      AccumulateAvg(row);
      break;
    case doMIN:
    case doMAX:
      AccumulateMinMax(row);
      break;
    default:
      throw EQVNException(QVNErrUnknownAggregateOperator, "Unknown operator: '%s'",
                          {DataOperatorName(Operator)});
  }
}

bool TQVNExprNodeAggregated::TakesValue(const TQVNVariant& Row) {
  if (!distinct || Operator == doMIN || Operator == doMAX) return true;
  // insert returns false for a value equal to one already in the group's set, so that row is
  // dropped.
  return FState->Seen.insert(Row).second;
}

// The sum is kept in its result type (64-bit for integers), so that a sum of
// 32-bit values does not wrap.
void TQVNExprNodeAggregated::AccumulateSum(const TQVNVariant& Row) {
  if (!IsNumericBaseType(Row.DataType())) {
    throw EQVNException(QVNErrSumNonNumeric, "Non-numeric argument in numeric operator '%s'", {"SUM"});
  }
  TQVNVariant& sum = FState->Value;
  if (sum.IsNull()) {
    sum.Assign(Row, true);
    // The first value is cast to the declared result type; for example, integer rows sum in
    // aftLargeint's base type. Later rows are added to it.
    sum.Cast(AdvancedTypeToBaseType(GetDataType()));
  } else {
    sum.Add(Row);
  }
}

void TQVNExprNodeAggregated::AccumulateAvg(const TQVNVariant& Row) {
  if (!IsNumericBaseType(Row.DataType())) {
    throw EQVNException(QVNErrAvgNonNumeric, "Non-numeric argument in numeric operator '%s'", {"AVG"});
  }
  TQVNVariant& sum = FState->AvgSum;
  if (sum.IsNull()) {
    sum.Assign(Row, true);
    // AVG always sums as a double and keeps its own count, separate from the SUM, MIN and MAX
    // slot.
    sum.Cast(bftDouble);
  } else {
    sum.Add(Row);
  }
  // Only rows that reached the sum are counted, so NULL rows do not lower the average.
  ++FState->Count;
}

void TQVNExprNodeAggregated::AccumulateMinMax(const TQVNVariant& Row) {
  TQVNVariant& best = FState->Value;
  if (best.IsNull()) {
    best.Assign(Row, true);
    return;
  }
  // Only a strictly lower or greater row replaces the best, so on a tie the first row seen is
  // kept.
  TQVNCompareResult r = Row.Compare(best, true, true, false);
  if ((Operator == doMIN && r == cmprLower) || (Operator == doMAX && r == cmprGreater))
    best.Assign(Row, true);
}

TQVNVariant& TQVNExprNodeAggregated::GetDataValue() {
  if (!FState->Initialized) {
    throw EQVNException(QVNErrAggregateOutsideGroupedQuery,
                        "Aggregate function '%s' is allowed only in a grouped query",
                        {DataOperatorName(Operator).substr(2)});
  }
  switch (Operator) {
    case doCOUNT:
    case doCOUNTALL:
      // The 64-bit count is cut to 32 bits for the integer result type.
      Value.SetAsInteger(static_cast<int32_t>(FState->Count));
      break;
    case doAVG:
      // With no rows taken, AVG is a NULL double instead of a division by zero. Example: rows 1, 2
      // and NULL give 3.0 / 2 = 1.5.
      if (FState->Count == 0) {
        Value.Clear(bftDouble);
      } else {
        Value.SetAsDouble(FState->AvgSum.AsDouble() / static_cast<double>(FState->Count));
      }
      break;
    default:
      // SUM, MIN and MAX: the value so far, which the caller may not disturb.
      Value = FState->Value;
      break;
  }
  return Value;
}

TQVNAdvancedFieldType TQVNExprNodeAggregated::GetDataType() {
  switch (Operator) {
    case doCOUNT:
    case doCOUNTALL:
      return aftInteger;
    case doAVG:
      return aftDouble;
    case doSUM: {
      TQVNAdvancedFieldType arg = Children[0]->GetDataType();
      // Floating-point and currency sums keep their type; every other argument, including 32-bit
      // integers, sums as aftLargeint.
      if (arg == aftSingle || arg == aftDouble || arg == aftExtended || arg == aftCurrency) return arg;
      return aftLargeint;
    }
    default:
      return Children[0]->GetDataType();
  }
}

int32_t TQVNExprNodeAggregated::GetDataSize() {
  // MIN and MAX return one of their argument's values, so they report the argument's size.
  return (Operator == doMIN || Operator == doMAX) ? Children[0]->GetDataSize() : 0;
}

}  // namespace qvn
