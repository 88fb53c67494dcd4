/*
 * Wraps one index page at a time as entries of fixed size behind a small header, and runs a whole
 * B-tree over such pages. TQVNBTreePage holds the current page through a page holder and sends
 * tree operations to its leaf or node controller. SearchEntry, the binary search they all share,
 * calls back into the controller to settle ties. TQVNBTree keeps the root page number and builds
 * positions as key paths from root to leaf. It steps through them level by level, and counts
 * record numbers by walking the leaves' left and right links.
 */
#include "engine/btree/btree_page.h"

#include <algorithm>
#include <cstring>

#include "engine/base/little_endian.h"
#include "engine/btree/btree_errors.h"
#include "engine/errors/exceptions.h"
#include "engine/storage/file/database_format.h"

namespace qvn {

namespace {}  // namespace

// ---- TQVNBTreePage ----------------------------------------------------------------

TQVNBTreePage::TQVNBTreePage(TQVNBTreeKeyRef& KeyRef, TQVNPageManager& PageManager)
    : TQVNPageController(nullptr),
      LKeyRef(KeyRef),
      LPageManager(PageManager),
      FLeafController(*this),
      FNodeController(*this) {}

TQVNBTreePage::~TQVNBTreePage() = default;

// Any page held before is released first. The new page gets a zeroed header, so its key size and
// page kind stay zero until InitAsRoot or CopyFrom fills them in.
void TQVNBTreePage::AddIndexPage(int32_t SessionID) {
  PutIndexPage();
  Hold(LPageManager.AddPage(SessionID, ptTableIndex));
  Init();
}

// The previous page is released before the new one is fetched. A negative number is refused before
// the page manager is asked.
void TQVNBTreePage::GetIndexPage(int32_t SessionID, int32_t PageNo) {
  PutIndexPage();
  if (PageNo < 0) throw EQVNException(QVNErrIndexInvalidPageNo, "Invalid page number");
  Hold(LPageManager.GetPage(SessionID, PageNo, ptTableIndex, true));
  // A damaged header must not let entries be read past the page. Read once
  // from the data area: this runs for every page a tree operation visits.
  const uint8_t* data = PageData();
  const int32_t count = GetLE<uint16_t>(data + 14);
  // The end of the last entry is computed in 64 bits from the header fields alone: the data's
  // offset in the buffer, plus header size, prefix size and count times entry size. For example,
  // 100 entries of 24 bytes need 2400 bytes after the header and prefix.
  const int64_t end = (data - PageBuffer()) + QVNBTreeHeaderSize + GetLE<uint16_t>(data + 16) +
                      int64_t{count} * EntrySizeOf(data);
  if (GetLE<uint16_t>(data + 12) != LKeyRef.ShortKeySize() || end > LPage->PageBufferSize()) {
    // The page is released before raising, so this object is not left holding a page that failed
    // the check.
    PutIndexPage();
    RaiseIndexIntegrityError(QVNErrIndexIntegrity, PageNo, count);
  }
}

void TQVNBTreePage::PutIndexPage() {
  LPage = nullptr;
  FHeldPage.Put();
}

void TQVNBTreePage::Hold(TQVNPage* Page) {
  FHeldPage = TQVNPageHolder(LPageManager, Page);
  LPage = Page;
}

// A page held by this object is released before the manager removes it.
void TQVNBTreePage::RemoveIndexPage(int32_t SessionID, int32_t PageNo) {
  if (LPage != nullptr && LPage->PageNo() == PageNo) PutIndexPage();
  LPageManager.RemovePage(SessionID, PageNo);
}

// Left and right links are set to -1 for a page without neighbours. Every page access below marks
// the page dirty so it gets written back.
void TQVNBTreePage::Init() {
  std::memset(PageData(), 0, QVNBTreeHeaderSize);
  SetLeftPageNo(-1);
  SetRightPageNo(-1);
  SetIsDirty(true);
}

void TQVNBTreePage::InitAsRoot() {
  Init();
  SetIsRoot(true);
  SetIsLeaf(true);
  PageData()[10] = 1;
  PutLE<uint16_t>(PageData() + 12, LKeyRef.ShortKeySize());
}

// Header layout: left link at bytes 2 to 5, right link at 6 to 9, key prefix size at 12, entry
// count at 14 and page prefix size at 16, all little-endian.
int32_t TQVNBTreePage::LeftPageNo() const { return GetLE<int32_t>(PageData() + 2); }
void TQVNBTreePage::SetLeftPageNo(int32_t Value) { PutLE<int32_t>(PageData() + 2, Value); }
int32_t TQVNBTreePage::RightPageNo() const { return GetLE<int32_t>(PageData() + 6); }
void TQVNBTreePage::SetRightPageNo(int32_t Value) { PutLE<int32_t>(PageData() + 6, Value); }
uint16_t TQVNBTreePage::KeyPrefixSize() const { return GetLE<uint16_t>(PageData() + 12); }
uint16_t TQVNBTreePage::EntryCount() const { return GetLE<uint16_t>(PageData() + 14); }
void TQVNBTreePage::SetEntryCount(int32_t Value) { PutLE<uint16_t>(PageData() + 14, Value); }
uint16_t TQVNBTreePage::PagePrefixSize() const { return GetLE<uint16_t>(PageData() + 16); }

// Byte 1 chooses between a record reference (the key reference's size) and a node reference
// (QVNNodeReferenceSize), and a nonzero byte 11 adds 6 bytes to each entry. It reads raw data so
// GetIndexPage can size entries while validating.
int32_t TQVNBTreePage::EntrySizeOf(const uint8_t* Data) const {
  const int32_t referenceSize = Data[1] != 0 ? LKeyRef.ReferenceSize() : QVNNodeReferenceSize;
  return GetLE<uint16_t>(Data + 12) + referenceSize + (Data[11] != 0 ? 6 : 0);
}

int32_t TQVNBTreePage::EntrySize() const { return EntrySizeOf(PageData()); }

uint8_t* TQVNBTreePage::GetPKey(int32_t Position) const {
  return PageData() + EntriesOffset() + Position * EntrySize();
}
uint8_t* TQVNBTreePage::GetPReference(int32_t Position) const { return GetPKey(Position) + KeyPrefixSize(); }
// A node entry's reference holds the child page number in its first four bytes.
int32_t TQVNBTreePage::ChildPageNo(int32_t Position) const { return GetLE<int32_t>(GetPReference(Position)); }

void TQVNBTreePage::SetChildPageNo(int32_t Position, int32_t PageNo) {
  PutLE<int32_t>(GetPReference(Position), PageNo);
  SetIsDirty(true);
}

// Node entries reuse InsertEntry, with the page number packed little-endian into the reference
// field.
void TQVNBTreePage::InsertChildEntry(int32_t Position, const uint8_t* Key, int32_t ChildPageNo) {
  uint8_t reference[QVNNodeReferenceSize];
  PutLE<int32_t>(reference, ChildPageNo);
  InsertEntry(Position, Key, reference);
}

void TQVNBTreePage::UpdateKey(int32_t Position, const uint8_t* Key) {
  std::memcpy(GetPKey(Position), Key, KeyPrefixSize());
  SetIsDirty(true);
}

void TQVNBTreePage::UpdateReference(int32_t Position, const uint8_t* Reference) {
  std::memcpy(GetPReference(Position), Reference, static_cast<size_t>(ReferenceSize()));
  SetIsDirty(true);
}

// Position must lie in 0..count; later entries move up by one slot. The buffer may grow beyond one
// page, so a page may hold more than fits for a while; Overflows reports this so the caller can
// split.
void TQVNBTreePage::InsertEntry(int32_t Position, const uint8_t* Key, const uint8_t* Reference) {
  const int32_t size = EntrySize();
  const int32_t count = EntryCount();
  // The size needed counts the part of the page outside the data area, the data up to the entries,
  // and count+1 entries.
  const int32_t needed = PageSize() - PageDataSize() + EntriesOffset() + (count + 1) * size;
  if (needed > LPage->PageBufferSize()) EnlargePageBuffer(needed);
  uint8_t* at = GetPKey(Position);
  std::memmove(at + size, at, static_cast<size_t>((count - Position) * size));
  std::memcpy(at, Key, KeyPrefixSize());
  std::memcpy(at + KeyPrefixSize(), Reference, static_cast<size_t>(ReferenceSize()));
  SetEntryCount(count + 1);
  SetIsDirty(true);
}

// The entries after Position move down by one slot; for example, deleting position 1 of 5 moves 3
// entries.
void TQVNBTreePage::DeleteEntry(int32_t Position) {
  const int32_t count = EntryCount();
  if (count == 0) throw EQVNException(QVNErrIndexPageEmpty, "Index error: page is empty");
  const int32_t size = EntrySize();
  uint8_t* at = GetPKey(Position);
  std::memmove(at, at + size, static_cast<size_t>((count - Position - 1) * size));
  SetEntryCount(count - 1);
  SetIsDirty(true);
}

// Everything before the entries is copied from Source, links at bytes 2 to 9 included, and then
// entries StartNo to StartNo+Count-1.
void TQVNBTreePage::CopyFrom(const TQVNBTreePage& Source, int32_t StartNo, int32_t Count) {
  std::memcpy(PageData(), Source.PageData(), static_cast<size_t>(Source.EntriesOffset()));
  SetEntryCount(0);
  AppendFrom(Source, StartNo, Count);
}

void TQVNBTreePage::AppendFrom(const TQVNBTreePage& Source, int32_t StartNo, int32_t Count) {
  const int32_t count = EntryCount();
  const int32_t needed = PageSize() - PageDataSize() + EntriesOffset() + (count + Count) * EntrySize();
  if (needed > LPage->PageBufferSize()) EnlargePageBuffer(needed);
  std::memcpy(GetPKey(count), Source.GetPKey(StartNo), static_cast<size_t>(Count * EntrySize()));
  SetEntryCount(count + Count);
  SetIsDirty(true);
}

// Prepends Source entries. The page's own entries first move up by Count slots, with memmove
// because the ranges overlap.
void TQVNBTreePage::InsertFrom(const TQVNBTreePage& Source, int32_t StartNo, int32_t Count) {
  const int32_t count = EntryCount();
  const int32_t needed = PageSize() - PageDataSize() + EntriesOffset() + (count + Count) * EntrySize();
  if (needed > LPage->PageBufferSize()) EnlargePageBuffer(needed);
  std::memmove(GetPKey(Count), GetPKey(0), static_cast<size_t>(count * EntrySize()));
  std::memcpy(GetPKey(0), Source.GetPKey(StartNo), static_cast<size_t>(Count * EntrySize()));
  SetEntryCount(count + Count);
  SetIsDirty(true);
}

// True when the entries run past the page's data area, which the enlarged buffer of InsertEntry
// allows.
bool TQVNBTreePage::Overflows() const {
  return EntryCount() * EntrySize() + EntriesOffset() > PageDataSize();
}

// On a match, Position is the first, the last or any equal entry, depending on Mode. Otherwise it
// is the insertion point, the first entry above Key. For example, leaf keys 10, 20, 20, 30 and Key
// 20 give 1 with smFirst and 2 with smLast, and Key 25 gives 3 with srNotFound.
TQVNSearchResult TQVNBTreePage::SearchEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                                            bool MayUseFullKeys, TQVNSearchMode Mode, int32_t& Position) {
  const int32_t count = EntryCount();
  if (count == 0) {
    Position = 0;
    return srEmptyPage;
  }
  const bool leaf = IsLeaf();
  TQVNBTreePageController& controller = Controller();
  // Reading other pages to settle a tie leaves this page's buffer in place.
  const uint8_t* entries = GetPKey(0);
  const int32_t size = EntrySize();
  const int32_t keySize = KeyPrefixSize();
  // A node's entry 0 is never compared, so a key below entry 1 lands at position 1, whose left
  // child 0 covers it.
  int32_t lo = leaf ? 0 : 1;
  int32_t hi = count;
  int32_t found = -1;
  while (lo < hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    const uint8_t* entry = entries + mid * size;
    // A node's reference is a page number: only a leaf's record id can fetch full keys.
    int r = LKeyRef.CompareShortKeys(Key, entry, leaf ? entry + keySize : nullptr, Reference, SessionID,
                                     leaf && MayUseFullKeys);
    // When short keys tie, the controller decides: a leaf by reference, a node by the child's
    // first entry.
    if (r == 0) r = controller.CompareEntryAt(SessionID, Key, Reference, mid, MayUseFullKeys);
    if (r == 0) {
      found = mid;
      if (Mode == smAny) break;
      // Equal entries form one run: keep halving towards its wanted end.
      if (Mode == smFirst)
        hi = mid;
      else
        lo = mid + 1;
    } else if (r < 0) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  if (found >= 0) {
    Position = found;
    return srFound;
  }
  Position = lo;
  return srNotFound;
}

// Only a root check knows the outermost links. After the walk, the last leaf seen must have no
// right neighbour.
void TQVNBTreePage::CheckIntegrity(int32_t SessionID, TQVNKeyPath& KeyPath) {
  TQVNBTreeCheckState state;
  const bool root = IsRoot();
  state.LinksKnown = root;
  CheckIntegrity(SessionID, KeyPath, state);
  if (!root) return;
  TQVNBTreePage last(LKeyRef, LPageManager);
  last.GetIndexPage(SessionID, state.PrevLeafPageNo);
  if (last.RightPageNo() != -1)
    RaiseIndexIntegrityError(QVNErrIndexInvalidRightLink, state.PrevLeafPageNo, 0);
}

void TQVNBTreePage::InsertNodeEntry(int32_t SessionID, TQVNKeyPath& KeyPath, const uint8_t* Key,
                                    int32_t ChildPageNo) {
  if (IsLeaf()) throw EQVNException(QVNErrIndexInsertNodeOnLeaf, "Internal index error");
  FNodeController.InsertNodeEntry(SessionID, KeyPath, Key, ChildPageNo);
}

void TQVNBTreePage::DeleteNodeEntry(int32_t SessionID, TQVNKeyPath& KeyPath, bool MergeWithLeft) {
  if (IsLeaf()) throw EQVNException(QVNErrIndexDeleteNodeOnLeaf, "Internal index error");
  FNodeController.DeleteNodeEntry(SessionID, KeyPath, MergeWithLeft);
}

// ---- TQVNBTree --------------------------------------------------------------------

int32_t TQVNBTree::MaxEntriesPerPage(const TQVNBTreeKeyRef& KeyRef, int32_t PageDataSize) {
  // The larger of the two reference sizes is used, so the limit holds for leaves and nodes alike.
  // For example, 1000 bytes after the header, a 20-byte key and an 8-byte reference give 35
  // entries.
  const int32_t size =
      KeyRef.ShortKeySize() + std::max<int32_t>(KeyRef.ReferenceSize(), QVNNodeReferenceSize);
  return (PageDataSize - QVNBTreeHeaderSize) / size;
}

// Trees whose pages would hold fewer than three entries are refused when the root is created.
void TQVNBTree::CheckEntrySize(const TQVNBTreeKeyRef& KeyRef, int32_t PageDataSize) {
  if (MaxEntriesPerPage(KeyRef, PageDataSize) < 3)
    throw EQVNException(QVNErrIndexEntryTooLarge, "Index key is too large for the page size (%d bytes)",
                        {KeyRef.ShortKeySize()});
}

// A negative root number means no root exists, or FreeAllPages removed it without keeping it.
void TQVNBTree::CheckRoot() const {
  if (FRootPageNo < 0) throw EQVNException(QVNErrIndexInvalidPageNo, "Invalid page number");
}

int32_t TQVNBTree::CreateRoot(int32_t SessionID) {
  CheckEntrySize(LKeyRef, LPageManager.PageDataSize());
  TQVNBTreePage root(LKeyRef, LPageManager);
  root.AddIndexPage(SessionID);
  root.InitAsRoot();
  FRootPageNo = root.PageNo();
  return FRootPageNo;
}

// A page object of its own holds each level while the descent records the path.
void TQVNBTree::DescendEdge(int32_t SessionID, TQVNKeyPath& KeyPath, int32_t PageNo, bool Last) {
  TQVNBTreePage page(LKeyRef, LPageManager);
  page.GetIndexPage(SessionID, PageNo);
  if (Last)
    page.GetLastPosition(SessionID, KeyPath);
  else
    page.GetFirstPosition(SessionID, KeyPath);
}

bool TQVNBTree::GetFirstPosition(int32_t SessionID, TQVNKeyPath& KeyPath) {
  CheckRoot();
  KeyPath.Clear();
  DescendEdge(SessionID, KeyPath, FRootPageNo, false);
  // Only an empty tree leaves its single leaf with no entries; that position is BOF, or EOF for
  // GetLastPosition.
  KeyPath.PositionType = KeyPath.Last().EntryCount > 0 ? kppOnKey : kppBOF;
  return KeyPath.Last().EntryCount > 0;
}

bool TQVNBTree::GetLastPosition(int32_t SessionID, TQVNKeyPath& KeyPath) {
  CheckRoot();
  KeyPath.Clear();
  DescendEdge(SessionID, KeyPath, FRootPageNo, true);
  KeyPath.PositionType = KeyPath.Last().EntryCount > 0 ? kppOnKey : kppEOF;
  return KeyPath.Last().EntryCount > 0;
}

// The path is cut below Level before the descent, and the parent page is released first. Stepping
// forward lands on the new subtree's first entry, stepping back on its last.
void TQVNBTree::StepAtLevel(int32_t SessionID, TQVNKeyPath& KeyPath, int32_t Level, int32_t Step) {
  TQVNKeyPathItem& item = KeyPath.Items[static_cast<size_t>(Level)];
  item.EntryNo += Step;
  int32_t child;
  {
    TQVNBTreePage page(LKeyRef, LPageManager);
    page.GetIndexPage(SessionID, item.PageNo);
    child = page.ChildPageNo(item.EntryNo);
  }
  KeyPath.Count = Level + 1;
  DescendEdge(SessionID, KeyPath, child, Step < 0);
}

bool TQVNBTree::StepNext(int32_t SessionID, TQVNKeyPath& KeyPath) {
  if (KeyPath.Count == 0) return false;
  TQVNKeyPathItem& leaf = KeyPath.Last();
  if (leaf.EntryNo + 1 < leaf.EntryCount) {
    ++leaf.EntryNo;
    return true;
  }
  // Finds the deepest ancestor that still has a next child. For example, a leaf at its end whose
  // parent is at its last entry as well moves the search up to the grandparent.
  int32_t level = KeyPath.Count - 2;
  while (level >= 0 && KeyPath.Items[static_cast<size_t>(level)].EntryNo + 1 >=
                           KeyPath.Items[static_cast<size_t>(level)].EntryCount)
    --level;
  if (level < 0) {
    // The leaf is left one past its last entry, which StepPrior turns back into the last entry.
    leaf.EntryNo = leaf.EntryCount;
    KeyPath.PositionType = kppEOF;
    return false;
  }
  StepAtLevel(SessionID, KeyPath, level, 1);
  return true;
}

bool TQVNBTree::StepPrior(int32_t SessionID, TQVNKeyPath& KeyPath) {
  if (KeyPath.Count == 0) return false;
  TQVNKeyPathItem& leaf = KeyPath.Last();
  if (leaf.EntryNo > 0) {
    // The min maps a position past the end back to the last entry; for example, EntryNo 5 of 5
    // becomes 4.
    leaf.EntryNo = std::min(leaf.EntryNo, leaf.EntryCount) - 1;
    return true;
  }
  int32_t level = KeyPath.Count - 2;
  while (level >= 0 && KeyPath.Items[static_cast<size_t>(level)].EntryNo == 0) --level;
  if (level < 0) {
    KeyPath.PositionType = kppBOF;
    return false;
  }
  StepAtLevel(SessionID, KeyPath, level, -1);
  return true;
}

// A position past the end of a leaf moves to the first entry of the next leaf. It returns false on
// an empty tree or at the end of the tree.
bool TQVNBTree::Normalise(int32_t SessionID, TQVNKeyPath& KeyPath) {
  TQVNKeyPathItem& leaf = KeyPath.Last();
  if (leaf.EntryNo < leaf.EntryCount) return true;
  if (leaf.EntryCount == 0) return false;
  leaf.EntryNo = leaf.EntryCount - 1;
  return StepNext(SessionID, KeyPath);
}

void TQVNBTree::ReadEntry(int32_t SessionID, const TQVNKeyPath& KeyPath, std::vector<uint8_t>& Key,
                          std::vector<uint8_t>& Reference) {
  TQVNBTreePage page(LKeyRef, LPageManager);
  page.GetIndexPage(SessionID, KeyPath.Last().PageNo);
  const int32_t e = KeyPath.Last().EntryNo;
  Key.assign(page.GetPKey(e), page.GetPKey(e) + page.KeyPrefixSize());
  Reference.assign(page.GetPReference(e), page.GetPReference(e) + page.ReferenceSize());
}

// The path is cleared first, so a failed search never mixes with an old position.
bool TQVNBTree::FindEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                          TQVNKeyPath& KeyPath) {
  CheckRoot();
  KeyPath.Clear();
  TQVNBTreePage root(LKeyRef, LPageManager);
  root.GetIndexPage(SessionID, FRootPageNo);
  if (root.FindEntry(SessionID, Key, KeyPath, Reference)) {
    KeyPath.PositionType = kppOnKey;
    return true;
  }
  // A missing entry leaves the path on the one that would follow it.
  if (KeyPath.Count > 0 && Normalise(SessionID, KeyPath)) KeyPath.PositionType = kppBeforeKey;
  return false;
}

bool TQVNBTree::FindByCondition(int32_t SessionID, bool First, TQVNKeyPath& KeyPath,
                                TQVNSearchCondition Operator, const uint8_t* Key) {
  CheckRoot();
  KeyPath.Clear();
  TQVNBTreePage root(LKeyRef, LPageManager);
  root.GetIndexPage(SessionID, FRootPageNo);
  const bool ok = root.FindByCondition(SessionID, First, KeyPath, Operator, Key);
  KeyPath.PositionType = ok ? kppOnKey : kppUnknown;
  return ok;
}

void TQVNBTree::InsertLeafEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference) {
  CheckRoot();
  TQVNKeyPath path;
  TQVNBTreePage root(LKeyRef, LPageManager);
  root.GetIndexPage(SessionID, FRootPageNo);
  root.InsertLeafEntry(SessionID, Key, path, Reference);
}

bool TQVNBTree::DeleteLeafEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference) {
  CheckRoot();
  TQVNKeyPath path;
  TQVNBTreePage root(LKeyRef, LPageManager);
  root.GetIndexPage(SessionID, FRootPageNo);
  return root.DeleteLeafEntry(SessionID, Key, path, Reference);
}

// The 1-based rank of the entry: its place in its leaf plus the entries of all leaves to the left.
// For example, entry 2 behind leaves of 10 and 12 entries gives 25. The cost grows with the number
// of leaves to the left.
int64_t TQVNBTree::GetRecNo(int32_t SessionID, const TQVNKeyPath& KeyPath) {
  int64_t recNo = KeyPath.Last().EntryNo + 1;
  TQVNBTreePage page(LKeyRef, LPageManager);
  page.GetIndexPage(SessionID, KeyPath.Last().PageNo);
  for (int32_t left = page.LeftPageNo(); left >= 0; left = page.LeftPageNo()) {
    page.GetIndexPage(SessionID, left);
    recNo += page.EntryCount();
  }
  return recNo;
}

// Returns the record number actually read, or 0 on an empty tree. Numbers below 1 are read as 1,
// and numbers past the end read the last entry.
int64_t TQVNBTree::ReadEntryByRecNo(int32_t SessionID, int64_t RecNo, std::vector<uint8_t>& Key,
                                    std::vector<uint8_t>& Reference) {
  TQVNKeyPath path;
  if (!GetFirstPosition(SessionID, path)) return 0;
  if (RecNo < 1) RecNo = 1;
  TQVNBTreePage page(LKeyRef, LPageManager);
  page.GetIndexPage(SessionID, path.Last().PageNo);
  int64_t before = 0;
  while (before + page.EntryCount() < RecNo && page.RightPageNo() >= 0) {
    before += page.EntryCount();
    page.GetIndexPage(SessionID, page.RightPageNo());
  }
  // For example, leaves of 10 and 12 entries with RecNo 15 stop on the second leaf at entry 4 and
  // return 15; RecNo 30 reads entry 11 and returns 22.
  const auto entry = static_cast<int32_t>(std::min<int64_t>(RecNo - before, page.EntryCount()) - 1);
  Key.assign(page.GetPKey(entry), page.GetPKey(entry) + page.KeyPrefixSize());
  Reference.assign(page.GetPReference(entry), page.GetPReference(entry) + page.ReferenceSize());
  return before + entry + 1;
}

bool TQVNBTree::GetPositionByRecNo(int32_t SessionID, int64_t RecNo, TQVNKeyPath& KeyPath) {
  std::vector<uint8_t> key, reference;
  if (ReadEntryByRecNo(SessionID, RecNo, key, reference) == 0) {
    GetFirstPosition(SessionID, KeyPath);
    return false;
  }
  // The entry is searched again by key and reference to build a full path from the root, since the
  // leaf walk recorded none.
  return FindEntry(SessionID, key.data(), reference.data(), KeyPath);
}

// The root page is released at the end of its scope, before the number is cleared. Without a kept
// root, CheckRoot refuses further calls until CreateRoot.
void TQVNBTree::FreeAllPages(int32_t SessionID, bool KeepRootPage) {
  CheckRoot();
  {
    TQVNBTreePage root(LKeyRef, LPageManager);
    root.GetIndexPage(SessionID, FRootPageNo);
    root.FreeAllPages(SessionID, KeepRootPage);
  }
  if (!KeepRootPage) FRootPageNo = -1;
}

// The number of levels from root to leaf; it raises through GetFirstPosition when no root exists.
int32_t TQVNBTree::Depth(int32_t SessionID) {
  TQVNKeyPath path;
  GetFirstPosition(SessionID, path);
  return path.Count;
}

void TQVNBTree::CheckIntegrity(int32_t SessionID) {
  CheckRoot();
  TQVNBTreePage root(LKeyRef, LPageManager);
  root.GetIndexPage(SessionID, FRootPageNo);
  TQVNKeyPath path;
  root.CheckIntegrity(SessionID, path);
}

}  // namespace qvn
