/*
 * Tracks how much each data page of a table holds, in a B-tree whose keys are 4-byte little-endian
 * page numbers and whose references are 2-byte little-endian counts. The record variant counts
 * records per page, and the blob variant counts bytes taken. Lookups find an entry with FindPage
 * and then read or rewrite its count on the leaf page through TQVNBTreePage. New pages enter
 * through InsertLeafEntry, and setting a count to zero removes the entry. Most calls need a tree
 * made by CreateIndex and raise an error when the root page number is negative.
 */
#include "engine/btree/page_index.h"

#include <algorithm>
#include <array>
#include <limits>

#include "engine/btree/btree_errors.h"
#include "engine/errors/exceptions.h"
#include "engine/storage/file/database_format.h"

namespace qvn {

namespace {

constexpr const char* SInvalidPageNumber = "Invalid page number";

using TPageKey = std::array<uint8_t, 4>;
using TCountReference = std::array<uint8_t, 2>;

TPageKey EncodePageKey(int32_t PageNo) {
  TPageKey key{};
  PutLEInt32(key, 0, PageNo);
  return key;
}

TCountReference EncodeCount(int32_t Count) {
  TCountReference reference{};
  // The count is stored in 16 bits; callers keep it within QVNMaxPageIndexCount before encoding.
  PutLE16(reference, 0, static_cast<uint16_t>(Count));
  return reference;
}

int32_t EntryPageNo(const TQVNBTreePage& Page, int32_t Position) {
  return GetLEInt32(std::span<const uint8_t>(Page.GetPKey(Position), 4), 0);
}

uint16_t EntryCount(const TQVNBTreePage& Page, int32_t Position) {
  return GetLE16(std::span<const uint8_t>(Page.GetPReference(Position), 2), 0);
}

}  // namespace

// ---- TQVNBTreePageIndex -------------------------------------------------------------

void TQVNBTreePageIndex::CheckTree(int32_t Code) const {
  // Each caller passes its own error code, so the error shows which operation found no tree.
  if (FRootPageNo < 0) throw EQVNException(Code, SInvalidPageNumber);
}

void TQVNBTreePageIndex::CreateIndex(int32_t SessionID) { FRootPageNo = Tree().CreateRoot(SessionID); }

void TQVNBTreePageIndex::DropIndex(int32_t SessionID) {
  // Dropping an index that has no tree does nothing.
  if (FRootPageNo < 0) return;
  Tree().FreeAllPages(SessionID, false);
  FRootPageNo = -1;
}

void TQVNBTreePageIndex::EmptyIndex(int32_t SessionID) {
  CheckTree(QVNErrIndexInvalidPageNo);
  Tree().FreeAllPages(SessionID, true);
}

void TQVNBTreePageIndex::CheckIntegrity(int32_t SessionID) {
  CheckTree(QVNErrIndexInvalidPageNo);
  Tree().CheckIntegrity(SessionID);
}

int32_t TQVNBTreePageIndex::Depth(int32_t SessionID) {
  CheckTree(QVNErrIndexInvalidPageNo);
  return Tree().Depth(SessionID);
}

bool TQVNBTreePageIndex::FindPage(int32_t SessionID, int32_t PageNo, TQVNKeyPath& KeyPath) {
  const TPageKey key = EncodePageKey(PageNo);
  // An exact match leaves KeyPath on the page's entry, ready for ReadCount or SetPageCount.
  return Tree().FindByCondition(SessionID, true, KeyPath, scEqual, key.data());
}

uint16_t TQVNBTreePageIndex::ReadCount(int32_t SessionID, const TQVNKeyPath& KeyPath) {
  // KeyPath must come from a successful FindPage; its last level names the leaf and the entry on
  // it.
  TQVNBTreePage page(FKeyRef, LPageManager);
  page.GetIndexPage(SessionID, KeyPath.Last().PageNo);
  return EntryCount(page, KeyPath.Last().EntryNo);
}

bool TQVNBTreePageIndex::FindPageWithRoom(int32_t SessionID, int32_t Size, int32_t& PageNo) {
  CheckTree(QVNErrIndexInvalidPageNo);
  TQVNBTree tree = Tree();
  TQVNKeyPath path;
  if (!tree.GetLastPosition(SessionID, path)) return false;
  const int32_t lastLeaf = path.Last().PageNo;
  TQVNBTreePage page(FKeyRef, LPageManager);
  page.GetIndexPage(SessionID, lastLeaf);
  // The last leaf is scanned from its end, so the highest page numbers with room are tried first.
  for (int32_t i = page.EntryCount() - 1; i >= 0; --i) {
    if (HasRoom(EntryCount(page, i), Size)) {
      PageNo = EntryPageNo(page, i);
      return true;
    }
  }
  // The leaf is put back before the same page object loads another one.
  page.PutIndexPage();
  // The pages in between are left alone: looking only at both ends keeps the
  // search short however many pages the table has.
  if (!tree.GetFirstPosition(SessionID, path) || path.Last().PageNo == lastLeaf) return false;
  // Reached only when the first leaf differs from the last; it is scanned from its start.
  page.GetIndexPage(SessionID, path.Last().PageNo);
  for (int32_t i = 0; i < page.EntryCount(); ++i) {
    if (HasRoom(EntryCount(page, i), Size)) {
      PageNo = EntryPageNo(page, i);
      return true;
    }
  }
  return false;
}

void TQVNBTreePageIndex::AddToPage(int32_t SessionID, int32_t PageNo, int32_t Amount) {
  CheckTree(QVNErrIndexInvalidPageNo);
  if (Amount < 0) throw EQVNException(QVNErrPageIndexNegativeAmount, "Invalid data item size: %d", {Amount});
  TQVNKeyPath path;
  // A page not yet indexed gets a new entry holding Amount, which may be 0. Only the 16-bit limit
  // is checked for it, not HasRoom.
  if (!FindPage(SessionID, PageNo, path)) {
    if (Amount > QVNMaxPageIndexCount)
      throw EQVNException(QVNErrPageIndexPageFull, "Cannot add data item to page. Page is full");
    const TPageKey key = EncodePageKey(PageNo);
    const TCountReference count = EncodeCount(Amount);
    Tree().InsertLeafEntry(SessionID, key.data(), count.data());
    return;
  }
  TQVNBTreePage page(FKeyRef, LPageManager);
  page.GetIndexPage(SessionID, path.Last().PageNo);
  // Example for records with at most 10 on a page: a stored count of 9 and an Amount of 2 fail
  // HasRoom, since 11 exceeds 10.
  const int32_t stored = EntryCount(page, path.Last().EntryNo);
  // The 16-bit count must not wrap, whatever room the page kind reports.
  if (!HasRoom(stored, Amount) || stored + static_cast<int64_t>(Amount) > QVNMaxPageIndexCount)
    throw EQVNException(QVNErrPageIndexPageFull, "Cannot add data item to page. Page is full");
  // The new total is written in place; the entry's key, and so its place in the tree, stays the
  // same.
  const TCountReference count = EncodeCount(stored + Amount);
  page.UpdateReference(path.Last().EntryNo, count.data());
}

void TQVNBTreePageIndex::SetPageCount(int32_t SessionID, int32_t PageNo, const TQVNKeyPath& KeyPath,
                                      int32_t NewCount) {
  // A count of zero is allowed and removes the page from the index.
  if (NewCount < 0 || NewCount > QVNMaxPageIndexCount)
    throw EQVNException(QVNErrPageIndexInvalidItemCount, "Invalid page item count: %d", {NewCount});
  TQVNBTreePage page(FKeyRef, LPageManager);
  page.GetIndexPage(SessionID, KeyPath.Last().PageNo);
  const int32_t entry = KeyPath.Last().EntryNo;
  if (NewCount > 0) {
    const TCountReference count = EncodeCount(NewCount);
    page.UpdateReference(entry, count.data());
    return;
  }
  // DeleteLeafEntry is given both the key and the current reference to find the exact entry. The
  // reference is copied out before the page is released.
  const TCountReference stored{page.GetPReference(entry)[0], page.GetPReference(entry)[1]};
  // The leaf is put back before the tree works on it.
  page.PutIndexPage();
  const TPageKey key = EncodePageKey(PageNo);
  if (!Tree().DeleteLeafEntry(SessionID, key.data(), stored.data()))
    throw EQVNException(QVNErrPageIndexRemoveMissingPage, SInvalidPageNumber);
}

bool TQVNBTreePageIndex::WalkEntries(int32_t SessionID,
                                     const std::function<bool(int32_t PageNo, uint16_t Count)>& Visit) {
  TQVNBTree tree = Tree();
  TQVNKeyPath path;
  // An empty tree means nothing was visited, so false is returned.
  if (!tree.GetFirstPosition(SessionID, path)) return false;
  // Leaf by leaf; stepping on from a leaf's last entry goes through the parents,
  // so a damaged sibling link cannot send the walk round in circles.
  for (;;) {
    {
      TQVNBTreePage page(FKeyRef, LPageManager);
      page.GetIndexPage(SessionID, path.Last().PageNo);
      const int32_t count = page.EntryCount();
      for (int32_t i = 0; i < count; ++i)
        if (Visit(EntryPageNo(page, i), EntryCount(page, i))) return true;
      // An empty leaf ends the walk with false.
      if (count == 0) return false;
      path.Last().EntryCount = count;
      // Standing on the leaf's last entry makes StepNext move to the first entry of the next leaf,
      // so the inner loop sees each entry once.
      path.Last().EntryNo = count - 1;
    }
    if (!tree.StepNext(SessionID, path)) return false;
  }
}

// ---- TQVNBTreeRecordPageIndex -------------------------------------------------------

bool TQVNBTreeRecordPageIndex::HasRoom(int32_t Count, int32_t Size) const {
  // An add of several records must fit as a whole, not only start below the limit.
  return Count < FMaxRecordsOnPage && static_cast<int64_t>(Count) + Size <= FMaxRecordsOnPage;
}

bool TQVNBTreeRecordPageIndex::FindPageForNewRecord(int32_t SessionID, int32_t& PageNo) {
  // A new record needs room for one more.
  return FindPageWithRoom(SessionID, 1, PageNo);
}

void TQVNBTreeRecordPageIndex::AddRecord(int32_t SessionID, int32_t PageNo, int32_t AddCount) {
  AddToPage(SessionID, PageNo, AddCount);
}

void TQVNBTreeRecordPageIndex::DeleteRecord(int32_t SessionID, int32_t PageNo, int32_t NewItemCount) {
  // The page must already be indexed. NewItemCount replaces its count, and zero drops the entry.
  CheckTree(QVNErrPageIndexRemoveNoTree);
  TQVNKeyPath path;
  if (!FindPage(SessionID, PageNo, path))
    throw EQVNException(QVNErrPageIndexRemoveMissingPage, SInvalidPageNumber);
  SetPageCount(SessionID, PageNo, path, NewItemCount);
}

bool TQVNBTreeRecordPageIndex::GetEdgeRecordPage(int32_t SessionID, bool Last, int32_t& PageNo) {
  CheckTree(QVNErrIndexInvalidPageNo);
  TQVNBTree tree = Tree();
  TQVNKeyPath path;
  if (!(Last ? tree.GetLastPosition(SessionID, path) : tree.GetFirstPosition(SessionID, path))) return false;
  TQVNBTreePage page(FKeyRef, LPageManager);
  page.GetIndexPage(SessionID, path.Last().PageNo);
  // Entries sort by signed page number, so the first or last entry holds the lowest or highest
  // indexed page.
  PageNo = EntryPageNo(page, path.Last().EntryNo);
  return true;
}

bool TQVNBTreeRecordPageIndex::GetFirstRecordPage(int32_t SessionID, int32_t& PageNo) {
  return GetEdgeRecordPage(SessionID, false, PageNo);
}

bool TQVNBTreeRecordPageIndex::GetLastRecordPage(int32_t SessionID, int32_t& PageNo) {
  return GetEdgeRecordPage(SessionID, true, PageNo);
}

bool TQVNBTreeRecordPageIndex::StepRecordPage(int32_t SessionID, int32_t CurrentPageNo, bool Next,
                                              int32_t& PageNo) {
  const int32_t code = Next ? QVNErrPageIndexNextPageInvalid : QVNErrPageIndexPriorPageInvalid;
  CheckTree(code);
  TQVNKeyPath path;
  // The current page must be indexed. Stepping from its entry reaches the neighbouring page
  // number, and false means it was already at the end in that direction.
  if (!FindPage(SessionID, CurrentPageNo, path)) throw EQVNException(code, SInvalidPageNumber);
  TQVNBTree tree = Tree();
  if (!(Next ? tree.StepNext(SessionID, path) : tree.StepPrior(SessionID, path))) return false;
  TQVNBTreePage page(FKeyRef, LPageManager);
  page.GetIndexPage(SessionID, path.Last().PageNo);
  PageNo = EntryPageNo(page, path.Last().EntryNo);
  return true;
}

bool TQVNBTreeRecordPageIndex::GetNextRecordPage(int32_t SessionID, int32_t CurrentPageNo,
                                                 int32_t& NextPageNo) {
  return StepRecordPage(SessionID, CurrentPageNo, true, NextPageNo);
}

bool TQVNBTreeRecordPageIndex::GetPriorRecordPage(int32_t SessionID, int32_t CurrentPageNo,
                                                  int32_t& PriorPageNo) {
  return StepRecordPage(SessionID, CurrentPageNo, false, PriorPageNo);
}

bool TQVNBTreeRecordPageIndex::GetRecordPageBeyond(int32_t SessionID, int32_t PageNo, bool Next,
                                                   int32_t& FoundPageNo) {
  CheckTree(QVNErrIndexInvalidPageNo);
  const TPageKey key = EncodePageKey(PageNo);
  TQVNKeyPath path;
  if (!Tree().FindByCondition(SessionID, Next, path, Next ? scGreater : scLower, key.data())) return false;
  TQVNBTreePage page(FKeyRef, LPageManager);
  page.GetIndexPage(SessionID, path.Last().PageNo);
  FoundPageNo = EntryPageNo(page, path.Last().EntryNo);
  return true;
}

bool TQVNBTreeRecordPageIndex::GetRecordPagesBeyond(int32_t SessionID, int32_t PageNo,
                                                    std::vector<int32_t>& Pages) {
  CheckTree(QVNErrIndexInvalidPageNo);
  Pages.clear();
  const TPageKey key = EncodePageKey(PageNo);
  TQVNKeyPath path;
  if (!Tree().FindByCondition(SessionID, true, path, scGreater, key.data())) return false;
  TQVNBTreePage page(FKeyRef, LPageManager);
  page.GetIndexPage(SessionID, path.Last().PageNo);
  const int32_t count = page.EntryCount();
  Pages.reserve(static_cast<size_t>(std::max(0, count - path.Last().EntryNo)));
  // Only the entries left on the leaf where the search landed are collected, not those of later
  // leaves.
  for (int32_t i = path.Last().EntryNo; i < count; ++i) Pages.push_back(EntryPageNo(page, i));
  return !Pages.empty();
}

bool TQVNBTreeRecordPageIndex::IsRecordPage(int32_t SessionID, int32_t PageNo) {
  CheckTree(QVNErrIndexInvalidPageNo);
  TQVNKeyPath path;
  return FindPage(SessionID, PageNo, path);
}

void TQVNBTreeRecordPageIndex::GetRecordByRecNo(int32_t SessionID, int32_t& PageNo, int32_t& RecNoOnPage,
                                                int32_t RecNo) {
  CheckTree(QVNErrIndexInvalidPageNo);
  // A negative number would otherwise land on the first page with a negative
  // place on it.
  if (RecNo < 0) throw EQVNException(QVNErrPageIndexNegativeRecNo, "Invalid record number: %d", {RecNo});
  // Record numbers are zero-based across pages in page-number order. Example with counts 5 and 3:
  // RecNo 6 passes the first page (before becomes 5) and lands on the second with RecNoOnPage 1.
  // RecNo 8 passes both pages and raises the error.
  int64_t before = 0;
  const bool found = WalkEntries(SessionID, [&](int32_t EntryPageNo, uint16_t Count) {
    // before is 64-bit, so summing many 16-bit counts cannot overflow.
    if (RecNo >= before + Count) {
      before += Count;
      return false;
    }
    PageNo = EntryPageNo;
    RecNoOnPage = static_cast<int32_t>(RecNo - before);
    return true;
  });
  if (!found) throw EQVNException(QVNErrPageIndexRecNoTooLarge, "Cannot set RecNo greater than RecordCount");
}

void TQVNBTreeRecordPageIndex::GetRecNoByRecord(int32_t SessionID, int32_t PageNo, int32_t& RecNo,
                                                int32_t RecNoOnPage) {
  CheckTree(QVNErrPageIndexRecNoMissingPage);
  int64_t before = 0;
  bool found = false;
  WalkEntries(SessionID, [&](int32_t EntryPageNo, uint16_t Count) {
    // Entries come in ascending page order, so the first page number not below PageNo is either
    // that page or proves it is not indexed. Example with pages 3 (5 records), 7 (4) and 9 (2):
    // PageNo 9 with RecNoOnPage 1 gives before 9 and RecNo 10. PageNo 8 stops at 9 and raises the
    // error.
    if (EntryPageNo >= PageNo) {
      found = EntryPageNo == PageNo;
      return true;
    }
    before += Count;
    return false;
  });
  if (!found) throw EQVNException(QVNErrPageIndexRecNoMissingPage, SInvalidPageNumber);
  // RecNoOnPage is added as given; only the int32 range of the sum is checked.
  const int64_t recNo = before + RecNoOnPage;
  if (recNo < std::numeric_limits<int32_t>::min() || recNo > std::numeric_limits<int32_t>::max())
    throw EQVNException(QVNErrPageIndexRecNoOverflow, "Record number is out of range");
  RecNo = static_cast<int32_t>(recNo);
}

void TQVNBTreeRecordPageIndex::Validate(int32_t SessionID, int32_t StoredRecordCount) {
  CheckTree(QVNErrIndexInvalidPageNo);
  int64_t total = 0;
  // Every entry is visited, since this callback never stops the walk.
  WalkEntries(SessionID, [&](int32_t, uint16_t Count) {
    total += Count;
    return false;
  });
  if (total != StoredRecordCount)
    throw EQVNException(QVNErrPageIndexCountMismatch,
                        "Invalid table RecordPageIndex or MostUpdated. RecordPageIndex.RecordCount=%d, "
                        "MostUpdated.RecordCount=%d",
                        {total, StoredRecordCount});
}

// ---- TQVNBTreeBlobPageIndex ---------------------------------------------------------

bool TQVNBTreeBlobPageIndex::HasRoom(int32_t Count, int32_t Size) const {
  // The sum must stay strictly below the page's data size less 2 bytes, so a blob that would
  // exactly reach that figure is refused.
  return static_cast<int64_t>(Count) + Size < static_cast<int64_t>(LPageManager.PageDataSize()) - 2;
}

bool TQVNBTreeBlobPageIndex::FindPageForNewBlob(int32_t SessionID, int32_t BlobSize, int32_t& PageNo) {
  return FindPageWithRoom(SessionID, BlobSize, PageNo);
}

void TQVNBTreeBlobPageIndex::AddBlob(int32_t SessionID, int32_t BlobSize, int32_t PageNo) {
  AddToPage(SessionID, PageNo, BlobSize);
}

void TQVNBTreeBlobPageIndex::DeleteBlob(int32_t SessionID, int32_t BlobSize, int32_t PageNo) {
  CheckTree(QVNErrPageIndexRemoveNoTree);
  if (BlobSize < 0)
    throw EQVNException(QVNErrPageIndexNegativeAmount, "Invalid data item size: %d", {BlobSize});
  TQVNKeyPath path;
  if (!FindPage(SessionID, PageNo, path))
    throw EQVNException(QVNErrPageIndexRemoveMissingPage, SInvalidPageNumber);
  const int32_t stored = ReadCount(SessionID, path);
  // An indexed page holding zero bytes has nothing to give back, even for a BlobSize of 0.
  if (stored == 0) throw EQVNException(QVNErrPageIndexPageEmpty, "Index error: page is empty");
  // Giving back more than the page holds means the accounting is already wrong;
  // wrapping the count would hide it.
  if (BlobSize > stored)
    throw EQVNException(QVNErrPageIndexRemoveTooLarge,
                        "Cannot remove data item from page. Page holds only %d bytes", {stored});
  // Example: a stored 100 with a BlobSize of 100 gives 0, which removes the page's entry; a
  // BlobSize of 40 leaves 60.
  SetPageCount(SessionID, PageNo, path, stored - BlobSize);
}

int32_t TQVNBTreeBlobPageIndex::GetBlobPageAllocatedSpace(int32_t SessionID, int32_t PageNo) {
  CheckTree(QVNErrIndexInvalidPageNo);
  TQVNKeyPath path;
  // Returning -1 keeps a page that is not indexed apart from one that holds 0 bytes.
  if (!FindPage(SessionID, PageNo, path)) return -1;
  return ReadCount(SessionID, path);
}

}  // namespace qvn
