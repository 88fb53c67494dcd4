#include "engine/storage/file/database_free_space_manager.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <random>
#include <set>
#include <string>

#include "engine/errors/exceptions.h"
#include "engine/storage/file/disk_page_manager.h"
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
  ExpectCode([&] { FSM().FreePage(4); }, 30427);
  EXPECT_FALSE(FSM().IsPageUsed(4));
  EXPECT_EQ(Header().TotalPageCount, before.TotalPageCount);
  EXPECT_EQ(Header().LastUsedPageNo, before.LastUsedPageNo);
  ExpectCode([&] { FSM().FreePage(0); }, 30434);
  ExpectCode([&] { FSM().FreePage(1); }, 30434);
  ExpectCode([&] { FSM().FreePage(5000); }, 30430);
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
