// Grouping through a hash table: every input row goes straight into the
// group of its GROUP BY values, so the input is read once and never copied
// or sorted; only the groups are sorted, to come out in the order of their
// GROUP BY values as a grouping of sorted rows gives them.

#include <algorithm>
#include <numeric>

#include "engine/sql/expr/expr_node_aggregated.h"
#include "engine/sql/query/ao_operators.h"
#include "engine/sql/query/group_table.h"
#include "engine/sql/query/temp_result_table.h"
#include "engine/sql/query/value_key.h"
#include "engine/storage/engines/temporary_file.h"

namespace qvn {

namespace {

// What one value an aggregate keeps for DISTINCT takes, roughly.
constexpr int64_t kSeenValueBytes = 96;

// The aggregates an expression drives: the outermost ones (one inside
// another belongs to that one's argument).
void CollectAggregates(TQVNExprNode& Node, std::vector<TQVNExprNodeAggregated*>& Aggregates) {
  if (auto* a = dynamic_cast<TQVNExprNodeAggregated*>(&Node)) {
    Aggregates.push_back(a);
    return;
  }
  for (auto& c : Node.Children) CollectAggregates(*c, Aggregates);
}

// Column references outside any aggregate.
void CollectLooseFields(TQVNExprNode& Node, std::vector<TQVNExprNodeField*>& Fields) {
  if (dynamic_cast<TQVNExprNodeAggregated*>(&Node) != nullptr) return;
  if (auto* f = dynamic_cast<TQVNExprNodeField*>(&Node)) Fields.push_back(f);
  for (auto& c : Node.Children) CollectLooseFields(*c, Fields);
}

bool HasSubquery(const TQVNExpression* Expression) {
  return Expression != nullptr && Expression->RootExprNode() != nullptr &&
         ContainsSubquery(*Expression->RootExprNode());
}

// The values DISTINCT aggregates of a group have kept.
int64_t SeenValues(const TQVNGroupTable::TGroup& Group) {
  int64_t count = 0;
  for (const TQVNAggregateState& s : Group.States) count += static_cast<int64_t>(s.Seen.size());
  return count;
}

int CompareKeyValues(const std::vector<TQVNVariant>& A, const std::vector<TQVNVariant>& B) {
  for (size_t k = 0; k < A.size(); ++k) {
    const int r = QVNCompareKeyedValues(A[k], B[k]);
    if (r != 0) return r;
  }
  return 0;
}

// Expressions read the child's current row while it lives.
class TStreamingScope {
 public:
  explicit TStreamingScope(bool& Flag) : FFlag(Flag) { FFlag = true; }
  ~TStreamingScope() { FFlag = false; }
  TStreamingScope(const TStreamingScope&) = delete;
  TStreamingScope& operator=(const TStreamingScope&) = delete;

 private:
  bool& FFlag;
};

}  // namespace

void TQVNAOGroupBy::ReadInput(int32_t FieldNo, TQVNVariant& Value) const {
  FLeftAO->GetFieldValue(FieldNo, Value);
  const TQVNBaseFieldType type = FInputTypes[static_cast<size_t>(FieldNo)];
  if (Value.IsNull()) {
    Value.Clear(type);
    return;
  }
  if (Value.DataType() == type) return;
  TQVNVariant cast;
  cast.Assign(Value, true);
  cast.Cast(type);
  Value = std::move(cast);
}

// Sub-queries may read any column of the group's row, which a group does
// not keep; keys need a type that has them.
bool TQVNAOGroupBy::CanHash() const {
  for (const TQVNFieldLink& l : FFieldLinks)
    if (l.IsExpression && HasSubquery(l.Expr.get())) return false;
  if (HasSubquery(FHaving.get()) || HasSubquery(FFilterExpr.get())) return false;
  for (int32_t f : FGroupFields)
    if (!QVNHasValueKey(FInputTypes[static_cast<size_t>(f)])) return false;
  return true;
}

std::vector<int32_t> TQVNAOGroupBy::ShownColumns() const {
  const TQVNAO& child = *FLeftAO;
  std::vector<bool> shown(static_cast<size_t>(child.FieldCount()), false);
  for (int32_t f : FGroupFields) shown[static_cast<size_t>(f)] = true;
  std::vector<TQVNExprNodeField*> loose;
  for (const TQVNFieldLink& l : FFieldLinks) {
    if (!l.IsExpression) {
      shown[static_cast<size_t>(l.FieldNo)] = true;
    } else if (l.Expr->RootExprNode() != nullptr) {
      CollectLooseFields(*l.Expr->RootExprNode(), loose);
    }
  }
  for (const TQVNExpression* e : {FHaving.get(), FFilterExpr.get()})
    if (e != nullptr && e->RootExprNode() != nullptr) CollectLooseFields(*e->RootExprNode(), loose);
  for (TQVNExprNodeField* f : loose) {
    int32_t no = -1;
    if (child.CountMatches(f->TableName(), f->FieldName(), no) > 0) shown[static_cast<size_t>(no)] = true;
  }
  std::vector<int32_t> columns;
  for (size_t i = 0; i < shown.size(); ++i)
    if (shown[i]) columns.push_back(static_cast<int32_t>(i));
  return columns;
}

// A group shows the GROUP BY values of its first row and, of another column
// read outside the aggregates, the value of its last row. Groups beyond the
// memory share of a temporary table give up the hash table.
bool TQVNAOGroupBy::FillHashed() {
  TQVNAO& child = *FLeftAO;
  FInputTypes.clear();
  for (int32_t i = 0; i < child.FieldCount(); ++i)
    FInputTypes.push_back(
        AdvancedTypeToBaseType(TempColumnFor(child.Link(i).FieldType, child.Link(i).FieldSize).FieldType));
  if (!CanHash()) return false;

  std::vector<TQVNExprNodeAggregated*> aggregates;
  for (const TQVNFieldLink& l : FFieldLinks)
    if (l.IsExpression && l.Expr->RootExprNode() != nullptr)
      CollectAggregates(*l.Expr->RootExprNode(), aggregates);
  if (FHaving && FHaving->RootExprNode() != nullptr) CollectAggregates(*FHaving->RootExprNode(), aggregates);
  const bool keepsValues = std::any_of(aggregates.begin(), aggregates.end(),
                                       [](TQVNExprNodeAggregated* a) { return a->Distinct(); });
  std::vector<int32_t> others;
  for (int32_t c : ShownColumns())
    if (std::find(FGroupFields.begin(), FGroupFields.end(), c) == FGroupFields.end()) others.push_back(c);
  const int64_t share = QVNDefaultTemporaryMemoryShare();

  TQVNGroupTable groups(aggregates, FInputTypes.size());
  {
    TStreamingScope streaming(FStreaming);
    std::string key;
    std::vector<TQVNVariant> keyValues(FGroupFields.size());
    for (child.First(); !child.Eof(); child.Next()) {
      key.clear();
      bool unique = false;
      for (size_t k = 0; k < FGroupFields.size(); ++k) {
        ReadInput(FGroupFields[k], keyValues[k]);
        const TQVNValueKeyResult r = QVNAppendValueKey(key, keyValues[k]);
        if (r == vkrNone) return false;
        unique = unique || r == vkrUnique;
      }
      bool isNew = true;
      const size_t no = unique ? groups.AddUnique() : groups.Find(key, isNew);
      TQVNGroupTable::TGroup& group = groups.Group(no);
      groups.Enter(no);
      if (isNew) {
        group.KeyValues = keyValues;
        StartGroup();
      }
      for (int32_t c : others) ReadInput(c, group.Row[static_cast<size_t>(c)]);
      const int64_t seen = keepsValues ? SeenValues(group) : 0;
      AccumulateRow();
      if (keepsValues) groups.AddBytes((SeenValues(group) - seen) * kSeenValueBytes);
      if (groups.BytesHeld() > share) return false;
    }
  }
  groups.Leave();

  FCurRow.assign(FInputTypes.size(), TQVNVariant());
  for (size_t i = 0; i < FInputTypes.size(); ++i) FCurRow[i].Clear(FInputTypes[i]);
  if (groups.Count() == 0) {
    // Without GROUP BY columns the one group exists even without rows.
    if (FGroupFields.empty()) {
      StartGroup();
      EmitGroup();
    }
    return true;
  }
  std::vector<size_t> order(groups.Count());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](size_t A, size_t B) {
    return CompareKeyValues(groups.Group(A).KeyValues, groups.Group(B).KeyValues) < 0;
  });
  for (size_t no : order) {
    TQVNGroupTable::TGroup& group = groups.Group(no);
    for (size_t k = 0; k < FGroupFields.size(); ++k)
      FCurRow[static_cast<size_t>(FGroupFields[k])] = group.KeyValues[k];
    for (int32_t c : others) FCurRow[static_cast<size_t>(c)] = group.Row[static_cast<size_t>(c)];
    groups.Enter(no);
    EmitGroup();
  }
  return true;
}

}  // namespace qvn
