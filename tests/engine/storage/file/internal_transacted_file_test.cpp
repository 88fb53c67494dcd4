/*
 * Tests the transacted internal file over an in-memory page manager with 128-byte pages. It covers
 * page counts, round trips through each compression algorithm, reuse of the chain when shrinking
 * and growing, changes private to the writing session, and the errors raised for misuse and for
 * damaged chains or headers. Each write is followed by ApplyChanges or CancelChanges for its
 * session before the checks. ChainLength follows next-page links from the start page until -1, so
 * it counts the pages the file really holds no matter what its size fields say.
 */
#include "engine/storage/file/internal_transacted_file.h"

#include <gtest/gtest.h>

#include <functional>
#include <numeric>
#include <stdexcept>

#include "engine/errors/exceptions.h"
#include "engine/storage/file/database_format.h"
#include "engine/storage/file/file_errors.h"
#include "tests/support/address_space_limit.h"
#include "tests/support/expect_code.h"
#include "tests/support/memory_page_manager.h"

namespace qvn {
namespace {

using test::ExpectCode;
using test::TMemoryPageManager;

std::vector<uint8_t> Pattern(size_t Size, uint32_t Seed) {
  std::vector<uint8_t> bytes(Size);
  // Byte i is ((i * 31 + Seed) mod 251) divided by 1, 2 or 3 in turn. For example, Seed 0 gives 0,
  // 15 and 20 for i = 0, 1 and 2.
  for (size_t i = 0; i < Size; ++i) bytes[i] = static_cast<uint8_t>((i * 31 + Seed) % 251 / (1 + i % 3));
  return bytes;
}

// 128-byte pages: D = 88, so the first page holds 78 stream bytes.
struct TTransactedFileTest : ::testing::Test {
  TMemoryPageManager pm;
  // One file handle per test, bound to the fixture's page manager and the ptTableMetaData page
  // type.
  TQVNInternalDBTransactedAccessFile file{pm, ptTableMetaData};

  int32_t ChainLength() {
    int32_t length = 0;
    for (int32_t no = file.StartPageNo(); no != -1; ++length) {
      TQVNPageHolder page(pm, pm.GetPage(0, no, ptTableMetaData, false));
      no = page->NextPageNo();
    }
    return length;
  }
};

TEST(QVNInternalFilePageCount, CountsTheTenByteHeader) {
  // Ten header bytes come off the first page: with D = 4056 it holds 4046 bytes, so 4047 need two
  // pages. A size of zero or below still takes one page.
  EXPECT_EQ(QVNInternalFilePageCount(4046, 4056), 1);
  EXPECT_EQ(QVNInternalFilePageCount(4047, 4056), 2);
  EXPECT_EQ(QVNInternalFilePageCount(0, 4056), 1);
  EXPECT_EQ(QVNInternalFilePageCount(-5, 4056), 1);
}

TEST_F(TTransactedFileTest, RoundTripsAcrossPagesWithEveryAlgorithm) {
  file.CreateFile(0);
  for (TQVNCompressionAlgorithm algorithm : {acaNone, acaZLIB, acaBZIP, acaPPM}) {
    // 78 bytes fill the first page exactly, 79 spill one byte onto a second page, and 0 and 1000
    // check the empty case and a long chain.
    for (size_t size : {size_t{0}, size_t{78}, size_t{79}, size_t{1000}}) {
      std::vector<uint8_t> data = Pattern(size, algorithm * 7 + static_cast<uint32_t>(size));
      file.WriteFile(0, data, algorithm, 1);
      pm.ApplyChanges(0);
      EXPECT_EQ(file.GetSize(0), static_cast<int32_t>(size));
      EXPECT_EQ(file.ReadAll(0, true), data) << int(algorithm) << " " << size;
      // A prefix of half the data is read through ReadFile as well; for size 0 the buffer is
      // empty.
      std::vector<uint8_t> head(size / 2);
      file.ReadFile(0, head, true);
      EXPECT_TRUE(std::equal(head.begin(), head.end(), data.begin()));
    }
  }
}

TEST_F(TTransactedFileTest, ShrinkingKeepsTheChainAndGrowingReusesIt) {
  file.CreateFile(0);
  // 300 bytes need the first page's 78 plus 222 more, which is 3 further pages of 88.
  file.WriteFile(0, Pattern(300, 1), acaNone, 0);  // 4 pages
  pm.ApplyChanges(0);
  EXPECT_EQ(ChainLength(), 4);
  // 100 bytes need only two pages, yet the chain keeps all four.
  file.WriteFile(0, Pattern(100, 2), acaNone, 0);
  pm.ApplyChanges(0);
  EXPECT_EQ(ChainLength(), 4);
  EXPECT_EQ(file.ReadAll(0, true), Pattern(100, 2));
  size_t allocated = pm.Allocated.size();
  // 360 bytes need 78 plus 282 more, which is 4 further pages, so growing past the kept four
  // allocates exactly one page.
  file.WriteFile(0, Pattern(360, 3), acaNone, 0);  // 5 pages: one new
  pm.ApplyChanges(0);
  EXPECT_EQ(pm.Allocated.size(), allocated + 1);
  EXPECT_EQ(file.ReadAll(0, true), Pattern(360, 3));
  file.DeleteFile(0, -1);
  EXPECT_FALSE(file.IsOpened());
  pm.ApplyChanges(0);
  // Once the deletion is applied, every page the file took is back with the page manager.
  EXPECT_TRUE(pm.Allocated.empty());
}

TEST_F(TTransactedFileTest, ACompressedFileTakesOnlyTheStoredBytes) {
  file.CreateFile(0);
  std::vector<uint8_t> zeros(10000, 0);
  file.WriteFile(0, zeros, acaZLIB, 9);
  pm.ApplyChanges(0);
  int32_t stored = 0, logical = 0;
  TQVNCompressionAlgorithm algorithm = acaNone;
  bool changed = false;
  // The outputs are the stored size, the logical size, the algorithm and a changed flag.
  file.GetFileSize(0, stored, logical, algorithm, changed, true);
  EXPECT_EQ(logical, 10000);
  EXPECT_EQ(algorithm, acaZLIB);
  // The chain is exactly as long as the compressed stored bytes need, not as long as 10000 logical
  // bytes would need.
  EXPECT_EQ(QVNInternalFilePageCount(stored, pm.PageDataSize()), ChainLength());
  EXPECT_EQ(file.ReadAll(0, true), zeros);
}

// A logical size patched to 1.5e9 must cost only what the stored bytes decode
// to: the read fails with the engine's error inside 1 GB of address space.
TEST_F(TTransactedFileTest, AHugeLogicalSizeCostsOnlyWhatTheDataHolds) {
  file.CreateFile(0);
  for (TQVNCompressionAlgorithm algorithm : {acaZLIB, acaBZIP, acaPPM}) {
    SCOPED_TRACE(static_cast<int>(algorithm));
    file.WriteFile(0, Pattern(2000, 9), algorithm, 5);
    pm.ApplyChanges(0);
    {
      // The holder returns the page before ApplyChanges, which refuses to run while a session
      // still holds a page.
      TQVNPageHolder first(pm, pm.GetPage(0, file.StartPageNo(), ptTableMetaData, false));
      // Data offset 5 of the first page holds the logical size that this test patches.
      PutLEInt32(first->Data(), 5, 1500000000);
      first->SetIsDirty(true);
    }
    pm.ApplyChanges(0);
    int status = test::RunWithAddressSpaceHeadroom(test::kOneGigabyte, [&] {
      ExpectCode([&] { file.ReadAll(0, true); }, QVNErrInternalFileDecompress);
      std::vector<uint8_t> head(10);
      ExpectCode([&] { file.ReadFile(0, head, true); }, QVNErrInternalFileDecompress);
      // A wrong error code recorded inside the lambda is turned into an exception thrown out of
      // it.
      if (::testing::Test::HasFailure()) throw std::runtime_error("wrong error");
    });
    EXPECT_EQ(status, 0) << test::DescribeStatus(status);
  }
}

TEST_F(TTransactedFileTest, ChangesBelongToTheWritingSession) {
  // The file is created and committed under session -2, so sessions 1 and 2 below both start from
  // an empty file.
  file.CreateFile(-2);
  pm.ApplyChanges(-2);
  file.WriteFile(1, Pattern(200, 9), acaNone, 0);
  // Session 1 has not applied its write, so session 2 still sees size 0.
  EXPECT_EQ(file.GetSize(2), 0);
  EXPECT_EQ(file.GetSize(1), 200);
  pm.CancelChanges(1);
  EXPECT_EQ(file.GetSize(1), 0);
}

TEST_F(TTransactedFileTest, MisuseAndDamageAreReported) {
  std::vector<uint8_t> one(1);
  // The handle has no file yet, so reading reports the closed-file error, and InitFileHeader fails
  // for lack of a start page.
  ExpectCode([&] { file.ReadFile(0, one, true); }, QVNErrTransactedFileClosed);
  ExpectCode([&] { file.InitFileHeader(0); }, QVNErrInternalFileStartPage);
  file.CreateFile(0);
  ExpectCode([&] { file.CreateFile(0); }, QVNErrTransactedFileExists);
  // 200 bytes need 78 + 88 and 34 more, which is three pages.
  file.WriteFile(0, Pattern(200, 4), acaNone, 0);  // 3 pages
  pm.ApplyChanges(0);
  std::vector<uint8_t> big(201);
  ExpectCode([&] { file.ReadFile(0, big, true); }, QVNErrTransactedFileReadPastEnd);

  // A chain that loops back to its first page.
  int32_t second, third;
  {
    TQVNPageHolder first(pm, pm.GetPage(0, file.StartPageNo(), ptTableMetaData, false));
    second = first->NextPageNo();
  }
  {
    TQVNPageHolder page(pm, pm.GetPage(0, second, ptTableMetaData, false));
    third = page->NextPageNo();
  }
  {
    TQVNPageHolder page(pm, pm.GetPage(0, third, ptTableMetaData, false));
    page->SetNextPageNo(file.StartPageNo());
    page->SetIsDirty(true);
  }
  pm.ApplyChanges(0);
  // 150 bytes need 78 + 72, only two pages, and the write succeeds despite the loop.
  file.WriteFile(0, Pattern(150, 5), acaNone, 0);  // fits the first three pages
  pm.ApplyChanges(0);
  // 1000 bytes need 12 pages, so growing must follow the chain through the looping link.
  // CancelChanges then drops whatever the failed call had changed.
  ExpectCode([&] { file.SetFileSize(0, 1000, 1000, acaNone); }, QVNErrInternalFilePage);
  pm.CancelChanges(0);
  // Deleting walks the whole chain and meets the loop as well.
  ExpectCode([&] { file.DeleteFile(0, -1); }, QVNErrInternalFilePage);
  pm.CancelChanges(0);

  // A stored size the chain cannot hold.
  {
    TQVNPageHolder page(pm, pm.GetPage(0, third, ptTableMetaData, false));
    // The chain ends again at three pages, which hold 78 + 88 + 88 = 254 bytes.
    page->SetNextPageNo(-1);
    page->SetIsDirty(true);
  }
  {
    TQVNPageHolder first(pm, pm.GetPage(0, file.StartPageNo(), ptTableMetaData, false));
    // Data offsets 1 and 5 both get 5000, far more than the 254 bytes the chain can hold, so
    // ReadAll runs off the end of the chain.
    PutLEInt32(first->Data(), 1, 5000);
    PutLEInt32(first->Data(), 5, 5000);
    first->SetIsDirty(true);
  }
  pm.ApplyChanges(0);
  ExpectCode([&] { file.ReadAll(0, true); }, QVNErrTransactedFileChainEnds);

  // Resetting the header brings the stored size back to 0 and the algorithm back to acaNone on the
  // same start page, and the file takes writes again.
  file.InitFileHeader(0);
  pm.ApplyChanges(0);
  int32_t stored = -1, logical = 0;
  TQVNCompressionAlgorithm algorithm = acaPPM;
  bool changed = false;
  file.GetFileSize(0, stored, logical, algorithm, changed, true);
  EXPECT_EQ(stored, 0);
  EXPECT_EQ(algorithm, acaNone);
  file.WriteFile(0, Pattern(20, 6), acaNone, 0);
  pm.ApplyChanges(0);
  EXPECT_EQ(file.ReadAll(0, true), Pattern(20, 6));
}

}  // namespace
}  // namespace qvn
