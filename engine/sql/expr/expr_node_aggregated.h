#pragma once
// Aggregates: SUM, AVG, MIN, MAX, COUNT and COUNT(*).
//
// A grouping operator calls Init at the start of each group and Accumulate for
// each of its rows; the value is the aggregate of the rows seen since Init. An
// aggregate that no grouping drives (one in a filter, for example) cannot be
// evaluated.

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

  int64_t count = 0;
  bool distinct;
  TQVNVariant AvgSum;
  bool FInitialized = false;  // a grouping has started a group
};

}  // namespace qvn
