#include "engine/btree/btree_page.h"

#include <algorithm>
#include <cstring>

#include "engine/errors/exceptions.h"
#include "engine/storage/database_format.h"

namespace qvn {

namespace {

int32_t LoadI32(const uint8_t* p) {
  return static_cast<int32_t>(uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 |
                              uint32_t{p[3]} << 24);
}
void StoreI32(uint8_t* p, int32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
}
uint16_t LoadU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
void StoreU16(uint8_t* p, int32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

[[noreturn]] void IntegrityError(int32_t Code, int32_t PageNo, int32_t EntryNo) {
  const char* text = Code == QVNErrIndexCircularLinks
                         ? "Index integrity error. Circular links. PageNo=%d EntryNo=%d"
                     : Code == QVNErrIndexInvalidLeftLink || Code == QVNErrIndexInvalidRightLink
                         ? "Index integrity error. Invlaid leaf link. PageNo=%d EntryNo=%d"
                         : "Index integrity error. PageNo=%d EntryNo=%d";
  throw EQVNException(Code, text, {PageNo, EntryNo});
}

}  // namespace

// ---- TQVNBTreePage ----------------------------------------------------------------

TQVNBTreePage::TQVNBTreePage(TQVNBTreeKeyRef& KeyRef, TQVNPageManager& PageManager)
    : TQVNPageController(nullptr), LKeyRef(KeyRef), LPageManager(PageManager) {}

TQVNBTreePage::~TQVNBTreePage() { PutIndexPage(); }

void TQVNBTreePage::AddIndexPage(int32_t SessionID) {
  PutIndexPage();
  LPage = LPageManager.AddPage(SessionID, ptTableIndex);
  Init();
}

void TQVNBTreePage::GetIndexPage(int32_t SessionID, int32_t PageNo) {
  PutIndexPage();
  if (PageNo < 0) throw EQVNException(QVNErrIndexInvalidPageNo, "Invalid page number");
  LPage = LPageManager.GetPage(SessionID, PageNo, ptTableIndex, true);
}

void TQVNBTreePage::PutIndexPage() {
  if (LPage == nullptr) return;
  TQVNPage* page = LPage;
  LPage = nullptr;
  LPageManager.PutPage(page);
}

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
  StoreU16(PageData() + 12, LKeyRef.ShortKeySize());
}

int32_t TQVNBTreePage::LeftPageNo() const { return LoadI32(PageData() + 2); }
void TQVNBTreePage::SetLeftPageNo(int32_t Value) { StoreI32(PageData() + 2, Value); }
int32_t TQVNBTreePage::RightPageNo() const { return LoadI32(PageData() + 6); }
void TQVNBTreePage::SetRightPageNo(int32_t Value) { StoreI32(PageData() + 6, Value); }
uint16_t TQVNBTreePage::KeyPrefixSize() const { return LoadU16(PageData() + 12); }
uint16_t TQVNBTreePage::EntryCount() const { return LoadU16(PageData() + 14); }
void TQVNBTreePage::SetEntryCount(int32_t Value) { StoreU16(PageData() + 14, Value); }
uint16_t TQVNBTreePage::PagePrefixSize() const { return LoadU16(PageData() + 16); }

int32_t TQVNBTreePage::EntrySize() const {
  return KeyPrefixSize() + ReferenceSize() + (PageData()[11] != 0 ? 6 : 0);
}

uint8_t* TQVNBTreePage::GetPKey(int32_t Position) const {
  return PageData() + EntriesOffset() + Position * EntrySize();
}
uint8_t* TQVNBTreePage::GetPReference(int32_t Position) const { return GetPKey(Position) + KeyPrefixSize(); }
int32_t TQVNBTreePage::ChildPageNo(int32_t Position) const { return LoadI32(GetPReference(Position)); }

void TQVNBTreePage::UpdateKey(int32_t Position, const uint8_t* Key) {
  std::memcpy(GetPKey(Position), Key, KeyPrefixSize());
  SetIsDirty(true);
}

void TQVNBTreePage::UpdateReference(int32_t Position, const uint8_t* Reference) {
  std::memcpy(GetPReference(Position), Reference, static_cast<size_t>(ReferenceSize()));
  SetIsDirty(true);
}

void TQVNBTreePage::InsertEntry(int32_t Position, const uint8_t* Key, const uint8_t* Reference) {
  const int32_t size = EntrySize();
  const int32_t count = EntryCount();
  const int32_t needed = PageSize() - PageDataSize() + EntriesOffset() + (count + 1) * size;
  if (needed > LPage->PageBufferSize()) EnlargePageBuffer(needed);
  uint8_t* at = GetPKey(Position);
  std::memmove(at + size, at, static_cast<size_t>((count - Position) * size));
  std::memcpy(at, Key, KeyPrefixSize());
  std::memcpy(at + KeyPrefixSize(), Reference, static_cast<size_t>(ReferenceSize()));
  SetEntryCount(count + 1);
  SetIsDirty(true);
}

void TQVNBTreePage::DeleteEntry(int32_t Position) {
  const int32_t count = EntryCount();
  if (count == 0) throw EQVNException(20025, "Index error: page is empty");
  const int32_t size = EntrySize();
  uint8_t* at = GetPKey(Position);
  std::memmove(at, at + size, static_cast<size_t>((count - Position - 1) * size));
  SetEntryCount(count - 1);
  SetIsDirty(true);
}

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

void TQVNBTreePage::InsertFrom(const TQVNBTreePage& Source, int32_t StartNo, int32_t Count) {
  const int32_t count = EntryCount();
  const int32_t needed = PageSize() - PageDataSize() + EntriesOffset() + (count + Count) * EntrySize();
  if (needed > LPage->PageBufferSize()) EnlargePageBuffer(needed);
  std::memmove(GetPKey(Count), GetPKey(0), static_cast<size_t>(count * EntrySize()));
  std::memcpy(GetPKey(0), Source.GetPKey(StartNo), static_cast<size_t>(Count * EntrySize()));
  SetEntryCount(count + Count);
  SetIsDirty(true);
}

bool TQVNBTreePage::Overflows() const {
  return EntryCount() * EntrySize() + EntriesOffset() > PageDataSize();
}

// ---- TQVNBTree --------------------------------------------------------------------

int32_t TQVNBTree::MaxEntriesPerPage(const TQVNBTreeKeyRef& KeyRef, int32_t PageDataSize) {
  const int32_t size =
      KeyRef.ShortKeySize() + std::max<int32_t>(KeyRef.ReferenceSize(), QVNNodeReferenceSize);
  return (PageDataSize - QVNBTreeHeaderSize) / size;
}

void TQVNBTree::CheckEntrySize(const TQVNBTreeKeyRef& KeyRef, int32_t PageDataSize) {
  if (MaxEntriesPerPage(KeyRef, PageDataSize) < 3)
    throw EQVNException(QVNErrIndexEntryTooLarge, "Index key is too large for the page size (%d bytes)",
                        {KeyRef.ShortKeySize()});
}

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

int TQVNBTree::CompareWithLeafEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                                    const uint8_t* EntryKey, const uint8_t* EntryReference,
                                    bool MayUseFullKeys) {
  int r = LKeyRef.CompareShortKeys(Key, EntryKey, EntryReference, Reference, SessionID, MayUseFullKeys);
  if (r == 0 && Reference != nullptr)
    r = TQVNBTreeKeyRef::CompareReferences(Reference, EntryReference, LKeyRef.ReferenceSize());
  return r;
}

TQVNBTree::TQVNEntryCopy TQVNBTree::FirstLeafEntry(int32_t SessionID, int32_t PageNo) {
  TQVNBTreePage page(LKeyRef, LPageManager);
  page.GetIndexPage(SessionID, PageNo);
  while (!page.IsLeaf()) page.GetIndexPage(SessionID, page.ChildPageNo(0));
  TQVNEntryCopy e;
  e.Key.assign(page.GetPKey(0), page.GetPKey(0) + page.KeyPrefixSize());
  e.Reference.assign(page.GetPReference(0), page.GetPReference(0) + page.ReferenceSize());
  return e;
}

int TQVNBTree::CompareWithNodeEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                                    TQVNBTreePage& Page, int32_t Position, bool MayUseFullKeys) {
  const int r = LKeyRef.CompareShortKeys(Key, Page.GetPKey(Position), nullptr, Reference, SessionID, false);
  if (r != 0) return r;
  if (Reference == nullptr && !(MayUseFullKeys && LKeyRef.HasCutParts())) return 0;
  // The separator ties: the child's first entry settles it by full values and record id.
  const TQVNEntryCopy first = FirstLeafEntry(SessionID, Page.ChildPageNo(Position));
  return CompareWithLeafEntry(SessionID, Key, Reference, first.Key.data(), first.Reference.data(),
                              MayUseFullKeys);
}

void TQVNBTree::Locate(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference, bool Upper,
                       bool MayUseFullKeys, TQVNKeyPath& KeyPath) {
  CheckRoot();
  KeyPath.Clear();
  TQVNBTreePage page(LKeyRef, LPageManager);
  int32_t pageNo = FRootPageNo;
  for (;;) {
    page.GetIndexPage(SessionID, pageNo);
    const int32_t count = page.EntryCount();
    // The first position whose entry lies past the wanted boundary.
    int32_t lo = page.IsLeaf() ? 0 : 1;
    int32_t hi = count;
    while (lo < hi) {
      const int32_t mid = (lo + hi) / 2;
      const int r = page.IsLeaf()
                        ? CompareWithLeafEntry(SessionID, Key, Reference, page.GetPKey(mid),
                                               page.GetPReference(mid), MayUseFullKeys)
                        : CompareWithNodeEntry(SessionID, Key, Reference, page, mid, MayUseFullKeys);
      if (Upper ? r >= 0 : r > 0)
        lo = mid + 1;
      else
        hi = mid;
    }
    if (page.IsLeaf()) {
      KeyPath.AddItem(pageNo, lo, count);
      return;
    }
    const int32_t child = std::max(lo - 1, 0);
    KeyPath.AddItem(pageNo, child, count);
    pageNo = page.ChildPageNo(child);
  }
}

void TQVNBTree::DescendEdge(int32_t SessionID, TQVNKeyPath& KeyPath, int32_t PageNo, bool Last) {
  TQVNBTreePage page(LKeyRef, LPageManager);
  for (;;) {
    page.GetIndexPage(SessionID, PageNo);
    const int32_t count = page.EntryCount();
    const int32_t entry = Last ? std::max(count - 1, 0) : 0;
    KeyPath.AddItem(PageNo, entry, count);
    if (page.IsLeaf()) return;
    PageNo = page.ChildPageNo(entry);
  }
}

bool TQVNBTree::GetFirstPosition(int32_t SessionID, TQVNKeyPath& KeyPath) {
  CheckRoot();
  KeyPath.Clear();
  DescendEdge(SessionID, KeyPath, FRootPageNo, false);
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

bool TQVNBTree::StepNext(int32_t SessionID, TQVNKeyPath& KeyPath) {
  if (KeyPath.Count == 0) return false;
  TQVNKeyPathItem& leaf = KeyPath.Last();
  if (leaf.EntryNo + 1 < leaf.EntryCount) {
    ++leaf.EntryNo;
    return true;
  }
  int32_t level = KeyPath.Count - 2;
  while (level >= 0 && KeyPath.Items[static_cast<size_t>(level)].EntryNo + 1 >=
                           KeyPath.Items[static_cast<size_t>(level)].EntryCount)
    --level;
  if (level < 0) {
    leaf.EntryNo = leaf.EntryCount;
    KeyPath.PositionType = kppEOF;
    return false;
  }
  TQVNKeyPathItem& item = KeyPath.Items[static_cast<size_t>(level)];
  ++item.EntryNo;
  int32_t child;
  {
    TQVNBTreePage page(LKeyRef, LPageManager);
    page.GetIndexPage(SessionID, item.PageNo);
    child = page.ChildPageNo(item.EntryNo);
  }
  KeyPath.Count = level + 1;
  DescendEdge(SessionID, KeyPath, child, false);
  return true;
}

bool TQVNBTree::StepPrior(int32_t SessionID, TQVNKeyPath& KeyPath) {
  if (KeyPath.Count == 0) return false;
  TQVNKeyPathItem& leaf = KeyPath.Last();
  if (leaf.EntryNo > 0) {
    leaf.EntryNo = std::min(leaf.EntryNo, leaf.EntryCount) - 1;
    return true;
  }
  int32_t level = KeyPath.Count - 2;
  while (level >= 0 && KeyPath.Items[static_cast<size_t>(level)].EntryNo == 0) --level;
  if (level < 0) {
    KeyPath.PositionType = kppBOF;
    return false;
  }
  TQVNKeyPathItem& item = KeyPath.Items[static_cast<size_t>(level)];
  --item.EntryNo;
  int32_t child;
  {
    TQVNBTreePage page(LKeyRef, LPageManager);
    page.GetIndexPage(SessionID, item.PageNo);
    child = page.ChildPageNo(item.EntryNo);
  }
  KeyPath.Count = level + 1;
  DescendEdge(SessionID, KeyPath, child, true);
  return true;
}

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

bool TQVNBTree::FindEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                          TQVNKeyPath& KeyPath) {
  Locate(SessionID, Key, Reference, false, true, KeyPath);
  // An entry equal to a child's first lands at the end of the child before it.
  if (!Normalise(SessionID, KeyPath)) return false;
  const TQVNKeyPathItem& leaf = KeyPath.Last();
  TQVNBTreePage page(LKeyRef, LPageManager);
  page.GetIndexPage(SessionID, leaf.PageNo);
  const bool found = CompareWithLeafEntry(SessionID, Key, Reference, page.GetPKey(leaf.EntryNo),
                                          page.GetPReference(leaf.EntryNo), true) == 0;
  KeyPath.PositionType = found ? kppOnKey : kppBeforeKey;
  return found;
}

bool TQVNBTree::FindByCondition(int32_t SessionID, bool First, TQVNKeyPath& KeyPath,
                                TQVNSearchCondition Operator, const uint8_t* Key) {
  bool ok = false;
  auto lower = [&] { Locate(SessionID, Key, nullptr, false, true, KeyPath); };
  auto upper = [&] { Locate(SessionID, Key, nullptr, true, true, KeyPath); };
  // The entry just before a boundary: step back from it (or from the end).
  auto before = [&] {
    TQVNKeyPathItem& leaf = KeyPath.Last();
    if (leaf.EntryNo < leaf.EntryCount) return StepPrior(SessionID, KeyPath);
    if (leaf.EntryCount == 0) return false;
    leaf.EntryNo = leaf.EntryCount - 1;
    return true;
  };
  auto compare = [&]() {
    std::vector<uint8_t> k, r;
    ReadEntry(SessionID, KeyPath, k, r);
    // The entry's record id lets cut parts be settled by full values.
    return -LKeyRef.CompareShortKeys(Key, k.data(), r.data(), nullptr, SessionID, true);
  };
  switch (Operator) {
    case scEqual:
      if (First) {
        lower();
        ok = Normalise(SessionID, KeyPath) && compare() == 0;
      } else {
        upper();
        ok = before() && compare() == 0;
      }
      break;
    case scGreaterEqual:
    case scGreater:
      if (First) {
        Operator == scGreater ? upper() : lower();
        ok = Normalise(SessionID, KeyPath);
      } else {
        ok = GetLastPosition(SessionID, KeyPath) && (Operator == scGreater ? compare() > 0 : compare() >= 0);
      }
      break;
    case scLower:
    case scLowerEqual:
      if (First) {
        ok = GetFirstPosition(SessionID, KeyPath) && (Operator == scLower ? compare() < 0 : compare() <= 0);
      } else {
        Operator == scLower ? lower() : upper();
        ok = before();
      }
      break;
    default:
      ok = false;
  }
  KeyPath.PositionType = ok ? kppOnKey : kppUnknown;
  return ok;
}

void TQVNBTree::InsertLeafEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference) {
  TQVNKeyPath path;
  Locate(SessionID, Key, Reference, false, true, path);
  InsertAtLevel(SessionID, path, path.Count - 1, path.Last().EntryNo, Key, Reference);
}

void TQVNBTree::UpdateSeparators(int32_t SessionID, const TQVNKeyPath& KeyPath, int32_t Level,
                                 const uint8_t* Key) {
  TQVNBTreePage page(LKeyRef, LPageManager);
  for (int32_t level = Level - 1; level >= 0; --level) {
    const TQVNKeyPathItem& item = KeyPath.Items[static_cast<size_t>(level)];
    page.GetIndexPage(SessionID, item.PageNo);
    page.UpdateKey(item.EntryNo, Key);
    if (item.EntryNo != 0) return;
  }
}

void TQVNBTree::InsertAtLevel(int32_t SessionID, TQVNKeyPath& KeyPath, int32_t Level, int32_t Position,
                              const uint8_t* Key, const uint8_t* Reference) {
  TQVNBTreePage page(LKeyRef, LPageManager);
  page.GetIndexPage(SessionID, KeyPath.Items[static_cast<size_t>(Level)].PageNo);
  page.InsertEntry(Position, Key, Reference);
  KeyPath.Items[static_cast<size_t>(Level)].EntryCount = page.EntryCount();
  if (Position == 0) UpdateSeparators(SessionID, KeyPath, Level, Key);
  if (page.Overflows()) Split(SessionID, KeyPath, Level, page);
}

void TQVNBTree::Split(int32_t SessionID, TQVNKeyPath& KeyPath, int32_t Level, TQVNBTreePage& Page) {
  const int32_t count = Page.EntryCount();
  const int32_t half = count / 2;
  uint8_t childRef[QVNNodeReferenceSize];
  if (Page.IsRoot()) {
    TQVNBTreePage left(LKeyRef, LPageManager);
    TQVNBTreePage right(LKeyRef, LPageManager);
    left.AddIndexPage(SessionID);
    right.AddIndexPage(SessionID);
    left.CopyFrom(Page, 0, half);
    right.CopyFrom(Page, half, count - half);
    left.SetIsRoot(false);
    right.SetIsRoot(false);
    left.SetLeftPageNo(-1);
    left.SetRightPageNo(right.PageNo());
    right.SetLeftPageNo(left.PageNo());
    right.SetRightPageNo(-1);
    Page.SetIsLeaf(false);
    Page.SetEntryCount(0);
    StoreI32(childRef, left.PageNo());
    Page.InsertEntry(0, left.GetPKey(0), childRef);
    StoreI32(childRef, right.PageNo());
    Page.InsertEntry(1, right.GetPKey(0), childRef);
    return;
  }
  TQVNBTreePage right(LKeyRef, LPageManager);
  right.AddIndexPage(SessionID);
  right.CopyFrom(Page, half, count - half);
  right.SetLeftPageNo(Page.PageNo());
  right.SetRightPageNo(Page.RightPageNo());
  if (Page.RightPageNo() >= 0) {
    TQVNBTreePage next(LKeyRef, LPageManager);
    next.GetIndexPage(SessionID, Page.RightPageNo());
    next.SetLeftPageNo(right.PageNo());
    next.SetIsDirty(true);
  }
  Page.SetRightPageNo(right.PageNo());
  Page.SetEntryCount(half);
  Page.SetIsDirty(true);
  std::vector<uint8_t> key(right.GetPKey(0), right.GetPKey(0) + right.KeyPrefixSize());
  StoreI32(childRef, right.PageNo());
  right.PutIndexPage();
  Page.PutIndexPage();
  InsertAtLevel(SessionID, KeyPath, Level - 1, KeyPath.Items[static_cast<size_t>(Level - 1)].EntryNo + 1,
                key.data(), childRef);
}

bool TQVNBTree::DeleteLeafEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference) {
  TQVNKeyPath path;
  if (!FindEntry(SessionID, Key, Reference, path)) return false;
  DeleteAtLevel(SessionID, path, path.Count - 1, path.Last().EntryNo);
  return true;
}

void TQVNBTree::Unlink(int32_t SessionID, TQVNBTreePage& Page) {
  TQVNBTreePage other(LKeyRef, LPageManager);
  if (Page.LeftPageNo() >= 0) {
    other.GetIndexPage(SessionID, Page.LeftPageNo());
    other.SetRightPageNo(Page.RightPageNo());
    other.SetIsDirty(true);
  }
  if (Page.RightPageNo() >= 0) {
    other.GetIndexPage(SessionID, Page.RightPageNo());
    other.SetLeftPageNo(Page.LeftPageNo());
    other.SetIsDirty(true);
  }
  const int32_t pageNo = Page.PageNo();
  Page.PutIndexPage();
  LPageManager.RemovePage(SessionID, pageNo);
}

void TQVNBTree::CollapseRoot(int32_t SessionID, TQVNBTreePage& Root) {
  while (!Root.IsLeaf() && Root.EntryCount() == 1) {
    TQVNBTreePage child(LKeyRef, LPageManager);
    child.GetIndexPage(SessionID, Root.ChildPageNo(0));
    Root.SetIsLeaf(child.IsLeaf());
    Root.SetEntryCount(0);
    Root.AppendFrom(child, 0, child.EntryCount());
    const int32_t childNo = child.PageNo();
    child.PutIndexPage();
    LPageManager.RemovePage(SessionID, childNo);
  }
}

void TQVNBTree::DeleteAtLevel(int32_t SessionID, TQVNKeyPath& KeyPath, int32_t Level, int32_t Position) {
  TQVNBTreePage page(LKeyRef, LPageManager);
  page.GetIndexPage(SessionID, KeyPath.Items[static_cast<size_t>(Level)].PageNo);
  page.DeleteEntry(Position);
  if (page.IsRoot()) {
    if (!page.IsLeaf() && page.EntryCount() == 0) page.InitAsRoot();
    CollapseRoot(SessionID, page);
    return;
  }
  const TQVNKeyPathItem& parentItem = KeyPath.Items[static_cast<size_t>(Level - 1)];
  const int32_t entry = parentItem.EntryNo;
  if (page.EntryCount() == 0) {
    Unlink(SessionID, page);
    DeleteAtLevel(SessionID, KeyPath, Level - 1, entry);
    return;
  }
  if (Position == 0) {
    std::vector<uint8_t> key(page.GetPKey(0), page.GetPKey(0) + page.KeyPrefixSize());
    UpdateSeparators(SessionID, KeyPath, Level, key.data());
  }
  const int32_t usable = page.PageDataSize() - page.EntriesOffset();
  if (page.EntryCount() * page.EntrySize() >= usable / 2) return;
  // Underflow: join a sibling under the same parent when both fit on one page.
  int32_t leftNo = -1, rightNo = -1, parentCount;
  {
    TQVNBTreePage parent(LKeyRef, LPageManager);
    parent.GetIndexPage(SessionID, parentItem.PageNo);
    parentCount = parent.EntryCount();
    if (entry > 0) leftNo = parent.ChildPageNo(entry - 1);
    if (entry + 1 < parentCount) rightNo = parent.ChildPageNo(entry + 1);
  }
  auto fits = [&](const TQVNBTreePage& other) {
    return (other.EntryCount() + page.EntryCount()) * page.EntrySize() + page.EntriesOffset() <=
           other.PageDataSize();
  };
  TQVNBTreePage sibling(LKeyRef, LPageManager);
  if (leftNo >= 0) {
    sibling.GetIndexPage(SessionID, leftNo);
    if (fits(sibling)) {
      sibling.AppendFrom(page, 0, page.EntryCount());
      sibling.PutIndexPage();
      Unlink(SessionID, page);
      DeleteAtLevel(SessionID, KeyPath, Level - 1, entry);
      return;
    }
  }
  if (rightNo >= 0) {
    sibling.GetIndexPage(SessionID, rightNo);
    if (fits(sibling)) {
      sibling.InsertFrom(page, 0, page.EntryCount());
      sibling.PutIndexPage();
      Unlink(SessionID, page);
      // The parent's entry for this page keeps its key (now the sibling's
      // first) and points at the sibling; the sibling's own entry goes.
      {
        TQVNBTreePage parent(LKeyRef, LPageManager);
        parent.GetIndexPage(SessionID, parentItem.PageNo);
        uint8_t childRef[QVNNodeReferenceSize];
        StoreI32(childRef, rightNo);
        parent.UpdateReference(entry, childRef);
      }
      DeleteAtLevel(SessionID, KeyPath, Level - 1, entry + 1);
    }
  }
}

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

bool TQVNBTree::GetPositionByRecNo(int32_t SessionID, int64_t RecNo, TQVNKeyPath& KeyPath) {
  if (!GetFirstPosition(SessionID, KeyPath)) return false;
  if (RecNo < 1) RecNo = 1;
  TQVNBTreePage page(LKeyRef, LPageManager);
  page.GetIndexPage(SessionID, KeyPath.Last().PageNo);
  int64_t before = 0;
  while (before + page.EntryCount() < RecNo && page.RightPageNo() >= 0) {
    before += page.EntryCount();
    page.GetIndexPage(SessionID, page.RightPageNo());
  }
  const auto entry = static_cast<int32_t>(std::min<int64_t>(RecNo - before, page.EntryCount()) - 1);
  std::vector<uint8_t> key(page.GetPKey(entry), page.GetPKey(entry) + page.KeyPrefixSize());
  std::vector<uint8_t> reference(page.GetPReference(entry), page.GetPReference(entry) + page.ReferenceSize());
  page.PutIndexPage();
  return FindEntry(SessionID, key.data(), reference.data(), KeyPath);
}

void TQVNBTree::FreeSubtree(int32_t SessionID, int32_t PageNo, bool KeepRootPage) {
  std::vector<int32_t> children;
  bool root;
  {
    TQVNBTreePage page(LKeyRef, LPageManager);
    page.GetIndexPage(SessionID, PageNo);
    root = page.IsRoot();
    if (!page.IsLeaf())
      for (int32_t i = 0; i < page.EntryCount(); ++i) children.push_back(page.ChildPageNo(i));
    if (root && KeepRootPage) page.InitAsRoot();
  }
  for (int32_t child : children) FreeSubtree(SessionID, child, KeepRootPage);
  if (!(root && KeepRootPage)) LPageManager.RemovePage(SessionID, PageNo);
}

void TQVNBTree::FreeAllPages(int32_t SessionID, bool KeepRootPage) {
  CheckRoot();
  FreeSubtree(SessionID, FRootPageNo, KeepRootPage);
  if (!KeepRootPage) FRootPageNo = -1;
}

int32_t TQVNBTree::Depth(int32_t SessionID) {
  TQVNKeyPath path;
  GetFirstPosition(SessionID, path);
  return path.Count;
}

void TQVNBTree::CheckPage(int32_t SessionID, int32_t PageNo, std::vector<int32_t>& Ancestors,
                          int32_t& PrevLeaf, TQVNEntryCopy& PrevEntry, bool& HavePrev, TQVNEntryCopy& First) {
  TQVNBTreePage page(LKeyRef, LPageManager);
  page.GetIndexPage(SessionID, PageNo);
  const int32_t count = page.EntryCount();
  if (page.IsLeaf()) {
    if (page.LeftPageNo() != PrevLeaf) IntegrityError(QVNErrIndexInvalidLeftLink, PageNo, 0);
    PrevLeaf = PageNo;
    for (int32_t i = 0; i < count; ++i) {
      if (HavePrev) {
        const int r = CompareWithLeafEntry(SessionID, PrevEntry.Key.data(), PrevEntry.Reference.data(),
                                           page.GetPKey(i), page.GetPReference(i), true);
        if (r >= 0) IntegrityError(QVNErrIndexIntegrity, PageNo, i);
      }
      PrevEntry.Key.assign(page.GetPKey(i), page.GetPKey(i) + page.KeyPrefixSize());
      PrevEntry.Reference.assign(page.GetPReference(i), page.GetPReference(i) + page.ReferenceSize());
      HavePrev = true;
      if (i == 0) First = PrevEntry;
    }
    return;
  }
  if (count == 0) IntegrityError(QVNErrIndexIntegrityNodeOrder, PageNo, 0);
  Ancestors.push_back(PageNo);
  const int32_t keySize = page.KeyPrefixSize();
  for (int32_t i = 0; i < count; ++i) {
    const int32_t child = page.ChildPageNo(i);
    if (std::find(Ancestors.begin(), Ancestors.end(), child) != Ancestors.end())
      IntegrityError(QVNErrIndexCircularLinks, PageNo, i);
    {
      TQVNBTreePage c(LKeyRef, LPageManager);
      c.GetIndexPage(SessionID, child);
      if (c.IsRoot() || c.EntryCount() == 0) IntegrityError(QVNErrIndexIntegrityNodeOrder, PageNo, i);
      if (i > 0 && c.LeftPageNo() != page.ChildPageNo(i - 1))
        IntegrityError(QVNErrIndexInvalidLeftLink, PageNo, i);
      if (i + 1 < count && c.RightPageNo() != page.ChildPageNo(i + 1))
        IntegrityError(QVNErrIndexInvalidRightLink, PageNo, i);
    }
    TQVNEntryCopy childFirst;
    CheckPage(SessionID, child, Ancestors, PrevLeaf, PrevEntry, HavePrev, childFirst);
    if (std::memcmp(childFirst.Key.data(), page.GetPKey(i), static_cast<size_t>(keySize)) != 0)
      IntegrityError(QVNErrIndexIntegrityNodeKey, PageNo, i);
    if (i == 0) First = childFirst;
  }
  Ancestors.pop_back();
}

void TQVNBTree::CheckIntegrity(int32_t SessionID) {
  CheckRoot();
  std::vector<int32_t> ancestors;
  int32_t prevLeaf = -1;
  TQVNEntryCopy prev, first;
  bool havePrev = false;
  CheckPage(SessionID, FRootPageNo, ancestors, prevLeaf, prev, havePrev, first);
  TQVNBTreePage last(LKeyRef, LPageManager);
  last.GetIndexPage(SessionID, prevLeaf);
  if (last.RightPageNo() != -1) IntegrityError(QVNErrIndexInvalidRightLink, prevLeaf, 0);
}

}  // namespace qvn
