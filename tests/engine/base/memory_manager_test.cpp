/*
 * Tests TQVNMemoryManager, which hands out blocks that know their own size and keeps a running
 * total of data bytes against an optional limit. It checks the guard bytes around a block when the
 * block is resized, measured or freed. It also tests TQVNMemoryBuffer, an owning wrapper over a
 * block from the shared QVNMemoryManager(). Failures are checked with ExpectCode, which compares
 * both the native error code and the message. Several tests show that a detected overrun is raised
 * only after the free or copy has already finished.
 */
#include "engine/base/memory_manager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "engine/base/base_errors.h"
#include "engine/errors/exceptions.h"
#include "tests/support/expect_code.h"

namespace qvn {
namespace {

using test::ExpectCode;

// GetMem and AllocMem both give size-tracked blocks. Only AllocMem's block is checked for zero
// fill. The total counts data bytes only: 100 + 7 = 107.
TEST(TQVNMemoryManager, BlocksRememberTheirSizeAndAreCounted) {
  TQVNMemoryManager mm;
  uint8_t* a = mm.GetMem(100);
  uint8_t* b = mm.AllocMem(7);
  EXPECT_EQ(mm.GetMemoryBufferSize(a), 100);
  EXPECT_EQ(mm.GetMemoryBufferSize(b), 7);
  EXPECT_EQ(mm.GetMemoryBufferSize(nullptr), 0);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(b[i], 0);
  EXPECT_EQ(mm.TotalMemAllocated(), 107);
  mm.FreeAndNillMem(a);
  EXPECT_EQ(a, nullptr);
  // After the first call a is null, so this second call must do nothing.
  mm.FreeAndNillMem(a);  // nil is allowed
  mm.FreeMem(b);
  EXPECT_EQ(mm.TotalMemAllocated(), 0);
}

TEST(TQVNMemoryManager, ReallocKeepsDataAndClearsTheTail) {
  TQVNMemoryManager mm;
  uint8_t* p = mm.GetMem(10);
  std::memset(p, 0xAB, 10);
  // Growing from 10 to 20 bytes keeps bytes 0..9 and zeroes bytes 10..19.
  mm.ReallocMemAndClearTail(p, 20);
  ASSERT_EQ(mm.GetMemoryBufferSize(p), 20);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(p[i], 0xAB);
  for (int i = 10; i < 20; ++i) EXPECT_EQ(p[i], 0) << i;
  mm.ReallocMem(p, 4, true);
  EXPECT_EQ(mm.GetMemoryBufferSize(p), 4);
  EXPECT_EQ(p[3], 0xAB);
  // The total follows the new size, not the sum of the old and new blocks.
  EXPECT_EQ(mm.TotalMemAllocated(), 4);
  mm.FreeAndNillMem(p);
}

// Large blocks grown step by step (the library may remap them) keep every
// byte; a block whose tail guard is damaged is still copied and reported.
TEST(TQVNMemoryManager, ReallocOfLargeAndDamagedBlocks) {
  TQVNMemoryManager mm;
  uint8_t* p = mm.GetMem(1 << 20);
  for (int i = 0; i < (1 << 20); ++i) p[i] = static_cast<uint8_t>(i * 7);
  // Each step grows the size by half: 1572864, 2359296, 3538944 and so on, up to 26873856. The
  // next step, 40310784, passes 32 MiB and ends the loop.
  for (int64_t size = int64_t{3} << 19; size <= (int64_t{32} << 20); size += size / 2)
    mm.ReallocMemAndClearTail(p, size);
  int wrong = 0;
  for (int i = 0; i < (1 << 20); ++i) wrong += p[i] != static_cast<uint8_t>(i * 7);
  EXPECT_EQ(wrong, 0);
  // This byte lay past the original 1 MiB, so the clear-tail growth must have zeroed it.
  EXPECT_EQ(p[(1 << 20) + 5], 0);
  // Equality shows that every resize replaced the old amount in the total instead of adding to it.
  EXPECT_EQ(mm.TotalMemAllocated(), mm.GetMemoryBufferSize(p));
  mm.FreeAndNillMem(p);
  EXPECT_EQ(mm.TotalMemAllocated(), 0);

  uint8_t* q = mm.GetMem(16);
  std::memset(q, 0x5C, 16);
  // q holds 16 data bytes, so index 16 is the first byte of the tail guard.
  q[16] = 0;  // into the tail guard
  ExpectCode([&] { mm.ReallocMem(q, 64, false); }, QVNErrMemoryOverrun, "Memory overrun detected");
  // The reallocation still finished before it reported the overrun: the block is 64 bytes and
  // keeps its data.
  ASSERT_EQ(mm.GetMemoryBufferSize(q), 64);
  EXPECT_EQ(q[15], 0x5C);
  mm.FreeAndNillMem(q);
}

TEST(TQVNMemoryManager, OverrunIsReportedAfterTheBlockIsFreed) {
  TQVNMemoryManager mm;
  uint8_t* p = mm.GetMem(16);
  p[16] = 0;  // one byte past the data, into the tail guard
  // The block is released and p is nulled before the error arrives, as the next two checks show.
  ExpectCode([&] { mm.FreeAndNillMem(p); }, QVNErrMemoryOverrun, "Memory overrun detected");
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(mm.TotalMemAllocated(), 0);
}

TEST(TQVNMemoryManager, DamagedHeadGuardIsAnInvalidPointer) {
  TQVNMemoryManager mm;
  uint8_t* p = mm.GetMem(8);
  // p[-1] lies in the head guard. It is saved and restored so that the final free succeeds.
  uint8_t saved = p[-1];
  p[-1] = 0;
  ExpectCode([&] { mm.FreeAndNillMem(p); }, QVNErrFreeMemInvalidPointer, "Invalid pointer");
  ExpectCode([&] { mm.ReallocMem(p, 9, false); }, QVNErrReallocMemInvalidPointer, "Invalid pointer");
  // Each entry point reports its own code, but all three use the same message.
  ExpectCode([&] { mm.GetMemoryBufferSize(p); }, QVNErrMemSizeInvalidPointer, "Invalid pointer");
  p[-1] = saved;
  mm.FreeAndNillMem(p);
}

TEST(TQVNMemoryManager, SizeAndLimitFailures) {
  // A limit of 1000 bytes applies to the sum of live data sizes.
  TQVNMemoryManager mm(1000);
  ExpectCode([&] { mm.GetMem(0); }, QVNErrGetMemZeroBytes, "Cannot allocate 0 bytes");
  ExpectCode([&] { mm.GetMem(-1); }, QVNErrGetMem, "GetMem error: Invalid block size -1");
  // A size of 2^31 is out of the 32-bit range and is refused even by a manager with no limit.
  ExpectCode([&] { TQVNMemoryManager().GetMem(int64_t{1} << 31); }, QVNErrGetMem,
             "GetMem error: Invalid block size 2147483648");
  uint8_t* p = mm.GetMem(600);
  // 600 + 401 = 1001 bytes would exceed the limit.
  ExpectCode([&] { mm.GetMem(401); }, QVNErrMemoryLimitExceeded,
             "Memory limit exceeded (Limit = 1000 bytes)");
  EXPECT_EQ(mm.TotalMemAllocated(), 600);
  // A reallocation that would pass the limit keeps the old block.
  ExpectCode([&] { mm.ReallocMem(p, 500, false); }, QVNErrMemoryLimitExceeded,
             "Memory limit exceeded (Limit = 1000 bytes)");
  EXPECT_EQ(mm.GetMemoryBufferSize(p), 600);
  // 600 + 400 = 1000 bytes exactly is still allowed, so the limit is inclusive.
  uint8_t* q = mm.GetMem(400);
  mm.FreeAndNillMem(q);
  mm.FreeAndNillMem(p);
}

TEST(TQVNMemoryManager, FreeMemoryIsBoundedByTheLimitAndThe32BitClamp) {
  TQVNMemoryManager unlimited;
  // With no limit, the reported figure is positive and never above MaxReportedFreeMemory. With a
  // limit and nothing allocated, the report equals the limit.
  int64_t free = unlimited.GetFreeMemorySize();
  EXPECT_GT(free, 0);
  EXPECT_LE(free, TQVNMemoryManager::MaxReportedFreeMemory);
  TQVNMemoryManager limited(4096);
  EXPECT_EQ(limited.GetFreeMemorySize(), 4096);
}

TEST(TQVNMemoryBuffer, OwnsAndFreesItsBlock) {
  // The shared manager may already hold blocks, so the checks are made against this baseline.
  int64_t before = QVNMemoryManager().TotalMemAllocated();
  {
    TQVNMemoryBuffer buffer(32);
    EXPECT_EQ(buffer.Size(), 32);
    EXPECT_EQ(QVNMemoryManager().TotalMemAllocated(), before + 32);
    buffer.Resize(64);
    EXPECT_EQ(buffer.Data()[63], 0);
    // The move hands over the 64-byte block and leaves the source empty. Only one free happens at
    // scope end, which brings the total back to the baseline.
    TQVNMemoryBuffer moved(std::move(buffer));
    EXPECT_TRUE(buffer.Empty());
    EXPECT_EQ(moved.Size(), 64);
  }
  EXPECT_EQ(QVNMemoryManager().TotalMemAllocated(), before);
  TQVNMemoryBuffer damaged(4);
  // Index 4 is the first byte past a 4-byte buffer, so this write lands in the tail guard.
  damaged.Data()[4] = 1;
  ExpectCode([&] { damaged.Free(); }, QVNErrMemoryOverrun, "Memory overrun detected");
  // The buffer is empty after Free even though Free threw.
  EXPECT_TRUE(damaged.Empty());
}

}  // namespace
}  // namespace qvn
