#pragma once
// Aggregates: SUM, AVG, MIN, MAX, COUNT and COUNT(*).
//
// A grouping operator calls Init at the start of each group and Accumulate for
// each of its rows; the value is the aggregate of the rows seen since Init. An
// aggregate that no grouping drives (one in a filter, for example) cannot be
// evaluated. With DISTINCT, COUNT, SUM and AVG take each value once per group
// (MIN and MAX are the same either way).
//
// The running values live in a state: the node's own, or one the grouping
// hands it (UseState) when it keeps many groups open at once and moves
// between them row by row.

#include <set>

#include "engine/sql/expr/expr_node.h"

namespace qvn {

// The order of the values an aggregate has seen in a group (NULL never
// reaches it).
struct TQVNAggregateSeenOrder {
  bool CaseInsensitive;
  bool operator()(const TQVNVariant& Left, const TQVNVariant& Right) const {
    return Left.Compare(Right, false, CaseInsensitive, false) == cmprLower;
  }
};

// The running values of one aggregate over one group.
struct TQVNAggregateState {
  explicit TQVNAggregateState(bool CaseInsensitive) : Seen(TQVNAggregateSeenOrder{CaseInsensitive}) {}
  int64_t Count = 0;
  TQVNVariant Value;  // SUM, MIN and MAX so far
  TQVNVariant AvgSum;
  std::set<TQVNVariant, TQVNAggregateSeenOrder> Seen;  // DISTINCT: the values of the group so far
  bool Initialized = false;                            // a grouping has started the group
};

class TQVNExprNodeAggregated final : public TQVNExprNode {
 public:
  TQVNExprNodeAggregated(TQVNDataOperator Operator, bool Distinct, bool CaseInsensitive, bool PartialKey);

  TQVNVariant& GetDataValue() override;
  bool IsAggregated() const override { return true; }
  bool IsAggregatedCountAll() const override { return Operator == doCOUNTALL; }
  void Init() override;
  void Accumulate() override;
  void SetCountAll(int64_t RecordCount) override;
  TQVNAdvancedFieldType GetDataType() override;
  int32_t GetDataSize() override;

  bool Distinct() const { return distinct; }
  // A fresh state for this aggregate; Init makes it the start of a group.
  TQVNAggregateState NewState() const { return TQVNAggregateState(FCaseInsensitive); }
  // Makes State the one Init, Accumulate and the value work on; null goes
  // back to the node's own. The caller keeps State alive while it is in use.
  void UseState(TQVNAggregateState* State) { FState = State != nullptr ? State : &FOwnState; }

 private:
  void AccumulateSum(const TQVNVariant& Row);
  void AccumulateAvg(const TQVNVariant& Row);
  void AccumulateMinMax(const TQVNVariant& Row);
  // False when the aggregate is DISTINCT and Row was taken before in the group.
  bool TakesValue(const TQVNVariant& Row);

  bool distinct;
  TQVNAggregateState FOwnState;
  TQVNAggregateState* FState = &FOwnState;
};

}  // namespace qvn
