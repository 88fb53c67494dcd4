#pragma once
// The container of page objects: kept in ascending page-number order (lookups
// are binary searches) and stamped with a use counter so the least recently
// used page can be found. A list owns the pages it holds; a page moves between
// lists by being extracted from one and inserted into another.

#include <cstdint>
#include <memory>
#include <vector>

namespace qvn {

class TQVNPage;

class TQVNSortedPageList {
 public:
  TQVNSortedPageList();
  ~TQVNSortedPageList();
  TQVNSortedPageList(const TQVNSortedPageList&) = delete;
  TQVNSortedPageList& operator=(const TQVNSortedPageList&) = delete;

  int32_t ItemCount() const { return static_cast<int32_t>(FItems.size()); }
  // The page of the Index-th smallest number.
  TQVNPage* Item(int32_t Index) const { return FItems[static_cast<size_t>(Index)].Page.get(); }
  int64_t LRUStamp(int32_t Index) const;
  // nil when the number is not in the list.
  TQVNPage* Find(int32_t PageNo) const;

  // Takes the page in at its sorted position with a fresh use stamp and makes
  // this list its parent. A number already present is an internal error.
  TQVNPage* Insert(std::unique_ptr<TQVNPage> Page);
  // Removes the page of that number and hands it over.
  std::unique_ptr<TQVNPage> Extract(int32_t PageNo);
  // Removes and frees the page of that number.
  void Delete(int32_t PageNo);
  // Frees every page.
  void Clear();

  // Gives the page a fresh use stamp ("Page not found" when it is not in this
  // list). The stamp lives in the page, so no search is needed.
  void UpdateLRU(TQVNPage* Page);
  // The page with the smallest stamp, then each next larger stamp; nil at the end.
  TQVNPage* FirstByLRU();
  TQVNPage* NextByLRU();

 private:
  struct TQVNPageElement {
    int32_t PageNo;
    std::unique_ptr<TQVNPage> Page;
  };

  // Index of the first element whose number is not below PageNo.
  size_t LowerBound(int32_t PageNo) const;
  TQVNPage* SmallestStampAbove(int64_t Stamp);

  std::vector<TQVNPageElement> FItems;
  int64_t FLRUCount = 0;
  int64_t FLRULastFound = -1;
};

}  // namespace qvn
