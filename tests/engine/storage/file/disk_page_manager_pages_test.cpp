/*
 * Checks how the disk page manager moves pages between its cache and the file: round trips,
 * encryption, checksums, page-state wrapping, reloads between shared connections, and the header
 * marks around a commit. Most tests go through TDiskPagesTest, which makes a fresh file per test
 * and reopens it through helpers that add pages and read them back. RawData reads the file
 * directly and CachedData goes through GetPage, so a test can tell what is stored from what the
 * engine hands back. Wrapped file systems stand between the manager and the disk: one records
 * every write and flush, the faulty one fails writes after a set count.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/codec/crc32.h"
#include "engine/errors/exceptions.h"
#include "engine/storage/file/database_free_space_manager.h"
#include "engine/storage/file/disk_page_manager.h"
#include "engine/storage/file/file_errors.h"
#include "engine/storage/file/internal_transacted_file.h"
#include "platform/os/os_file.h"
#include "tests/support/expect_code.h"
#include "tests/support/faulty_file_system.h"

namespace qvn {
namespace {

using test::ExpectCode;

// Deterministic page content: with the same Size, two seeds that differ by less than 256 give
// patterns that differ at every byte, since each byte shifts by 13 times the seed difference; e.g.
// Seed 1 gives 13 at i = 0 and 238 at i = 32.
std::vector<uint8_t> Pattern(size_t Size, uint32_t Seed) {
  std::vector<uint8_t> bytes(Size);
  for (size_t i = 0; i < Size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + Seed * 13 + (i >> 5));
  return bytes;
}

// Records every write and flush reaching the file system, in order.
struct TFileEvent {
  // True for a flush event, which then carries no offset or data.
  bool Flush = false;
  int64_t Offset = 0;
  std::vector<uint8_t> Data;
};

// Wraps a real file and appends each WriteAt and Flush to the shared event list before forwarding
// it, so a write the inner file rejects is still recorded; every other call passes straight
// through.
class TRecordingFile final : public platform::TOSFile {
 public:
  TRecordingFile(std::unique_ptr<platform::TOSFile> Inner, std::vector<TFileEvent>& Events)
      : FInner(std::move(Inner)), FEvents(Events) {}
  int64_t ReadAt(std::span<uint8_t> B, int64_t P) override { return FInner->ReadAt(B, P); }
  bool WriteAt(std::span<const uint8_t> D, int64_t P) override {
    // The data is copied here because the span is only valid for the duration of the call.
    FEvents.push_back({false, P, std::vector<uint8_t>(D.begin(), D.end())});
    return FInner->WriteAt(D, P);
  }
  bool GetSize(int64_t& S) override { return FInner->GetSize(S); }
  bool SetSize(int64_t S) override { return FInner->SetSize(S); }
  bool Flush() override {
    FEvents.push_back({true, 0, {}});
    return FInner->Flush();
  }
  bool LockRange(int64_t O, int64_t C) override { return FInner->LockRange(O, C); }
  bool UnlockRange(int64_t O, int64_t C) override { return FInner->UnlockRange(O, C); }
  bool Close() override { return FInner->Close(); }
  int LastError() const override { return FInner->LastError(); }

 private:
  std::unique_ptr<platform::TOSFile> FInner;
  // A reference to the owning file system's Events, so that file system must outlive every file it
  // opened; the tests declare it before the page manager for this reason.
  std::vector<TFileEvent>& FEvents;
};

// Hands out recording files from Open and Create, so every write to the database file lands in one
// ordered Events list; CreateTempFile returns an unwrapped file, so temp files are not recorded.
class TRecordingFileSystem final : public platform::TOSFileSystem {
 public:
  std::vector<TFileEvent> Events;
  platform::TOSFileSystem& Real = platform::PosixFileSystem();

  std::unique_ptr<platform::TOSFile> Open(const std::string& P, platform::TOSFileAccess A,
                                          platform::TOSFileShare S, int& E) override {
    auto f = Real.Open(P, A, S, E);
    return f ? std::make_unique<TRecordingFile>(std::move(f), Events) : nullptr;
  }
  std::unique_ptr<platform::TOSFile> Create(const std::string& P, platform::TOSFileShare S, int& E) override {
    auto f = Real.Create(P, S, E);
    return f ? std::make_unique<TRecordingFile>(std::move(f), Events) : nullptr;
  }
  bool Delete(const std::string& P, int& E) override { return Real.Delete(P, E); }
  bool Rename(const std::string& F, const std::string& T, int& E) override { return Real.Rename(F, T, E); }
  bool Exists(const std::string& P) override { return Real.Exists(P); }
  bool IsReadOnly(const std::string& P) override { return Real.IsReadOnly(P); }
  bool SetReadOnly(const std::string& P, bool R, int& E) override { return Real.SetReadOnly(P, R, E); }
  int64_t FreeDiskSpace(const std::string& P) override { return Real.FreeDiskSpace(P); }
  std::string TempFileName(std::string_view P, int& E) override { return Real.TempFileName(P, E); }
  std::unique_ptr<platform::TOSFile> CreateTempFile(std::string_view P, int& E) override {
    return Real.CreateTempFile(P, E);
  }
  std::string ErrorText(int E) override { return Real.ErrorText(E); }
};

// A page manager whose password can be spoiled after opening, to make the cipher fail.
class TBreakableDiskPageManager : public TQVNDiskPageManager {
 public:
  using TQVNDiskPageManager::TQVNDiskPageManager;
  // Writes an algorithm code of 99 into the protected password field after the file is opened, so
  // the next page encryption fails with QVNErrEncryptPage.
  void SpoilCipher() { FPassword.CryptoAlgorithm = static_cast<TQVNCryptoAlgorithm>(99); }
};

struct TDiskPagesTest : ::testing::Test {
  std::string FPath;

  void SetUp() override {
    // Named after the running test, so no two tests share a file; any leftover from an earlier run
    // is removed first.
    FPath = std::string(QVN_TEST_TMP_DIR) + "/dpmpages_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".qvn";
    std::remove(FPath.c_str());
  }
  void TearDown() override { std::remove(FPath.c_str()); }

  // Makes the file and closes it again, so each test starts from a fresh database on disk and
  // opens it through its own managers.
  void Create(const TQVNPassword& Password = {}) {
    TQVNDiskPageManager pm;
    pm.CreateAndOpenDatabase(FPath, Password, 4096, 8);
    pm.CloseDatabase();
  }
  // Opens shared by other handles; answers whether repair is needed.
  bool Open(TQVNDiskPageManager& PM, const TQVNPassword& Password = {}, bool MultiUser = false) {
    bool readOnly = false, repair = false, multiUser = MultiUser;
    // OpenDatabase reports through repair whether the file was left half-written.
    PM.OpenDatabase(FPath, Password, readOnly, repair, false, multiUser);
    return repair;
  }
  // Adds a page of session 0 holding Data; answers its number.
  static int32_t AddPage(TQVNDiskPageManager& PM, const std::vector<uint8_t>& Data, int32_t Session = 0) {
    // The holder releases the page when the function returns; the data is copied in through the
    // held page, so the commit carries it to disk.
    TQVNPageHolder page(PM, PM.AddPage(Session, ptTableRecord));
    std::copy(Data.begin(), Data.end(), page->PageData());
    return page->PageNo();
  }
  static std::vector<uint8_t> RawData(TQVNDiskPageManager& PM, int32_t PageNo) {
    std::vector<uint8_t> data(PM.PageDataSize());
    // Reads the stored bytes after the page header straight from the file, without the cache,
    // decryption or checks, so encrypted pages come back encrypted.
    PM.ReadPageRegion(data, PageNo, QVNPageHeaderSize);
    return data;
  }
  static std::vector<uint8_t> CachedData(TQVNDiskPageManager& PM, int32_t PageNo, int32_t Session = 0) {
    // Goes through GetPage, which checks the type and checksum and decrypts, and which leaves the
    // page in the shared cache.
    TQVNPageHolder page(PM, PM.GetPage(Session, PageNo, ptTableRecord, true));
    return std::vector<uint8_t>(page->PageData(), page->PageData() + page->PageDataSize());
  }
  static uint8_t DiskWriteChangesState(TQVNDiskPageManager& PM) {
    // Rereads the header from disk, so the state reflects the file and not the copy in memory.
    PM.ReadDBHeader();
    return PM.DBHeader().WriteChangesState;
  }
};

TEST_F(TDiskPagesTest, PagesRoundTripThroughTheFileAndBadReadsStayOutOfTheCache) {
  Create();
  std::vector<int32_t> pages;
  {
    TQVNDiskPageManager pm;
    Open(pm);
    for (uint32_t i = 0; i < 3; ++i) pages.push_back(AddPage(pm, Pattern(4056, i)));
    pm.ApplyChanges(0);
    EXPECT_EQ(DiskWriteChangesState(pm), QVNWriteChangesComplete);
    EXPECT_EQ(pm.DBHeader().State, 1);
  }
  TQVNDiskPageManager pm;
  EXPECT_FALSE(Open(pm));
  // Pages 0 and 1 are refused below as free-space pages, so the first pages added get numbers 2, 3
  // and 4.
  EXPECT_EQ(pages, (std::vector<int32_t>{2, 3, 4}));
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(CachedData(pm, pages[i]), Pattern(4056, i));
  // Each of the three reads above left its page in the cache; the failing reads below must not add
  // to this count.
  EXPECT_EQ(pm.SharedPageCount(), 3);
  pm.SetCacheCapacity(10);

  ExpectCode([&] { pm.GetPage(0, 0, ptPFS, true); }, QVNErrDeleteFreeSpacePage);
  ExpectCode([&] { pm.RemovePage(0, 1); }, QVNErrDeleteFreeSpacePage);
  ExpectCode([&] { pm.GetPage(0, 5, ptTableRecord, true); },
             QVNErrPageTypeMismatch);  // a free page, never written: type 0
  ExpectCode([&] { pm.GetPage(0, 40, ptTableRecord, true); }, QVNErrReadPage);  // beyond the end of the file
  EXPECT_EQ(pm.SharedPageCount(), 3);
  // With QVNAnyPageType the same never-written page 5 that failed the type check is read without
  // error.
  TQVNPageHolder any(pm, pm.GetPage(0, 5, QVNAnyPageType, true));
  any.Reset();

  pm.RemovePage(0, pages[1]);
  pm.ApplyChanges(0);
  EXPECT_EQ(pm.InternalReadPageState(pages[1]), QVNFreedPageState);
  EXPECT_FALSE(pm.FreeSpaceManager().IsPageUsed(pages[1]));
  // Freeing a page changes only its state and the free-space map; the stored data stays as it was.
  EXPECT_EQ(RawData(pm, pages[1]), Pattern(4056, 1));  // a freed page keeps its content
}

TEST_F(TDiskPagesTest, EncryptedPagesAreStoredEncryptedAndReadBackPlain) {
  // Each round removes the file at its end, so Create starts again from a fresh file with the next
  // algorithm.
  for (TQVNCryptoAlgorithm algorithm :
       {craRijndael_128, craBlowfish, craDES_Triple, craTwofish_256, craSquare}) {
    TQVNPassword password{"secret words", algorithm};
    Create(password);
    int32_t pageNo;
    {
      TQVNDiskPageManager pm;
      Open(pm, password);
      pageNo = AddPage(pm, Pattern(4056, algorithm));
      pm.ApplyChanges(0);
      std::array<uint8_t, QVNPageHeaderSize> header{};
      pm.ReadPageRegion(header, pageNo, 0);
      EXPECT_EQ(header[QVNPageCipherypeOffset], algorithm);
      // The header's checksum is taken over the plain data, while the stored data itself must
      // differ from it.
      EXPECT_EQ(GetLE32(header, QVNPageCRC32Offset), QVNCrc32(Pattern(4056, algorithm)));
      EXPECT_NE(RawData(pm, pageNo), Pattern(4056, algorithm));
      // Free-space pages stay plain.
      std::array<uint8_t, 1> pfsByte{};
      pm.ReadPageRegion(pfsByte, 0, QVNPageHeaderSize);
      // Read raw from page 0, the free-space page's first data byte must equal the expected plain
      // value, showing those pages are not encrypted.
      EXPECT_EQ(pfsByte[0], 0x07);
    }
    TQVNDiskPageManager pm;
    Open(pm, password);
    EXPECT_EQ(CachedData(pm, pageNo), Pattern(4056, algorithm)) << int(algorithm);
    pm.CloseDatabase();
    std::remove(FPath.c_str());
  }
}

TEST_F(TDiskPagesTest, ADamagedEncryptedPageFailsItsCheckEveryTime) {
  TQVNPassword password{"pw", craRijndael_256};
  Create(password);
  int32_t pageNo;
  {
    TQVNDiskPageManager pm;
    Open(pm, password);
    pageNo = AddPage(pm, Pattern(4056, 3));
    pm.ApplyChanges(0);
    std::array<uint8_t, 1> byte{};
    // Offset 1000 is counted from the page start, so this flips one byte inside the encrypted
    // data.
    pm.ReadPageRegion(byte, pageNo, 1000);
    byte[0] ^= 0x5A;
    pm.WritePageRegion(byte, pageNo, 1000);
  }
  TQVNDiskPageManager pm;
  Open(pm, password);
  // Run twice: a failed read must not leave the page in the cache, so the second attempt checks
  // the file again and fails the same way.
  for (int attempt = 0; attempt < 2; ++attempt) {
    ExpectCode([&] { pm.GetPage(0, pageNo, ptTableRecord, true); }, QVNErrPageCRC);
    EXPECT_EQ(pm.SharedPageCount(), 0);
  }
}

// A plain page carries the CRC of its data too (CRCType 1), so a byte
// changed behind the engine's back is found; a page written without one (an
// older writer's CRCType 0) is read unchecked. The pages of direct files,
// changed in place, never carry one.
TEST_F(TDiskPagesTest, APlainPageCarriesTheChecksumOfItsData) {
  Create();
  int32_t checked, unchecked;
  {
    TQVNDiskPageManager pm;
    Open(pm);
    checked = AddPage(pm, Pattern(4056, 5));
    unchecked = AddPage(pm, Pattern(4056, 6));
    pm.ApplyChanges(0);
    std::array<uint8_t, QVNPageHeaderSize> header{};
    pm.ReadPageRegion(header, checked, 0);
    // QVNPageCRCTypeData marks the checksum as covering the data, so the flipped byte below is
    // detected on read.
    EXPECT_EQ(header[QVNPageCRCTypeOffset], QVNPageCRCTypeData);
    EXPECT_EQ(GetLE32(header, QVNPageCRC32Offset), QVNCrc32(Pattern(4056, 5)));
    for (int32_t pageNo : {checked, unchecked}) {
      std::array<uint8_t, 1> byte{};
      pm.ReadPageRegion(byte, pageNo, 1000);
      byte[0] ^= 0x5A;
      pm.WritePageRegion(byte, pageNo, 1000);
    }
    const std::array<uint8_t, 1> none{QVNPageCRCTypeNone};
    // The unchecked page gets the "no checksum" type after its byte is flipped, so its damaged
    // data is read as stored.
    pm.WritePageRegion(none, unchecked, QVNPageCRCTypeOffset);
  }
  TQVNDiskPageManager pm;
  Open(pm);
  ExpectCode([&] { pm.GetPage(0, checked, ptTableRecord, true); }, QVNErrPageChecksum);
  EXPECT_EQ(pm.SharedPageCount(), 0);
  TQVNPageHolder page(pm, pm.GetPage(0, unchecked, ptTableRecord, true));
  // 1000 minus the header size turns the offset within the page into an index into PageData.
  EXPECT_EQ(page->PageData()[1000 - QVNPageHeaderSize], Pattern(4056, 6)[1000 - QVNPageHeaderSize] ^ 0x5A);
}

TEST_F(TDiskPagesTest, ACipherFailureFailsTheWriteAndNoPlainDataReachesTheFile) {
  TQVNPassword password{"pw", craBlowfish};
  Create(password);
  TBreakableDiskPageManager pm;
  Open(pm, password);
  int32_t pageNo = AddPage(pm, Pattern(4056, 1));
  pm.ApplyChanges(0);
  // Taken after a sound commit, so any later write of plain data would show up as a difference
  // here.
  std::vector<uint8_t> before = RawData(pm, pageNo);
  {
    TQVNPageHolder page(pm, pm.GetPage(0, pageNo, ptTableRecord, true));
    std::vector<uint8_t> plain = Pattern(4056, 2);
    std::copy(plain.begin(), plain.end(), page->PageData());
    page->SetIsDirty(true);
  }
  pm.SpoilCipher();
  // The failing encryption must stop the commit before the page is written, and must leave the
  // header mark "in progress".
  ExpectCode([&] { pm.ApplyChanges(0); }, QVNErrEncryptPage);
  EXPECT_EQ(RawData(pm, pageNo), before);
  EXPECT_EQ(DiskWriteChangesState(pm), QVNWriteChangesInProgress);
  pm.CloseDatabase();
  TQVNDiskPageManager again;
  // The mark left by the failed commit makes the next open report that the file needs repair.
  EXPECT_TRUE(Open(again, password));
}

TEST_F(TDiskPagesTest, PageStatesWrapBeforeTheyOverflow) {
  Create();
  TQVNDiskPageManager pm;
  Open(pm);
  int32_t pageNo = AddPage(pm, Pattern(10, 1));
  pm.ApplyChanges(0);
  struct Case {
    int32_t Before;
    int32_t After;
  };
  // A commit increases the state of a dirty page by one until 2147483644, which wraps to 0
  // instead, as do the freed state and negative values; e.g. 41 becomes 42, but 2147483644 becomes
  // 0.
  for (Case c : {Case{41, 42}, Case{2147483643, 2147483644}, Case{2147483644, 0}, Case{QVNFreedPageState, 0},
                 Case{-7, 0}}) {
    {
      TQVNPageHolder page(pm, pm.GetPage(0, pageNo, ptTableRecord, true));
      page->SetState(c.Before);
      page->SetIsDirty(true);
    }
    pm.ApplyChanges(0);
    EXPECT_EQ(pm.InternalReadPageState(pageNo), c.After) << c.Before;
  }
}

TEST_F(TDiskPagesTest, ASharedDatabaseReloadsPagesChangedOrInvalidOnDisk) {
  Create();
  TQVNDiskPageManager one, two;
  Open(one, {}, true);
  Open(two, {}, true);
  ASSERT_TRUE(one.MultiUser());
  int32_t pageNo = AddPage(one, Pattern(100, 1));
  one.ApplyChanges(0);
  // The second connection, using session 1, sees the first connection's commit.
  EXPECT_EQ(CachedData(two, pageNo, 1)[0], Pattern(100, 1)[0]);

  {
    TQVNPageHolder page(one, one.GetPage(0, pageNo, ptTableRecord, true));
    page->PageData()[0] = 0xE1;
    page->SetIsDirty(true);
  }
  one.ApplyChanges(0);
  EXPECT_EQ(CachedData(two, pageNo, 1)[0], 0xE1);

  // A State no write can produce is never trusted: the page is read again and
  // the next write starts the State afresh.
  std::array<uint8_t, 1> changed{0xE2};
  // A raw write past the cache: the second connection has no way to learn of it except by reading
  // the page again.
  one.WritePageRegion(changed, pageNo, QVNPageHeaderSize);
  // Written as a writer that keeps no checksum would leave it.
  const std::array<uint8_t, 1> noChecksum{QVNPageCRCTypeNone};
  one.WritePageRegion(noChecksum, pageNo, QVNPageCRCTypeOffset);
  // The freed state on a page still in use is what makes the second connection reread it, instead
  // of keeping its cached copy.
  one.InternalWritePageState(pageNo, QVNFreedPageState);
  {
    TQVNPageHolder page(two, two.GetPage(1, pageNo, ptTableRecord, true));
    EXPECT_EQ(page->PageData()[0], 0xE2);
    page->SetIsDirty(true);
  }
  two.ApplyChanges(1);
  // The write by the second connection starts the state again at 0 rather than counting on from
  // the freed state.
  EXPECT_EQ(two.InternalReadPageState(pageNo), 0);
}

// Without barriers the system may write the "complete" mark before the pages,
// or the pages before the "in progress" mark. Every commit has both; the
// flush flag adds only the one after the "complete" mark.
TEST_F(TDiskPagesTest, EveryCommitOrdersTheHeaderMarksAroundThePagesWithBarriers) {
  Create();
  TRecordingFileSystem fs;
  TQVNDiskPageManager pm(&fs);
  Open(pm);
  int32_t kept = AddPage(pm, Pattern(50, 1));
  pm.ApplyChanges(0);
  for (bool flush : {false, true}) {
    AddPage(pm, Pattern(50, 2));
    AddPage(pm, Pattern(50, 3));
    {
      TQVNPageHolder page(pm, pm.GetPage(0, kept, ptTableRecord, true));
      page->SetIsDirty(true);
    }
    // Only the events of this one commit are inspected.
    fs.Events.clear();
    pm.ApplyChanges(0, flush);
    // The header writes carry WriteChangesState at byte 42.
    int begun = -1, completed = -1, firstPage = -1, lastPage = -1, flushes = 0;
    for (int i = 0; i < static_cast<int>(fs.Events.size()); ++i) {
      const TFileEvent& e = fs.Events[i];
      if (e.Flush) {
        ++flushes;
        continue;
      }
      // A write at offset 0 long enough to reach byte 42 is taken as a header write; writes at 380
      // and beyond are page writes.
      if (e.Offset == 0 && e.Data.size() >= 43) {
        // The first "in progress" mark is the opening one; the last "complete" mark is the closing
        // one.
        if (e.Data[42] == QVNWriteChangesInProgress && begun < 0) begun = i;
        if (e.Data[42] == QVNWriteChangesComplete) completed = i;
      } else if (e.Offset >= 380) {
        if (firstPage < 0) firstPage = i;
        lastPage = i;
      }
    }
    ASSERT_GE(begun, 0);
    ASSERT_GT(firstPage, begun);
    ASSERT_GT(completed, lastPage);
    auto flushBetween = [&](int From, int To) {
      for (int i = From + 1; i < To; ++i)
        if (fs.Events[i].Flush) return true;
      return false;
    };
    EXPECT_TRUE(flushBetween(begun, firstPage)) << flush;
    EXPECT_TRUE(flushBetween(lastPage, completed)) << flush;
    EXPECT_EQ(fs.Events.back().Flush, flush);
    // One barrier after the "in progress" mark and one before the "complete" mark; the flush flag
    // adds a third after it, which is then the last event.
    EXPECT_EQ(flushes, flush ? 3 : 2);
  }
}

// A commit that finds the file marked as half-written -- by another
// connection whose commit failed midway, or by a process that died while
// writing -- leaves the mark alone and is refused: writing "complete" over it
// would make half-written pages look sound.
TEST_F(TDiskPagesTest, AHalfWrittenMarkIsNeverClearedByAnotherConnection) {
  for (bool killed : {false, true}) {
    std::remove(FPath.c_str());
    Create();
    test::TFaultyFileSystem fs;
    // Only the first connection writes through the faulty file system; the second writes normally
    // and is the one that must refuse to commit.
    TQVNDiskPageManager first(&fs), second;
    Open(first, {}, true);
    Open(second, {}, true);
    // Committed while the file is still sound, so its first byte shows later whether the refused
    // commit reached the disk.
    int32_t page = AddPage(second, Pattern(100, 1), 1);
    second.ApplyChanges(1);
    if (killed) {
      // What a process killed after writing the mark leaves behind.
      TQVNDiskPageManager dead;
      Open(dead, {}, true);
      dead.ReadDBHeader();
      // Only the header's mark is set; no pages are touched.
      dead.DBHeader().WriteChangesState = QVNWriteChangesInProgress;
      dead.WriteDBHeader();
    } else {
      for (uint32_t i = 0; i < 3; ++i) AddPage(first, Pattern(4056, i));
      fs.WritesBeforeFailure = 2;  // the "in progress" mark and one page
      ExpectCode([&] { first.ApplyChanges(0); }, QVNErrWritePage);
      fs.WritesBeforeFailure = -1;
    }
    {
      TQVNPageHolder changed(second, second.GetPage(1, page, ptTableRecord, true));
      changed->PageData()[0] = 0xAB;
      changed->SetIsDirty(true);
    }
    try {
      second.ApplyChanges(1, true);
      FAIL() << "the commit cleared the mark, killed = " << killed;
    } catch (const EQVNException& e) {
      EXPECT_EQ(e.NativeError, QVNErrCommitNeedsRepair);
      EXPECT_EQ(e.Text(), "Cannot write changes. Database file needs repair");
    }
    second.CancelChanges(1);
    EXPECT_EQ(DiskWriteChangesState(second), QVNWriteChangesInProgress) << killed;
    // The refused commit wrote no page: the byte is still the one from the earlier sound commit.
    EXPECT_EQ(RawData(second, page)[0], Pattern(100, 1)[0]) << killed;
    first.CloseDatabase();
    second.CloseDatabase();
    TQVNDiskPageManager again;
    EXPECT_TRUE(Open(again)) << killed;
  }
}

TEST_F(TDiskPagesTest, AFailedCommitMarksTheFileAndARollbackGivesNoPageBack) {
  Create();
  test::TFaultyFileSystem fs;
  {
    TQVNDiskPageManager pm(&fs);
    Open(pm);
    std::vector<int32_t> added;
    // Pages added in session 0 and not yet committed, so the failed commit and the rollback decide
    // their fate.
    for (uint32_t i = 0; i < 4; ++i) added.push_back(AddPage(pm, Pattern(4056, i)));
    fs.WritesBeforeFailure = 2;  // the "in progress" mark and one page
    ExpectCode([&] { pm.ApplyChanges(0); }, QVNErrWritePage);
    fs.WritesBeforeFailure = -1;
    pm.CancelChanges(0);
    // The rollback gives none of the pages back to the free space, since the commit that failed
    // may already have written some of them.
    for (int32_t pageNo : added) EXPECT_TRUE(pm.FreeSpaceManager().IsPageUsed(pageNo)) << pageNo;
    EXPECT_EQ(DiskWriteChangesState(pm), QVNWriteChangesInProgress);
    // The manager itself remembers the failure, apart from the mark on disk.
    EXPECT_TRUE(pm.WriteChangesFailed());
    // Later commits cannot make the file look sound again.
    AddPage(pm, Pattern(10, 9), 1);
    ExpectCode([&] { pm.ApplyChanges(1); }, QVNErrCommitNeedsRepair);
    pm.CancelChanges(1);
    EXPECT_EQ(DiskWriteChangesState(pm), QVNWriteChangesInProgress);
  }
  TQVNDiskPageManager pm;
  EXPECT_TRUE(Open(pm));
}

// The file is written through a file system whose writes fail after the k-th
// one, for every k up to a complete commit. Whatever k, the file either opens
// without the repair flag and holds the old or (after a successful commit) the
// new content of a transacted file, or it opens with the repair flag set.
TEST_F(TDiskPagesTest, AnInterruptedCommitLeavesTheFileCompleteOrMarkedForRepair) {
  // The new content is larger than the old, so the commit must add pages to the file as well as
  // rewrite the existing ones.
  const std::vector<uint8_t> oldContent = Pattern(9000, 1);
  const std::vector<uint8_t> newContent = Pattern(14000, 2);
  bool committed = false;
  // Each round starts from a fresh file and lets one more write through, stopping at the first k
  // whose commit succeeds, or after 200 rounds.
  for (int k = 0; !committed && k < 200; ++k) {
    std::remove(FPath.c_str());
    Create();
    int32_t start, spare;
    {
      TQVNDiskPageManager pm;
      Open(pm);
      TQVNInternalDBTransactedAccessFile file(pm, ptTableMetaData);
      file.CreateFile(0);
      file.WriteFile(0, oldContent, acaNone, 0);
      spare = AddPage(pm, Pattern(100, 3));
      pm.ApplyChanges(0);
      start = file.StartPageNo();
    }
    test::TFaultyFileSystem fs;
    {
      TQVNDiskPageManager pm(&fs);
      Open(pm);
      TQVNInternalDBTransactedAccessFile file(pm, ptTableMetaData);
      file.OpenFile(start);
      file.WriteFile(0, newContent, acaNone, 0);
      // Freeing the spare page adds a change to the free-space map to the same commit.
      pm.RemovePage(0, spare);
      fs.WritesBeforeFailure = k;
      try {
        pm.ApplyChanges(0, true);
        committed = true;
      } catch (const EQVNException&) {
        // The rollback may fail too: the disk still refuses writes.
        try {
          pm.CancelChanges(0);
        } catch (const EQVNException&) {
        }
      }
      fs.WritesBeforeFailure = -1;
    }
    TQVNDiskPageManager pm;
    bool repair = Open(pm);
    if (committed) {
      EXPECT_FALSE(repair) << k;
    }
    if (repair) continue;
    TQVNInternalDBTransactedAccessFile file(pm, ptTableMetaData);
    file.OpenFile(start);
    // An interrupted commit that still leaves the file unmarked must leave the old content whole;
    // one that succeeded leaves the new content.
    EXPECT_EQ(file.ReadAll(0, true), committed ? newContent : oldContent) << k;
  }
  // The loop must reach a k large enough for a complete commit.
  EXPECT_TRUE(committed);
}

}  // namespace
}  // namespace qvn
