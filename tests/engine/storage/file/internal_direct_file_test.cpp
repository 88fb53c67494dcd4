/*
 * Tests a direct-access internal file kept as a chain of pages in a real on-disk database. It
 * covers the sizes and page counts a file is created with, in-place reads and writes across page
 * boundaries, per-byte locks and how damaged chains are reported. SetUp creates a fresh database
 * named after the test with 4096-byte pages, and TearDown closes and deletes it. CreateFile makes
 * a file through a short-lived handle, applies the system session's changes and returns the start
 * page, which other handles then open by number.
 */
#include "engine/storage/file/internal_direct_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "engine/errors/exceptions.h"
#include "engine/storage/file/database_format.h"
#include "engine/storage/file/disk_page_manager.h"
#include "engine/storage/file/file_errors.h"
#include "tests/support/expect_code.h"

namespace qvn {
namespace {

using test::ExpectCode;

std::vector<uint8_t> Pattern(size_t Size, uint32_t Seed) {
  std::vector<uint8_t> bytes(Size);
  // Byte i is (i * 5 + Seed) cut to 8 bits, so Seed 3 gives 3, 8, 13, and so on; the sequence
  // repeats every 256 bytes.
  for (size_t i = 0; i < Size; ++i) bytes[i] = static_cast<uint8_t>(i * 5 + Seed);
  return bytes;
}

// 4096-byte pages: D = 4056, so the first page holds 4046 bytes of the file.
struct TDirectFileTest : ::testing::Test {
  std::string FPath;
  TQVNDiskPageManager pm;

  void SetUp() override {
    FPath = std::string(QVN_TEST_TMP_DIR) + "/direct_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".qvn";
    // Removing a file left by an earlier run lets the database be created anew for every test.
    std::remove(FPath.c_str());
    pm.CreateAndOpenDatabase(FPath, TQVNPassword{}, 4096, 8);
  }
  void TearDown() override {
    pm.CloseDatabase();
    std::remove(FPath.c_str());
  }
  int32_t CreateFile(int32_t Size) {
    TQVNInternalDBDirectAccessFile file(pm, ptTableLocks);
    file.CreateFile(Size);
    // Applying the changes commits the new pages, so later handles can open the returned start
    // page.
    pm.ApplyChanges(QVNSystemSessionID);
    return file.StartPageNo();
  }
};

TEST_F(TDirectFileTest, ItsSizeAndPagesAreThoseItWasCreatedWith) {
  struct Case {
    int32_t Size;
    size_t Pages;
  };
  // The first page holds 4046 bytes and each later page holds 4056. So 4046 bytes fit on one page,
  // 4047 need two, 8102 (4046 + 4056) still fit on two, and 8103 need a third.
  for (Case c : {Case{500, 1}, Case{4046, 1}, Case{4047, 2}, Case{8102, 2}, Case{8103, 3}}) {
    int32_t start = CreateFile(c.Size);
    TQVNInternalDBDirectAccessFile file(pm, ptTableLocks);
    file.OpenFile(start);
    EXPECT_EQ(file.GetSize(), c.Size);
    EXPECT_EQ(file.FilePages().size(), c.Pages) << c.Size;
  }
}

TEST_F(TDirectFileTest, ReadsAndWritesInPlaceAcrossPages) {
  int32_t start = CreateFile(10000);
  TQVNInternalDBDirectAccessFile file(pm, ptTableLocks);
  file.OpenFile(start);
  std::vector<uint8_t> data = Pattern(6000, 3);
  // Bytes 2000 to 7999 start on the first page, which ends at offset 4045, and end on the second
  // page. Reading them back through a separate handle shows the write went to the pages in place.
  file.WriteBuffer(data, 2000);
  TQVNInternalDBDirectAccessFile other(pm, ptTableLocks);
  other.OpenFile(start);
  std::vector<uint8_t> back(6000);
  EXPECT_EQ(other.ReadBuffer(back, 2000), 6000);
  EXPECT_EQ(back, data);
  // 5000 + 6000 = 11000 exceeds the size of 10000, so the write is refused and the file does not
  // grow.
  ExpectCode([&] { file.WriteBuffer(data, 5000); }, QVNErrDirectFileWritePastEnd);
  ExpectCode([&] { file.ReadBuffer(back, 10001); }, QVNErrDirectFileSeekPastEnd);
  TQVNInternalDBDirectAccessFile closed(pm, ptTableLocks);
  // This handle never opened a file, so every operation on it reports the closed-file error.
  ExpectCode([&] { closed.GetSize(); }, QVNErrDirectFileClosed);
  ExpectCode([&] { closed.ReadBuffer(back, 0); }, QVNErrDirectFileClosed);
  ExpectCode([&] { closed.LockByte(0); }, QVNErrDirectFileClosed);
  // CreateFile on a handle that already has a file open is refused.
  ExpectCode([&] { file.CreateFile(5); }, QVNErrDirectFileExists);
}

TEST_F(TDirectFileTest, EveryByteIsALockTarget) {
  int32_t start = CreateFile(9000);
  TQVNInternalDBDirectAccessFile file(pm, ptTableLocks);
  file.OpenFile(start);
  EXPECT_FALSE(file.IsRegionLocked(0, 9000));
  ASSERT_TRUE(file.LockByte(4050));      // on the second page
  EXPECT_TRUE(file.IsByteLocked(4050));  // also for the handle that holds it
  EXPECT_FALSE(file.IsByteLocked(4049));
  // The region [4000, 4100) contains byte 4050, while [0, 4050) in the next check stops just
  // before it, and a zero-length region is never locked.
  EXPECT_TRUE(file.IsRegionLocked(4000, 100));
  EXPECT_FALSE(file.IsRegionLocked(0, 4050));
  EXPECT_FALSE(file.IsRegionLocked(10, 0));
  // A second lock on a byte that is already locked fails, even from the handle that holds it.
  EXPECT_FALSE(file.LockByte(4050));
  EXPECT_TRUE(file.UnlockByte(4050));
  EXPECT_FALSE(file.IsRegionLocked(0, 9000));
  ASSERT_TRUE(file.LockFile());
  // The file lock is checked through the page manager as byte 0 of the start page.
  EXPECT_TRUE(pm.IsPageByteLocked(start, 0));
  EXPECT_FALSE(file.IsByteLocked(0));  // the file lock is not a stream byte
  EXPECT_TRUE(file.UnlockFile());
}

TEST_F(TDirectFileTest, ADamagedChainIsReportedNotFollowed) {
  int32_t start = CreateFile(9000);
  TQVNInternalDBDirectAccessFile file(pm, ptTableLocks);
  file.OpenFile(start);
  int32_t second = file.FilePages()[1];
  int32_t third = file.FilePages()[2];
  std::vector<uint8_t> link(4);
  // A little-endian start page number written into the third page's next-page field makes the
  // chain loop back to its first page.
  PutLEInt32(link, 0, start);
  pm.WritePageRegion(link, third, QVNPageNextPageNoOffset);
  TQVNInternalDBDirectAccessFile looping(pm, ptTableLocks);
  looping.OpenFile(start);  // the three pages the size needs are read
  TQVNInternalDBDirectAccessFile walker(pm, ptTableLocks);
  ExpectCode([&] { walker.DeleteFile(start); }, QVNErrInternalFilePage);  // a whole-chain walk meets the loop

  PutLEInt32(link, 0, -1);
  // The second page now ends the chain, but a size of 9000 still needs three pages, so reopening
  // fails.
  pm.WritePageRegion(link, second, QVNPageNextPageNoOffset);
  ExpectCode([&] { looping.OpenFile(start); }, QVNErrInternalFilePage);
  std::vector<uint8_t> type(2);
  PutLE16(type, 0, ptTableRecord);
  // With both the broken chain and the wrong first-page type present, the type error is the one
  // reported.
  pm.WritePageRegion(type, start, QVNPageTypeOffset);
  ExpectCode([&] { looping.OpenFile(start); }, QVNErrInternalFilePageType);
}

}  // namespace
}  // namespace qvn
