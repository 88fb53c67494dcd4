#pragma once
// Everything that restricts one record search: key conditions on indexes and
// whole expressions, gathered in one array. The array lets the expressions
// offer key conditions, merges the conditions that fall on one index into the
// narrowest range, and takes the conjuncts that a chosen index range already
// guarantees out of their expressions while the range is scanned.
//
// Typical use by a record search:
//
//   array.AddExpression(&filter);
//   array.CreateIndexScanConditionsFromExpressions(indexDefs, fieldDefs, session);
//   if (!array.MergeConditionsOnIndexes(openIndex)) return nothing found;
//   ... choose start and end numbers ...
//   array.RemoveUnusedConditionsCreatedFromExpressions(start, end);
//   TQVNExtractedConditionsGuard extracted(array, start, end);
//   ... scan the range, test the other entries per record ...

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/core/meta/field_defs.h"
#include "engine/core/meta/index_defs.h"
#include "engine/core/meta/scan_search_condition.h"

namespace qvn {

class TQVNExpression;
class TQVNExprNode;
class TQVNIndex;

// The index of an object id (the index manager's OpenIndex).
using TQVNIndexByID = std::function<TQVNIndex&(int32_t IndexID)>;

class TQVNScanSearchConditionArray {
 public:
  TQVNScanSearchConditionArray() = default;
  ~TQVNScanSearchConditionArray();
  TQVNScanSearchConditionArray(const TQVNScanSearchConditionArray&) = delete;
  TQVNScanSearchConditionArray& operator=(const TQVNScanSearchConditionArray&) = delete;

  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  // 10413 for a number out of range.
  TQVNScanSearchCondition& Items(int32_t ItemNo) const;

  // Appends an expression entry (no key, index -1); the expression is not owned.
  void AddExpression(TQVNExpression* Expression);
  // Appends a copy. 10388 for a condition with neither an expression nor an index.
  void AddCondition(const TQVNScanSearchCondition& Condition);
  // 10413 out of range, 10414 for an empty slot.
  void Delete(int32_t ItemNo);

  // Lets every expression entry offer key conditions on the indexes, then
  // extends every equality on a multi-column index column by column while
  // some expression pins the next column.
  void CreateIndexScanConditionsFromExpressions(const TQVNIndexDefs& IndexDefs,
                                                const TQVNFieldDefs& FieldDefs, int32_t SessionID);
  // Merges the key entries of each index into the narrowest conditions
  // (comparing keys through the index IndexByID gives), then orders the key
  // entries by index and puts the expression entries after them. False when
  // two conditions cannot both hold: the search finds nothing.
  bool MergeConditionsOnIndexes(const TQVNIndexByID& IndexByID);

  // Deletes every entry created from an expression except the chosen start
  // and end (-1 for none), and renumbers the two.
  void RemoveUnusedConditionsCreatedFromExpressions(int32_t& ScanConditionNo, int32_t& ScanEndConditionNo);
  // Takes the conjuncts that the chosen entries stand for out of their
  // expressions; an expression whose whole root is taken holds true meanwhile.
  void ExtractChosenConditionsFromExpressions(int32_t ScanConditionNo, int32_t ScanEndConditionNo);
  // Puts every extracted conjunct back in its place. Never raises.
  void ReturnExtractedConditionsToExpressions() noexcept;

 private:
  // One conjunct taken out: where it came from and the node itself.
  struct TExtracted {
    TQVNExpression* Expression;
    TQVNExprNode* Node;
    bool WasRoot;
    size_t Position;  // among the root's children
    std::unique_ptr<TQVNExprNode> Owned;
  };

  void CheckItemNo(int32_t ItemNo) const;
  void ExtractEntry(const TQVNScanSearchCondition& Entry);
  void ExtractNode(TQVNExpression& Expression, TQVNExprNode& Node);

  std::vector<std::unique_ptr<TQVNScanSearchCondition>> FItems;
  std::vector<TExtracted> FExtracted;
};

// Extracts the chosen conjuncts at construction and returns them when it goes
// out of scope, also when the scan fails.
class TQVNExtractedConditionsGuard {
 public:
  TQVNExtractedConditionsGuard(TQVNScanSearchConditionArray& Conditions, int32_t ScanConditionNo,
                               int32_t ScanEndConditionNo);
  ~TQVNExtractedConditionsGuard() { FConditions.ReturnExtractedConditionsToExpressions(); }
  TQVNExtractedConditionsGuard(const TQVNExtractedConditionsGuard&) = delete;
  TQVNExtractedConditionsGuard& operator=(const TQVNExtractedConditionsGuard&) = delete;

 private:
  TQVNScanSearchConditionArray& FConditions;
};

}  // namespace qvn
