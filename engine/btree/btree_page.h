#pragma once
// B+-tree pages (page type 12) and the tree over them.
//
// Data area of an index page (after the storage page header), little-endian:
//   0   1  IsRoot          10  1  HasKeys
//   1   1  IsLeaf          11  1  HasSuffixes (never set: no suffixes)
//   2   4  LeftPageNo      12  2  KeyPrefixSize (bytes of key in each entry)
//   6   4  RightPageNo     14  2  EntryCount
//                          16  2  PagePrefixSize (never set: no page prefix)
//   18 + PagePrefixSize    entries, in key order
// An entry is a short key and a reference: the key reference's reference in a
// leaf, a 4-byte child page number in a node. A node entry's key is the first
// key of its child's subtree (kept exact for every entry, also entry 0).
// Pages of one level are linked left and right; the root never changes its
// page number. Non-root pages are never left empty.
//
// A page carries out the tree operations through its leaf or node controller
// (btree_page_controller.h), chosen by its IsLeaf flag; TQVNBTree holds the
// root page number and starts each operation at the root page.

#include <cstdint>
#include <vector>

#include "engine/btree/btree_errors.h"
#include "engine/btree/btree_leaf_controller.h"
#include "engine/btree/btree_node_controller.h"
#include "engine/btree/key_path.h"
#include "engine/btree/key_ref.h"
#include "engine/btree/search_condition.h"
#include "engine/storage/file/page_manager.h"

namespace qvn {

inline constexpr int32_t QVNBTreeHeaderSize = 18;
inline constexpr int32_t QVNNodeReferenceSize = 4;

// One index page taken from its page manager and given back on destruction.
class TQVNBTreePage : public TQVNPageController {
 public:
  TQVNBTreePage(TQVNBTreeKeyRef& KeyRef, TQVNPageManager& PageManager);
  ~TQVNBTreePage() override;
  TQVNBTreePage(const TQVNBTreePage&) = delete;
  TQVNBTreePage& operator=(const TQVNBTreePage&) = delete;

  void AddIndexPage(int32_t SessionID);
  void GetIndexPage(int32_t SessionID, int32_t PageNo);
  void PutIndexPage();
  // Frees page PageNo when the session applies its changes; this page is put
  // back first when it is that page.
  void RemoveIndexPage(int32_t SessionID, int32_t PageNo);

  TQVNBTreeKeyRef& KeyRef() const { return LKeyRef; }
  TQVNPageManager& IndexPageManager() const { return LPageManager; }

  void Init();
  void InitAsRoot();

  bool IsRoot() const { return PageData()[0] != 0; }
  void SetIsRoot(bool Value) { PageData()[0] = Value ? 1 : 0; }
  bool IsLeaf() const { return PageData()[1] != 0; }
  void SetIsLeaf(bool Value) { PageData()[1] = Value ? 1 : 0; }
  int32_t LeftPageNo() const;
  void SetLeftPageNo(int32_t Value);
  int32_t RightPageNo() const;
  void SetRightPageNo(int32_t Value);
  uint16_t KeyPrefixSize() const;
  uint16_t EntryCount() const;
  void SetEntryCount(int32_t Value);
  uint16_t PagePrefixSize() const;
  int32_t ReferenceSize() const { return IsLeaf() ? LKeyRef.ReferenceSize() : QVNNodeReferenceSize; }
  int32_t EntrySize() const;
  int32_t EntriesOffset() const { return QVNBTreeHeaderSize + PagePrefixSize(); }

  uint8_t* GetPKey(int32_t Position) const;
  uint8_t* GetPReference(int32_t Position) const;
  int32_t ChildPageNo(int32_t Position) const;
  void SetChildPageNo(int32_t Position, int32_t PageNo);
  void UpdateKey(int32_t Position, const uint8_t* Key);
  void UpdateReference(int32_t Position, const uint8_t* Reference);
  // Makes room at Position (growing the buffer by one entry when full) and writes the entry.
  void InsertEntry(int32_t Position, const uint8_t* Key, const uint8_t* Reference);
  void DeleteEntry(int32_t Position);
  void CopyFrom(const TQVNBTreePage& Source, int32_t StartNo, int32_t Count);
  void AppendFrom(const TQVNBTreePage& Source, int32_t StartNo, int32_t Count);
  void InsertFrom(const TQVNBTreePage& Source, int32_t StartNo, int32_t Count);
  void InsertChildEntry(int32_t Position, const uint8_t* Key, int32_t ChildPageNo);
  bool Overflows() const;

  // Binary search for Key among the entries by short keys (full keys as the
  // caller allows), a tie settled by the controller's CompareEntryAt. Found:
  // Position is the entry (with Mode the first or last of equal ones); not
  // found: where the key would go. A node never compares its entry 0.
  TQVNSearchResult SearchEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                               bool MayUseFullKeys, TQVNSearchMode Mode, int32_t& Position);

  // Tree operations from this page down, carried out by the controller of
  // the page's kind; the key path receives the route from this page.
  TQVNBTreePageController& Controller() {
    return IsLeaf() ? static_cast<TQVNBTreePageController&>(FLeafController) : FNodeController;
  }
  void InsertLeafEntry(int32_t SessionID, const uint8_t* Key, TQVNKeyPath& KeyPath,
                       const uint8_t* Reference) {
    Controller().InsertLeafEntry(SessionID, Key, KeyPath, Reference);
  }
  bool DeleteLeafEntry(int32_t SessionID, const uint8_t* Key, TQVNKeyPath& KeyPath,
                       const uint8_t* Reference) {
    return Controller().DeleteLeafEntry(SessionID, Key, KeyPath, Reference);
  }
  void FreeAllPages(int32_t SessionID, bool KeepRootPage) {
    Controller().FreeAllPages(SessionID, KeepRootPage);
  }
  // Checks the subtree of this page; from the root also the level links at both ends.
  void CheckIntegrity(int32_t SessionID, TQVNKeyPath& KeyPath);
  void CheckIntegrity(int32_t SessionID, TQVNKeyPath& KeyPath, TQVNBTreeCheckState& State) {
    Controller().CheckIntegrity(SessionID, KeyPath, State);
  }
  bool FindEntry(int32_t SessionID, const uint8_t* Key, TQVNKeyPath& KeyPath, const uint8_t* Reference) {
    return Controller().FindEntry(SessionID, Key, KeyPath, Reference);
  }
  bool GetFirstPosition(int32_t SessionID, TQVNKeyPath& KeyPath) {
    return Controller().GetFirstPosition(SessionID, KeyPath);
  }
  bool GetLastPosition(int32_t SessionID, TQVNKeyPath& KeyPath) {
    return Controller().GetLastPosition(SessionID, KeyPath);
  }
  // False when no entry below stands in the relation (also on an empty page).
  bool FindByCondition(int32_t SessionID, bool First, TQVNKeyPath& KeyPath, TQVNSearchCondition Operator,
                       const uint8_t* Key) {
    return Controller().FindByCondition(SessionID, First, KeyPath, Operator, Key);
  }
  bool GetFirstKey(int32_t SessionID, uint8_t* Key) { return Controller().GetFirstKey(SessionID, Key); }
  bool GetLastKey(int32_t SessionID, uint8_t* Key) { return Controller().GetLastKey(SessionID, Key); }
  bool GetFirstEntry(int32_t SessionID, uint8_t* Key, uint8_t* Reference) {
    return Controller().GetFirstEntry(SessionID, Key, Reference);
  }
  bool GetLastEntry(int32_t SessionID, uint8_t* Key, uint8_t* Reference) {
    return Controller().GetLastEntry(SessionID, Key, Reference);
  }
  // Node pages only; a leaf raises "Internal index error" (20020, 20024).
  void InsertNodeEntry(int32_t SessionID, TQVNKeyPath& KeyPath, const uint8_t* Key, int32_t ChildPageNo);
  void DeleteNodeEntry(int32_t SessionID, TQVNKeyPath& KeyPath, bool MergeWithLeft);

 private:
  // The entry size the header at Data gives.
  int32_t EntrySizeOf(const uint8_t* Data) const;
  // Makes Page, just taken from the page manager, this page's.
  void Hold(TQVNPage* Page);

  TQVNBTreeKeyRef& LKeyRef;
  TQVNPageManager& LPageManager;
  TQVNPageHolder FHeldPage;  // the page LPage points to, put back when this object ends
  TQVNBTreeLeafController FLeafController;
  TQVNBTreeNodeController FNodeController;
};

// A B+-tree of fixed-size entries in one page manager.
class TQVNBTree {
 public:
  TQVNBTree(TQVNBTreeKeyRef& KeyRef, TQVNPageManager& PageManager, int32_t RootPageNo = -1)
      : LKeyRef(KeyRef), LPageManager(PageManager), FRootPageNo(RootPageNo) {}

  int32_t RootPageNo() const { return FRootPageNo; }
  void SetRootPageNo(int32_t Value) { FRootPageNo = Value; }
  TQVNBTreeKeyRef& KeyRef() const { return LKeyRef; }
  TQVNPageManager& PageManager() const { return LPageManager; }
  // Leaf entries of this key on one page of the page manager (a node holds at least as many).
  static int32_t MaxEntriesPerPage(const TQVNBTreeKeyRef& KeyRef, int32_t PageDataSize);
  // Refuses keys too large for three entries per page, so that a split always
  // leaves every page with room.
  static void CheckEntrySize(const TQVNBTreeKeyRef& KeyRef, int32_t PageDataSize);

  // A new empty root leaf; the tree's root page number.
  int32_t CreateRoot(int32_t SessionID);
  void InsertLeafEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference);
  // False when no entry has this key and reference.
  bool DeleteLeafEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference);
  bool FindEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference, TQVNKeyPath& KeyPath);
  bool GetFirstPosition(int32_t SessionID, TQVNKeyPath& KeyPath);
  bool GetLastPosition(int32_t SessionID, TQVNKeyPath& KeyPath);
  // The first (First) or last entry in key order standing in the relation to Key.
  bool FindByCondition(int32_t SessionID, bool First, TQVNKeyPath& KeyPath, TQVNSearchCondition Operator,
                       const uint8_t* Key);
  // Moves the path to the next or previous leaf entry; false at the end.
  bool StepNext(int32_t SessionID, TQVNKeyPath& KeyPath);
  bool StepPrior(int32_t SessionID, TQVNKeyPath& KeyPath);
  // Copies the key and reference of the entry the path points at.
  void ReadEntry(int32_t SessionID, const TQVNKeyPath& KeyPath, std::vector<uint8_t>& Key,
                 std::vector<uint8_t>& Reference);
  // 1-based number of the entry in key order, counting the leaves to its left.
  int64_t GetRecNo(int32_t SessionID, const TQVNKeyPath& KeyPath);
  // The path of entry RecNo; a number below 1 is the first entry and one past
  // the count the last. False for an empty tree.
  bool GetPositionByRecNo(int32_t SessionID, int64_t RecNo, TQVNKeyPath& KeyPath);
  // Copies entry RecNo, clamped as above, by walking the leaf level; answers
  // the number of the entry copied, 0 for an empty tree.
  int64_t ReadEntryByRecNo(int32_t SessionID, int64_t RecNo, std::vector<uint8_t>& Key,
                           std::vector<uint8_t>& Reference);
  void FreeAllPages(int32_t SessionID, bool KeepRootPage);
  void CheckIntegrity(int32_t SessionID);
  int32_t Depth(int32_t SessionID);

 private:
  void CheckRoot() const;
  // Moves a path that ends past its leaf's last entry onto the next entry.
  bool Normalise(int32_t SessionID, TQVNKeyPath& KeyPath);
  // Pushes the route to the first (or last) leaf entry under PageNo.
  void DescendEdge(int32_t SessionID, TQVNKeyPath& KeyPath, int32_t PageNo, bool Last);
  // Moves the path's entry at Level by Step and descends to the first (Step
  // forward) or last leaf entry of the child it then points at.
  void StepAtLevel(int32_t SessionID, TQVNKeyPath& KeyPath, int32_t Level, int32_t Step);

  TQVNBTreeKeyRef& LKeyRef;
  TQVNPageManager& LPageManager;
  int32_t FRootPageNo;
};

}  // namespace qvn
