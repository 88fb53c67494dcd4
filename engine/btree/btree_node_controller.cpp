/*
 * Runs tree operations through inner pages. Each method picks one child, or two when equal keys
 * may straddle a child boundary, by binary search over the separator keys. It loads that child
 * into a TQVNBTreePage and hands the call down, so the recursion alternates between page and
 * controller until a leaf ends it. Descents that carry a key path add one item per level and cut
 * the path back to this level before each child they try; the others count their depth in a
 * thread-local guard. InsertNodeEntry and DeleteNodeEntry act on the entry that the path's current
 * item (ItemNo) holds for this page.
 */
#include "engine/btree/btree_node_controller.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/btree/btree_errors.h"
#include "engine/btree/btree_page.h"
#include "engine/errors/exceptions.h"

namespace qvn {

namespace {

// Descents that carry no key path stop at the depth a path could hold, so a
// damaged page pointing back up ends in an error rather than endless recursion.
class TQVNDescentGuard {
 public:
  // Depth is undone before the throw because a constructor that throws never runs its destructor,
  // so the count stays balanced for later descents on the same thread.
  TQVNDescentGuard() {
    if (++Depth > QVNMaxKeyPathLevels) {
      --Depth;
      throw EQVNException(QVNErrKeyPathTooDeep, "Internal index error");
    }
  }
  ~TQVNDescentGuard() { --Depth; }
  TQVNDescentGuard(const TQVNDescentGuard&) = delete;
  TQVNDescentGuard& operator=(const TQVNDescentGuard&) = delete;

 private:
  // The count is kept per thread, so descents running on other threads do not add to it; each
  // nested guarded call on this thread raises it by one.
  static thread_local int32_t Depth;
};

thread_local int32_t TQVNDescentGuard::Depth = 0;

}  // namespace

void TQVNBTreeNodeController::CheckNotEmpty() const {
  if (FPage.EntryCount() == 0) RaiseIndexIntegrityError(QVNErrIndexIntegrityNodeOrder, FPage.PageNo(), 0);
}

// This is reached from SearchEntry only when the short keys tie. The tie is broken against the
// first leaf entry under child Position, which is the true first key of that subtree.
int TQVNBTreeNodeController::CompareEntryAt(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                                            int32_t Position, bool MayUseFullKeys) {
  TQVNBTreeKeyRef& keyRef = FPage.KeyRef();
  // With no reference, and no cut key parts that full keys could settle, a second look could not
  // change the result, so the child page is never read.
  if (Reference == nullptr && !(MayUseFullKeys && keyRef.HasCutParts())) return 0;
  std::vector<uint8_t> key(FPage.KeyPrefixSize());
  std::vector<uint8_t> reference(keyRef.ReferenceSize());
  {
    // The child is read in its own scope so its page is released before comparing; only the copied
    // key and reference are used after it. GetFirstEntry descends to a leaf, so the reference is a
    // record id that CompareShortKeys can use to fetch full keys.
    TQVNBTreePage child(keyRef, FPage.IndexPageManager());
    child.GetIndexPage(SessionID, FPage.ChildPageNo(Position));
    if (!child.GetFirstEntry(SessionID, key.data(), reference.data()))
      RaiseIndexIntegrityError(QVNErrIndexIntegrityNodeOrder, FPage.PageNo(), Position);
  }
  int r = keyRef.CompareShortKeys(Key, key.data(), reference.data(), Reference, SessionID, MayUseFullKeys);
  if (r == 0 && Reference != nullptr)
    r = TQVNBTreeKeyRef::CompareReferences(Reference, reference.data(), keyRef.ReferenceSize());
  return r;
}

// One child page object is reused for every try, since GetIndexPage releases the page held before.
template <typename TVisit>
bool TQVNBTreeNodeController::TryChildren(TQVNKeyPath& KeyPath, int32_t FirstChild, int32_t Step, bool Retry,
                                          int32_t SessionID, TVisit Visit) {
  const int32_t level = KeyPath.Count;
  const int32_t count = FPage.EntryCount();
  TQVNBTreePage child(FPage.KeyRef(), FPage.IndexPageManager());
  // For example, FirstChild 3, Step -1 and Retry visit child 3 and then child 2. Without Retry
  // only child 3 is visited, and the loop also stops once the index leaves 0..count-1.
  for (int32_t entry = FirstChild, tries = Retry ? 2 : 1; tries > 0 && entry >= 0 && entry < count;
       entry += Step, --tries) {
    // A failed first try may have added deeper items; cutting back to this page's level keeps them
    // out of the second try's path.
    TruncatePath(KeyPath, level);
    KeyPath.AddItem(FPage.PageNo(), entry, count);
    child.GetIndexPage(SessionID, FPage.ChildPageNo(entry));
    if (Visit(child)) return true;
  }
  return false;
}

// Separators are compared from entry 1 upwards, so on a miss position is at least 1 and position-1
// is the child whose range covers the key. For example, separators K20 at entry 1 and K40 at entry
// 2 with key K30 give position 2 and child 1.
int32_t TQVNBTreeNodeController::ChildForEntry(int32_t SessionID, const uint8_t* Key,
                                               const uint8_t* Reference, bool& TryNext) {
  CheckNotEmpty();
  int32_t position;
  const bool boundary = FPage.SearchEntry(SessionID, Key, Reference, true, smFirst, position) == srFound;
  // With a reference an equal boundary is that child's own first entry;
  // without one, equal keys may also end the child before it.
  TryNext = boundary && Reference == nullptr;
  return boundary && Reference != nullptr ? position : std::max(position - 1, 0);
}

// Descends into the child before the insertion point, or on a match into the child before the
// first equal separator. The search uses smFirst with full keys allowed, as ChildForEntry does.
void TQVNBTreeNodeController::InsertLeafEntry(int32_t SessionID, const uint8_t* Key, TQVNKeyPath& KeyPath,
                                              const uint8_t* Reference) {
  CheckNotEmpty();
  int32_t position;
  FPage.SearchEntry(SessionID, Key, Reference, true, smFirst, position);
  const int32_t entry = std::max(position - 1, 0);
  // The item is recorded before descending, so a split below can later place its new sibling right
  // after this entry through InsertNodeEntry.
  KeyPath.AddItem(FPage.PageNo(), entry, FPage.EntryCount());
  TQVNBTreePage child(FPage.KeyRef(), FPage.IndexPageManager());
  child.GetIndexPage(SessionID, FPage.ChildPageNo(entry));
  child.InsertLeafEntry(SessionID, Key, KeyPath, Reference);
}

bool TQVNBTreeNodeController::DeleteLeafEntry(int32_t SessionID, const uint8_t* Key, TQVNKeyPath& KeyPath,
                                              const uint8_t* Reference) {
  bool tryNext;
  const int32_t entry = ChildForEntry(SessionID, Key, Reference, tryNext);
  // A successful delete may have merged or freed this page: nothing is read after it.
  return TryChildren(KeyPath, entry, 1, tryNext, SessionID, [&](TQVNBTreePage& Child) {
    return Child.DeleteLeafEntry(SessionID, Key, KeyPath, Reference);
  });
}

bool TQVNBTreeNodeController::FindEntry(int32_t SessionID, const uint8_t* Key, TQVNKeyPath& KeyPath,
                                        const uint8_t* Reference) {
  bool tryNext;
  const int32_t entry = ChildForEntry(SessionID, Key, Reference, tryNext);
  return TryChildren(KeyPath, entry, 1, tryNext, SessionID, [&](TQVNBTreePage& Child) {
    return Child.FindEntry(SessionID, Key, KeyPath, Reference);
  });
}

// Frees the children first, then this page. Children are never roots, so every page below the root
// is removed whatever KeepRootPage says.
void TQVNBTreeNodeController::FreeAllPages(int32_t SessionID, bool KeepRootPage) {
  const TQVNDescentGuard guard;
  TQVNBTreePage child(FPage.KeyRef(), FPage.IndexPageManager());
  for (int32_t i = 0; i < FPage.EntryCount(); ++i) {
    child.GetIndexPage(SessionID, FPage.ChildPageNo(i));
    child.FreeAllPages(SessionID, KeepRootPage);
  }
  // A kept root is reset to an empty leaf root, so the tree stays usable under the same page
  // number.
  if (FPage.IsRoot() && KeepRootPage)
    FPage.InitAsRoot();
  else
    FPage.RemoveIndexPage(SessionID, FPage.PageNo());
}

// Checks each child in order, then recurses into it. Afterwards State.FirstKey holds the first key
// of the subtree just checked, and it must match the key bytes this page stores for that child,
// entry 0 included.
void TQVNBTreeNodeController::CheckIntegrity(int32_t SessionID, TQVNKeyPath& KeyPath,
                                             TQVNBTreeCheckState& State) {
  const int32_t pageNo = FPage.PageNo();
  const int32_t count = FPage.EntryCount();
  if (count == 0) RaiseIndexIntegrityError(QVNErrIndexIntegrityNodeOrder, pageNo, 0);
  const int32_t level = KeyPath.Count;
  const auto keySize = static_cast<size_t>(FPage.KeyPrefixSize());
  std::vector<uint8_t> firstKey;
  TQVNBTreePage child(FPage.KeyRef(), FPage.IndexPageManager());
  for (int32_t i = 0; i < count; ++i) {
    const int32_t childNo = FPage.ChildPageNo(i);
    // A child equal to this page, or one already on the path, would make the walk loop forever.
    if (childNo == pageNo || KeyPath.PageExists(childNo))
      RaiseIndexIntegrityError(QVNErrIndexCircularLinks, pageNo, i);
    TruncatePath(KeyPath, level);
    KeyPath.AddItem(pageNo, i, count);
    child.GetIndexPage(SessionID, childNo);
    if (child.IsRoot() || child.EntryCount() == 0)
      RaiseIndexIntegrityError(QVNErrIndexIntegrityNodeOrder, pageNo, i);
    // Sibling links are only compared among children of this page; links that cross to another
    // parent are left to the leaf checks through State.
    if (i > 0 && child.LeftPageNo() != FPage.ChildPageNo(i - 1))
      RaiseIndexIntegrityError(QVNErrIndexInvalidLeftLink, pageNo, i);
    if (i + 1 < count && child.RightPageNo() != FPage.ChildPageNo(i + 1))
      RaiseIndexIntegrityError(QVNErrIndexInvalidRightLink, pageNo, i);
    child.CheckIntegrity(SessionID, KeyPath, State);
    if (State.FirstKey.size() != keySize ||
        std::memcmp(State.FirstKey.data(), FPage.GetPKey(i), keySize) != 0)
      RaiseIndexIntegrityError(QVNErrIndexIntegrityNodeKey, pageNo, i);
    // Only child 0's first key is kept. It is restored into State after the loop, so the parent
    // compares it with its own separator for this page.
    if (i == 0) firstKey = State.FirstKey;
  }
  TruncatePath(KeyPath, level);
  State.FirstKey = firstKey;
}

// Always takes child 0 and records it, so the path ends on the leftmost leaf; GetLastPosition
// mirrors this with the last child.
bool TQVNBTreeNodeController::GetFirstPosition(int32_t SessionID, TQVNKeyPath& KeyPath) {
  CheckNotEmpty();
  KeyPath.AddItem(FPage.PageNo(), 0, FPage.EntryCount());
  TQVNBTreePage child(FPage.KeyRef(), FPage.IndexPageManager());
  child.GetIndexPage(SessionID, FPage.ChildPageNo(0));
  return child.GetFirstPosition(SessionID, KeyPath);
}

bool TQVNBTreeNodeController::GetLastPosition(int32_t SessionID, TQVNKeyPath& KeyPath) {
  CheckNotEmpty();
  const int32_t last = FPage.EntryCount() - 1;
  KeyPath.AddItem(FPage.PageNo(), last, FPage.EntryCount());
  TQVNBTreePage child(FPage.KeyRef(), FPage.IndexPageManager());
  child.GetIndexPage(SessionID, FPage.ChildPageNo(last));
  return child.GetLastPosition(SessionID, KeyPath);
}

// Works like ChildForEntry, with no reference and full keys allowed. A failure removes this page's
// item as well, so the caller sees the path as it was before this level.
bool TQVNBTreeNodeController::FindByCondition(int32_t SessionID, bool First, TQVNKeyPath& KeyPath,
                                              TQVNSearchCondition Operator, const uint8_t* Key) {
  CheckNotEmpty();
  const int32_t count = FPage.EntryCount();
  // Each case names the child where the wanted entry lies or begins to be
  // sought, and whether it may lie in the next child towards the other end
  // instead (one move suffices: no non-root page is empty).
  int32_t entry = 0;
  int32_t step = 1;
  bool retry = false;
  auto search = [&](TQVNSearchMode Mode, int32_t& Position) {
    return FPage.SearchEntry(SessionID, Key, nullptr, true, Mode, Position) == srFound;
  };
  int32_t position;
  switch (Operator) {
    case scEqual:
      if (First) {
        // Equal keys may end the child before the first equal separator.
        retry = search(smFirst, position);
        entry = position - 1;
      } else {
        // The last equal separator's child starts with Key, and the next child starts above it, so
        // the last equal entry lies in that child. With no equal separator, the covering child at
        // position-1 is used.
        entry = search(smLast, position) ? position : position - 1;
      }
      break;
    case scGreaterEqual:
    case scGreater:
      if (First) {
        const bool found = search(Operator == scGreater ? smLast : smFirst, position);
        // For example, separators K20 and K40 with scGreaterEqual K30 give child 1, and child 2 is
        // tried if every entry of child 1 is below K30. For scGreater, an equal separator starts
        // the search in its own child, after the equal run.
        entry = found && Operator == scGreater ? position : position - 1;
        retry = true;
      } else {
        // The last entry of the tree either satisfies the condition or none does, so only the last
        // child is visited.
        entry = count - 1;
      }
      break;
    case scLower:
    case scLowerEqual:
      if (First) {
        entry = 0;
      } else {
        const bool found = search(Operator == scLowerEqual ? smLast : smFirst, position);
        // scLower starts in the child before the first equal separator and scLowerEqual in the
        // last equal separator's child. Each may step once to the left when its child holds no
        // match.
        entry = found && Operator == scLowerEqual ? position : position - 1;
        step = -1;
        retry = true;
      }
      break;
    default:
      return false;
  }
  const int32_t level = KeyPath.Count;
  const bool ok = TryChildren(KeyPath, std::max(entry, 0), step, retry, SessionID, [&](TQVNBTreePage& Child) {
    return Child.FindByCondition(SessionID, First, KeyPath, Operator, Key);
  });
  if (!ok) TruncatePath(KeyPath, level);
  return ok;
}

// Without a path the depth is bounded only by the guard, which is held until the nested calls
// return. An empty page returns false instead of raising; the same holds for the three methods
// below.
bool TQVNBTreeNodeController::GetFirstKey(int32_t SessionID, uint8_t* Key) {
  const TQVNDescentGuard guard;
  if (FPage.EntryCount() == 0) return false;
  TQVNBTreePage child(FPage.KeyRef(), FPage.IndexPageManager());
  child.GetIndexPage(SessionID, FPage.ChildPageNo(0));
  return child.GetFirstKey(SessionID, Key);
}

bool TQVNBTreeNodeController::GetLastKey(int32_t SessionID, uint8_t* Key) {
  const TQVNDescentGuard guard;
  if (FPage.EntryCount() == 0) return false;
  TQVNBTreePage child(FPage.KeyRef(), FPage.IndexPageManager());
  child.GetIndexPage(SessionID, FPage.ChildPageNo(FPage.EntryCount() - 1));
  return child.GetLastKey(SessionID, Key);
}

bool TQVNBTreeNodeController::GetFirstEntry(int32_t SessionID, uint8_t* Key, uint8_t* Reference) {
  const TQVNDescentGuard guard;
  if (FPage.EntryCount() == 0) return false;
  TQVNBTreePage child(FPage.KeyRef(), FPage.IndexPageManager());
  child.GetIndexPage(SessionID, FPage.ChildPageNo(0));
  return child.GetFirstEntry(SessionID, Key, Reference);
}

bool TQVNBTreeNodeController::GetLastEntry(int32_t SessionID, uint8_t* Key, uint8_t* Reference) {
  const TQVNDescentGuard guard;
  if (FPage.EntryCount() == 0) return false;
  TQVNBTreePage child(FPage.KeyRef(), FPage.IndexPageManager());
  child.GetIndexPage(SessionID, FPage.ChildPageNo(FPage.EntryCount() - 1));
  return child.GetLastEntry(SessionID, Key, Reference);
}

// The path item is taken at ItemNo rather than at Count-1, because a split below has already
// passed this level of the path.
void TQVNBTreeNodeController::InsertNodeEntry(int32_t SessionID, TQVNKeyPath& KeyPath, const uint8_t* Key,
                                              int32_t ChildPageNo) {
  TQVNKeyPathItem& item = KeyPath.Items[static_cast<size_t>(KeyPath.ItemNo)];
  const int32_t position = item.EntryNo + 1;
  FPage.InsertChildEntry(position, Key, ChildPageNo);
  // The path's entry count is updated before any split, so Split reads the page's new size from
  // the path.
  item.EntryCount = FPage.EntryCount();
  if (FPage.Overflows()) Split(SessionID, KeyPath);
}

void TQVNBTreeNodeController::DeleteNodeEntry(int32_t SessionID, TQVNKeyPath& KeyPath, bool MergeWithLeft) {
  const int32_t entry = KeyPath.Items[static_cast<size_t>(KeyPath.ItemNo)].EntryNo;
  if (MergeWithLeft) {
    RemoveEntry(SessionID, KeyPath, entry);
    return;
  }
  // The kept slot already holds the merged page's first key, which is now the right neighbour's
  // first key; it takes the neighbour's page number, and the neighbour's own entry is removed.
  FPage.SetChildPageNo(entry, FPage.ChildPageNo(entry + 1));
  RemoveEntry(SessionID, KeyPath, entry + 1);
}

}  // namespace qvn
