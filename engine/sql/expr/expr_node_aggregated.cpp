#include "engine/sql/expr/expr_node_aggregated.h"

#include "engine/errors/exceptions.h"
#include "engine/sql/expr/expr_errors.h"

namespace qvn {

TQVNExprNodeAggregated::TQVNExprNodeAggregated(TQVNDataOperator Operator, bool Distinct, bool CaseInsensitive,
                                               bool PartialKey)
    : TQVNExprNode(Operator, CaseInsensitive, PartialKey),
      distinct(Distinct),
      FSeen(TSeenOrder{CaseInsensitive}) {}

void TQVNExprNodeAggregated::Init() {
  count = 0;
  Value.Clear(bftUnknown);
  AvgSum.Clear(bftDouble);
  FSeen.clear();
  FInitialized = true;
}

void TQVNExprNodeAggregated::SetCountAll(int64_t RecordCount) { count = RecordCount; }

void TQVNExprNodeAggregated::Accumulate() {
  if (Operator == doCOUNTALL) {
    ++count;
    return;
  }
  TQVNVariant& row = Children[0]->GetDataValue();
  if (row.IsNull() || !TakesValue(row)) return;
  switch (Operator) {
    case doCOUNT:
      ++count;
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
  return FSeen.insert(Row).second;
}

// The sum is kept in its result type (64-bit for integers), so that a sum of
// 32-bit values does not wrap.
void TQVNExprNodeAggregated::AccumulateSum(const TQVNVariant& Row) {
  if (!IsNumericBaseType(Row.DataType())) {
    throw EQVNException(QVNErrSumNonNumeric, "Non-numeric argument in numeric operator '%s'", {"SUM"});
  }
  if (Value.IsNull()) {
    Value.Assign(Row, true);
    Value.Cast(AdvancedTypeToBaseType(GetDataType()));
  } else {
    Value.Add(Row);
  }
}

void TQVNExprNodeAggregated::AccumulateAvg(const TQVNVariant& Row) {
  if (!IsNumericBaseType(Row.DataType())) {
    throw EQVNException(QVNErrAvgNonNumeric, "Non-numeric argument in numeric operator '%s'", {"AVG"});
  }
  if (AvgSum.IsNull()) {
    AvgSum.Assign(Row, true);
    AvgSum.Cast(bftDouble);
  } else {
    AvgSum.Add(Row);
  }
  ++count;
}

void TQVNExprNodeAggregated::AccumulateMinMax(const TQVNVariant& Row) {
  if (Value.IsNull()) {
    Value.Assign(Row, true);
    return;
  }
  TQVNCompareResult r = Row.Compare(Value, true, true, false);
  if ((Operator == doMIN && r == cmprLower) || (Operator == doMAX && r == cmprGreater))
    Value.Assign(Row, true);
}

TQVNVariant& TQVNExprNodeAggregated::GetDataValue() {
  if (!FInitialized) {
    throw EQVNException(QVNErrAggregateOutsideGroupedQuery,
                        "Aggregate function '%s' is allowed only in a grouped query",
                        {DataOperatorName(Operator).substr(2)});
  }
  switch (Operator) {
    case doCOUNT:
    case doCOUNTALL:
      Value.SetAsInteger(static_cast<int32_t>(count));
      break;
    case doAVG:
      if (count == 0) {
        Value.Clear(bftDouble);
      } else {
        Value.SetAsDouble(AvgSum.AsDouble() / static_cast<double>(count));
      }
      break;
    default:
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
      if (arg == aftSingle || arg == aftDouble || arg == aftExtended || arg == aftCurrency) return arg;
      return aftLargeint;
    }
    default:
      return Children[0]->GetDataType();
  }
}

int32_t TQVNExprNodeAggregated::GetDataSize() {
  return (Operator == doMIN || Operator == doMAX) ? Children[0]->GetDataSize() : 0;
}

}  // namespace qvn
