#include "engine/storage/file/database_free_space_manager.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <random>
#include <set>
#include <string>

#include "engine/errors/exceptions.h"
#include "engine/storage/file/disk_page_manager.h"
#include "engine/storage/file/file_errors.h"
#include "engine/storage/file/free_space_geometry.h"
#include "tests/support/expect_code.h"
#include "tests/support/faulty_file_system.h"

namespace qvn {
namespace {

using test::ExpectCode;

std::string TestPath(const std::string& Name) { return std::string(QVN_TEST_TMP_DIR) + "/fsm_" + Name; }

TEST(TQVNFreeSpaceGeometry, DefaultPagesPlaceTheFirstGroupsAsDocumented) {
  TQVNFreeSpaceGeometry g(4056, 8);
  EXPECT_EQ(g.PFSPagesAddressed(), 32448);
  EXPECT_EQ(g.EAMPagesAddressed(), 129792);
  for (int64_t n : {0, 1, 32448, 64896, 97344, 129792, 129793}) EXPECT_TRUE(g.IsFreeSpacePage(n)) << n;
  for (int64_t n : {2, 32449, 129794, 129791}) EXPECT_FALSE(g.IsFreeSpacePage(n)) << n;
  EXPECT_EQ(g.EAMPageOfGroup(0), 1);
  EXPECT_EQ(g.EAMPageOfGroup(1), 129793);
  EXPECT_EQ(g.PFSByteOf(32448 + 17), 2);
  EXPECT_EQ(g.PFSMaskOf(32448 + 17), 2);
}

TEST(TQVNFreeSpaceGeometry, AnOddExtentPutsSomeEAMPagesOnTheGroupStart) {
  TQVNFreeSpaceGeometry g(24, 3);  // P = 192, M = 288
  EXPECT_EQ(g.EAMPageOfGroup(1), 288);
  EXPECT_EQ(g.EAMPageOfGroup(2), 577);  // 576 is a PFS page
  EXPECT_TRUE(g.IsFreeSpacePage(288));
  EXPECT_TRUE(g.IsFreeSpacePage(577));
  EXPECT_FALSE(g.IsFreeSpacePage(289));
  EXPECT_FALSE(g.IsFreeSpacePage(193));
  EXPECT_EQ(g.EAMByteOfExtent(96 + 5), 1);
  EXPECT_EQ(g.EAMShiftOfExtent(96 + 5), 2);
  // Large pages and extents do not overflow.
  TQVNFreeSpaceGeometry big(65495, 65535);
  EXPECT_EQ(big.EAMPagesAddressed(), int64_t{4} * 65495 * 65535);
}

struct TFreeSpaceTest : ::testing::Test {
  TQVNDiskPageManager pm;

  void Create(const std::string& Name, uint16_t PageSize, uint16_t Extent) {
    pm.CreateAndOpenDatabase(TestPath(Name), TQVNPassword{}, PageSize, Extent);
  }
  TQVNDatabaseFreeSpaceManager& FSM() { return pm.FreeSpaceManager(); }
  const TQVNDBHeader& Header() {
    pm.ReadDBHeader();
    return pm.DBHeader();
  }
  uint8_t EAMState(int64_t Extent) {
    const TQVNFreeSpaceGeometry& g = FSM().Geometry();
    int64_t group = Extent * g.PageCountInExtent() / g.EAMPagesAddressed();
    std::array<uint8_t, 1> byte{};
    pm.ReadPageRegion(byte, static_cast<int32_t>(g.EAMPageOfGroup(group)),
                      static_cast<int32_t>(QVNPageHeaderSize + g.EAMByteOfExtent(Extent)));
    return (byte[0] >> g.EAMShiftOfExtent(Extent)) & 3;
  }
};

TEST_F(TFreeSpaceTest, FirstAllocationGrowsAnEmptyFileBySixPages) {
  Create("first", 4096, 8);
  EXPECT_EQ(FSM().AddPagesStep(), 6);
  EXPECT_EQ(FSM().GetPage(), 2);
  EXPECT_EQ(Header().TotalPageCount, 6);
  EXPECT_EQ(Header().LastUsedPageNo, 2);
  for (int32_t n = 0; n < 6; ++n) EXPECT_EQ(FSM().IsPageUsed(n), n <= 2) << n;
  EXPECT_EQ(pm.DatabaseFile().GetSize(), 380 + 6 * 4096);
  std::array<uint8_t, 2> type{};
  pm.ReadPageRegion(type, 0, QVNPageTypeOffset);
  EXPECT_EQ(type[0], ptPFS);
  pm.ReadPageRegion(type, 1, QVNPageTypeOffset);
  EXPECT_EQ(type[0], ptEAM);
}

TEST_F(TFreeSpaceTest, AFreedPageIsFoundAgainFirst) {
  Create("reuse", 4096, 8);
  for (int32_t expected = 2; expected <= 20; ++expected) ASSERT_EQ(FSM().GetPage(), expected);
  FSM().FreePage(5);
  EXPECT_FALSE(FSM().IsPageUsed(5));
  EXPECT_EQ(FSM().GetPage(), 5);
  EXPECT_EQ(Header().LastUsedPageNo, 20);
}

TEST_F(TFreeSpaceTest, DoubleFreeAndFreeSpacePagesAreRefused) {
  Create("refuse", 4096, 8);
  for (int i = 0; i < 5; ++i) FSM().GetPage();
  FSM().FreePage(4);
  TQVNDBHeader before = Header();
  ExpectCode([&] { FSM().FreePage(4); }, QVNErrPageAlreadyFree);
  EXPECT_FALSE(FSM().IsPageUsed(4));
  EXPECT_EQ(Header().TotalPageCount, before.TotalPageCount);
  EXPECT_EQ(Header().LastUsedPageNo, before.LastUsedPageNo);
  ExpectCode([&] { FSM().FreePage(0); }, QVNErrDeleteFreeSpacePage);
  ExpectCode([&] { FSM().FreePage(1); }, QVNErrDeleteFreeSpacePage);
  ExpectCode([&] { FSM().FreePage(5000); }, QVNErrPFSPageAccess);
}

TEST_F(TFreeSpaceTest, FreeingTheEndShrinksTheFileInWholeSteps) {
  Create("shrink", 4096, 8);
  while (Header().TotalPageCount < 100) FSM().GetPage();
  int32_t total = Header().TotalPageCount;
  int32_t last = Header().LastUsedPageNo;
  int32_t step = FSM().DelPagesStep();
  int32_t keep = last - 12;
  for (int32_t n = last; n > keep; --n) {
    int32_t totalBefore = Header().TotalPageCount;
    int32_t stepBefore = std::max(totalBefore / 10, 8);
    FSM().FreePage(n);
    int32_t unused = totalBefore - (n - 1) - 1;
    int32_t expectedCut = unused >= stepBefore ? unused / stepBefore * stepBefore : 0;
    EXPECT_EQ(Header().TotalPageCount, totalBefore - expectedCut) << n;
  }
  EXPECT_LT(Header().TotalPageCount, total);
  EXPECT_EQ(Header().LastUsedPageNo, keep);
  EXPECT_EQ(pm.DatabaseFile().GetSize(), 380 + int64_t{Header().TotalPageCount} * 4096);
  (void)step;
}

// Small pages (D = 24: P = 192, M = 288 with 3 pages per extent) cross PFS and
// EAM groups within a few hundred pages. Every allocation and release is
// checked against a plain set of used pages.
TEST_F(TFreeSpaceTest, AllocateFreeAndRegrowAgreeWithAModel) {
  Create("model", 64, 3);
  const TQVNFreeSpaceGeometry& g = FSM().Geometry();
  std::set<int32_t> used;
  std::mt19937 random(12345);
  auto checkAll = [&] {
    const TQVNDBHeader& h = Header();
    int32_t total = h.TotalPageCount;
    EXPECT_EQ(h.LastUsedPageNo, used.empty() ? -1 : *used.rbegin());
    if (total > 0) {
      EXPECT_FALSE(g.IsFreeSpacePage(total - 1)) << total;
    }
    EXPECT_EQ(pm.DatabaseFile().GetSize(), 380 + int64_t{total} * 64);
    for (int32_t n = 0; n < total; ++n)
      ASSERT_EQ(FSM().IsPageUsed(n), used.count(n) > 0 || g.IsFreeSpacePage(n)) << "page " << n;
    for (int64_t e = 0; (e + 1) * 3 <= total; ++e) {
      if (EAMState(e) != 3) continue;
      for (int64_t n = e * 3; n < e * 3 + 3; ++n) ASSERT_TRUE(FSM().IsPageUsed(static_cast<int32_t>(n))) << n;
    }
  };
  for (int round = 0; round < 3; ++round) {
    // Grow to about 1300 pages (several PFS and EAM groups), then free most of it at random.
    while (used.size() < 1200) {
      int32_t page = FSM().GetPage();
      ASSERT_FALSE(g.IsFreeSpacePage(page)) << page;
      ASSERT_EQ(used.count(page), 0u) << page;
      ASSERT_LT(page, Header().TotalPageCount);
      used.insert(page);
      if (random() % 4 == 0) {
        auto it = used.begin();
        std::advance(it, random() % used.size());
        FSM().FreePage(*it);
        used.erase(it);
      }
    }
    checkAll();
    while (used.size() > 100) {
      auto it = used.begin();
      std::advance(it, random() % used.size());
      int32_t totalBefore = Header().TotalPageCount;
      FSM().FreePage(*it);
      used.erase(it);
      int32_t unused = Header().TotalPageCount - (used.empty() ? -1 : *used.rbegin()) - 1;
      ASSERT_LT(unused, std::max(totalBefore / 10, 3) + 2);
    }
    checkAll();
  }
  while (!used.empty()) {
    FSM().FreePage(*used.begin());
    used.erase(used.begin());
  }
  checkAll();
  EXPECT_EQ(FSM().GetPage(), 2);
}

// Small pages (D = 10: P = 80) put the second PFS page at page 80. The growth
// that first reaches it is made to fail: on a full disk (the new free-space
// page cannot be written, the bytes already in the file can), and with every
// write failing from the k-th one on, for every k, so that the growth stops at
// each of its steps and cannot even write the old free-space pages back.
// Afterwards the header and the file are as before the growth, the database
// grows again once the fault is gone, and the bitmaps agree with the pages
// handed out.
TEST(TFreeSpaceGrowth, AGrowthThatFailsIsUndoneAndTheFileGrowsAgainLater) {
  const std::string path = TestPath("failed_growth");
  const TQVNFreeSpaceGeometry g(10, 4);
  auto createWithPagesBeforeTheGrowth = [&](TQVNDiskPageManager& PM) {
    PM.CreateAndOpenDatabase(path, TQVNPassword{}, 50, 4);
    std::set<int32_t> used;
    // Stop where the next allocation has to grow the file past page 80.
    for (;;) {
      const TQVNDBHeader& h = PM.DBHeader();
      bool full = h.LastUsedPageNo + 1 >= h.TotalPageCount;
      if (full && h.TotalPageCount + PM.FreeSpaceManager().AddPagesStep() > 80) return used;
      used.insert(PM.FreeSpaceManager().GetPage());
    }
  };
  auto checkFreeSpace = [&](TQVNDiskPageManager& PM, const std::set<int32_t>& Used, int Case) {
    PM.ReadDBHeader();
    int32_t total = PM.DBHeader().TotalPageCount;
    EXPECT_EQ(PM.DBHeader().LastUsedPageNo, *Used.rbegin()) << Case;
    // Longer only where the header write after a complete growth failed.
    EXPECT_GE(PM.FileSize(), 380 + int64_t{total} * 50) << Case;
    for (int32_t n = 0; n < total; ++n)
      ASSERT_EQ(PM.FreeSpaceManager().IsPageUsed(n), Used.count(n) > 0 || g.IsFreeSpacePage(n))
          << "case " << Case << " page " << n;
  };

  bool grown = false;
  for (int k = -1; !grown; ++k) {  // k = -1: the full disk
    std::remove(path.c_str());
    test::TFaultyFileSystem fs;
    std::set<int32_t> used;
    {
      TQVNDiskPageManager pm(&fs);
      used = createWithPagesBeforeTheGrowth(pm);
      const TQVNDBHeader before = pm.DBHeader();
      const int64_t sizeBefore = pm.FileSize();
      ASSERT_LE(before.TotalPageCount, 80);
      if (k < 0)
        fs.FullDiskFrom = sizeBefore;
      else
        fs.WritesBeforeFailure = k;
      for (int attempt = 0; attempt < 2 && !grown; ++attempt) {
        try {
          used.insert(pm.FreeSpaceManager().GetPage());
          grown = true;
        } catch (const EQVNException& e) {
          // A page write, or the header write after a growth that was complete.
          EXPECT_TRUE(e.NativeError == QVNErrWritePage || (k >= 0 && e.NativeError == QVNErrWriteDBHeader))
              << k << ": " << e.what();
          if (k >= 0) break;  // checked below, once the fault is gone
          pm.ReadDBHeader();
          EXPECT_EQ(pm.DBHeader().TotalPageCount, before.TotalPageCount) << k;
          EXPECT_EQ(pm.DBHeader().LastUsedPageNo, before.LastUsedPageNo) << k;
          EXPECT_EQ(pm.FileSize(), sizeBefore) << k;
        }
      }
      ASSERT_TRUE(k >= 0 || !grown) << "the full disk must stop the growth";
      fs.FullDiskFrom = -1;
      fs.WritesBeforeFailure = -1;
      // The fault is gone: the file grows past page 80, which is a PFS page.
      for (int i = 0; i < 40; ++i) {
        int32_t page = pm.FreeSpaceManager().GetPage();
        ASSERT_EQ(used.count(page), 0u) << "case " << k << " page " << page << " handed out twice";
        used.insert(page);
      }
      std::array<uint8_t, 2> type{};
      pm.ReadPageRegion(type, 80, QVNPageTypeOffset);
      EXPECT_EQ(type[0], ptPFS) << k;
      checkFreeSpace(pm, used, k);
    }
    TQVNDiskPageManager pm;
    bool readOnly = false, repair = false, multiUser = false;
    pm.OpenDatabase(path, TQVNPassword{}, readOnly, repair, false, multiUser);
    EXPECT_FALSE(repair) << k;
    checkFreeSpace(pm, used, k);
    ASSERT_LT(k, 100) << "the growth never succeeded";
  }
  std::remove(path.c_str());
}

// An operation that fails on the way still stores its counters and gives the
// header lock back; a header that cannot be written then is not reported over
// the operation's own error.
TEST(TQVNDatabaseFreeSpaceManager, AFailedOperationGivesTheHeaderLockBack) {
  test::TFaultyFileSystem fs;
  TQVNDiskPageManager pm(&fs);
  pm.CreateAndOpenDatabase(TestPath("failed_write"), TQVNPassword{}, 4096, 8);
  fs.WritesBeforeFailure = 0;
  EXPECT_THROW(pm.FreeSpaceManager().GetPage(), EQVNException);
  EXPECT_EQ(pm.LockDBHeaderCount(), 0);
}

}  // namespace
}  // namespace qvn
