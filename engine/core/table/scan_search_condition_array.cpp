#include "engine/core/table/scan_search_condition_array.h"

#include <algorithm>
#include <optional>

#include "engine/btree/index.h"
#include "engine/core/table/index_scan_conditions.h"
#include "engine/core/table/table_errors.h"
#include "engine/errors/exceptions.h"
#include "engine/sql/expr/expr_node_boolean.h"
#include "engine/sql/expr/expression.h"

namespace qvn {

namespace {

bool IsKeyEntry(const TQVNScanSearchCondition& Entry) { return Entry.IndexID != -1; }
bool IsExclusive(TQVNSearchCondition Condition) { return Condition == scLower || Condition == scGreater; }

// The tighter of two bounds of one kind whose keys compare equal over the
// shorter key: an exclusive bound excludes every key that starts like it, so
// it beats an inclusive one and, of two exclusive ones, the shorter excludes
// more; of two inclusive ones the longer admits less.
const TQVNScanSearchCondition& TighterOnEqualKeys(const TQVNScanSearchCondition& A,
                                                  const TQVNScanSearchCondition& B) {
  const bool exclusiveA = IsExclusive(A.Condition);
  if (exclusiveA != IsExclusive(B.Condition)) return exclusiveA ? A : B;
  if (exclusiveA) return A.KeyFieldCount <= B.KeyFieldCount ? A : B;
  return A.KeyFieldCount >= B.KeyFieldCount ? A : B;
}

// The outcome of combining two entries on one index.
enum class TCombine { Apart, Merged, Empty };

// Whether the equality's key satisfies the bound, compared over the shorter key.
bool SatisfiesBound(int Order, TQVNSearchCondition Bound) {
  switch (Bound) {
    case scGreater:
      return Order > 0;
    case scGreaterEqual:
      return Order >= 0;
    case scLower:
      return Order < 0;
    case scLowerEqual:
      return Order <= 0;
    default:
      return Order == 0;
  }
}

// Combines entry B into entry A (both on A's index): Merged leaves the
// intersection in Result, Apart keeps both, Empty means nothing can match.
// Order is A's key against B's key over the shorter key, in index order.
TCombine Combine(const TQVNScanSearchCondition& A, const TQVNScanSearchCondition& B, int Order,
                 std::optional<TQVNScanSearchCondition>& Result) {
  const TQVNSearchCondition a = A.Condition;
  const TQVNSearchCondition b = B.Condition;
  const bool sameLength = A.KeyFieldCount == B.KeyFieldCount;
  if (a == scEqual && b == scEqual) {
    if (Order != 0) return TCombine::Empty;
    Result = A.KeyFieldCount >= B.KeyFieldCount ? A : B;
    return TCombine::Merged;
  }
  if (a == scEqual || b == scEqual) {
    const TQVNScanSearchCondition& equality = a == scEqual ? A : B;
    const TQVNScanSearchCondition& bound = a == scEqual ? B : A;
    const int order = a == scEqual ? Order : -Order;  // the equality against the bound
    if (IsExclusive(bound.Condition) && equality.KeyFieldCount < bound.KeyFieldCount) return TCombine::Apart;
    // A shorter equality holds keys on both sides of a longer inclusive bound.
    if (order == 0 && equality.KeyFieldCount < bound.KeyFieldCount) return TCombine::Apart;
    if (!SatisfiesBound(order, bound.Condition)) return TCombine::Empty;
    Result = equality;
    return TCombine::Merged;
  }
  if (IsLowerBound(a) == IsLowerBound(b)) {
    if (Order == 0) {
      Result = TighterOnEqualKeys(A, B);
    } else {
      const bool aIsHigher = Order > 0;
      Result = IsLowerBound(a) == aIsHigher ? A : B;
    }
    return TCombine::Merged;
  }
  // A lower and an upper bound.
  const TQVNScanSearchCondition& lower = IsLowerBound(a) ? A : B;
  const TQVNScanSearchCondition& upper = IsLowerBound(a) ? B : A;
  const int order = IsLowerBound(a) ? Order : -Order;  // lower against upper
  if (order > 0) return TCombine::Empty;
  if (order < 0) return TCombine::Apart;
  const bool lowerExclusive = IsExclusive(lower.Condition);
  const bool upperExclusive = IsExclusive(upper.Condition);
  if (!lowerExclusive && !upperExclusive) {
    if (!sameLength) return TCombine::Apart;
    Result = lower;
    Result->Condition = scEqual;
    return TCombine::Merged;
  }
  if (lowerExclusive && upperExclusive) return TCombine::Empty;
  // One exclusive bound: it excludes every key that starts like it, so the
  // pair is empty unless it is the longer one and leaves keys inside the
  // shorter inclusive bound.
  const TQVNScanSearchCondition& exclusive = lowerExclusive ? lower : upper;
  const TQVNScanSearchCondition& inclusive = lowerExclusive ? upper : lower;
  return exclusive.KeyFieldCount <= inclusive.KeyFieldCount ? TCombine::Empty : TCombine::Apart;
}

// An equality and a strict bound combine only when the equality covers at
// least the bound's columns. A prefix key ('ab' for every text starting so)
// stands for a range that a whole-key comparison cannot place: it combines
// with nothing.
bool Compatible(const TQVNScanSearchCondition& A, const TQVNScanSearchCondition& B) {
  if (A.PartialCompare || B.PartialCompare) return false;
  if (A.Condition == scEqual && IsExclusive(B.Condition)) return A.KeyFieldCount >= B.KeyFieldCount;
  if (B.Condition == scEqual && IsExclusive(A.Condition)) return B.KeyFieldCount >= A.KeyFieldCount;
  return true;
}

// The merged entry stands for the conjuncts of both: the range it keeps
// implies each of them. It is one made from expressions only when both were;
// a condition the caller gave never goes away with the unused ones.
void JoinParents(TQVNScanSearchCondition& Result, const TQVNScanSearchCondition& A,
                 const TQVNScanSearchCondition& B) {
  Result.ParentExpressions.clear();
  Result.ParentExpressionNodes.clear();
  for (const TQVNScanSearchCondition* source : {&A, &B})
    for (size_t i = 0; i < source->ParentExpressionNodes.size(); ++i) {
      TQVNExprNode* node = source->ParentExpressionNodes[i];
      if (std::find(Result.ParentExpressionNodes.begin(), Result.ParentExpressionNodes.end(), node) !=
          Result.ParentExpressionNodes.end())
        continue;
      Result.ParentExpressions.push_back(source->ParentExpressions[i]);
      Result.ParentExpressionNodes.push_back(node);
    }
  Result.CreatedFromExpression = A.CreatedFromExpression && B.CreatedFromExpression;
}

// Merges the entries of one index until no pair combines; false when some
// pair cannot both hold.
bool MergeOneIndex(TQVNIndex& Index, std::vector<std::unique_ptr<TQVNScanSearchCondition>>& Kept) {
  for (bool changed = true; changed;) {
    changed = false;
    for (size_t i = 0; i < Kept.size() && !changed; ++i)
      for (size_t j = i + 1; j < Kept.size() && !changed; ++j) {
        const TQVNScanSearchCondition& a = *Kept[i];
        const TQVNScanSearchCondition& b = *Kept[j];
        if (!Compatible(a, b)) continue;
        const int order = Index.CompareRecordBuffersByIndex(a.KeyRecordBuffer, b.KeyRecordBuffer,
                                                            std::min(a.KeyFieldCount, b.KeyFieldCount));
        std::optional<TQVNScanSearchCondition> result;
        const TCombine outcome = Combine(a, b, order, result);
        if (outcome == TCombine::Empty) return false;
        if (outcome == TCombine::Apart) continue;
        JoinParents(*result, a, b);
        Kept[i] = std::make_unique<TQVNScanSearchCondition>(*result);
        Kept.erase(Kept.begin() + static_cast<std::ptrdiff_t>(j));
        changed = true;
      }
  }
  return true;
}

}  // namespace

TQVNScanSearchConditionArray::~TQVNScanSearchConditionArray() { ReturnExtractedConditionsToExpressions(); }

void TQVNScanSearchConditionArray::CheckItemNo(int32_t ItemNo) const {
  if (ItemNo < 0 || ItemNo >= Count())
    throw EQVNException(QVNErrScanConditionItemNo, "Invalid item number - ItemNo = %d, ItemCount = %d",
                        {ItemNo, Count()});
}

TQVNScanSearchCondition& TQVNScanSearchConditionArray::Items(int32_t ItemNo) const {
  CheckItemNo(ItemNo);
  return *FItems[static_cast<size_t>(ItemNo)];
}

void TQVNScanSearchConditionArray::AddExpression(TQVNExpression* Expression) {
  auto entry = std::make_unique<TQVNScanSearchCondition>();
  entry->Expression = Expression;
  FItems.push_back(std::move(entry));
}

void TQVNScanSearchConditionArray::AddCondition(const TQVNScanSearchCondition& Condition) {
  if (Condition.Expression == nullptr && Condition.IndexID == -1)
    throw EQVNException(QVNErrInvalidScanCondition, "Invalid scan condition - indexID = %d, count = %d",
                        {Condition.IndexID, Count()});
  FItems.push_back(std::make_unique<TQVNScanSearchCondition>(Condition));
}

void TQVNScanSearchConditionArray::Delete(int32_t ItemNo) {
  CheckItemNo(ItemNo);
  if (FItems[static_cast<size_t>(ItemNo)] == nullptr)
    throw EQVNException(QVNErrScanConditionNil, "Nil pointer occured");
  FItems.erase(FItems.begin() + ItemNo);
}

void TQVNScanSearchConditionArray::CreateIndexScanConditionsFromExpressions(const TQVNIndexDefs& IndexDefs,
                                                                            const TQVNFieldDefs& FieldDefs,
                                                                            int32_t SessionID) {
  std::vector<TQVNExpression*> expressions;
  for (const auto& item : FItems)
    if (!IsKeyEntry(*item) && item->Expression != nullptr) expressions.push_back(item->Expression);
  std::vector<TQVNScanSearchCondition> offered;
  for (TQVNExpression* expression : expressions)
    OfferIndexScanConditions(*expression, IndexDefs, FieldDefs, SessionID, offered);
  for (const TQVNScanSearchCondition& condition : offered) AddCondition(condition);
  for (auto& item : FItems) {
    if (!IsKeyEntry(*item)) continue;
    const TQVNIndexDef* index = nullptr;
    for (int32_t i = 0; i < IndexDefs.GetCount() && index == nullptr; ++i)
      if (IndexDefs.GetIndexDef(i)->ObjectID() == item->IndexID) index = IndexDefs.GetIndexDef(i);
    if (index == nullptr || index->ColumnCount() < 2) continue;
    for (bool extended = true; extended;) {
      extended = false;
      for (TQVNExpression* expression : expressions)
        extended = ExtendIndexScanCondition(*expression, *index, FieldDefs, *item) || extended;
    }
  }
}

bool TQVNScanSearchConditionArray::MergeConditionsOnIndexes(const TQVNIndexByID& IndexByID) {
  std::vector<int32_t> indexIDs;
  for (const auto& item : FItems)
    if (IsKeyEntry(*item) && std::find(indexIDs.begin(), indexIDs.end(), item->IndexID) == indexIDs.end())
      indexIDs.push_back(item->IndexID);
  // The merge works on copies, so the array stays as it was when the search
  // ends here or a comparison fails.
  std::vector<std::unique_ptr<TQVNScanSearchCondition>> merged;
  for (int32_t indexID : indexIDs) {
    TQVNIndex& index = IndexByID(indexID);
    std::vector<std::unique_ptr<TQVNScanSearchCondition>> kept;
    for (const auto& item : FItems)
      if (item->IndexID == indexID) kept.push_back(std::make_unique<TQVNScanSearchCondition>(*item));
    if (!MergeOneIndex(index, kept)) return false;
    for (auto& entry : kept) merged.push_back(std::move(entry));
  }
  for (auto& item : FItems)
    if (!IsKeyEntry(*item)) merged.push_back(std::move(item));
  FItems = std::move(merged);
  return true;
}

void TQVNScanSearchConditionArray::RemoveUnusedConditionsCreatedFromExpressions(int32_t& ScanConditionNo,
                                                                                int32_t& ScanEndConditionNo) {
  for (int32_t i = Count() - 1; i >= 0; --i) {
    if (i == ScanConditionNo || i == ScanEndConditionNo ||
        !FItems[static_cast<size_t>(i)]->CreatedFromExpression)
      continue;
    Delete(i);
    if (ScanConditionNo > i) --ScanConditionNo;
    if (ScanEndConditionNo > i) --ScanEndConditionNo;
  }
}

void TQVNScanSearchConditionArray::ExtractChosenConditionsFromExpressions(int32_t ScanConditionNo,
                                                                          int32_t ScanEndConditionNo) {
  for (int32_t no : {ScanConditionNo, ScanEndConditionNo})
    if (no != -1) ExtractEntry(Items(no));
}

void TQVNScanSearchConditionArray::ExtractEntry(const TQVNScanSearchCondition& Entry) {
  for (size_t i = 0; i < Entry.ParentExpressionNodes.size(); ++i) {
    TQVNExprNode* node = Entry.ParentExpressionNodes[i];
    TQVNExpression* expression = Entry.ParentExpressions[i];
    if (node == nullptr || expression == nullptr || !CanExtractConjunct(*node)) continue;
    const bool taken = std::any_of(FExtracted.begin(), FExtracted.end(),
                                   [&](const TExtracted& e) { return e.Node == node; });
    if (!taken) ExtractNode(*expression, *node);
  }
}

void TQVNScanSearchConditionArray::ExtractNode(TQVNExpression& Expression, TQVNExprNode& Node) {
  TQVNExprNode* root = Expression.RootExprNode();
  if (root == &Node) {
    // An AND without children holds true, as the whole expression must while
    // the index range guarantees it.
    FExtracted.reserve(FExtracted.size() + 1);
    auto truth = std::make_unique<TQVNExprNodeBoolean>(doAND, false, false);
    FExtracted.push_back({&Expression, &Node, true, 0, Expression.ReleaseRootExprNode()});
    Expression.SetRootExprNode(std::move(truth));
    return;
  }
  if (root == nullptr) return;
  auto& children = root->Children;
  for (size_t i = 0; i < children.size(); ++i) {
    if (children[i].get() != &Node) continue;
    FExtracted.reserve(FExtracted.size() + 1);
    FExtracted.push_back({&Expression, &Node, false, i, std::move(children[i])});
    children.erase(children.begin() + static_cast<std::ptrdiff_t>(i));
    return;
  }
}

void TQVNScanSearchConditionArray::ReturnExtractedConditionsToExpressions() noexcept {
  // Latest first, so each conjunct goes back to the position it was taken
  // from; the children's storage kept its room, so nothing is allocated.
  while (!FExtracted.empty()) {
    TExtracted& e = FExtracted.back();
    if (e.WasRoot) {
      e.Expression->SetRootExprNode(std::move(e.Owned));
    } else {
      auto& children = e.Expression->RootExprNode()->Children;
      children.insert(children.begin() + static_cast<std::ptrdiff_t>(e.Position), std::move(e.Owned));
    }
    FExtracted.pop_back();
  }
}

TQVNExtractedConditionsGuard::TQVNExtractedConditionsGuard(TQVNScanSearchConditionArray& Conditions,
                                                           int32_t ScanConditionNo,
                                                           int32_t ScanEndConditionNo)
    : FConditions(Conditions) {
  try {
    FConditions.ExtractChosenConditionsFromExpressions(ScanConditionNo, ScanEndConditionNo);
  } catch (...) {
    FConditions.ReturnExtractedConditionsToExpressions();
    throw;
  }
}

}  // namespace qvn
