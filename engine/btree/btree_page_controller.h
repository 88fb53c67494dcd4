#pragma once
// The behaviour of a B-tree page that differs between leaves and inner (node)
// pages. A page forwards each tree operation to its leaf or its node
// controller by the page's IsLeaf flag; a node controller carries the
// operation down to the child page that the key selects, whose own controller
// goes on from there, so one operation descends page by page and records its
// route in the key path.
//
// Levels: the page a controller works on stands at level KeyPath.ItemNo of
// the key path whenever an operation climbs back up (split, separator repair,
// merge); its parent is the level above.

#include <cstdint>
#include <vector>

#include "engine/btree/key_path.h"
#include "engine/btree/search_condition.h"

namespace qvn {

class TQVNBTreePage;

// Which of several entries equal to the wanted one a search within a page returns.
enum TQVNSearchMode : uint8_t { smAny, smFirst, smLast };
// The outcome of a search within a page: the entry, the position where the
// wanted one would go, or no entries at all.
enum TQVNSearchResult : uint8_t { srFound = 1, srNotFound = 2, srEmptyPage = 5 };

// What the integrity check carries from one page to the next in key order.
struct TQVNBTreeCheckState {
  bool LinksKnown = false;      // the previous leaf is known (checking from the root)
  int32_t PrevLeafPageNo = -1;  // the leaf checked last, -1 before the first
  bool HavePrevEntry = false;
  std::vector<uint8_t> PrevKey;        // last leaf entry checked
  std::vector<uint8_t> PrevReference;  //
  std::vector<uint8_t> FirstKey;       // first key of the subtree checked last
};

// Raises "Index integrity error..." with the text that belongs to the code.
[[noreturn]] void RaiseIndexIntegrityError(int32_t Code, int32_t PageNo, int32_t EntryNo);

class TQVNBTreePageController {
 public:
  explicit TQVNBTreePageController(TQVNBTreePage& Page) : FPage(Page) {}
  virtual ~TQVNBTreePageController() = default;
  TQVNBTreePageController(const TQVNBTreePageController&) = delete;
  TQVNBTreePageController& operator=(const TQVNBTreePageController&) = delete;

  // Settles a tie of short keys between Key (with Reference, which may be
  // null) and the entry at Position: negative, zero or positive as Key sorts
  // before, with or after it.
  virtual int CompareEntryAt(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                             int32_t Position, bool MayUseFullKeys) = 0;
  // Adds the entry below this page, pushing the route onto KeyPath. After a
  // split the path no longer points at the new entry.
  virtual void InsertLeafEntry(int32_t SessionID, const uint8_t* Key, TQVNKeyPath& KeyPath,
                               const uint8_t* Reference) = 0;
  // False when no entry has this key and reference (a null Reference: this key).
  virtual bool DeleteLeafEntry(int32_t SessionID, const uint8_t* Key, TQVNKeyPath& KeyPath,
                               const uint8_t* Reference) = 0;
  // Frees the page and everything below; a root is emptied instead when KeepRootPage.
  virtual void FreeAllPages(int32_t SessionID, bool KeepRootPage) = 0;
  virtual void CheckIntegrity(int32_t SessionID, TQVNKeyPath& KeyPath, TQVNBTreeCheckState& State) = 0;
  // Pushes the route to the entry; when there is none the path ends where it would go.
  virtual bool FindEntry(int32_t SessionID, const uint8_t* Key, TQVNKeyPath& KeyPath,
                         const uint8_t* Reference) = 0;
  virtual bool GetFirstPosition(int32_t SessionID, TQVNKeyPath& KeyPath) = 0;
  virtual bool GetLastPosition(int32_t SessionID, TQVNKeyPath& KeyPath) = 0;
  // The first (First) or last entry below this page standing in the relation to Key.
  virtual bool FindByCondition(int32_t SessionID, bool First, TQVNKeyPath& KeyPath,
                               TQVNSearchCondition Operator, const uint8_t* Key) = 0;
  // Copy the first or last leaf entry below this page: KeyPrefixSize bytes of
  // key and the key reference's reference size; false when there is none.
  virtual bool GetFirstKey(int32_t SessionID, uint8_t* Key) = 0;
  virtual bool GetLastKey(int32_t SessionID, uint8_t* Key) = 0;
  virtual bool GetFirstEntry(int32_t SessionID, uint8_t* Key, uint8_t* Reference) = 0;
  virtual bool GetLastEntry(int32_t SessionID, uint8_t* Key, uint8_t* Reference) = 0;

  // Divides an overflowing page. A root keeps its page number and hands its
  // halves to two new children; another page gives its upper half to a new
  // right sibling, announced to the parent, which may split in turn.
  void Split(int32_t SessionID, TQVNKeyPath& KeyPath);

 protected:
  // Removes the entry at Position and restores the tree's shape: separator
  // keys above, merging an underfull page into a sibling under the same
  // parent, dropping an emptied page, a root with one child taking it over.
  void RemoveEntry(int32_t SessionID, TQVNKeyPath& KeyPath, int32_t Position);
  // A page's first key changed: the entries that lead to it take it over.
  void UpdateParentKeys(int32_t SessionID, const TQVNKeyPath& KeyPath, const uint8_t* Key);
  // Moves the path back to Level entries, so that another child can be tried.
  static void TruncatePath(TQVNKeyPath& KeyPath, int32_t Level);

  TQVNBTreePage& FPage;

 private:
  void InsertIntoParent(int32_t SessionID, TQVNKeyPath& KeyPath, const uint8_t* Key, int32_t ChildPageNo);
  void RemoveFromParent(int32_t SessionID, TQVNKeyPath& KeyPath, bool MergeWithLeft);
  // Takes the page out of its level's links and frees it.
  void Unlink(int32_t SessionID);
  void CollapseRoot(int32_t SessionID);
  bool Underflows() const;
};

}  // namespace qvn
