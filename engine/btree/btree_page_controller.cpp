/*
 * Carries out the structural work that leaf and node controllers share: splitting an overfull
 * page, announcing the new sibling to the parent, repairing separator keys, and removing an entry
 * with merging, unlinking and root collapse. Work climbs the tree through KeyPath.ItemNo.
 * InsertIntoParent and RemoveFromParent lower it to the parent's level, call the parent page's
 * node operation, and then restore it, so a split or merge can carry on upward level by level. The
 * root keeps its page number: splits and collapses move its contents into or out of children. Each
 * page touched is held by a local TQVNBTreePage, which gives it back when it goes out of scope.
 */
#include "engine/btree/btree_page_controller.h"

#include <vector>

#include "engine/btree/btree_errors.h"
#include "engine/btree/btree_page.h"
#include "engine/errors/exceptions.h"

namespace qvn {

void RaiseIndexIntegrityError(int32_t Code, int32_t PageNo, int32_t EntryNo) {
  // Circular links get their own text, left and right link errors share one text, and every other
  // code gets the general text.
  const char* text = Code == QVNErrIndexCircularLinks
                         ? "Index integrity error. Circular links. PageNo=%d EntryNo=%d"
                     : Code == QVNErrIndexInvalidLeftLink || Code == QVNErrIndexInvalidRightLink
                         ? "Index integrity error. Invlaid leaf link. PageNo=%d EntryNo=%d"
                         : "Index integrity error. PageNo=%d EntryNo=%d";
  throw EQVNException(Code, text, {PageNo, EntryNo});
}

void TQVNBTreePageController::TruncatePath(TQVNKeyPath& KeyPath, int32_t Level) {
  // Keeps items 0 to Level-1 and makes the last of them current; for example, Level 2 leaves items
  // 0 and 1 with ItemNo 1.
  KeyPath.Count = Level;
  KeyPath.ItemNo = Level - 1;
}

void TQVNBTreePageController::Split(int32_t SessionID, TQVNKeyPath& KeyPath) {
  TQVNBTreePage& page = FPage;
  const int32_t count = page.EntryCount();
  // The lower half stays and the upper half moves; with 7 entries, 3 stay and 4 move.
  const int32_t half = count / 2;
  // A root has no parent to tell, so both halves go to new children and the root becomes their
  // two-entry node, adding one level to the tree.
  if (page.IsRoot()) {
    TQVNBTreePage left(page.KeyRef(), page.IndexPageManager());
    TQVNBTreePage right(page.KeyRef(), page.IndexPageManager());
    left.AddIndexPage(SessionID);
    right.AddIndexPage(SessionID);
    left.CopyFrom(page, 0, half);
    right.CopyFrom(page, half, count - half);
    left.SetIsRoot(false);
    right.SetIsRoot(false);
    left.SetLeftPageNo(-1);
    left.SetRightPageNo(right.PageNo());
    right.SetLeftPageNo(left.PageNo());
    right.SetRightPageNo(-1);
    page.SetIsLeaf(false);
    // Clears the root's old entries before the two child entries are written, each keyed by its
    // child's first key.
    page.SetEntryCount(0);
    page.InsertChildEntry(0, left.GetPKey(0), left.PageNo());
    page.InsertChildEntry(1, right.GetPKey(0), right.PageNo());
    return;
  }
  TQVNBTreePage right(page.KeyRef(), page.IndexPageManager());
  right.AddIndexPage(SessionID);
  right.CopyFrom(page, half, count - half);
  right.SetLeftPageNo(page.PageNo());
  right.SetRightPageNo(page.RightPageNo());
  // The old right neighbour must point back at the new page so that the level stays linked both
  // ways.
  if (page.RightPageNo() >= 0) {
    TQVNBTreePage next(page.KeyRef(), page.IndexPageManager());
    next.GetIndexPage(SessionID, page.RightPageNo());
    next.SetLeftPageNo(right.PageNo());
    next.SetIsDirty(true);
  }
  page.SetRightPageNo(right.PageNo());
  page.SetEntryCount(half);
  page.SetIsDirty(true);
  // Copies the separator before PutIndexPage gives back the new page's buffer, which the key
  // pointer refers into.
  const std::vector<uint8_t> key(right.GetPKey(0), right.GetPKey(0) + right.KeyPrefixSize());
  const int32_t rightNo = right.PageNo();
  right.PutIndexPage();
  InsertIntoParent(SessionID, KeyPath, key.data(), rightNo);
}

void TQVNBTreePageController::InsertIntoParent(int32_t SessionID, TQVNKeyPath& KeyPath, const uint8_t* Key,
                                               int32_t ChildPageNo) {
  const int32_t level = KeyPath.ItemNo;
  // A non-root page that splits needs a parent on the path, and level 0 has none.
  if (level <= 0) throw EQVNException(QVNErrIndexInsertNodeOnLeaf, "Internal index error");
  TQVNBTreePage parent(FPage.KeyRef(), FPage.IndexPageManager());
  parent.GetIndexPage(SessionID, KeyPath.Items[static_cast<size_t>(level - 1)].PageNo);
  // The parent runs at its own level so that a split of the parent can climb further; the level is
  // restored afterwards.
  KeyPath.ItemNo = level - 1;
  parent.InsertNodeEntry(SessionID, KeyPath, Key, ChildPageNo);
  KeyPath.ItemNo = level;
}

void TQVNBTreePageController::RemoveFromParent(int32_t SessionID, TQVNKeyPath& KeyPath, bool MergeWithLeft) {
  const int32_t level = KeyPath.ItemNo;
  TQVNBTreePage parent(FPage.KeyRef(), FPage.IndexPageManager());
  parent.GetIndexPage(SessionID, KeyPath.Items[static_cast<size_t>(level - 1)].PageNo);
  KeyPath.ItemNo = level - 1;
  parent.DeleteNodeEntry(SessionID, KeyPath, MergeWithLeft);
  KeyPath.ItemNo = level;
}

void TQVNBTreePageController::UpdateParentKeys(int32_t SessionID, const TQVNKeyPath& KeyPath,
                                               const uint8_t* Key) {
  TQVNBTreePage page(FPage.KeyRef(), FPage.IndexPageManager());
  // Walks upward and stops after the first entry that is not entry 0. Only a changed entry 0
  // changes that page's first key, and so its parent's separator.
  for (int32_t level = KeyPath.ItemNo - 1; level >= 0; --level) {
    const TQVNKeyPathItem& item = KeyPath.Items[static_cast<size_t>(level)];
    page.GetIndexPage(SessionID, item.PageNo);
    page.UpdateKey(item.EntryNo, Key);
    if (item.EntryNo != 0) return;
  }
}

void TQVNBTreePageController::Unlink(int32_t SessionID) {
  TQVNBTreePage other(FPage.KeyRef(), FPage.IndexPageManager());
  if (FPage.LeftPageNo() >= 0) {
    other.GetIndexPage(SessionID, FPage.LeftPageNo());
    other.SetRightPageNo(FPage.RightPageNo());
    other.SetIsDirty(true);
  }
  if (FPage.RightPageNo() >= 0) {
    other.GetIndexPage(SessionID, FPage.RightPageNo());
    other.SetLeftPageNo(FPage.LeftPageNo());
    other.SetIsDirty(true);
  }
  FPage.RemoveIndexPage(SessionID, FPage.PageNo());
}

void TQVNBTreePageController::CollapseRoot(int32_t SessionID) {
  // A node root with a single child takes over that child's entries and leaf flag, repeating until
  // the root is a leaf or has more entries.
  while (!FPage.IsLeaf() && FPage.EntryCount() == 1) {
    TQVNBTreePage child(FPage.KeyRef(), FPage.IndexPageManager());
    child.GetIndexPage(SessionID, FPage.ChildPageNo(0));
    FPage.SetIsLeaf(child.IsLeaf());
    FPage.SetEntryCount(0);
    FPage.AppendFrom(child, 0, child.EntryCount());
    child.RemoveIndexPage(SessionID, child.PageNo());
  }
}

bool TQVNBTreePageController::Underflows() const {
  const int32_t usable = FPage.PageDataSize() - FPage.EntriesOffset();
  // Underfull means less than half the usable area is used; with 4096 bytes, usable is 4078 and
  // the limit is 2039, so 20-byte entries underflow below 102 entries.
  return FPage.EntryCount() * FPage.EntrySize() < usable / 2;
}

void TQVNBTreePageController::RemoveEntry(int32_t SessionID, TQVNKeyPath& KeyPath, int32_t Position) {
  TQVNBTreePage& page = FPage;
  page.DeleteEntry(Position);
  if (page.IsRoot()) {
    // A node root left with no children is made an empty root leaf again.
    if (!page.IsLeaf() && page.EntryCount() == 0) page.InitAsRoot();
    CollapseRoot(SessionID);
    return;
  }
  const int32_t level = KeyPath.ItemNo;
  if (level <= 0) throw EQVNException(QVNErrIndexDeleteNodeOnLeaf, "Internal index error");
  const TQVNKeyPathItem parentItem = KeyPath.Items[static_cast<size_t>(level - 1)];
  // Non-root pages are never kept empty, so this page leaves its level and its parent.
  if (page.EntryCount() == 0) {
    Unlink(SessionID);
    RemoveFromParent(SessionID, KeyPath, true);
    return;
  }
  // The first key changed, so the separators that lead to this page take the new first key.
  if (Position == 0) {
    const std::vector<uint8_t> key(page.GetPKey(0), page.GetPKey(0) + page.KeyPrefixSize());
    UpdateParentKeys(SessionID, KeyPath, key.data());
  }
  if (!Underflows()) return;
  // Join a sibling under the same parent when both fit on one page.
  int32_t leftNo = -1;
  int32_t rightNo = -1;
  {
    TQVNBTreePage parent(page.KeyRef(), page.IndexPageManager());
    parent.GetIndexPage(SessionID, parentItem.PageNo);
    // Only siblings under the same parent are tried, so the parent has just one entry to drop.
    if (parentItem.EntryNo > 0) leftNo = parent.ChildPageNo(parentItem.EntryNo - 1);
    if (parentItem.EntryNo + 1 < parent.EntryCount()) rightNo = parent.ChildPageNo(parentItem.EntryNo + 1);
  }
  auto fits = [&](const TQVNBTreePage& Other) {
    // The two pages' entries together, plus the header, must fit in the sibling's page data.
    return (Other.EntryCount() + page.EntryCount()) * page.EntrySize() + page.EntriesOffset() <=
           Other.PageDataSize();
  };
  TQVNBTreePage sibling(page.KeyRef(), page.IndexPageManager());
  // The left sibling is tried first; this page's entries go after its own.
  if (leftNo >= 0) {
    sibling.GetIndexPage(SessionID, leftNo);
    if (fits(sibling)) {
      sibling.AppendFrom(page, 0, page.EntryCount());
      sibling.PutIndexPage();
      Unlink(SessionID);
      RemoveFromParent(SessionID, KeyPath, true);
      return;
    }
  }
  if (rightNo >= 0) {
    sibling.GetIndexPage(SessionID, rightNo);
    if (fits(sibling)) {
      // The right sibling takes this page's entries in front of its own; if neither sibling fits,
      // the page stays underfull.
      sibling.InsertFrom(page, 0, page.EntryCount());
      sibling.PutIndexPage();
      Unlink(SessionID);
      RemoveFromParent(SessionID, KeyPath, false);
    }
  }
}

}  // namespace qvn
