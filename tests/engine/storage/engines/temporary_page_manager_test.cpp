#include "engine/storage/engines/temporary_page_manager.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/storage/engines/engines_errors.h"
#include "engine/storage/file/database_format.h"
#include "tests/engine/storage/engines/temporary_test_dir.h"
#include "tests/support/expect_code.h"
#include "tests/support/faulty_file_system.h"

namespace qvn {
namespace {

constexpr int64_t kThreePages = 3 * 4096;

int32_t AddFilled(TQVNPageManager& M, uint8_t Fill, int32_t SessionID = 0) {
  TQVNPageHolder page(M, M.AddPage(SessionID, 0));
  for (uint8_t& b : page->Data()) b = Fill;
  return page->PageNo();
}

// The first and last byte of a page, which must agree.
uint8_t Fill(TQVNPageManager& M, int32_t PageNo) {
  TQVNPageHolder page(M, M.GetPage(0, PageNo, QVNAnyPageType, false));
  EXPECT_EQ(page->Data()[0], page->Data()[4095]) << "page " << PageNo;
  return page->Data()[0];
}

TEST(TemporaryPageManager, PagesBeyondTheShareSurviveInANamelessFile) {
  test::TPrivateTempDir dir("temporary_pages");
  {
    TQVNTemporaryPageManager m(false, kThreePages);
    m.SetCacheCapacity(1);  // every read goes back to memory or the file
    EXPECT_EQ(m.MaxMemoryPageCount(), 3);
    for (uint8_t i = 0; i < 3; ++i) EXPECT_EQ(AddFilled(m, i + 1), i);
    EXPECT_FALSE(m.HasTempFile());
    for (uint8_t i = 3; i < 12; ++i) EXPECT_EQ(AddFilled(m, i + 1), i);
    EXPECT_TRUE(m.HasTempFile());
    m.ApplyChanges(0);
    EXPECT_TRUE(dir.Empty());
    for (int32_t p = 0; p < 12; ++p) EXPECT_EQ(Fill(m, p), p + 1);

    // Rewriting a file page and a memory page.
    for (int32_t p : {1, 9}) {
      TQVNPageHolder page(m, m.GetPage(0, p, QVNAnyPageType, false));
      for (uint8_t& b : page->Data()) b = 0xE0;
      page->SetIsDirty(true);
    }
    m.ApplyChanges(0);
    EXPECT_EQ(Fill(m, 1), 0xE0);
    EXPECT_EQ(Fill(m, 9), 0xE0);

    // Removed pages: once the share is taken, new pages go on to the end of
    // the file and its space is not reused.
    m.RemovePage(0, 1);
    m.RemovePage(0, 5);
    m.ApplyChanges(0);
    EXPECT_EQ(m.AllocatedPageCount(), 10);
    test::ExpectCode([&] { m.GetPage(0, 5, QVNAnyPageType, false); }, QVNErrTemporaryReadPageNotAllocated,
                     "Page allocation not released");
    EXPECT_EQ(AddFilled(m, 0x21), 12);
    EXPECT_EQ(AddFilled(m, 0x22), 13);
    m.ApplyChanges(0);
    EXPECT_EQ(Fill(m, 12), 0x21);
    EXPECT_EQ(Fill(m, 13), 0x22);

    // Cancelled pages are given back, in memory and in the file alike.
    AddFilled(m, 0x31, 1);
    m.CancelChanges(1);
    EXPECT_EQ(m.AllocatedPageCount(), 12);
    EXPECT_FALSE(m.IsPageAllocated(14));
    EXPECT_EQ(Fill(m, 13), 0x22);
  }
  EXPECT_TRUE(dir.Empty());
}

TEST(TemporaryPageManager, WithoutTemporaryFilesEveryPageStaysInMemory) {
  test::TPrivateTempDir dir("temporary_pages_memory");
  TQVNTemporaryPageManager m(true, kThreePages);
  m.SetCacheCapacity(1);
  for (uint8_t i = 0; i < 8; ++i) EXPECT_EQ(AddFilled(m, i + 1), i);
  m.ApplyChanges(0);
  EXPECT_FALSE(m.HasTempFile());
  for (int32_t p = 0; p < 8; ++p) EXPECT_EQ(Fill(m, p), p + 1);
}

TEST(TemporaryPageManager, FileFailuresRaiseTheEngineErrors) {
  test::TPrivateTempDir dir("temporary_pages_faults");
  test::TFaultyFileSystem faulty;
  platform::TScopedFileSystem scope(faulty);
  TQVNTemporaryPageManager m(false, 0);  // every page is a file page
  m.SetCacheCapacity(1);
  faulty.OpenError = EMFILE;
  test::ExpectCode([&] { m.AddPage(0, 0); }, QVNErrTemporaryFileCreate);
  faulty.OpenError = 0;
  AddFilled(m, 7);
  faulty.WritesBeforeFailure = 0;
  test::ExpectCode([&] { m.ApplyChanges(0); }, QVNErrTemporaryPageWrite, "Error writing to stream");
  faulty.WritesBeforeFailure = -1;
  m.ApplyChanges(0);
  AddFilled(m, 8);
  m.ApplyChanges(0);
  EXPECT_EQ(Fill(m, 0), 7);
  EXPECT_EQ(Fill(m, 1), 8);  // the cache of one page now holds page 1
  faulty.LoseAllHandles();
  test::ExpectCode([&] { Fill(m, 0); }, QVNErrTemporaryPageRead);
}

}  // namespace
}  // namespace qvn
