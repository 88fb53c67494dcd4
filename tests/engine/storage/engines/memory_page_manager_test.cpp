/*
 * Checks the in-memory page manager: page numbers handed out by AddPage, reuse of freed numbers
 * once ApplyChanges has run, return of pages added before CancelChanges, and the
 * SaveToStream/LoadFromStream round trip. Pages are taken through TQVNPageHolder, and the helpers
 * fill every byte of a new page with one value so a later read shows which page came back. Damaged
 * copies of a saved stream must be refused, with the loading manager left as it was.
 */
#include "engine/storage/engines/memory_page_manager.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/codec/memory_stream.h"
#include "engine/storage/engines/engines_errors.h"
#include "engine/storage/file/database_format.h"
#include "tests/support/expect_code.h"

namespace qvn {
namespace {

// Every byte gets Fill, so any single byte read later identifies the page.
int32_t AddFilled(TQVNPageManager& M, uint8_t Fill) {
  TQVNPageHolder page(M, M.AddPage(0, 0));
  for (uint8_t& b : page->Data()) b = Fill;
  return page->PageNo();
}

uint8_t FirstByte(TQVNPageManager& M, int32_t PageNo) {
  // Reads the byte at index 4095, the last of a 4096-byte page; AddFilled wrote one value
  // everywhere, so this byte carries the page's fill.
  TQVNPageHolder page(M, M.GetPage(0, PageNo, QVNAnyPageType, false));
  return page->Data()[4095];
}

TEST(MemoryPageManager, FreedNumbersAreReusedLowestFirstAndZeroed) {
  TQVNMemoryPageManager m;
  EXPECT_EQ(m.PageSize(), 4096);
  EXPECT_EQ(m.PageHeaderSize(), 0);
  // Fresh numbers run from 0 upward, and page i holds i + 1, so page 59 holds 60.
  for (uint8_t i = 0; i < 60; ++i) EXPECT_EQ(AddFilled(m, i + 1), i);  // past the step of 50
  m.ApplyChanges(0);
  // Removed in descending order, yet the reuse below still hands out 3 before 7.
  m.RemovePage(0, 7);
  m.RemovePage(0, 3);
  m.ApplyChanges(0);
  // 60 pages added minus 2 removed.
  EXPECT_EQ(m.AllocatedPageCount(), 58);
  EXPECT_FALSE(m.IsPageAllocated(3));
  EXPECT_EQ(AddFilled(m, 0), 3);
  {
    TQVNPageHolder page(m, m.AddPage(0, 0));
    EXPECT_EQ(page->PageNo(), 7);
    EXPECT_EQ(page->Data()[0], 0);  // the freed page's bytes are gone
  }
  // With 3 and 7 taken again no freed number is left, so the next page is 60, one past the
  // highest.
  EXPECT_EQ(AddFilled(m, 9), 60);
  m.ApplyChanges(0);
  // Page 59 was filled with 59 + 1 = 60 in the first loop.
  EXPECT_EQ(FirstByte(m, 59), 60);
  EXPECT_EQ(m.LastAllocatedPageNo(), 60);
  // A page that is not allocated cannot be read.
  test::ExpectCode([&] { m.GetPage(0, 61, QVNAnyPageType, false); }, QVNErrMemoryReadPageNotAllocated,
                   "Page allocation not released");
}

TEST(MemoryPageManager, CancelledPagesAreGivenBack) {
  TQVNMemoryPageManager m;
  AddFilled(m, 1);
  m.ApplyChanges(0);
  // Page 1 is added after the last ApplyChanges, so CancelChanges takes it back and its number is
  // free again.
  AddFilled(m, 2);
  m.CancelChanges(0);
  EXPECT_EQ(m.AllocatedPageCount(), 1);
  EXPECT_EQ(AddFilled(m, 3), 1);
}

TEST(MemoryPageManager, SavedPagesLoadBackAndDamagedStreamsAreRefused) {
  TQVNMemoryPageManager m;
  for (uint8_t i = 0; i < 5; ++i) AddFilled(m, i + 10);
  m.ApplyChanges(0);
  m.RemovePage(0, 2);
  m.ApplyChanges(0);
  TQVNMemoryStream saved;
  // Pages 0 to 4 hold fills 10 to 14, and page 2 was removed, so four pages are saved.
  m.SaveToStream(saved);
  // 20 bytes of counts, 8 + 7 of bits (50 bits), 4 pages.
  ASSERT_EQ(saved.Size(), 20 + 8 + 7 + 4 * 4096);

  TQVNMemoryPageManager loaded;
  saved.SetPosition(0);
  loaded.LoadFromStream(saved);
  EXPECT_EQ(loaded.AllocatedPageCount(), 4);
  EXPECT_EQ(loaded.LastAllocatedPageNo(), 4);
  EXPECT_FALSE(loaded.IsPageAllocated(2));
  // Each page still holds 10 + its number, as the first loop wrote it.
  for (int32_t p : {0, 1, 3, 4}) EXPECT_EQ(FirstByte(loaded, p), 10 + p);
  // The loaded manager still marks 2 as free, so it is handed out first.
  EXPECT_EQ(AddFilled(loaded, 0), 2);

  std::vector<uint8_t> bytes(static_cast<size_t>(saved.Size()));
  saved.SetPosition(0);
  saved.Read(bytes.data(), saved.Size());
  struct TCase {
    const char* What;
    size_t Offset;  // byte changed, or the length kept when Truncate
    uint8_t Value;
    bool Truncate;
    int32_t Code;
  } cases[] = {
      {"allocated count", 0, 9, false, QVNErrMemoryPagesDamaged},
      {"last page number", 4, 60, false, QVNErrMemoryPagesDamaged},
      {"allocation step", 11, 0x80, false, QVNErrMemoryPagesDamaged},
      {"page size", 12, 1, false, QVNErrMemoryPagesDamaged},
      {"header size", 14, 40, false, QVNErrMemoryPagesDamaged},
      {"page count", 16, 1, false, QVNErrMemoryPagesDamaged},
      {"a lost page bit", 28, 0x1A, false, -1},
      {"a huge bit count", 23, 0x7F, false, -1},
      {"cut in the counts", 10, 0, true, QVNErrMemoryPagesLoad},
      {"cut in the pages", 35 + 4096 * 3, 0, true, QVNErrMemoryPagesLoad},
  };
  for (const TCase& c : cases) {
    // Each case damages a fresh copy of the saved bytes, either by changing one byte or by cutting
    // the stream at Offset; 35 + 4096 * 3 keeps the counts, the bits and three of the four pages.
    std::vector<uint8_t> damaged = bytes;
    if (c.Truncate)
      damaged.resize(c.Offset);
    else
      damaged[c.Offset] = c.Value;
    TQVNMemoryStream stream;
    stream.Write(damaged.data(), static_cast<int64_t>(damaged.size()));
    stream.SetPosition(0);
    TQVNMemoryPageManager target;
    // The target already holds one page filled with 77, so a refused load can be checked to have
    // changed nothing.
    AddFilled(target, 77);
    target.ApplyChanges(0);
    const int32_t code = test::NativeErrorOf([&] { target.LoadFromStream(stream); });
    // A Code of -1 only requires some nonzero error, whatever its value.
    if (c.Code >= 0)
      EXPECT_EQ(code, c.Code) << c.What;
    else
      EXPECT_NE(code, 0) << c.What;
    // A refused stream leaves the manager as it was.
    EXPECT_EQ(target.AllocatedPageCount(), 1) << c.What;
    EXPECT_EQ(FirstByte(target, 0), 77) << c.What;
  }
}

}  // namespace
}  // namespace qvn
