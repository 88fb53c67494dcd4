#pragma once
// Aggregates: SUM, AVG, MIN, MAX, COUNT and COUNT(*).
//
// A grouping operator calls Init at the start of each group and Accumulate for
// each of its rows; the value is the aggregate of the rows seen since Init. An
// aggregate that no grouping drives (one in a filter, for example) cannot be
// evaluated. With DISTINCT, COUNT, SUM and AVG take each value once per group
// (MIN and MAX are the same either way).

#include <set>

#include "engine/sql/expr/expr_node.h"

namespace qvn {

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

 private:
  void AccumulateSum(const TQVNVariant& Row);
  void AccumulateAvg(const TQVNVariant& Row);
  void AccumulateMinMax(const TQVNVariant& Row);
  // False when the aggregate is DISTINCT and Row was taken before in the group.
  bool TakesValue(const TQVNVariant& Row);

  // The order of the values seen in a group (NULL never reaches it).
  struct TSeenOrder {
    bool CaseInsensitive;
    bool operator()(const TQVNVariant& Left, const TQVNVariant& Right) const {
      return Left.Compare(Right, false, CaseInsensitive, false) == cmprLower;
    }
  };

  int64_t count = 0;
  bool distinct;
  TQVNVariant AvgSum;
  std::set<TQVNVariant, TSeenOrder> FSeen;  // DISTINCT: the values of the group so far
  bool FInitialized = false;                // a grouping has started a group
};

}  // namespace qvn
