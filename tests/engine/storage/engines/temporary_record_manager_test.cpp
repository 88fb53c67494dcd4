/*
 * Tests the temporary record manager. Records are numbered from 0 as they are added and are cached
 * in memory up to the memory share. Later records are gathered into write units that go to a
 * temporary file with no name. Add appends one record built by Rec and checks its number. Read
 * fetches a record in one navigation mode and checks it against Rec. Further tests cover how
 * record IDs are packed, a manager kept wholly in memory, and file errors raised through a faulty
 * file system.
 */
#include "engine/storage/engines/temporary_record_manager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "engine/storage/engines/engines_errors.h"
#include "tests/engine/storage/engines/temporary_test_dir.h"
#include "tests/support/expect_code.h"
#include "tests/support/faulty_file_system.h"

namespace qvn {
namespace {

constexpr int32_t kSize = 1000;
constexpr int64_t kShare = 10 * 1024 * 1024 / 10;  // a tenth of 10 MB: 1048 records of 1000 bytes

// Record n: its number in the first 8 bytes, then a pattern of it.
std::vector<uint8_t> Rec(int64_t N) {
  std::vector<uint8_t> r(kSize);
  std::memcpy(r.data(), &N, sizeof N);
  // Byte i of record N is (N*31 + i) mod 256, so byte 8 of record 5 is 163.
  for (int32_t i = 8; i < kSize; ++i) r[i] = static_cast<uint8_t>(N * 31 + i);
  return r;
}

// Numbers are handed out in add order, so the N-th Add must get number N. An ASSERT failure here
// returns only from this helper, not from the test.
void Add(TQVNTemporaryRecordManager& M, int64_t N) {
  TQVNPageItemID id;
  ASSERT_TRUE(M.AddRecord(0, Rec(N).data(), id));
  ASSERT_EQ(TQVNTemporaryRecordManager::RecordNoOf(id), N);
}

// Fetches the record in the given mode relative to From; First or Last place the navigation at the
// start or end instead. On grrOK it checks that the number stored in the record equals the one in
// the returned ID, and that every byte matches Rec.
TQVNGetRecordResult Read(TQVNTemporaryRecordManager& M, TQVNGetRecordMode Mode, int64_t From,
                         std::vector<uint8_t>& Out, bool First = false, bool Last = false) {
  TQVNNavigationInfo nav;
  nav.GetRecordMode = Mode;
  nav.RecordID = TQVNTemporaryRecordManager::RecordIDOf(From);
  nav.RecordBuffer = Out.data();
  nav.FirstPosition = First;
  nav.LastPosition = Last;
  M.GetRecordBuffer(0, nav);
  if (nav.GetRecordResult == grrOK) {
    int64_t n = 0;
    std::memcpy(&n, Out.data(), sizeof n);
    EXPECT_EQ(n, TQVNTemporaryRecordManager::RecordNoOf(nav.RecordID));
    EXPECT_EQ(Out, Rec(n));
  }
  return nav.GetRecordResult;
}

TEST(TemporaryRecordManager, ARecordSizeOfZeroIsRefused) {
  test::ExpectCode([] { TQVNTemporaryRecordManager m(0, 10, 1000, false, kShare); },
                   QVNErrTemporaryInvalidRecordSize, "Invalid record size = 0");
}

TEST(TemporaryRecordManager, RecordIdsCarryFortyEightBits) {
  // 0x123489ABCDEF puts 0x1234 in PageItemNo, and converting the ID back gives the same number.
  const int64_t n = (int64_t{0x1234} << 32) | 0x89ABCDEF;
  const TQVNPageItemID id = TQVNTemporaryRecordManager::RecordIDOf(n);
  EXPECT_EQ(id.PageItemNo, 0x1234);
  EXPECT_EQ(TQVNTemporaryRecordManager::RecordNoOf(id), n);
  TQVNTemporaryRecordManager m(8, 10, 10, true, 0);
  // Record 2^32 must compare above record 2^32 - 1, so the comparison looks past the low 32 bits.
  EXPECT_EQ(m.CompareRecordID(TQVNTemporaryRecordManager::RecordIDOf(int64_t{1} << 32),
                              TQVNTemporaryRecordManager::RecordIDOf(0xFFFFFFFF)),
            1);
}

// Records beyond the share go to a file that has no name in the temporary
// folder, read back equal and in order, and leave nothing behind.
TEST(TemporaryRecordManager, RecordsBeyondTheShareGoToANamelessFile) {
  test::TPrivateTempDir dir("temporary_records");
  std::vector<uint8_t> out(kSize);
  {
    TQVNTemporaryRecordManager m(kSize, 10, 1000, false, kShare);
    // 1048576 bytes divided by 1000 bytes per record, truncated.
    EXPECT_EQ(m.MaxCachedRecordCount(), 1048);
    for (int64_t n = 0; n < 1048; ++n) Add(m, n);
    EXPECT_FALSE(m.HasTempFile());
    // The 1049th record is the first that does not fit, and it brings the file into being.
    Add(m, 1048);
    EXPECT_TRUE(m.HasTempFile());
    EXPECT_EQ(m.CachedRecordCount(), 1048);
    // 5247 records, 4199 of them beyond the cache.
    const int64_t total = 1048 * 5 + 7;  // ends inside a write unit
    for (int64_t n = 1049; n < total; ++n) Add(m, n);
    EXPECT_TRUE(dir.Empty());
    // Stored records cannot be changed or removed; both calls answer false.
    EXPECT_EQ(m.UpdateRecord(0, Rec(0).data(), TQVNTemporaryRecordManager::RecordIDOf(0)), false);
    EXPECT_EQ(m.DeleteRecord(0, TQVNTemporaryRecordManager::RecordIDOf(0)), false);

    int64_t seen = 0;
    // The first read starts before record 0. Each later read asks for the record after the last
    // one seen, and the loop stops on the first result that is not grrOK.
    for (auto r = Read(m, grmNext, 0, out, true); r == grrOK; r = Read(m, grmNext, seen - 1, out)) {
      int64_t n = 0;
      std::memcpy(&n, out.data(), sizeof n);
      ASSERT_EQ(n, seen);
      ++seen;
    }
    EXPECT_EQ(seen, total);
    // Point reads from the cache, the file and the unwritten unit, and the ends.
    for (int64_t n : {int64_t{0}, int64_t{1047}, int64_t{1048}, int64_t{3000}, total - 1})
      EXPECT_EQ(Read(m, grmCurrent, n, out), grrOK) << n;
    // One past the last record is grrError for grmCurrent, not EOF.
    EXPECT_EQ(Read(m, grmCurrent, total, out), grrError);
    EXPECT_EQ(Read(m, grmPrior, 0, out, false, true), grrOK);
    EXPECT_EQ(Read(m, grmPrior, 0, out, true), grrBOF);
    EXPECT_EQ(Read(m, grmNext, 0, out, false, true), grrEOF);
    EXPECT_EQ(Read(m, grmPrior, 0, out), grrBOF);
    // Prior from 1049 gives 1048, the first record stored past the cache.
    EXPECT_EQ(Read(m, grmPrior, 1049, out), grrOK);
    // Approximate record numbers start at 1, so record 41 is number 42.
    EXPECT_EQ(m.GetApproximateRecNo(0, TQVNTemporaryRecordManager::RecordIDOf(41)), 42);

    m.Empty(0);
    EXPECT_EQ(m.RecordCount(), 0);
    EXPECT_FALSE(m.HasTempFile());
    EXPECT_EQ(Read(m, grmNext, 0, out, true), grrEOF);
    // Spilling again after Empty needs a new file, and it must also stay nameless.
    for (int64_t n = 0; n < 1100; ++n) Add(m, n);
    EXPECT_EQ(Read(m, grmCurrent, 1099, out), grrOK);
    EXPECT_TRUE(dir.Empty());
  }
  EXPECT_TRUE(dir.Empty());
}

TEST(TemporaryRecordManager, WithoutTemporaryFilesEverythingStaysInMemory) {
  test::TPrivateTempDir dir("temporary_records_memory");
  TQVNTemporaryRecordManager m(kSize, 10, 100, true, 5 * kSize);
  for (int64_t n = 0; n < 250; ++n) Add(m, n);
  EXPECT_FALSE(m.HasTempFile());
  EXPECT_EQ(m.CachedRecordCount(), 250);
  std::vector<uint8_t> out(kSize);
  EXPECT_EQ(Read(m, grmCurrent, 249, out), grrOK);
}

TEST(TemporaryRecordManager, FileFailuresRaiseTheEngineErrors) {
  test::TPrivateTempDir dir("temporary_records_faults");
  test::TFaultyFileSystem faulty;
  platform::TScopedFileSystem scope(faulty);
  std::vector<uint8_t> out(kSize);
  const int64_t share = 3 * kSize;  // three records in memory, units of two in the file

  faulty.OpenError = EMFILE;
  {
    TQVNTemporaryRecordManager m(kSize, 2, 10, false, share);
    for (int64_t n = 0; n < 3; ++n) Add(m, n);
    TQVNPageItemID id;
    // The fourth record is the first one beyond the three in memory, so this add opens the file
    // and meets EMFILE.
    test::ExpectCode([&] { m.AddRecord(0, Rec(3).data(), id); }, QVNErrTemporaryFileCreate);
  }
  faulty.OpenError = 0;

  faulty.WritesBeforeFailure = 0;
  {
    TQVNTemporaryRecordManager m(kSize, 2, 10, false, share);
    // The full unit is written only when record 5 arrives, so that add meets the failing write.
    for (int64_t n = 0; n < 5; ++n) Add(m, n);  // records 3 and 4 fill the unit
    TQVNPageItemID id;
    test::ExpectCode([&] { m.AddRecord(0, Rec(5).data(), id); }, QVNErrTemporaryWriteRecords,
                     "Error writing to stream");
  }
  faulty.WritesBeforeFailure = -1;

  {
    TQVNTemporaryRecordManager m(kSize, 2, 10, false, share);
    for (int64_t n = 0; n < 8; ++n) Add(m, n);
    EXPECT_EQ(Read(m, grmCurrent, 4, out), grrOK);
    // Record 4 lies in the written unit, so once every handle is lost, reading it again fails.
    faulty.LoseAllHandles();
    test::ExpectCode([&] { Read(m, grmCurrent, 4, out); }, QVNErrTemporaryRetrieveRecord,
                     "Error retrieving record");
    EXPECT_EQ(Read(m, grmCurrent, 2, out), grrOK);  // the cache is unaffected
  }
  EXPECT_TRUE(dir.Empty());
}

}  // namespace
}  // namespace qvn
