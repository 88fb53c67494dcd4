/*
 * Carries out B-tree operations on one leaf page, FPage: searching, inserting, deleting,
 * positioning by a search condition, copying entries out and checking order. Insert, delete, find
 * and position calls append this page's number, the position reached and the entry count to the
 * caller's key path. They do so even when nothing was found, so the path ends where the search
 * stopped.
 */
#include "engine/btree/btree_leaf_controller.h"

#include <algorithm>
#include <cstring>

#include "engine/btree/btree_errors.h"
#include "engine/btree/btree_page.h"

namespace qvn {

// On a leaf, entries are told apart by reference alone. The key is not looked at, and a nil
// reference counts as equal to every entry.
int TQVNBTreeLeafController::CompareEntryAt(int32_t /*SessionID*/, const uint8_t* /*Key*/,
                                            const uint8_t* Reference, int32_t Position,
                                            bool /*MayUseFullKeys*/) {
  if (Reference == nullptr) return 0;
  return TQVNBTreeKeyRef::CompareReferences(Reference, FPage.GetPReference(Position), FPage.ReferenceSize());
}

void TQVNBTreeLeafController::InsertLeafEntry(int32_t SessionID, const uint8_t* Key, TQVNKeyPath& KeyPath,
                                              const uint8_t* Reference) {
  // The path item takes the count from before the insert and is corrected after it, so
  // UpdateParentKeys and Split see this page as it now is.
  int32_t position;
  FPage.SearchEntry(SessionID, Key, Reference, true, smFirst, position);
  KeyPath.AddItem(FPage.PageNo(), position, FPage.EntryCount());
  FPage.InsertEntry(position, Key, Reference);
  KeyPath.Last().EntryCount = FPage.EntryCount();
  // An entry at position 0 is the page's new first key, so UpdateParentKeys gets it. A split runs
  // only after that.
  if (position == 0) UpdateParentKeys(SessionID, KeyPath, Key);
  if (FPage.Overflows()) Split(SessionID, KeyPath);
}

bool TQVNBTreeLeafController::DeleteLeafEntry(int32_t SessionID, const uint8_t* Key, TQVNKeyPath& KeyPath,
                                              const uint8_t* Reference) {
  int32_t position;
  const bool found = FPage.SearchEntry(SessionID, Key, Reference, true, smFirst, position) == srFound;
  // The position is recorded even when the entry is missing.
  KeyPath.AddItem(FPage.PageNo(), position, FPage.EntryCount());
  if (!found) return false;
  RemoveEntry(SessionID, KeyPath, position);
  return true;
}

void TQVNBTreeLeafController::FreeAllPages(int32_t SessionID, bool KeepRootPage) {
  // A root kept for reuse is re-initialised as empty instead of removed.
  if (FPage.IsRoot() && KeepRootPage)
    FPage.InitAsRoot();
  else
    FPage.RemoveIndexPage(SessionID, FPage.PageNo());
}

void TQVNBTreeLeafController::CheckIntegrity(int32_t SessionID, TQVNKeyPath& /*KeyPath*/,
                                             TQVNBTreeCheckState& State) {
  const int32_t pageNo = FPage.PageNo();
  // Calls sharing State must visit leaves left to right. From the second leaf on, each left link
  // must name the leaf checked before it.
  if (State.LinksKnown && FPage.LeftPageNo() != State.PrevLeafPageNo)
    RaiseIndexIntegrityError(QVNErrIndexInvalidLeftLink, pageNo, 0);
  State.LinksKnown = true;
  State.PrevLeafPageNo = pageNo;
  const int32_t keySize = FPage.KeyPrefixSize();
  const int32_t referenceSize = FPage.ReferenceSize();
  TQVNBTreeKeyRef& keyRef = FPage.KeyRef();
  for (int32_t i = 0; i < FPage.EntryCount(); ++i) {
    const uint8_t* key = FPage.GetPKey(i);
    const uint8_t* reference = FPage.GetPReference(i);
    if (State.HavePrevEntry) {
      // Entries must rise strictly, across page borders too, because State keeps the previous
      // entry. Keys are compared first, and references when the keys are equal. An equal or lower
      // entry raises an error with its position.
      int r = keyRef.CompareShortKeys(State.PrevKey.data(), key, reference, State.PrevReference.data(),
                                      SessionID, true);
      if (r == 0)
        r = TQVNBTreeKeyRef::CompareReferences(State.PrevReference.data(), reference, referenceSize);
      if (r >= 0) RaiseIndexIntegrityError(QVNErrIndexIntegrity, pageNo, i);
    }
    State.PrevKey.assign(key, key + keySize);
    State.PrevReference.assign(reference, reference + referenceSize);
    State.HavePrevEntry = true;
    if (i == 0) State.FirstKey = State.PrevKey;
  }
}

bool TQVNBTreeLeafController::FindEntry(int32_t SessionID, const uint8_t* Key, TQVNKeyPath& KeyPath,
                                        const uint8_t* Reference) {
  int32_t position;
  const bool found = FPage.SearchEntry(SessionID, Key, Reference, true, smFirst, position) == srFound;
  KeyPath.AddItem(FPage.PageNo(), position, FPage.EntryCount());
  return found;
}

bool TQVNBTreeLeafController::GetFirstPosition(int32_t /*SessionID*/, TQVNKeyPath& KeyPath) {
  KeyPath.AddItem(FPage.PageNo(), 0, FPage.EntryCount());
  return FPage.EntryCount() > 0;
}

bool TQVNBTreeLeafController::GetLastPosition(int32_t /*SessionID*/, TQVNKeyPath& KeyPath) {
  const int32_t count = FPage.EntryCount();
  KeyPath.AddItem(FPage.PageNo(), std::max(count - 1, 0), count);
  return count > 0;
}

// Returns the first or last entry of this page that stands in relation Operator to Key (entry >
// Key for scGreater). Returns -1 when no entry does or the operator is not handled.
int32_t TQVNBTreeLeafController::ConditionPosition(int32_t SessionID, bool First,
                                                   TQVNSearchCondition Operator, const uint8_t* Key) {
  const int32_t count = FPage.EntryCount();
  if (count == 0) return -1;
  // Key against the entry at Position; the entry's record id lets cut parts
  // be settled by full values.
  auto compare = [&](int32_t Position) {
    return FPage.KeyRef().CompareShortKeys(Key, FPage.GetPKey(Position), FPage.GetPReference(Position),
                                           nullptr, SessionID, true);
  };
  // The first entry not before the key, or (After) after it.
  auto boundary = [&](bool After) {
    int32_t position;
    const bool found =
        FPage.SearchEntry(SessionID, Key, nullptr, true, After ? smLast : smFirst, position) == srFound;
    // With smLast, one past the last equal entry is the first entry after Key.
    return found && After ? position + 1 : position;
  };
  int32_t position = -1;
  switch (Operator) {
    case scEqual: {
      int32_t at;
      if (FPage.SearchEntry(SessionID, Key, nullptr, true, First ? smFirst : smLast, at) == srFound)
        position = at;
      break;
    }
    case scGreaterEqual:
    case scGreater:
      if (First) {
        position = boundary(Operator == scGreater);
      } else {
        // The page is sorted, so its last entry is the last match exactly when it matches at all.
        // Example: with entries 10, 20, 30 and Key 30, scGreaterEqual gives 2 and scGreater gives
        // -1.
        const int r = compare(count - 1);
        if (Operator == scGreater ? r < 0 : r <= 0) position = count - 1;
      }
      break;
    case scLower:
    case scLowerEqual:
      if (First) {
        // Likewise, the first entry is the first match exactly when it matches.
        const int r = compare(0);
        if (Operator == scLower ? r > 0 : r >= 0) position = 0;
      } else {
        // One before the boundary is the last entry below Key (scLower) or not above it
        // (scLowerEqual). Example: with entries 10, 20, 30 and Key 20, scLower gives 0 and
        // scLowerEqual gives 1; Key 5 gives -1.
        position = boundary(Operator == scLowerEqual) - 1;
      }
      break;
    default:
      break;
  }
  // A boundary at count, when the whole page lies below the wanted range, becomes -1 here.
  return position >= 0 && position < count ? position : -1;
}

bool TQVNBTreeLeafController::FindByCondition(int32_t SessionID, bool First, TQVNKeyPath& KeyPath,
                                              TQVNSearchCondition Operator, const uint8_t* Key) {
  const int32_t position = ConditionPosition(SessionID, First, Operator, Key);
  // With no match, position 0 is recorded and false is returned.
  KeyPath.AddItem(FPage.PageNo(), std::max(position, 0), FPage.EntryCount());
  return position >= 0;
}

// A nil Reference copies the key alone.
void TQVNBTreeLeafController::CopyEntry(int32_t Position, uint8_t* Key, uint8_t* Reference) const {
  std::memcpy(Key, FPage.GetPKey(Position), FPage.KeyPrefixSize());
  if (Reference != nullptr)
    std::memcpy(Reference, FPage.GetPReference(Position), static_cast<size_t>(FPage.ReferenceSize()));
}

bool TQVNBTreeLeafController::GetFirstKey(int32_t /*SessionID*/, uint8_t* Key) {
  if (FPage.EntryCount() == 0) return false;
  CopyEntry(0, Key, nullptr);
  return true;
}

bool TQVNBTreeLeafController::GetLastKey(int32_t /*SessionID*/, uint8_t* Key) {
  if (FPage.EntryCount() == 0) return false;
  CopyEntry(FPage.EntryCount() - 1, Key, nullptr);
  return true;
}

bool TQVNBTreeLeafController::GetFirstEntry(int32_t /*SessionID*/, uint8_t* Key, uint8_t* Reference) {
  if (FPage.EntryCount() == 0) return false;
  CopyEntry(0, Key, Reference);
  return true;
}

bool TQVNBTreeLeafController::GetLastEntry(int32_t /*SessionID*/, uint8_t* Key, uint8_t* Reference) {
  if (FPage.EntryCount() == 0) return false;
  CopyEntry(FPage.EntryCount() - 1, Key, Reference);
  return true;
}

}  // namespace qvn
