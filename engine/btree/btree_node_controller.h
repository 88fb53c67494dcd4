#pragma once
// Inner (node) pages: entry i points at child page i and holds the first key
// of that child's subtree. A search never consults entry 0's key, which
// stands for everything below entry 1.

#include "engine/btree/btree_page_controller.h"

namespace qvn {

class TQVNBTreeNodeController final : public TQVNBTreePageController {
 public:
  using TQVNBTreePageController::TQVNBTreePageController;

  // The child's first entry settles the tie, by full keys when allowed and then
  // by reference; without a reference and full keys the tie stands.
  int CompareEntryAt(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference, int32_t Position,
                     bool MayUseFullKeys) override;
  void InsertLeafEntry(int32_t SessionID, const uint8_t* Key, TQVNKeyPath& KeyPath,
                       const uint8_t* Reference) override;
  bool DeleteLeafEntry(int32_t SessionID, const uint8_t* Key, TQVNKeyPath& KeyPath,
                       const uint8_t* Reference) override;
  void FreeAllPages(int32_t SessionID, bool KeepRootPage) override;
  void CheckIntegrity(int32_t SessionID, TQVNKeyPath& KeyPath, TQVNBTreeCheckState& State) override;
  bool FindEntry(int32_t SessionID, const uint8_t* Key, TQVNKeyPath& KeyPath,
                 const uint8_t* Reference) override;
  bool GetFirstPosition(int32_t SessionID, TQVNKeyPath& KeyPath) override;
  bool GetLastPosition(int32_t SessionID, TQVNKeyPath& KeyPath) override;
  bool FindByCondition(int32_t SessionID, bool First, TQVNKeyPath& KeyPath, TQVNSearchCondition Operator,
                       const uint8_t* Key) override;
  bool GetFirstKey(int32_t SessionID, uint8_t* Key) override;
  bool GetLastKey(int32_t SessionID, uint8_t* Key) override;
  bool GetFirstEntry(int32_t SessionID, uint8_t* Key, uint8_t* Reference) override;
  bool GetLastEntry(int32_t SessionID, uint8_t* Key, uint8_t* Reference) override;

  // Puts (Key, ChildPageNo) right after the path's entry at this page's level
  // (KeyPath.ItemNo), splitting the page when it overflows.
  void InsertNodeEntry(int32_t SessionID, TQVNKeyPath& KeyPath, const uint8_t* Key, int32_t ChildPageNo);
  // The child at the path's entry is gone: emptied or merged into its left
  // neighbour (MergeWithLeft), or merged into the front of its right
  // neighbour, whose entry then goes instead and whose first key this entry
  // already holds.
  void DeleteNodeEntry(int32_t SessionID, TQVNKeyPath& KeyPath, bool MergeWithLeft);

 private:
  // A node without entries has no children to descend into.
  void CheckNotEmpty() const;
  // Tries FirstChild and, when Retry, the next one towards Step, descending
  // with Visit(child page); the path is left at the last child tried.
  template <typename TVisit>
  bool TryChildren(TQVNKeyPath& KeyPath, int32_t FirstChild, int32_t Step, bool Retry, int32_t SessionID,
                   TVisit Visit);
  // The child holding the entry of Key and Reference, and whether the next
  // child may hold it instead (equal keys across a child boundary).
  int32_t ChildForEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference, bool& TryNext);
};

}  // namespace qvn
