/*
 * Exercises the B-tree page indexes over an in-memory page manager, plus one test on disk. The
 * record index keeps a record count for each page and the blob index keeps a byte count. Tests add
 * and remove amounts, step through pages forward, backward and a leaf at a time, convert between
 * record numbers and page positions, and search for a page with room. Every refusal is checked by
 * its native code and text. A fixture creates both indexes on a shared page manager and discards
 * unapplied pages afterwards, and a randomized test checks thousands of changes against a map.
 */
#include "engine/btree/page_index.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/btree/btree_errors.h"
#include "engine/errors/exceptions.h"
#include "engine/storage/file/disk_page_manager.h"
#include "tests/engine/btree/btree_test_support.h"
#include "tests/support/expect_code.h"

namespace qvn {
namespace {

using test::ExpectCode;
using test::TMemoryPageManager;

// All calls here run in one session, and the page manager's ApplyChanges and CancelChanges take
// the same number.
constexpr int32_t kSession = 0;

// Runs Action and answers the native code and text of what it raised (0 and "" for nothing).
struct TRaised {
  int32_t Code = 0;
  std::string Text;
};
// Lets a test check the code of a refusal without the message that ExpectCode also demands.
TRaised Raised(const std::function<void()>& Action) {
  try {
    Action();
  } catch (const EQVNException& e) {
    return {e.NativeError, e.Text()};
  }
  return {};
}

std::vector<int32_t> WalkForward(TQVNBTreeRecordPageIndex& Index) {
  std::vector<int32_t> pages;
  int32_t pageNo = -1;
  // GetNextRecordPage reads and writes the same variable, stepping pageNo in place until it
  // answers false.
  for (bool ok = Index.GetFirstRecordPage(kSession, pageNo); ok;
       ok = Index.GetNextRecordPage(kSession, pageNo, pageNo))
    pages.push_back(pageNo);
  return pages;
}

// The walk a record scan makes: a leaf of pages at a time.
std::vector<int32_t> WalkByLeaves(TQVNBTreeRecordPageIndex& Index, int32_t& Batches) {
  std::vector<int32_t> pages;
  std::vector<int32_t> batch;
  Batches = 0;
  // Starts from the lowest int32, so even negative page numbers come back in the first batch.
  int32_t from = std::numeric_limits<int32_t>::min();
  while (Index.GetRecordPagesBeyond(kSession, from, batch)) {
    ++Batches;
    pages.insert(pages.end(), batch.begin(), batch.end());
    // The next batch starts past the last page of the batch just returned.
    from = batch.back();
  }
  // After the final false, the batch must be left empty rather than still holding the previous
  // leaf.
  EXPECT_TRUE(batch.empty());
  return pages;
}

std::vector<int32_t> WalkBackward(TQVNBTreeRecordPageIndex& Index) {
  std::vector<int32_t> pages;
  int32_t pageNo = -1;
  for (bool ok = Index.GetLastRecordPage(kSession, pageNo); ok;
       ok = Index.GetPriorRecordPage(kSession, pageNo, pageNo))
    pages.insert(pages.begin(), pageNo);
  return pages;
}

class PageIndexTest : public ::testing::Test {
 protected:
  // Both indexes share one page manager, so their pages count in the same Allocated set.
  explicit PageIndexTest(uint16_t PageSize = 4096) : PM(PageSize), Records(PM), Blobs(PM) {}
  void SetUp() override {
    // The limit is set before CreateIndex: ten records a page for the fixture tests.
    Records.SetMaxRecordsOnPage(10);
    Records.CreateIndex(kSession);
    Blobs.CreateIndex(kSession);
  }
  // Discards whatever a test did not apply, so no pages carry over to the next test.
  void TearDown() override { PM.CancelChanges(kSession); }

  TMemoryPageManager PM;
  TQVNBTreeRecordPageIndex Records;
  TQVNBTreeBlobPageIndex Blobs;
};

TEST_F(PageIndexTest, AddingCountsRecordsUpToThePageLimit) {
  Records.AddRecord(kSession, 100, 1);
  int32_t recNo = -1;
  Records.GetRecNoByRecord(kSession, 100, recNo, 0);
  EXPECT_EQ(recNo, 0);
  // Validate checks the index's total record count against the expected one, as the mismatch
  // message in a later test shows.
  Records.Validate(kSession, 1);
  Records.AddRecord(kSession, 100, 8);
  Records.AddRecord(kSession, 100, 1);  // 10: exactly full
  Records.Validate(kSession, 10);
  ExpectCode([&] { Records.AddRecord(kSession, 100, 1); }, QVNErrPageIndexPageFull,
             "Cannot add data item to page. Page is full");
  // Several records at once must fit as a whole.
  Records.AddRecord(kSession, 200, 9);
  // 9 + 2 = 11 exceeds 10, and nothing is added, as the total 19 = 10 + 9 shows.
  ExpectCode([&] { Records.AddRecord(kSession, 200, 2); }, QVNErrPageIndexPageFull,
             "Cannot add data item to page. Page is full");
  Records.Validate(kSession, 19);
  EXPECT_EQ(Raised([&] { Records.AddRecord(kSession, 200, -1); }).Code, QVNErrPageIndexNegativeAmount);
}

TEST_F(PageIndexTest, CountsNeverWrapPastSixteenBits) {
  // Raising the page limit past 65535 leaves the 16-bit count as the real cap.
  Records.SetMaxRecordsOnPage(100000);
  Records.AddRecord(kSession, 5, 65535);
  ExpectCode([&] { Records.AddRecord(kSession, 5, 1); }, QVNErrPageIndexPageFull,
             "Cannot add data item to page. Page is full");
  // 65536 records at once on a new page are refused as a whole.
  ExpectCode([&] { Records.AddRecord(kSession, 6, 65536); }, QVNErrPageIndexPageFull,
             "Cannot add data item to page. Page is full");
  Records.Validate(kSession, 65535);
  // DeleteRecord's last argument is the count left on the page, so 65536 and -1 are out of range
  // and leave the count unchanged.
  EXPECT_EQ(Raised([&] { Records.DeleteRecord(kSession, 5, 65536); }).Code, QVNErrPageIndexInvalidItemCount);
  EXPECT_EQ(Raised([&] { Records.DeleteRecord(kSession, 5, -1); }).Code, QVNErrPageIndexInvalidItemCount);
  Records.Validate(kSession, 65535);
}

TEST_F(PageIndexTest, DeletingTheLastRecordTakesThePageOutOfTheWalks) {
  // Added out of order; the walk returns them sorted.
  for (int32_t page : {30, 10, 20}) Records.AddRecord(kSession, page, 2);
  EXPECT_EQ(WalkForward(Records), (std::vector<int32_t>{10, 20, 30}));
  Records.DeleteRecord(kSession, 20, 1);
  // One record left on page 20 keeps it indexed, and the total falls to 6 - 1 = 5.
  EXPECT_EQ(WalkForward(Records), (std::vector<int32_t>{10, 20, 30}));
  Records.Validate(kSession, 5);
  // Leaving 0 records removes the page from the tree.
  Records.DeleteRecord(kSession, 20, 0);
  EXPECT_EQ(WalkForward(Records), (std::vector<int32_t>{10, 30}));
  EXPECT_EQ(WalkBackward(Records), (std::vector<int32_t>{10, 30}));
  Records.Validate(kSession, 4);
  // A page no longer indexed cannot be deleted from again.
  ExpectCode([&] { Records.DeleteRecord(kSession, 20, 0); }, QVNErrPageIndexRemoveMissingPage,
             "Invalid page number");
}

TEST_F(PageIndexTest, RecordNumbersCrossPages) {
  // Record numbers run through the pages in page order: 0-2 on page 7, 3-7 on page 8 and 8-9 on
  // page 9. For example, record 4 is index 4 - 3 = 1 on page 8.
  Records.AddRecord(kSession, 7, 3);
  Records.AddRecord(kSession, 8, 5);
  Records.AddRecord(kSession, 9, 2);
  struct TCase {
    int32_t RecNo, PageNo, RecNoOnPage;
  };
  for (TCase c : {TCase{0, 7, 0}, {2, 7, 2}, {3, 8, 0}, {4, 8, 1}, {7, 8, 4}, {8, 9, 0}, {9, 9, 1}}) {
    int32_t pageNo = -1, onPage = -1, back = -1;
    Records.GetRecordByRecNo(kSession, pageNo, onPage, c.RecNo);
    EXPECT_EQ(pageNo, c.PageNo) << c.RecNo;
    EXPECT_EQ(onPage, c.RecNoOnPage) << c.RecNo;
    // Converting back must give the record number again.
    Records.GetRecNoByRecord(kSession, pageNo, back, onPage);
    EXPECT_EQ(back, c.RecNo);
  }
  int32_t pageNo = -1, onPage = -1, recNo = -1;
  // There are ten records, so 10 is one past the last.
  ExpectCode([&] { Records.GetRecordByRecNo(kSession, pageNo, onPage, 10); }, QVNErrPageIndexRecNoTooLarge,
             "Cannot set RecNo greater than RecordCount");
  EXPECT_EQ(Raised([&] { Records.GetRecordByRecNo(kSession, pageNo, onPage, -1); }).Code,
            QVNErrPageIndexNegativeRecNo);
  ExpectCode([&] { Records.GetRecNoByRecord(kSession, 10, recNo, 0); }, QVNErrPageIndexRecNoMissingPage,
             "Invalid page number");
  ExpectCode([&] { Records.Validate(kSession, 11); }, QVNErrPageIndexCountMismatch,
             "Invalid table RecordPageIndex or MostUpdated. RecordPageIndex.RecordCount=10, "
             "MostUpdated.RecordCount=11");
}

TEST_F(PageIndexTest, StepsFromPagesNotInTheIndexAreRefused) {
  int32_t pageNo = -1;
  // An empty tree answers false rather than raising.
  EXPECT_FALSE(Records.GetFirstRecordPage(kSession, pageNo));
  EXPECT_FALSE(Records.GetLastRecordPage(kSession, pageNo));
  ExpectCode([&] { Records.GetNextRecordPage(kSession, 1, pageNo); }, QVNErrPageIndexNextPageInvalid,
             "Invalid page number");
  Records.AddRecord(kSession, 4, 1);
  Records.AddRecord(kSession, 6, 1);
  // Page 5 lies between indexed pages but is not one of them, so stepping from it raises.
  ExpectCode([&] { Records.GetNextRecordPage(kSession, 5, pageNo); }, QVNErrPageIndexNextPageInvalid,
             "Invalid page number");
  ExpectCode([&] { Records.GetPriorRecordPage(kSession, 5, pageNo); }, QVNErrPageIndexPriorPageInvalid,
             "Invalid page number");
  pageNo = -1;
  // Stepping off either end answers false and leaves pageNo as it was.
  EXPECT_FALSE(Records.GetNextRecordPage(kSession, 6, pageNo));
  EXPECT_FALSE(Records.GetPriorRecordPage(kSession, 4, pageNo));
  EXPECT_EQ(pageNo, -1);
}

TEST_F(PageIndexTest, AnIndexWithoutATreeRaisesInvalidPageNumber) {
  // Built without CreateIndex or OpenIndex, so neither index has a tree.
  TQVNBTreeRecordPageIndex none(PM);
  TQVNBTreeBlobPageIndex noBlobs(PM);
  int32_t a = 0, b = 0;
  struct TCase {
    const char* Name;
    std::function<void()> Action;
    int32_t Code;
  };
  const std::vector<TCase> cases = {
      {"next", [&] { none.GetNextRecordPage(kSession, 1, a); }, QVNErrPageIndexNextPageInvalid},
      {"prior", [&] { none.GetPriorRecordPage(kSession, 1, a); }, QVNErrPageIndexPriorPageInvalid},
      {"delete record", [&] { none.DeleteRecord(kSession, 1, 0); }, QVNErrPageIndexRemoveNoTree},
      {"delete blob", [&] { noBlobs.DeleteBlob(kSession, 1, 1); }, QVNErrPageIndexRemoveNoTree},
      {"recno by record", [&] { none.GetRecNoByRecord(kSession, 1, a, 0); }, QVNErrPageIndexRecNoMissingPage},
      {"record by recno", [&] { none.GetRecordByRecNo(kSession, a, b, 0); }, QVNErrIndexInvalidPageNo},
      {"first", [&] { none.GetFirstRecordPage(kSession, a); }, QVNErrIndexInvalidPageNo},
      {"last", [&] { none.GetLastRecordPage(kSession, a); }, QVNErrIndexInvalidPageNo},
      {"room", [&] { none.FindPageForNewRecord(kSession, a); }, QVNErrIndexInvalidPageNo},
      {"add", [&] { none.AddRecord(kSession, 1, 1); }, QVNErrIndexInvalidPageNo},
      {"validate", [&] { none.Validate(kSession, 0); }, QVNErrIndexInvalidPageNo},
      {"empty", [&] { none.EmptyIndex(kSession); }, QVNErrIndexInvalidPageNo},
      {"blob room", [&] { noBlobs.FindPageForNewBlob(kSession, 1, a); }, QVNErrIndexInvalidPageNo},
      {"blob space", [&] { noBlobs.GetBlobPageAllocatedSpace(kSession, 1); }, QVNErrIndexInvalidPageNo},
  };
  // The codes differ from call to call, but every message is the same.
  for (const TCase& c : cases) {
    const TRaised r = Raised(c.Action);
    EXPECT_EQ(r.Code, c.Code) << c.Name;
    EXPECT_EQ(r.Text, "Invalid page number") << c.Name;
  }
  none.DropIndex(kSession);  // nothing to free
  // The root stays -1 after the drop.
  EXPECT_EQ(none.RootPageNo(), -1);
}

TEST_F(PageIndexTest, RoomSearchLooksAtTheLastLeafBackwardsThenTheFirstForwards) {
  int32_t pageNo = -1;
  // With nothing indexed there is no page to choose.
  EXPECT_FALSE(Records.FindPageForNewRecord(kSession, pageNo));
  Records.AddRecord(kSession, 1, 4);
  Records.AddRecord(kSession, 2, 4);
  // Page 3 is full at 10, and pages 1 and 2 hold 4 each.
  Records.AddRecord(kSession, 3, 10);
  ASSERT_TRUE(Records.FindPageForNewRecord(kSession, pageNo));
  EXPECT_EQ(pageNo, 2);  // the highest page with room
  Records.AddRecord(kSession, 2, 6);
  // Page 2 now holds 10, so the search falls back to page 1.
  ASSERT_TRUE(Records.FindPageForNewRecord(kSession, pageNo));
  EXPECT_EQ(pageNo, 1);
  Records.AddRecord(kSession, 1, 6);
  // All three pages are now full.
  EXPECT_FALSE(Records.FindPageForNewRecord(kSession, pageNo));
}

// Page size 512 holds 75 entries a leaf, so a few hundred pages make several leaves.
class SmallPageIndexTest : public PageIndexTest {
 protected:
  SmallPageIndexTest() : PageIndexTest(512) {}
};

TEST_F(SmallPageIndexTest, AFreeSlotInAMiddleLeafIsNotFound) {
  const int32_t kPages = 600;
  // 600 pages, each at the limit of 10, spread over at least 8 leaves of at most 75 entries.
  for (int32_t p = 0; p < kPages; ++p) Records.AddRecord(kSession, p, 10);
  Records.CheckIntegrity(kSession);
  int32_t pageNo = -1;
  EXPECT_FALSE(Records.FindPageForNewRecord(kSession, pageNo));
  // Page 300 lies in neither the first nor the last leaf, so the search never sees its free slot.
  Records.DeleteRecord(kSession, kPages / 2, 9);
  EXPECT_FALSE(Records.FindPageForNewRecord(kSession, pageNo));
  // A slot in the first leaf or the last is found.
  Records.DeleteRecord(kSession, 1, 9);
  ASSERT_TRUE(Records.FindPageForNewRecord(kSession, pageNo));
  EXPECT_EQ(pageNo, 1);
  // Page 597 is in the last leaf, which is searched before the first, so it is found even though
  // page 1 still has room.
  Records.DeleteRecord(kSession, kPages - 3, 9);
  ASSERT_TRUE(Records.FindPageForNewRecord(kSession, pageNo));
  EXPECT_EQ(pageNo, kPages - 3);
}

// A walk goes on from a page that has left the index, across leaves.
TEST_F(SmallPageIndexTest, ThePagesBeyondAnyPageNumberAreFoundWhetherItIsIndexedOrNot) {
  int32_t pageNo = -1;
  // With nothing indexed yet, there is no page beyond 5 in the next direction.
  EXPECT_FALSE(Records.GetRecordPageBeyond(kSession, 5, true, pageNo));
  EXPECT_FALSE(Records.IsRecordPage(kSession, 5));
  // 198 pages, 10 to 995 in steps of 5, one record each.
  for (int32_t p = 10; p < 1000; p += 5) Records.AddRecord(kSession, p, 1);
  struct TCase {
    int32_t From;
    bool Next;
    bool Found;
    int32_t PageNo;
  };
  // From need not be indexed: 12 leads forward to 15 and 13 back to 10. Beyond the ends (995
  // forward, 10 backward) nothing is found, while 2000 backward finds 995.
  for (TCase c : {TCase{10, true, true, 15}, TCase{12, true, true, 15}, TCase{-1, true, true, 10},
                  TCase{994, true, true, 995}, TCase{995, true, false, 0}, TCase{2000, true, false, 0},
                  TCase{15, false, true, 10}, TCase{13, false, true, 10}, TCase{10, false, false, 0},
                  TCase{2000, false, true, 995}, TCase{501, false, true, 500}}) {
    pageNo = -1;
    EXPECT_EQ(Records.GetRecordPageBeyond(kSession, c.From, c.Next, pageNo), c.Found) << c.From;
    if (c.Found) {
      EXPECT_EQ(pageNo, c.PageNo) << c.From;
    }
  }
  EXPECT_TRUE(Records.IsRecordPage(kSession, 500));
  EXPECT_FALSE(Records.IsRecordPage(kSession, 501));
  // A batch runs from the first page beyond to the end of its leaf.
  std::vector<int32_t> batch{1, 2, 3};
  ASSERT_TRUE(Records.GetRecordPagesBeyond(kSession, 12, batch));
  EXPECT_EQ(batch.front(), 15);
  // No batch holds more than one leaf's 75 entries.
  EXPECT_LE(batch.size(), 75u);
  for (size_t i = 1; i < batch.size(); ++i) EXPECT_EQ(batch[i], batch[i - 1] + 5);
  EXPECT_FALSE(Records.GetRecordPagesBeyond(kSession, 995, batch));
  EXPECT_TRUE(batch.empty());
  int32_t batches = 0;
  std::vector<int32_t> all;
  for (int32_t p = 10; p < 1000; p += 5) all.push_back(p);
  EXPECT_EQ(WalkByLeaves(Records, batches), all);
  EXPECT_GT(batches, 2);
  // 198 pages come in more than 2 batches but fewer than 19 (198 / 10), so each batch carries a
  // leaf's worth rather than single pages.
  EXPECT_LT(batches, static_cast<int32_t>(all.size()) / 10);
}

TEST_F(SmallPageIndexTest, EmptyAndDropGiveThePagesBack) {
  // Includes the roots that SetUp created for both indexes.
  const size_t before = PM.Allocated.size();
  for (int32_t p = 0; p < 400; ++p) Records.AddRecord(kSession, p, 1);
  const int32_t root = Records.RootPageNo();
  // 400 entries need more than one leaf, so inner and leaf pages were allocated.
  EXPECT_GT(PM.Allocated.size(), before + 3);
  PM.ApplyChanges(kSession);
  // EmptyIndex gives back every page but the root, which stays where it was.
  Records.EmptyIndex(kSession);
  PM.ApplyChanges(kSession);
  EXPECT_EQ(PM.Allocated.size(), before);
  EXPECT_EQ(Records.RootPageNo(), root);
  EXPECT_EQ(WalkForward(Records), std::vector<int32_t>{});
  Records.Validate(kSession, 0);
  // One entry fits in the root, so no page is allocated again.
  Records.AddRecord(kSession, 9, 1);
  EXPECT_EQ(WalkForward(Records), std::vector<int32_t>{9});

  Records.DropIndex(kSession);
  PM.ApplyChanges(kSession);
  EXPECT_EQ(Records.RootPageNo(), -1);
  // Dropping frees the record index's root as well, leaving one page fewer than the start count.
  EXPECT_EQ(PM.Allocated.size(), before - 1);
}

TEST_F(PageIndexTest, BlobIndexCountsBytes) {
  const int32_t limit = PM.PageDataSize() - 2;  // a page takes bytes while the sum stays below this
  int32_t pageNo = -1;
  EXPECT_FALSE(Blobs.FindPageForNewBlob(kSession, 10, pageNo));
  // -1 marks a page that is not in the index.
  EXPECT_EQ(Blobs.GetBlobPageAllocatedSpace(kSession, 50), -1);
  Blobs.AddBlob(kSession, 1000, 50);
  Blobs.AddBlob(kSession, 3000, 60);
  EXPECT_EQ(Blobs.GetBlobPageAllocatedSpace(kSession, 50), 1000);

  // Page 60 holds 3000, and adding limit - 3001 brings it to limit - 1, still below limit.
  ASSERT_TRUE(Blobs.FindPageForNewBlob(kSession, limit - 3001, pageNo));
  EXPECT_EQ(pageNo, 60);
  // limit - 3000 would bring page 60 to limit, so page 50, holding 1000, takes it instead.
  ASSERT_TRUE(Blobs.FindPageForNewBlob(kSession, limit - 3000, pageNo));
  EXPECT_EQ(pageNo, 50);
  // 1000 + (limit - 1000) would reach limit on page 50 too.
  EXPECT_FALSE(Blobs.FindPageForNewBlob(kSession, limit - 1000, pageNo));

  ExpectCode([&] { Blobs.AddBlob(kSession, limit - 3000, 60); }, QVNErrPageIndexPageFull,
             "Cannot add data item to page. Page is full");
  Blobs.AddBlob(kSession, limit - 3001, 60);
  EXPECT_EQ(Blobs.GetBlobPageAllocatedSpace(kSession, 60), limit - 1);

  // DeleteBlob takes the bytes freed, unlike DeleteRecord, which takes the count left: 1000 - 400
  // = 600.
  Blobs.DeleteBlob(kSession, 400, 50);
  EXPECT_EQ(Blobs.GetBlobPageAllocatedSpace(kSession, 50), 600);
  // 601 is more than the 600 bytes the page holds.
  EXPECT_EQ(Raised([&] { Blobs.DeleteBlob(kSession, 601, 50); }).Code, QVNErrPageIndexRemoveTooLarge);
  EXPECT_EQ(Raised([&] { Blobs.DeleteBlob(kSession, -1, 50); }).Code, QVNErrPageIndexNegativeAmount);
  Blobs.DeleteBlob(kSession, 600, 50);
  // At 0 bytes the page leaves the index.
  EXPECT_EQ(Blobs.GetBlobPageAllocatedSpace(kSession, 50), -1);
  ExpectCode([&] { Blobs.DeleteBlob(kSession, 1, 50); }, QVNErrPageIndexRemoveMissingPage,
             "Invalid page number");

  // A page indexed with nothing on it cannot give anything back.
  Blobs.AddBlob(kSession, 0, 70);
  EXPECT_EQ(Blobs.GetBlobPageAllocatedSpace(kSession, 70), 0);
  ExpectCode([&] { Blobs.DeleteBlob(kSession, 1, 70); }, QVNErrPageIndexPageEmpty,
             "Index error: page is empty");
  Blobs.CheckIntegrity(kSession);
}

TEST(PageIndexLimits, TheLargestPageCannotOverflowABlobCount) {
  // With the largest page the data size is below 65535, so the room rule alone
  // keeps the 16-bit count from wrapping; a first add too large is refused too.
  TMemoryPageManager pm(65535);
  TQVNBTreeBlobPageIndex blobs(pm);
  // Without the fixture, this test creates its own index and cancels its own changes.
  blobs.CreateIndex(kSession);
  const int32_t limit = pm.PageDataSize() - 2;
  ASSERT_LT(limit, QVNMaxPageIndexCount);
  // Puts limit - 1 bytes on page 3, so adding 2 would reach limit + 1.
  blobs.AddBlob(kSession, limit - 1, 3);
  ExpectCode([&] { blobs.AddBlob(kSession, 2, 3); }, QVNErrPageIndexPageFull,
             "Cannot add data item to page. Page is full");
  // The largest int32 is refused rather than wrapping the sum.
  ExpectCode([&] { blobs.AddBlob(kSession, 0x7FFFFFFF, 3); }, QVNErrPageIndexPageFull,
             "Cannot add data item to page. Page is full");
  // A first add of 70000 bytes on page 4 is larger than the page size itself.
  ExpectCode([&] { blobs.AddBlob(kSession, 70000, 4); }, QVNErrPageIndexPageFull,
             "Cannot add data item to page. Page is full");
  EXPECT_EQ(blobs.GetBlobPageAllocatedSpace(kSession, 3), limit - 1);
  pm.CancelChanges(kSession);
}

// Thousands of changes over many pages, checked against a plain map.
TEST_F(SmallPageIndexTest, RandomChangesMatchAModel) {
  const int32_t kMax = 20;
  Records.SetMaxRecordsOnPage(kMax);
  // The fixed seed makes every run perform the same changes.
  std::mt19937 rng(20240517);
  std::map<int32_t, int32_t> model;
  // The model's total record count, the figure Validate must agree with.
  auto total = [&] {
    int32_t sum = 0;
    for (auto [page, count] : model) sum += count;
    return sum;
  };
  auto check = [&] {
    Records.CheckIntegrity(kSession);
    Records.Validate(kSession, total());
    std::vector<int32_t> pages;
    for (auto [page, count] : model) pages.push_back(page);
    ASSERT_EQ(WalkForward(Records), pages);
    ASSERT_EQ(WalkBackward(Records), pages);
    int32_t batches = 0;
    ASSERT_EQ(WalkByLeaves(Records, batches), pages);
    // Every conversion walks the index, so a sample of the pages is converted.
    int32_t recNo = 0, n = 0;
    for (auto [page, count] : model) {
      // Only every 29th page is converted, at its first and last record; recNo keeps the running
      // count of records before the page.
      if (n++ % 29 != 0) {
        recNo += count;
        continue;
      }
      // On a one-record page both values are 0, so the same record is checked twice.
      for (int32_t onPage : {0, count - 1}) {
        int32_t gotPage = -1, gotOnPage = -1, gotRecNo = -1;
        Records.GetRecordByRecNo(kSession, gotPage, gotOnPage, recNo + onPage);
        ASSERT_EQ(gotPage, page);
        ASSERT_EQ(gotOnPage, onPage);
        Records.GetRecNoByRecord(kSession, page, gotRecNo, onPage);
        ASSERT_EQ(gotRecNo, recNo + onPage);
      }
      recNo += count;
    }
  };
  for (int batch = 0; batch < 8; ++batch) {
    for (int step = 0; step < 1500; ++step) {
      // Page numbers run from -20 to 7979.
      const int32_t page = static_cast<int32_t>(rng() % 8000) - 20;  // a few negative numbers too
      auto it = model.find(page);
      const int32_t stored = it == model.end() ? 0 : it->second;
      // Early batches mostly add, later ones mostly delete, so the tree grows and shrinks.
      if (rng() % 8 < static_cast<uint32_t>(batch < 4 ? 6 : 2)) {
        const int32_t amount = 1 + static_cast<int32_t>(rng() % 4);
        // A new page always takes its 1-4 records; an indexed page takes them only while the sum
        // stays within 20.
        if (stored == 0 || stored + amount <= kMax) {
          Records.AddRecord(kSession, page, amount);
          model[page] = stored + amount;
        } else {
          ASSERT_EQ(Raised([&] { Records.AddRecord(kSession, page, amount); }).Code, QVNErrPageIndexPageFull);
        }
      } else if (stored > 0) {
        // left is below stored, so at least one record goes, and 0 removes the page.
        const int32_t left = static_cast<int32_t>(rng() % static_cast<uint32_t>(stored));
        Records.DeleteRecord(kSession, page, left);
        if (left == 0)
          model.erase(page);
        else
          model[page] = left;
      } else {
        // Deleting from a page that is not indexed must raise the missing-page code.
        ASSERT_EQ(Raised([&] { Records.DeleteRecord(kSession, page, 0); }).Code,
                  QVNErrPageIndexRemoveMissingPage);
      }
    }
    check();
    if (batch == 3) {
      // After four add-heavy batches the tree has at least three levels.
      EXPECT_GE(Records.Depth(kSession), 3);
    }
    int32_t found = -1;
    if (Records.FindPageForNewRecord(kSession, found)) {
      // model.at throws for a page not in the model, so the found page must also be indexed and
      // below the limit.
      EXPECT_LT(model.at(found), kMax);
    }
    // Commits each batch, so the next one works over applied pages.
    PM.ApplyChanges(kSession);
  }
}

TEST(PageIndexOnDisk, SurvivesClosingAndReopeningTheDatabase) {
  const std::string path = std::string(QVN_TEST_TMP_DIR) + "/page_index_on_disk.qvn";
  // Removes any file a failed run left behind.
  std::remove(path.c_str());
  int32_t root = -1;
  {
    TQVNDiskPageManager pm;
    pm.CreateAndOpenDatabase(path, {}, 1024, 8);
    TQVNBTreeRecordPageIndex index(pm);
    index.SetMaxRecordsOnPage(50);
    index.CreateIndex(kSession);
    // Counts of p % 7 + 1 run from 1 to 7, well under the limit of 50.
    for (int32_t p = 1000; p < 1300; ++p) index.AddRecord(kSession, p, p % 7 + 1);
    pm.ApplyChanges(kSession);
    // The root page number is the only value carried over to the reopened database.
    root = index.RootPageNo();
    pm.CloseDatabase();
  }
  {
    TQVNDiskPageManager pm;
    bool readOnly = false, repair = false, multiUser = false;
    pm.OpenDatabase(path, {}, readOnly, repair, false, multiUser);
    TQVNBTreeRecordPageIndex index(pm);
    // The limit is set again on the new index object before use.
    index.SetMaxRecordsOnPage(50);
    // Opens the existing tree at the saved root instead of creating a new one.
    index.OpenIndex(root);
    index.CheckIntegrity(kSession);
    int32_t expected = 0;
    for (int32_t p = 1000; p < 1300; ++p) expected += p % 7 + 1;
    index.Validate(kSession, expected);
    const std::vector<int32_t> pages = WalkForward(index);
    ASSERT_EQ(pages.size(), 300u);
    EXPECT_EQ(pages.front(), 1000);
    EXPECT_EQ(pages.back(), 1299);
    // Drops the index and applies the change, so the index pages are freed before the file is
    // closed and removed.
    index.DropIndex(kSession);
    pm.ApplyChanges(kSession);
    pm.CloseDatabase();
  }
  std::remove(path.c_str());
}

}  // namespace
}  // namespace qvn
