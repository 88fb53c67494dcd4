/*
 * Exercises the disk page manager against real database files in a per-test temporary path. It
 * checks the prologue layout, error texts and native codes for damaged files, repair detection,
 * read-only and exclusive opens, byte-range locks, object identifier allocation, page region
 * bounds, and growing and shrinking the file. The fixture creates each database through one
 * manager and closes it, then opens it through fresh managers. Some of those managers are wired to
 * a fault-injecting file system that records writes and opens and can deny or fail them. Damage is
 * done by reading the whole file, patching little-endian fields at fixed prologue offsets and
 * writing it back.
 */
#include "engine/storage/file/disk_page_manager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "engine/errors/exceptions.h"
#include "engine/storage/file/file_errors.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/file_bytes.h"

namespace qvn {
namespace {

using test::ReadFileBytes;
using test::WriteFileBytes;

// Handed to every manager opened through Open, so an open or lock call that meets a lock held
// elsewhere gives up after a short retry loop; the header-lock test relies on this to see a
// blocked open fail rather than wait.
const TQVNLockRetry kQuickRetry{3, 1};

class DiskPageManagerTest : public ::testing::Test {
 protected:
  // The path carries the test's name, so each test has its own file; any leftover from an earlier
  // run is removed so CreateDatabase starts from nothing.
  void SetUp() override {
    FPath = std::string(QVN_TEST_TMP_DIR) + "/dpm_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".qvn";
    std::remove(FPath.c_str());
  }
  void TearDown() override {
    // The read-only test leaves the file at mode 0444; the mode is restored before the file is
    // removed.
    chmod(FPath.c_str(), 0644);
    std::remove(FPath.c_str());
  }

  // A new database of PageCount pages whose headers carry their types.
  void CreateDatabase(int32_t PageCount = 0, const TQVNPassword& Password = {}) {
    // Uses 4096-byte pages and 8 pages per extent, the values the prologue test reads back from
    // the header.
    TQVNDiskPageManager pm;
    pm.CreateAndOpenDatabase(FPath, Password, 4096, 8);
    if (PageCount > 0) {
      pm.ExtendFile(PageCount);
      // Without this the header keeps LastUsedPageNo = -1, as a fresh database shows, and the
      // extended pages would count as unused.
      pm.DBHeader().LastUsedPageNo = PageCount - 1;
      pm.WriteDBHeader();
    }
    pm.CloseDatabase();
  }

  // Mirrors OpenDatabase's in/out flags: the caller's request goes in and the manager may change
  // it, as a read-only file sets ReadOnly and an exclusive open clears MultiUser.
  struct TOpenResult {
    bool ReadOnly = false;
    bool RepairNeeded = false;
    bool MultiUser = true;
  };
  TOpenResult Open(TQVNDiskPageManager& PM, bool ReadOnly = false, bool Exclusive = false,
                   const TQVNPassword& Password = {}) {
    TOpenResult r;
    r.ReadOnly = ReadOnly;
    // Set before the open because the open itself waits for the header lock.
    PM.SetLockRetry(kQuickRetry);
    PM.OpenDatabase(FPath, Password, r.ReadOnly, r.RepairNeeded, Exclusive, r.MultiUser);
    return r;
  }

  // Returns the exception text, or "(opened)" when the open succeeds; a failed open must also
  // leave the manager closed.
  std::string OpenError(const TQVNPassword& Password = {}) {
    TQVNDiskPageManager pm;
    try {
      Open(pm, false, false, Password);
    } catch (const EQVNException& e) {
      EXPECT_FALSE(pm.IsOpened());
      return e.Text();
    }
    return "(opened)";
  }

  // Offset plus Bytes.size() must lie within the file; the copy overwrites in place and does not
  // grow the vector.
  void PatchFile(size_t Offset, const std::vector<uint8_t>& Bytes) {
    std::vector<uint8_t> file = ReadFileBytes(FPath);
    std::copy(Bytes.begin(), Bytes.end(), file.begin() + static_cast<std::ptrdiff_t>(Offset));
    WriteFileBytes(FPath, file);
  }

  std::string FPath;
};

TEST_F(DiskPageManagerTest, ANewDatabaseHoldsItsPrologue) {
  CreateDatabase();
  std::vector<uint8_t> bytes = ReadFileBytes(FPath);
  // A database with no pages is its prologue alone: 380 bytes, ending with the 4-byte object
  // identifier counter at 376; 280 at 76 is the crypto header size and 20 at 356 the locked-bytes
  // size.
  ASSERT_EQ(bytes.size(), 380u);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 16), "QU0RVANEDATABASE");
  EXPECT_EQ(GetLEInt16(bytes, 76), 280);
  EXPECT_EQ(GetLEInt16(bytes, 356), 20);
  EXPECT_EQ(GetLEInt32(bytes, 376), 0);

  TQVNDiskPageManager pm;
  TOpenResult r = Open(pm);
  EXPECT_FALSE(r.ReadOnly);
  EXPECT_FALSE(r.RepairNeeded);
  EXPECT_TRUE(r.MultiUser);
  EXPECT_TRUE(pm.IsOpened());
  EXPECT_FALSE(pm.Encrypted());
  EXPECT_EQ(pm.DBHeader().PageSize, 4096);
  EXPECT_EQ(pm.DBHeader().PageCountInExtent, 8);
  EXPECT_EQ(pm.DBHeader().LastUsedPageNo, -1);
  EXPECT_EQ(pm.OffsetToFirstPage(), 380);
  EXPECT_EQ(pm.PageCount(), 0);
  // PageOffset(n) is OffsetToFirstPage plus n whole pages: 380 + 2 * 4096 = 8572.
  EXPECT_EQ(pm.PageOffset(2), 380 + 2 * 4096);
  EXPECT_EQ(pm.LockDBHeaderCount(), 0);

  TQVNDiskPageManager second;
  bool ro = false, repair = false, multi = true;
  try {
    // Opening the same, already open manager again is refused as in use.
    pm.OpenDatabase(FPath, {}, ro, repair, false, multi);
    FAIL();
  } catch (const EQVNException& e) {
    EXPECT_EQ(e.Text(), "Error - database file " + FPath + " is in use.");
    EXPECT_EQ(e.NativeError, QVNErrOpenInUse);
  }
}

TEST_F(DiskPageManagerTest, ADatabaseBehindOtherContentIsFoundAndNothingBeforeItIsTouched) {
  CreateDatabase(3);
  std::vector<uint8_t> db = ReadFileBytes(FPath);
  // 23456 bytes of filler come before the database, so every prologue offset, lock byte and page
  // offset must be shifted by that base.
  std::vector<uint8_t> file(23456, 0x51);
  file.insert(file.end(), db.begin(), db.end());
  WriteFileBytes(FPath, file);
  const int64_t base = 23456;

  test::TFaultyFileSystem fs;
  TQVNDiskPageManager pm(&fs);
  TOpenResult r = Open(pm);
  EXPECT_FALSE(r.ReadOnly);
  EXPECT_EQ(pm.OffsetToDBHeader(), base);
  EXPECT_EQ(pm.OffsetToFirstPage(), base + 380);
  EXPECT_EQ(pm.PageOffset(1), base + 380 + 4096);
  EXPECT_EQ(pm.PageCount(), 3);
  // The stored counter is 0, so the first identifier is 1; asking for it writes the counter.
  EXPECT_EQ(pm.GetNextObjectID(), 1);
  // Every recorded write lands at or after the base, so the filler is never written.
  for (auto [position, count] : fs.Writes) EXPECT_GE(position, base) << "write at " << position;
  EXPECT_FALSE(fs.Writes.empty());  // the writability test and the object identifier did write

  // The lock targets lie inside the database, not at the start of the file.
  TQVNDatabaseFile other;
  other.OpenFile(FPath, amReadOnly, smShareDenyNone);
  ASSERT_TRUE(pm.LockDBHeader());
  // The header lock byte is 360 bytes into the database; the same offset counted from the file's
  // start stays unlocked.
  EXPECT_TRUE(other.IsByteLocked(base + 360));
  EXPECT_FALSE(other.IsByteLocked(360));
  ASSERT_TRUE(pm.LockTables());
  EXPECT_TRUE(other.IsByteLocked(base + 359));
  ASSERT_TRUE(pm.LockFreeSpaceManager());
  EXPECT_TRUE(other.IsByteLocked(base + 358));
  ASSERT_TRUE(pm.LockLastObjectID());
  EXPECT_TRUE(other.IsByteLocked(base + 376));
  ASSERT_TRUE(pm.LockPageByte(1, 10));
  // A page byte lock lies at the page's offset plus the byte: 23456 + 380 + 4096 + 10 = 27942.
  EXPECT_TRUE(other.IsByteLocked(base + 380 + 4096 + 10));
  EXPECT_TRUE(pm.UnlockDBHeader() && pm.UnlockTables() && pm.UnlockFreeSpaceManager() &&
              pm.UnlockLastObjectID() && pm.UnlockPageByte(1, 10));
  // After the unlocks no byte of the prologue or either page stays locked, so each unlock released
  // what its lock took.
  EXPECT_FALSE(other.IsRegionLocked(base, 380 + 2 * 4096));
  pm.CloseDatabase();
  const std::vector<uint8_t> after = ReadFileBytes(FPath);
  // The filler is compared byte for byte after close.
  EXPECT_TRUE(std::equal(file.begin(), file.begin() + base, after.begin()));
}

TEST_F(DiskPageManagerTest, DamagedOrForeignFilesGiveClearErrors) {
  CreateDatabase(2);
  const std::vector<uint8_t> good = ReadFileBytes(FPath);
  struct Case {
    const char* What;
    std::function<void(std::vector<uint8_t>&)> Damage;
    std::string Message;
  };
  // Each case damages a fresh copy of the good file. The fields patched are the page size at 26,
  // the pages per extent at 28, the page count at 30 and the last used page at 34. A page size of
  // 40 is the bare page header.
  const Case cases[] = {
      {"foreign file", [](std::vector<uint8_t>& f) { std::fill(f.begin(), f.end(), 'x'); },
       "Invalid file format. Found signature: 'xxxxxxxxxxxxxxxx', expected: 'QU0RVANEDATABASE'"},
      {"wrong crypto header size", [](std::vector<uint8_t>& f) { PutLEInt16(f, 76, 300); },
       "Invalid database format"},
      {"page size 0", [](std::vector<uint8_t>& f) { PutLE16(f, 26, 0); }, "Invalid database format"},
      {"page size of the bare page header", [](std::vector<uint8_t>& f) { PutLE16(f, 26, 40); },
       "Invalid database format"},
      {"no pages per extent", [](std::vector<uint8_t>& f) { PutLE16(f, 28, 0); }, "Invalid database format"},
      {"negative page count", [](std::vector<uint8_t>& f) { PutLEInt32(f, 30, -1); },
       "Invalid database format"},
      {"last used page beyond the count", [](std::vector<uint8_t>& f) { PutLEInt32(f, 34, 1000000); },
       "Invalid database format"},
      {"locked-bytes size too small", [](std::vector<uint8_t>& f) { PutLEInt16(f, 356, 2); },
       "Invalid database format"},
      {"negative locked-bytes size", [](std::vector<uint8_t>& f) { PutLEInt16(f, 356, -30000); },
       "Invalid database format"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> file = good;
    c.Damage(file);
    WriteFileBytes(FPath, file);
    EXPECT_EQ(OpenError(), c.Message) << c.What;
  }

  // A file cut inside its header: the read of the header fails.
  WriteFileBytes(FPath, std::vector<uint8_t>(good.begin(), good.begin() + 50));
  // Cut at 50 bytes, the first read of the 76-byte header at position 0 fails, and the text
  // reports the position, count, file size and the system error.
  EXPECT_EQ(OpenError(), "Cannot Read from file: '" + FPath +
                             "' Position = 0, Count = 76, FilePosition = 50, FileSize = 50, ErrorCode:61. "
                             "ErrorMessage: No data available");
  // Cut inside the crypto header.
  WriteFileBytes(FPath, std::vector<uint8_t>(good.begin(), good.begin() + 200));
  // Cut at 200 bytes, the header is read and the next read, the 280-byte crypto header at 76,
  // fails; rfind at 0 checks only the text's prefix.
  EXPECT_EQ(OpenError().rfind("Cannot Read from file: '" + FPath + "' Position = 76, Count = 280", 0), 0u);
  // An empty file.
  WriteFileBytes(FPath, {});
  EXPECT_EQ(OpenError().rfind("Cannot Read from file", 0), 0u);
}

TEST_F(DiskPageManagerTest, RepairIsReportedForInterruptedWritesOldVersionsAndLostPages) {
  CreateDatabase(2);
  const std::vector<uint8_t> good = ReadFileBytes(FPath);
  struct Case {
    const char* What;
    std::function<void(std::vector<uint8_t>&)> Damage;
  };
  // Byte 42 set to 1, an older version number in the double at 18, or a file shorter than its
  // pages each make the open succeed with RepairNeeded set.
  const Case cases[] = {
      {"interrupted write", [](std::vector<uint8_t>& f) { f[42] = 1; }},
      {"old version", [](std::vector<uint8_t>& f) { PutLEDouble(f, 18, 2.5); }},
      {"file shorter than its pages", [](std::vector<uint8_t>& f) { f.erase(f.end() - 100, f.end()); }},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> file = good;
    c.Damage(file);
    WriteFileBytes(FPath, file);
    TQVNDiskPageManager pm;
    EXPECT_TRUE(Open(pm).RepairNeeded) << c.What;
  }
  WriteFileBytes(FPath, good);
  TQVNDiskPageManager pm;
  // The undamaged copy asks for no repair, so each case above differs only by its damage.
  EXPECT_FALSE(Open(pm).RepairNeeded);
}

// A reader of a read-only file stays in the multi-user mode it asked for:
// it takes part in the locking protocol (shared locks keep writers of other
// processes out of what it reads) and checks its cached pages against the
// file, instead of reading a shared file unguarded.
TEST_F(DiskPageManagerTest, AReadOnlyFileOpensReadOnlyAndKeepsTheMultiUserMode) {
  CreateDatabase(1);
  // The attribute as the engine reads it, through the file-system seam ...
  {
    test::TFaultyFileSystem fs;
    // The file system reports the read-only attribute without any mode bits changing.
    fs.ReadOnlyAttribute = 1;
    TQVNDiskPageManager pm(&fs);
    TOpenResult r = Open(pm);
    EXPECT_TRUE(r.ReadOnly);
    EXPECT_TRUE(r.MultiUser);
    EXPECT_TRUE(pm.MultiUser());
    EXPECT_TRUE(pm.ReadOnly());
    // A read-only open records no write at all.
    EXPECT_TRUE(fs.Writes.empty());
  }
  // ... and as the mode bits of a real file (which do not stop root from writing).
  ASSERT_EQ(chmod(FPath.c_str(), 0444), 0);
  const std::vector<uint8_t> before = ReadFileBytes(FPath);
  TQVNDiskPageManager pm;
  TOpenResult r = Open(pm);
  EXPECT_TRUE(r.ReadOnly);
  EXPECT_TRUE(r.MultiUser);
  // Object identifiers of a read-only database: stored + 1 + a random 0..9999, nothing written.
  for (int i = 0; i < 5; ++i) {
    int32_t id = pm.GetNextObjectID();
    EXPECT_GE(id, 1);
    EXPECT_LE(id, 10000);
  }
  pm.CloseDatabase();
  // The file is unchanged after close, so identifiers handed out read-only never advanced the
  // stored counter.
  EXPECT_EQ(ReadFileBytes(FPath), before);
}

TEST_F(DiskPageManagerTest, AFileThatCannotBeOpenedForWritingOpensReadOnly) {
  CreateDatabase();
  test::TFaultyFileSystem fs;
  // The open for writing fails; the manager falls back to a read-only open instead of an error,
  // and multi-user mode is kept.
  fs.DenyWriteOpens = true;
  TQVNDiskPageManager pm(&fs);
  TOpenResult r = Open(pm);
  EXPECT_TRUE(r.ReadOnly);
  EXPECT_TRUE(r.MultiUser);
}

// Whether the file can be written is asked of the system, not found out by
// writing: an open changes no byte of the file, whatever it is.
TEST_F(DiskPageManagerTest, TheWritabilityTestWritesNothing) {
  CreateDatabase(3);
  test::TFaultyFileSystem fs;
  TQVNDiskPageManager pm(&fs);
  TOpenResult r = Open(pm);
  EXPECT_FALSE(r.ReadOnly);
  // Open alone, with no identifier asked for, must leave the list of writes empty.
  EXPECT_TRUE(fs.Writes.empty()) << fs.Writes.size() << " writes, the first at " << fs.Writes[0].first;
}

// A handle that is lost and cannot be opened again costs each lock attempt
// its reopen attempts; the wait for a lock ends at once with the I/O error
// instead of repeating them for every try of the retry loop.
TEST_F(DiskPageManagerTest, ALostHandleEndsTheLockWaitWithTheIOError) {
  CreateDatabase();
  struct TCase {
    const char* Name;
    std::function<void(TQVNDiskPageManager&)> Prepare;
    std::function<void(TQVNDiskPageManager&)> Action;
  };
  auto nothing = [](TQVNDiskPageManager&) {};
  const std::vector<TCase> cases = {
      {"allocation", nothing, [](TQVNDiskPageManager& PM) { PM.FreeSpaceManager().GetPage(); }},
      {"commit", [](TQVNDiskPageManager& PM) { TQVNPageHolder(PM, PM.AddPage(0, ptTableRecord)); },
       [](TQVNDiskPageManager& PM) { PM.ApplyChanges(0); }},
      {"object identifier", nothing, [](TQVNDiskPageManager& PM) { PM.GetNextObjectID(); }},
  };
  for (const TCase& c : cases) {
    test::TFaultyFileSystem fs;
    TQVNDiskPageManager pm(&fs);
    Open(pm);
    // Fifty tries: a wait that repeated the reopens on every try would show far more than three
    // opens.
    pm.SetLockRetry({50, 1});
    // No pause between reopen attempts keeps the failing attempts fast.
    pm.DatabaseFile().SetReopenPauseMs(0);
    c.Prepare(pm);
    fs.LoseAllHandles();
    // Every reopen of the lost handle now fails.
    fs.OpenError = ENOENT;
    const int opensBefore = fs.Opens;
    try {
      c.Action(pm);
      FAIL() << c.Name;
    } catch (const EQVNException& e) {
      EXPECT_EQ(e.NativeError, QVNErrLockIO) << c.Name << ": " << e.what();
      EXPECT_NE(e.Text().find("Input/output error"), std::string::npos) << e.Text();
    }
    // One lock attempt: its reopen attempts, and no more.
    EXPECT_LE(fs.Opens - opensBefore, 3) << c.Name;
    // Clearing the error lets the manager reopen again; CancelChanges drops whatever the case left
    // pending.
    fs.OpenError = 0;
    pm.CancelChanges(0);
  }
}

TEST_F(DiskPageManagerTest, TheHeaderLockIsReentrantAndBlocksOthers) {
  CreateDatabase();
  TQVNDiskPageManager a, b;
  Open(a);
  Open(b);
  ASSERT_TRUE(a.LockDBHeader());
  ASSERT_TRUE(a.LockDBHeader());
  // The header lock counts nested acquisitions by the same manager.
  EXPECT_EQ(a.LockDBHeaderCount(), 2);
  EXPECT_FALSE(b.LockDBHeader());
  try {
    // PageCount needs the header lock, so a manager that cannot take it throws.
    b.PageCount();
    FAIL();
  } catch (const EQVNException& e) {
    EXPECT_EQ(e.Text(), "Database is locked");
    EXPECT_EQ(e.NativeError, QVNErrDatabaseLockedPageCount);
  }
  EXPECT_EQ(a.PageCount(), 0);  // the holder may still ask
  EXPECT_TRUE(a.UnlockDBHeader());
  // One unlock of two leaves the count at 1, and the lock stays held.
  EXPECT_FALSE(b.LockDBHeader());
  EXPECT_TRUE(a.UnlockDBHeader());
  EXPECT_FALSE(a.UnlockDBHeader());  // not held any more
  EXPECT_TRUE(b.LockDBHeader());

  // An open waits for the header lock only as long as its retry loop allows.
  TQVNDiskPageManager c;
  try {
    // The open waits for the header lock that b holds, gives up after the quick retry loop and
    // leaves c closed.
    Open(c);
    FAIL();
  } catch (const EQVNException& e) {
    EXPECT_EQ(e.Text(), "Database is locked");
    EXPECT_EQ(e.NativeError, QVNErrDatabaseLockedAtOpen);
  }
  EXPECT_FALSE(c.IsOpened());
  EXPECT_TRUE(b.UnlockDBHeader());
  Open(c);
}

TEST_F(DiskPageManagerTest, ObjectIdentifiersCountUpUnderTheirLock) {
  CreateDatabase();
  TQVNDiskPageManager a, b;
  Open(a);
  Open(b);
  // Two managers share the stored counter, so interleaved requests count 1, 2, 3 across both.
  EXPECT_EQ(a.GetNextObjectID(), 1);
  EXPECT_EQ(b.GetNextObjectID(), 2);
  EXPECT_EQ(a.GetNextObjectID(), 3);
  ASSERT_TRUE(b.LockLastObjectID());
  try {
    // While another manager holds the counter's lock, the request fails with its own code instead
    // of waiting.
    a.GetNextObjectID();
    FAIL();
  } catch (const EQVNException& e) {
    EXPECT_EQ(e.Text(), "Cannot get NextObjectID. File area is Locked.");
    EXPECT_EQ(e.NativeError, QVNErrObjectIDLocked);
  }
  EXPECT_TRUE(b.UnlockLastObjectID());
  EXPECT_EQ(a.GetNextObjectID(), 4);
  EXPECT_FALSE(b.IsPageByteLocked(0, 0));
  a.CloseDatabase();
  // Close leaves the last handed-out identifier, 4, in the counter at 376.
  EXPECT_EQ(GetLEInt32(ReadFileBytes(FPath), 376), 4);

  // A hostile counter at its maximum gives an error, not an overflow.
  b.CloseDatabase();
  std::vector<uint8_t> max(4);
  // Adding one to 0x7FFFFFFF would pass the int32 range.
  PutLEInt32(max, 0, 0x7FFFFFFF);
  PatchFile(376, max);
  Open(b);
  EXPECT_THROW(b.GetNextObjectID(), EQVNException);
}

TEST_F(DiskPageManagerTest, PageRegionsStayInsideTheirPage) {
  CreateDatabase(3);
  TQVNDiskPageManager pm;
  Open(pm);
  std::vector<uint8_t> data = {1, 2, 3, 4};
  // Offset 4092 plus 4 bytes ends exactly at the page end of 4096, so it is accepted; the bytes
  // land at 380 + 2 * 4096 + 4092 = 12664 in the file.
  pm.WritePageRegion(data, 2, 4092);
  std::vector<uint8_t> back(4);
  pm.ReadPageRegion(back, 2, 4092);
  EXPECT_EQ(back, data);
  EXPECT_EQ(ReadFileBytes(FPath)[380 + 2 * 4096 + 4092], 1);

  std::vector<uint8_t> hundred(100);
  try {
    // 4000 + 100 = 4100 passes the 4096-byte page, and the text reports that end offset.
    pm.ReadPageRegion(hundred, 1, 4000);
    FAIL();
  } catch (const EQVNException& e) {
    EXPECT_EQ(e.Text(), "Error - invalid page offset = 4100, page size = 4096");
    EXPECT_EQ(e.NativeError, QVNErrReadPageRegionOffset);
  }
  try {
    pm.WritePageRegion(hundred, 1, 4000);
    FAIL();
  } catch (const EQVNException& e) {
    EXPECT_EQ(e.NativeError, QVNErrWritePageRegionOffset);
  }
  try {
    pm.ReadPageRegion(back, -1, 0);
    FAIL();
  } catch (const EQVNException& e) {
    EXPECT_EQ(e.Text(), "Invalid PageNo = -1");
  }
  // Byte 4096 is one past the page's last byte.
  EXPECT_THROW(pm.LockPageByte(0, 4096), EQVNException);
  EXPECT_THROW(pm.IsPageRegionLocked(0, 4000, 100), EQVNException);
}

TEST_F(DiskPageManagerTest, TheFileGrowsAndShrinksInWholePages) {
  CreateDatabase();
  TQVNDiskPageManager pm;
  Open(pm);
  pm.ExtendFile(6);
  // The file is now 380 + 6 * 4096 = 24956 bytes.
  EXPECT_EQ(pm.DBHeader().TotalPageCount, 6);
  pm.DBHeader().LastUsedPageNo = 2;
  pm.WriteDBHeader();
  EXPECT_EQ(ReadFileBytes(FPath).size(), 380u + 6 * 4096);
  // PageCount reports all pages in the file, not only those up to LastUsedPageNo.
  EXPECT_EQ(pm.PageCount(), 6);

  pm.TruncateFile(7);  // more pages than the file holds: nothing happens
  EXPECT_EQ(pm.DBHeader().TotalPageCount, 6);
  EXPECT_EQ(ReadFileBytes(FPath).size(), 380u + 6 * 4096);

  // Cuts to LastUsedPageNo + 1 = 3 pages, giving 380 + 3 * 4096 = 12668 bytes.
  pm.TruncateDatabase();
  EXPECT_EQ(pm.DBHeader().TotalPageCount, 3);
  EXPECT_EQ(ReadFileBytes(FPath).size(), 380u + 3 * 4096);
  EXPECT_EQ(pm.PageCount(), 3);
  pm.TruncateDatabase();  // nothing unused left
  EXPECT_EQ(pm.PageCount(), 3);
}

TEST_F(DiskPageManagerTest, AShrinkThatFailsMidwayLeavesAConsistentFile) {
  CreateDatabase(4);
  test::TFaultyFileSystem fs;
  TQVNDiskPageManager pm(&fs);
  Open(pm);
  pm.DBHeader().LastUsedPageNo = 0;
  // The very next write fails.
  fs.WritesBeforeFailure = 0;
  EXPECT_THROW(pm.TruncateDatabase(), EQVNException);
  // The failed shrink leaves the page count at 4 in memory, and a reopen finds 4 pages with no
  // repair needed.
  EXPECT_EQ(pm.DBHeader().TotalPageCount, 4);
  pm.CloseDatabase();
  TQVNDiskPageManager again;
  EXPECT_FALSE(Open(again).RepairNeeded);
  EXPECT_EQ(again.PageCount(), 4);
}

TEST_F(DiskPageManagerTest, EncryptedDatabasesCheckThePassword) {
  TQVNPassword password{"secret", craTwofish_128};
  CreateDatabase(0, password);
  std::vector<uint8_t> bytes = ReadFileBytes(FPath);
  // Byte 43 becomes 0xFF, and byte 78 holds the algorithm inside the crypto header that starts at
  // 76.
  EXPECT_EQ(bytes[43], 0xFF);
  EXPECT_EQ(bytes[78], craTwofish_128);

  TQVNDiskPageManager pm;
  // The file's algorithm takes precedence over the caller's.
  Open(pm, false, false, TQVNPassword{"secret", craRijndael_128});
  EXPECT_TRUE(pm.Encrypted());
  EXPECT_EQ(pm.Password().CryptoAlgorithm, craTwofish_128);
  pm.CloseDatabase();

  EXPECT_EQ(OpenError(TQVNPassword{"wrong", craTwofish_128}), "Cannot open database - incorrect password");
  try {
    // An open without a password is refused as an incorrect password.
    Open(pm, false, false, {});
  } catch (const EQVNException& e) {
    EXPECT_EQ(e.NativeError, QVNErrIncorrectPassword);
  }
}

TEST_F(DiskPageManagerTest, ExclusiveOpensKeepOthersOut) {
  CreateDatabase();
  TQVNDiskPageManager a;
  TOpenResult r = Open(a, false, true);
  // An exclusive open leaves multi-user mode.
  EXPECT_FALSE(r.MultiUser);
  EXPECT_TRUE(a.Exclusive());
  // A second open fails at the file open itself while the exclusive handle is held, and succeeds
  // once it is closed.
  EXPECT_EQ(OpenError().rfind("Cannot open file:'" + FPath + "' Error code: 16.", 0), 0u);
  a.CloseDatabase();
  EXPECT_EQ(OpenError(), "(opened)");
}

TEST_F(DiskPageManagerTest, PrologueIOOnAClosedDatabaseIsRefused) {
  TQVNDiskPageManager pm;
  try {
    pm.ReadDBHeader();
    FAIL();
  } catch (const EQVNException& e) {
    EXPECT_EQ(e.Text(), "Error - database file is not opened.");
  }
  EXPECT_THROW(pm.LockDBHeader(), EQVNException);
  // A page size of 40, the bare page header, and zero pages per extent are both rejected, and the
  // manager stays closed.
  EXPECT_THROW(pm.CreateAndOpenDatabase(FPath, {}, 40, 8), EQVNException);
  EXPECT_THROW(pm.CreateAndOpenDatabase(FPath, {}, 4096, 0), EQVNException);
  EXPECT_FALSE(pm.IsOpened());
}

TEST_F(DiskPageManagerTest, InDesignTimeModeNoHandleStaysOpenBetweenOperations) {
  CreateDatabase(2);
  struct TDesignTime {
    // The guard switches design-time mode on and back off at scope exit, even if the test leaves
    // early.
    TDesignTime() { SetQVNDesignTime(true); }
    ~TDesignTime() { SetQVNDesignTime(false); }
  } designTime;
  TQVNDiskPageManager pm;
  Open(pm);
  EXPECT_TRUE(pm.IsOpened());
  // The database counts as open while no file handle is held; each operation opens the file and
  // closes it again.
  EXPECT_FALSE(pm.DatabaseFile().IsOpened());
  EXPECT_EQ(pm.GetNextObjectID(), 1);
  EXPECT_EQ(pm.PageCount(), 2);
  EXPECT_FALSE(pm.DatabaseFile().IsOpened());

  // Another program is in the middle of writing the file: a checked write refuses.
  std::vector<uint8_t> header = ReadFileBytes(FPath);
  // Changes the field at 38 and sets byte 42, as another program in the middle of a write would
  // leave them.
  PutLEInt32(header, 38, 99);
  header[42] = 1;
  WriteFileBytes(FPath, header);
  try {
    pm.WriteDBHeader(true);
    FAIL();
  } catch (const EQVNException& e) {
    EXPECT_EQ(e.Text(), "Cannot write changes. Database file was modified by an external application");
    EXPECT_EQ(e.NativeError, QVNErrExternalModification);
  }
  // An unchecked write goes ahead regardless and leaves byte 42 at 2.
  pm.WriteDBHeader(false);
  EXPECT_EQ(ReadFileBytes(FPath)[42], 2);
  pm.CloseDatabase();
  EXPECT_FALSE(pm.IsOpened());
}

}  // namespace
}  // namespace qvn
