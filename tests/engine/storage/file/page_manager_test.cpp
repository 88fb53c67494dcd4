/*
 * Tests the page layer. TQVNSortedPageList keeps pages ordered by number and also by recent use.
 * TQVNPageManager lends pages to one session at a time, keeps a session's dirty pages private
 * until ApplyChanges writes them or CancelChanges drops them, checks page types and evicts the
 * least recently used pages past its cache capacity, inside walk scopes too. TQVNPage owns or
 * borrows its buffer, grows it, and has a tail guard past the buffer's bytes. The tests use
 * TMemoryPageManager, whose counters and sets (Store, Stored, Reads, Writes, Allocated, Freed)
 * show what reached the backing store. Every page from GetPage or AddPage is returned through
 * PutPage or TQVNPageHolder before its session applies or cancels.
 */
#include "engine/storage/file/page_manager.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <vector>

#include "engine/base/memory_manager.h"
#include "engine/errors/exceptions.h"
#include "engine/storage/file/database_format.h"
#include "engine/storage/file/file_errors.h"
#include "tests/support/expect_code.h"
#include "tests/support/memory_page_manager.h"

namespace qvn {
namespace {

using test::ExpectCode;
using test::TMemoryPageManager;

TEST(TQVNSortedPageList, KeepsOrderAndFindsByLRU) {
  TMemoryPageManager pm;
  TQVNSortedPageList list;
  // An empty list reports its own error, apart from the key-not-found error checked further on.
  ExpectCode([&] { list.Delete(3); }, QVNErrSortedPageListEmpty);
  for (int32_t no : {7, 3, 5}) {
    auto page = std::make_unique<TQVNPage>(&pm);
    page->SetPageNo(no);
    // The list takes ownership of each page. Pages go in as 7, 3, 5, yet Item returns them ordered
    // by page number.
    list.Insert(std::move(page));
  }
  EXPECT_EQ(list.Item(0)->PageNo(), 3);
  EXPECT_EQ(list.Item(2)->PageNo(), 7);
  // A page found in the list points back to the list that holds it.
  EXPECT_EQ(list.Find(5)->ParentList(), &list);
  EXPECT_EQ(list.Find(4), nullptr);
  // The LRU walk starts from the least recently used page. Touching 7 moves it to the most recent
  // end, so the insertion order 7, 3, 5 becomes 3, 5, 7.
  list.UpdateLRU(list.Find(7));
  std::vector<int32_t> order;
  for (TQVNPage* p = list.FirstByLRU(); p; p = list.NextByLRU()) order.push_back(p->PageNo());
  EXPECT_EQ(order, (std::vector<int32_t>{3, 5, 7}));
  ExpectCode([&] { list.Delete(4); }, QVNErrSortedPageListKeyNotFound);
  TQVNPage stranger(&pm);
  stranger.SetPageNo(4);
  // UpdateLRU refuses a page that is not in the list.
  ExpectCode([&] { list.UpdateLRU(&stranger); }, QVNErrSortedPageListPageNotFound);
  list.Delete(5);
  EXPECT_EQ(list.ItemCount(), 2);
}

TEST(TQVNPageManager, GetAndPutTwiceLeavesTheCleanPageCached) {
  TMemoryPageManager pm;
  // Store puts a page of the given type into the backing store, with the given value as its first
  // data byte.
  pm.Store(4, ptTableRecord, 0x11);
  TQVNPage* a = pm.GetPage(0, 4, ptTableRecord, true);
  TQVNPage* b = pm.GetPage(0, 4, ptTableRecord, true);
  // A second get by the same session returns the same cached object and raises its use count
  // instead of reading the page again.
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->UseCount(), 2);
  pm.PutPage(a);
  pm.PutPage(b);
  EXPECT_EQ(a->UseCount(), 0);
  // Returned and clean, the page stays in the shared cache, and only one read reached the store.
  EXPECT_EQ(pm.SharedPageCount(), 1);
  EXPECT_EQ(pm.DirtyPageCount(0), 0);
  EXPECT_EQ(pm.Reads, 1);
}

TEST(TQVNPageManager, PageTypeChecksAndFailedReadsLeaveNothingCached) {
  TMemoryPageManager pm;
  pm.Store(1, ptTableIndex, 0);
  pm.Store(2, ptTableBlob, 0);
  // A page marked unreadable makes its read fail.
  pm.Unreadable.insert(2);
  ExpectCode([&] { pm.GetPage(0, 1, ptTableRecord, true); }, QVNErrPageTypeMismatch);
  // Neither a type mismatch nor a failed read leaves a page in the cache.
  EXPECT_EQ(pm.SharedPageCount(), 0);
  ExpectCode([&] { pm.GetPage(0, 2, ptTableBlob, true); }, QVNErrReadPage);
  EXPECT_EQ(pm.SharedPageCount(), 0);
  ExpectCode([&] { pm.GetPage(-1, 1, ptTableIndex, true); }, QVNErrInvalidSessionID);
  // QVNAnyPageType skips the type check, and the page's stored type is kept.
  TQVNPageHolder any(pm, pm.GetPage(0, 1, QVNAnyPageType, true));
  EXPECT_EQ(any->PageType(), ptTableIndex);
}

TEST(TQVNPageManager, APageInUseBelongsToItsSession) {
  TMemoryPageManager pm;
  pm.Store(3, ptTableRecord, 0);
  TQVNPageHolder held(pm, pm.GetPage(1, 3, ptTableRecord, true));
  // While session 1 holds page 3, session 2 cannot get it, and session 1 cannot apply its changes.
  ExpectCode([&] { pm.GetPage(2, 3, ptTableRecord, true); }, QVNErrPageUsedByOtherSession);
  ExpectCode([&] { pm.ApplyChanges(1); }, QVNErrSessionPagesNotReleased);
  held.Reset();
  // Once the holder is reset, another session can take the page and becomes its owner.
  TQVNPageHolder other(pm, pm.GetPage(2, 3, ptTableRecord, true));
  EXPECT_EQ(other->SessionID(), 2);
}

TEST(TQVNPageManager, ChangesStayPrivateUntilApplied) {
  TMemoryPageManager pm;
  pm.Store(5, ptTableRecord, 0xAA);
  {
    TQVNPageHolder page(pm, pm.GetPage(1, 5, ptTableRecord, true));
    page->PageData()[0] = 0xBB;
    // Marking the page dirty makes it session 1's private copy; the shared cache then holds
    // nothing.
    page->SetIsDirty(true);
  }
  EXPECT_EQ(pm.DirtyPageCount(1), 1);
  EXPECT_EQ(pm.SharedPageCount(), 0);
  {
    TQVNPageHolder seen(pm, pm.GetPage(2, 5, ptTableRecord, true));
    EXPECT_EQ(seen->PageData()[0], 0xAA);  // the file's copy
  }
  {
    TQVNPageHolder own(pm, pm.GetPage(1, 5, ptTableRecord, true));
    EXPECT_EQ(own->PageData()[0], 0xBB);
  }
  pm.ApplyChanges(1);
  // Applying writes the private copy to the store. Afterwards every session reads the new byte
  // from a clean page.
  EXPECT_EQ(pm.StoredData(5), 0xBB);
  EXPECT_EQ(pm.DirtyPageCount(1), 0);
  TQVNPageHolder after(pm, pm.GetPage(2, 5, ptTableRecord, true));
  EXPECT_EQ(after->PageData()[0], 0xBB);
  EXPECT_FALSE(after->IsDirty());
}

TEST(TQVNPageManager, AddedPagesAreWrittenOnApplyOrGivenBackOnCancel) {
  TMemoryPageManager pm;
  int32_t kept, dropped;
  {
    // AddPage returns a page that is already dirty and held once, with the requested type.
    TQVNPageHolder page(pm, pm.AddPage(1, ptTableBlob));
    EXPECT_TRUE(page->IsDirty());
    EXPECT_EQ(page->UseCount(), 1);
    EXPECT_EQ(page->PageType(), ptTableBlob);
    EXPECT_GE(page->State(), 0);
    EXPECT_LT(page->State(), 0x3FFFFFFF);
    kept = page->PageNo();
  }
  pm.ApplyChanges(1);
  // Applying writes a new page to the store.
  EXPECT_EQ(pm.Stored.count(kept), 1u);
  {
    TQVNPageHolder page(pm, pm.AddPage(1, ptTableBlob));
    dropped = page->PageNo();
  }
  // Both the second new page and the removal of the committed page are pending. Cancelling gives
  // the new page back through Freed and undoes the removal.
  pm.RemovePage(1, kept);
  pm.CancelChanges(1);
  EXPECT_EQ(pm.Freed, (std::vector<int32_t>{dropped}));
  EXPECT_EQ(pm.DirtyPageCount(1), 0);
  EXPECT_EQ(pm.Allocated.count(kept), 1u);  // the cancelled removal did nothing
  pm.RemovePage(1, kept);
  // Applied this time, the removal frees the page, so Freed lists it after the page cancelled
  // earlier.
  pm.ApplyChanges(1);
  EXPECT_EQ(pm.Freed, (std::vector<int32_t>{dropped, kept}));
  EXPECT_EQ(pm.SharedPageCount(), 0);
}

TEST(TQVNPageManager, CancelRejectsPagesInUse) {
  TMemoryPageManager pm;
  TQVNPage* page = pm.AddPage(1, ptTableBlob);
  pm.PutPage(page);
  // The added page is fetched again and left held, so both cancel and apply refuse to run.
  TQVNPage* again = pm.GetPage(1, page->PageNo(), ptTableBlob, true);
  ExpectCode([&] { pm.CancelChanges(1); }, QVNErrRemoveIndexPageInUse);
  ExpectCode([&] { pm.ApplyChanges(1); }, QVNErrCommitPageInUse);
  pm.PutPage(again);
  // With the page returned, cancelling goes through.
  pm.CancelChanges(1);
}

TEST(TQVNPageManager, CacheEvictsLeastRecentlyUsedBeyondItsBound) {
  TMemoryPageManager pm;
  pm.SetCacheCapacity(3);
  for (int32_t no = 0; no < 10; ++no) pm.Store(no, ptTableIndex, static_cast<uint8_t>(no));
  // The cache now holds 0, 1 and 2, with 0 the least recently used.
  for (int32_t no : {0, 1, 2}) pm.PutPage(pm.GetPage(0, no, ptTableIndex, true));
  // Touching 0 makes the order 1, 2, 0, so the read of 7 evicts 1, the oldest page.
  pm.PutPage(pm.GetPage(0, 0, ptTableIndex, true));  // 0 is now the most recent
  pm.PutPage(pm.GetPage(0, 7, ptTableIndex, true));  // evicts 1
  EXPECT_EQ(pm.SharedPageCount(), 3);
  int reads = pm.Reads;
  pm.PutPage(pm.GetPage(0, 0, ptTableIndex, true));
  // Page 0 is still cached and needs no read, while 1 was evicted and is read again.
  EXPECT_EQ(pm.Reads, reads);
  pm.PutPage(pm.GetPage(0, 1, ptTableIndex, true));
  EXPECT_EQ(pm.Reads, reads + 1);
  for (int32_t no = 0; no < 10; ++no) pm.PutPage(pm.GetPage(0, no, ptTableIndex, true));
  // After all ten pages go through, the cache still holds only its capacity of 3.
  EXPECT_EQ(pm.SharedPageCount(), 3);
}

// A walk through more pages than the cache holds keeps what the cache had
// and what it cached while there was room; repeated, it reads only the
// pages that did not fit. Outside a walk the pages it left are ordinary.
TEST(TQVNPageManager, AWalkLargerThanTheCacheLeavesTheCachedPagesInPlace) {
  TMemoryPageManager pm;
  pm.SetCacheCapacity(4);
  for (int32_t no = 0; no < 12; ++no) pm.Store(no, ptTableRecord, static_cast<uint8_t>(no));
  // Page 11 fills one of the four slots before any walk.
  pm.PutPage(pm.GetPage(0, 11, ptTableRecord, true));  // an index page, say, used before the walk
  auto walk = [&] {
    // The scope object exists for the length of one walk.
    const TQVNPageManager::TWalkScope scope(pm);
    const int reads = pm.Reads;
    for (int32_t no = 0; no < 10; ++no) {
      TQVNPage* page = pm.GetPage(0, no, ptTableRecord, true);
      EXPECT_EQ(page->PageData()[0], no);
      pm.PutPage(page);
      EXPECT_LE(pm.SharedPageCount(), 4);
    }
    return pm.Reads - reads;
  };
  // The first walk reads all ten pages. Pages 0, 1 and 2 fill the three free slots and stay there,
  // and the rest are not kept in place of page 11 or of them.
  EXPECT_EQ(walk(), 10);
  EXPECT_EQ(walk(), 7);  // pages 0, 1 and 2 stayed
  int reads = pm.Reads;
  pm.PutPage(pm.GetPage(0, 11, ptTableRecord, true));
  for (int32_t no : {0, 1, 2}) pm.PutPage(pm.GetPage(0, no, ptTableRecord, true));
  // Pages 11, 0, 1 and 2 are all still cached after the walks, so no read happens.
  EXPECT_EQ(pm.Reads, reads);
  // Read outside a walk, a page pushes the oldest one out as always.
  pm.PutPage(pm.GetPage(0, 9, ptTableRecord, true));
  // Page 11 was the least recently used after the line above, so reading 9 outside a walk evicts
  // it. The next check then finds 9 cached and needs one read for 11.
  EXPECT_EQ(pm.SharedPageCount(), 4);
  reads = pm.Reads;
  pm.PutPage(pm.GetPage(0, 9, ptTableRecord, true));
  pm.PutPage(pm.GetPage(0, 11, ptTableRecord, true));
  EXPECT_EQ(pm.Reads, reads + 1);
}

TEST(TQVNPageManager, ApplyWithAFullCacheWritesAndFreesThePages) {
  TMemoryPageManager pm;
  pm.SetCacheCapacity(2);
  // Five dirty pages are added and returned while the cache holds only two.
  for (int i = 0; i < 5; ++i) pm.PutPage(pm.AddPage(0, ptTableRecord));
  pm.ApplyChanges(0);
  // Applying writes all five pages, even though only two stay in the cache afterwards.
  EXPECT_EQ(pm.Writes, 5);
  EXPECT_EQ(pm.SharedPageCount(), 2);
  EXPECT_EQ(pm.DirtyPageCount(0), 0);
}

TEST(TQVNPage, EnlargingKeepsContentAndRefusesShrinking) {
  TMemoryPageManager pm;
  TQVNPage page(&pm);
  // A page with no buffer cannot grow, and a smaller size is refused once a buffer exists.
  ExpectCode([&] { page.EnlargePageBuffer(256); }, QVNErrPageBufferNil);
  page.AllocPageBuffer();
  page.SetNextPageNo(77);
  page.PageData()[5] = 9;
  ExpectCode([&] { page.EnlargePageBuffer(100); }, QVNErrInvalidPageModification);
  // Growing keeps both the header field (the next page number) and the data bytes.
  page.EnlargePageBuffer(300);
  EXPECT_EQ(page.PageBufferSize(), 300);
  EXPECT_EQ(page.NextPageNo(), 77);
  EXPECT_EQ(page.PageData()[5], 9);
  int32_t state = 0;
  // No state is set for table 3 yet, and -2 is refused.
  EXPECT_FALSE(page.GetTableState(3, state));
  page.SetTableState(3, 41);
  EXPECT_TRUE(page.GetTableState(3, state));
  EXPECT_EQ(state, 41);
  EXPECT_FALSE(page.GetTableState(-2, state));
}

TEST(TQVNPage, FreesOnlyTheBufferItOwns) {
  TMemoryPageManager pm;
  TQVNMemoryManager& mm = QVNMemoryManager();
  const int64_t before = mm.TotalMemAllocated();
  // A borrowed buffer of one page size, filled with 5.
  std::vector<uint8_t> lent(pm.PageSize(), 5);
  {
    TQVNPage page(&pm);
    page.AllocPageBuffer();
    EXPECT_EQ(mm.TotalMemAllocated(), before + pm.PageSize());
    // Lending a buffer frees the page's own block, so allocated memory goes back to its starting
    // value, and the page then owns no buffer.
    page.SetPageBuffer(lent.data());
    EXPECT_FALSE(page.OwnBuffer());
    EXPECT_EQ(mm.TotalMemAllocated(), before);
    EXPECT_EQ(page.PageBufferSize(), pm.PageSize());
    // Growing a borrowed buffer copies it into a new owned block: the borrowed bytes are kept, and
    // the added bytes are zero.
    page.EnlargePageBuffer(pm.PageSize() + 10);  // copied into a block of its own
    EXPECT_TRUE(page.OwnBuffer());
    EXPECT_NE(page.PageBuffer(), lent.data());
    EXPECT_EQ(page.PageBuffer()[pm.PageSize() - 1], 5);
    EXPECT_EQ(page.PageBuffer()[pm.PageSize()], 0);
    EXPECT_EQ(mm.TotalMemAllocated(), before + pm.PageSize() + 10);
    page.FreeAndNilPageBuffer();
    EXPECT_EQ(mm.TotalMemAllocated(), before);
    // A buffer lent just before destruction is not freed by the destructor. Memory totals are
    // unchanged, and the lent bytes are untouched.
    page.SetPageBuffer(lent.data());
  }
  EXPECT_EQ(mm.TotalMemAllocated(), before);
  EXPECT_EQ(lent[0], 5);
}

TEST(TQVNPage, AnOverrunIsReportedWhereTheBufferIsFreedOnPurpose) {
  TMemoryPageManager pm;
  TQVNMemoryManager& mm = QVNMemoryManager();
  const int64_t before = mm.TotalMemAllocated();
  const int32_t size = pm.PageSize();
  {
    TQVNPage page(&pm);
    page.AllocPageBuffer();
    page.PageBuffer()[size] ^= 0xFF;  // the tail guard
    // The overrun is reported when the buffer is freed, yet the page still ends with no buffer and
    // the memory is released.
    ExpectCode([&] { page.FreeAndNilPageBuffer(); }, 30137, "Memory overrun detected");
    EXPECT_EQ(page.PageBuffer(), nullptr);
    EXPECT_EQ(mm.TotalMemAllocated(), before);

    // Growing copies the data before the damaged block goes; the page keeps
    // the grown block although the old one is reported.
    page.AllocPageBuffer();
    page.PageData()[3] = 42;
    page.PageBuffer()[size] ^= 0xFF;
    ExpectCode([&] { page.EnlargePageBuffer(size + 8); }, 30137, "Memory overrun detected");
    ASSERT_NE(page.PageBuffer(), nullptr);
    EXPECT_EQ(page.PageBufferSize(), size + 8);
    EXPECT_EQ(page.PageData()[3], 42);
    // Only the grown block stays counted, because the damaged block was released.
    EXPECT_EQ(mm.TotalMemAllocated(), before + size + 8);

    page.PageBuffer()[size + 8] ^= 0xFF;  // the destructor drops the report
  }
  // The destructor frees the damaged grown block, so allocated memory returns to its starting
  // value.
  EXPECT_EQ(mm.TotalMemAllocated(), before);
}

}  // namespace
}  // namespace qvn
