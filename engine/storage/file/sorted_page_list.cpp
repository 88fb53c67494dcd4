/*
 * Keeps owned pages in a vector sorted by page number, so Find, Insert and Extract each find a
 * position with one binary search in LowerBound and then check the number stored there. Each
 * Insert and UpdateLRU takes the next value of FLRUCount, so stamps only grow and no two pages in
 * the list share one. FirstByLRU and NextByLRU walk the pages from oldest to newest stamp by
 * repeatedly scanning for the smallest stamp above the last one found, which FLRULastFound carries
 * between calls. Each page's parent pointer mirrors its membership: Insert sets it and Extract
 * clears it.
 */
#include "engine/storage/file/sorted_page_list.h"

#include <algorithm>

#include "engine/errors/exceptions.h"
#include "engine/storage/file/file_errors.h"
#include "engine/storage/file/page.h"

namespace qvn {

TQVNSortedPageList::TQVNSortedPageList() = default;

TQVNSortedPageList::~TQVNSortedPageList() = default;

size_t TQVNSortedPageList::LowerBound(int32_t PageNo) const {
  // Example: with numbers 3, 7 and 9 stored, PageNo 7 gives 1, 8 gives 2 and 10 gives 3, the end,
  // which callers read as absent.
  auto it = std::lower_bound(FItems.begin(), FItems.end(), PageNo,
                             [](const TQVNPageElement& e, int32_t no) { return e.PageNo < no; });
  return static_cast<size_t>(it - FItems.begin());
}

int64_t TQVNSortedPageList::LRUStamp(int32_t Index) const { return Item(Index)->FLRUStamp; }

TQVNPage* TQVNSortedPageList::Find(int32_t PageNo) const {
  size_t at = LowerBound(PageNo);
  return at < FItems.size() && FItems[at].PageNo == PageNo ? FItems[at].Page.get() : nullptr;
}

TQVNPage* TQVNSortedPageList::Insert(std::unique_ptr<TQVNPage> Page) {
  if (!Page) throw EQVNException(QVNErrSortedPageListNil, SNilPointer);
  int32_t pageNo = Page->PageNo();
  size_t at = LowerBound(pageNo);
  if (at < FItems.size() && FItems[at].PageNo == pageNo)
    throw EQVNException(QVNErrSortedPageListDuplicate, "TSortedPageList.Insert - duplicate key = %d",
                        {pageNo});
  Page->SetParentList(this);
  // Taking the stamp at insertion makes a newly inserted page the most recently used one.
  Page->FLRUStamp = ++FLRUCount;
  TQVNPage* raw = Page.get();
  FItems.insert(FItems.begin() + static_cast<std::ptrdiff_t>(at), TQVNPageElement{pageNo, std::move(Page)});
  return raw;
}

std::unique_ptr<TQVNPage> TQVNSortedPageList::Extract(int32_t PageNo) {
  if (FItems.empty())
    throw EQVNException(QVNErrSortedPageListEmpty, "TSortedPageList.Delete - no elements in array!");
  size_t at = LowerBound(PageNo);
  if (at >= FItems.size() || FItems[at].PageNo != PageNo)
    throw EQVNException(QVNErrSortedPageListKeyNotFound,
                        "TSortedPageList.Delete - element not found, key = %d, itemCount = %d",
                        {PageNo, ItemCount()});
  std::unique_ptr<TQVNPage> page = std::move(FItems[at].Page);
  FItems.erase(FItems.begin() + static_cast<std::ptrdiff_t>(at));
  // The parent is cleared only while it still points here, so a page whose parent already names
  // another list keeps it.
  if (page->ParentList() == this) page->SetParentList(nullptr);
  return page;
}

void TQVNSortedPageList::Delete(int32_t PageNo) { Extract(PageNo).reset(); }

void TQVNSortedPageList::Clear() {
  std::vector<TQVNPageElement> items;
  // Swapping into a local empties FItems before the pages are destroyed at the end of the method.
  // The walk position is reset so that NextByLRU returns nil.
  items.swap(FItems);
  FLRULastFound = -1;
}

void TQVNSortedPageList::UpdateLRU(TQVNPage* Page) {
  // A page's parent is this list exactly while this list holds it.
  if (Page == nullptr || Page->ParentList() != this)
    throw EQVNException(QVNErrSortedPageListPageNotFound, "Page not found");
  Page->FLRUStamp = ++FLRUCount;
}

TQVNPage* TQVNSortedPageList::SmallestStampAbove(int64_t Stamp) {
  TQVNPage* best = nullptr;
  // Each call scans every page, so a walk over n pages makes n scans. A page restamped by
  // UpdateLRU during a walk gets the largest stamp and is met again at the walk's end.
  for (const TQVNPageElement& e : FItems)
    if (e.Page->FLRUStamp > Stamp && (best == nullptr || e.Page->FLRUStamp < best->FLRUStamp))
      best = e.Page.get();
  FLRULastFound = best ? best->FLRUStamp : -1;
  return best;
}

TQVNPage* TQVNSortedPageList::FirstByLRU() { return SmallestStampAbove(-1); }

TQVNPage* TQVNSortedPageList::NextByLRU() {
  // FLRULastFound is -1 before FirstByLRU and after a walk has ended, so nil follows.
  return FLRULastFound < 0 ? nullptr : SmallestStampAbove(FLRULastFound);
}

}  // namespace qvn
