#include "engine/storage/file/disk_table_pages_cache_manager.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/file/disk_page_manager.h"
#include "engine/storage/file/file_errors.h"
#include "platform/os/os_file.h"
#include "tests/support/expect_code.h"

namespace qvn {
namespace {

using test::ExpectCode;

constexpr int32_t kTable = 77;
constexpr int32_t kOtherTable = 78;

// ---- bookkeeping -------------------------------------------------------------------

// What a session's lock calls leave of its table info: the State loaded under
// the locks survives exactly while at least one ltS or ltRW lock is held.
TEST(TQVNDiskTablePagesCacheManagerTest, TheLoadedStateLivesAsLongAsAnySharedOrReadWriteLock) {
  enum TStep { S, SU, RW, RWU, Load };
  struct TCase {
    std::vector<TStep> Steps;
    bool Loaded;
    int32_t SCount, RWCount;
  };
  const TCase cases[] = {
      {{S, Load}, true, 1, 0},
      {{S, Load, SU}, false, 0, 0},
      {{S, Load, RW, SU}, true, 0, 1},
      {{RW, Load, S, RWU}, true, 1, 0},
      {{S, S, Load, SU}, true, 1, 0},
      {{S, S, Load, SU, SU}, false, 0, 0},
      // An unlock without a lock changes no count; a load without a lock that
      // keeps others from changing the table is not remembered.
      {{SU, RWU, Load}, false, 0, 0},
      {{Load, S}, false, 1, 0},
      {{SU, Load, SU}, false, 0, 0},
      {{S, Load, RWU}, true, 1, 0},
  };
  for (size_t n = 0; n < std::size(cases); ++n) {
    TQVNDiskTablePagesCacheManager cache;
    for (TStep step : cases[n].Steps) {
      if (step == S) cache.TableIsSLocked(0, kTable);
      if (step == SU) cache.TableIsSUnlocked(0, kTable);
      if (step == RW) cache.TableIsRWLocked(0, kTable);
      if (step == RWU) cache.TableIsRWUnlocked(0, kTable);
      if (step == Load) cache.SetIsMostUpdatedLoaded(0, kTable, 12);
    }
    const TQVNDTPCTableInfo& info = cache.TableInfo(0, kTable);
    EXPECT_EQ(cache.GetIsMostUpdatedLoaded(0, kTable), cases[n].Loaded) << n;
    EXPECT_EQ(info.TableState, cases[n].Loaded ? 12 : -1) << n;
    EXPECT_EQ(info.TableSLockCount, cases[n].SCount) << n;
    EXPECT_EQ(info.TableRWLockCount, cases[n].RWCount) << n;
  }
}

TEST(TQVNDiskTablePagesCacheManagerTest, OnlyTheFirstLoadUnderTheLocksRecordsTheState) {
  TQVNDiskTablePagesCacheManager cache;
  cache.TableIsSLocked(3, kTable);
  EXPECT_FALSE(cache.GetIsMostUpdatedLoaded(3, kTable));
  cache.SetIsMostUpdatedLoaded(3, kTable, 5);
  cache.SetIsMostUpdatedLoaded(3, kTable, 9);
  cache.TableIsRWLocked(3, kTable);
  cache.SetIsMostUpdatedLoaded(3, kTable, 11);
  EXPECT_EQ(cache.TableInfo(3, kTable).TableState, 5);
  // Sessions and tables are kept apart.
  EXPECT_FALSE(cache.GetIsMostUpdatedLoaded(4, kTable));
  EXPECT_FALSE(cache.GetIsMostUpdatedLoaded(3, kOtherTable));
  // After the last lock goes, a new lock starts from nothing.
  cache.TableIsSUnlocked(3, kTable);
  cache.TableIsRWUnlocked(3, kTable);
  cache.TableIsSLocked(3, kTable);
  cache.SetIsMostUpdatedLoaded(3, kTable, 9);
  EXPECT_EQ(cache.TableInfo(3, kTable).TableState, 9);
}

TEST(TQVNDiskTablePagesCacheManagerTest, TheWorkTableStateIsTheTopTablesAndTrustedOnlyLockedAndLoaded) {
  TQVNDiskTablePagesCacheManager cache;
  int32_t state = 1234;
  EXPECT_FALSE(cache.GetWorkTableState(QVNSystemSessionID, state));
  EXPECT_EQ(state, 1234);

  cache.BeginWorkWithTable(QVNSystemSessionID, kTable);
  EXPECT_FALSE(cache.GetWorkTableState(QVNSystemSessionID, state));
  EXPECT_EQ(state, -1);  // neither locked nor loaded
  cache.TableIsSLocked(QVNSystemSessionID, kTable);
  EXPECT_FALSE(cache.GetWorkTableState(QVNSystemSessionID, state));
  cache.SetIsMostUpdatedLoaded(QVNSystemSessionID, kTable, 40);
  EXPECT_TRUE(cache.GetWorkTableState(QVNSystemSessionID, state));
  EXPECT_EQ(state, 40);

  // Loaded, but the lock is gone: the State is given, not trusted.
  cache.TableIsRWLocked(QVNSystemSessionID, kOtherTable);
  cache.SetIsMostUpdatedLoaded(QVNSystemSessionID, kOtherTable, 7);
  cache.TableIsRWUnlocked(QVNSystemSessionID, kOtherTable);
  cache.BeginWorkWithTable(QVNSystemSessionID, kOtherTable);
  EXPECT_FALSE(cache.GetWorkTableState(QVNSystemSessionID, state));
  EXPECT_EQ(state, -1);

  cache.EndWorkWithTable(QVNSystemSessionID, kOtherTable);
  EXPECT_TRUE(cache.GetWorkTableState(QVNSystemSessionID, state));
  EXPECT_EQ(state, 40);
  cache.EndWorkWithTable(QVNSystemSessionID, kTable);
  EXPECT_FALSE(cache.GetWorkTableState(QVNSystemSessionID, state));
  // Another session has its own stack.
  cache.BeginWorkWithTable(0, kTable);
  EXPECT_FALSE(cache.GetWorkTableState(1, state));

  ExpectCode([&] { cache.BeginWorkWithTable(-3, kTable); }, QVNErrPagesCacheSessionID, "Invalid Session ID");
}

// ---- the disk page manager's use of it ------------------------------------------------

// Counts the reads of whole pages and of single page States.
class TCountingFile final : public platform::TOSFile {
 public:
  TCountingFile(std::unique_ptr<platform::TOSFile> Inner, int& PageReads, int& StateReads)
      : FInner(std::move(Inner)), FPageReads(PageReads), FStateReads(StateReads) {}
  int64_t ReadAt(std::span<uint8_t> B, int64_t P) override {
    if (B.size() == 4096) ++FPageReads;
    if (B.size() == 4) ++FStateReads;
    return FInner->ReadAt(B, P);
  }
  bool WriteAt(std::span<const uint8_t> D, int64_t P) override { return FInner->WriteAt(D, P); }
  bool GetSize(int64_t& S) override { return FInner->GetSize(S); }
  bool SetSize(int64_t S) override { return FInner->SetSize(S); }
  bool Flush() override { return FInner->Flush(); }
  bool LockRange(int64_t O, int64_t C) override { return FInner->LockRange(O, C); }
  bool UnlockRange(int64_t O, int64_t C) override { return FInner->UnlockRange(O, C); }
  bool Close() override { return FInner->Close(); }
  int LastError() const override { return FInner->LastError(); }

 private:
  std::unique_ptr<platform::TOSFile> FInner;
  int& FPageReads;
  int& FStateReads;
};

class TCountingFileSystem final : public platform::TOSFileSystem {
 public:
  int PageReads = 0;
  int StateReads = 0;
  platform::TOSFileSystem& Real = platform::PosixFileSystem();

  void Reset() { PageReads = StateReads = 0; }
  std::unique_ptr<platform::TOSFile> Open(const std::string& P, platform::TOSFileAccess A,
                                          platform::TOSFileShare S, int& E) override {
    auto f = Real.Open(P, A, S, E);
    return f ? std::make_unique<TCountingFile>(std::move(f), PageReads, StateReads) : nullptr;
  }
  std::unique_ptr<platform::TOSFile> Create(const std::string& P, platform::TOSFileShare S, int& E) override {
    auto f = Real.Create(P, S, E);
    return f ? std::make_unique<TCountingFile>(std::move(f), PageReads, StateReads) : nullptr;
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

struct TPagesCacheFileTest : ::testing::Test {
  std::string FPath;
  int32_t FPageNo = -1;

  void SetUp() override {
    FPath = std::string(QVN_TEST_TMP_DIR) + "/dtpc_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".qvn";
    std::remove(FPath.c_str());
    TQVNDiskPageManager pm;
    pm.CreateAndOpenDatabase(FPath, {}, 4096, 8);
    {
      TQVNPageHolder page(pm, pm.AddPage(0, ptTableRecord));
      page->PageData()[0] = 0xA1;
      FPageNo = page->PageNo();
    }
    pm.ApplyChanges(0);
    pm.CloseDatabase();
  }
  void TearDown() override { std::remove(FPath.c_str()); }

  void Open(TQVNDiskPageManager& PM, bool MultiUser) {
    bool readOnly = false, repair = false, multiUser = MultiUser;
    PM.OpenDatabase(FPath, {}, readOnly, repair, false, multiUser);
    ASSERT_EQ(PM.MultiUser(), MultiUser);
  }
  uint8_t FirstByte(TQVNDiskPageManager& PM, int32_t Session = 0) {
    TQVNPageHolder page(PM, PM.GetPage(Session, FPageNo, ptTableRecord, true));
    return page->PageData()[0];
  }
  // Another process writes Value into the page's first data byte and commits.
  void ChangeInOtherProcess(uint8_t Value) {
    pid_t pid = fork();
    if (pid == 0) {
      int code = 1;
      try {
        TQVNDiskPageManager pm;
        bool readOnly = false, repair = false, multiUser = true;
        pm.OpenDatabase(FPath, {}, readOnly, repair, false, multiUser);
        {
          TQVNPageHolder page(pm, pm.GetPage(0, FPageNo, ptTableRecord, true));
          page->PageData()[0] = Value;
          page->SetIsDirty(true);
        }
        pm.ApplyChanges(0);
        pm.CloseDatabase();
        code = 0;
      } catch (...) {
      }
      _exit(code);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  static void LockAndLoad(TQVNDiskPageManager& PM, int32_t TableState, int32_t TableID = kTable) {
    PM.TablePagesCacheManager().TableIsSLocked(0, TableID);
    PM.TablePagesCacheManager().SetIsMostUpdatedLoaded(0, TableID, TableState);
  }
};

TEST_F(TPagesCacheFileTest, ASingleUserDatabaseNeverReadsAPageStateBack) {
  TCountingFileSystem fs;
  TQVNDiskPageManager pm(&fs);
  Open(pm, false);
  fs.Reset();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(FirstByte(pm), 0xA1);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(FirstByte(pm, QVNSystemSessionID), 0xA1);
  EXPECT_EQ(fs.PageReads, 1);
  EXPECT_EQ(fs.StateReads, 0);
  pm.CloseDatabase();
}

TEST_F(TPagesCacheFileTest, ACachedPageIsTrustedWhileTheWorkTableStateHoldsAndReloadedAfterItMoved) {
  TCountingFileSystem fs;
  TQVNDiskPageManager pm(&fs);
  Open(pm, true);
  TQVNDiskTablePagesCacheManager& cache = pm.TablePagesCacheManager();

  // Without a work table every use of a cached page reads its State back.
  EXPECT_EQ(FirstByte(pm), 0xA1);
  fs.Reset();
  EXPECT_EQ(FirstByte(pm), 0xA1);
  EXPECT_EQ(FirstByte(pm), 0xA1);
  EXPECT_EQ(fs.StateReads, 2);
  EXPECT_EQ(fs.PageReads, 0);

  // Under the table's lock, once the page was found valid at the table's
  // State, it is used without going to the file.
  LockAndLoad(pm, 5);
  cache.BeginWorkWithTable(0, kTable);
  fs.Reset();
  EXPECT_EQ(FirstByte(pm), 0xA1);  // checked once and marked
  EXPECT_EQ(fs.StateReads, 1);
  fs.Reset();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(FirstByte(pm), 0xA1);
  EXPECT_EQ(fs.StateReads + fs.PageReads, 0);
  // Another session has recorded nothing for the page.
  EXPECT_EQ(FirstByte(pm, 1), 0xA1);
  EXPECT_EQ(fs.StateReads, 1);

  // The other process changes the page behind this one's back (it could not
  // while a real ltS lock were held); with the work table's State unchanged
  // the cached copy is still what the session sees.
  ChangeInOtherProcess(0xB2);
  fs.Reset();
  EXPECT_EQ(FirstByte(pm), 0xA1);
  EXPECT_EQ(fs.StateReads + fs.PageReads, 0);

  // The lock is given up and taken again; the table's State moved, so the
  // page's State is read back, found changed and the page read again.
  cache.EndWorkWithTable(0, kTable);
  cache.TableIsSUnlocked(0, kTable);
  LockAndLoad(pm, 6);
  cache.BeginWorkWithTable(0, kTable);
  fs.Reset();
  EXPECT_EQ(FirstByte(pm), 0xB2);
  EXPECT_EQ(fs.StateReads, 1);
  EXPECT_EQ(fs.PageReads, 1);
  fs.Reset();
  EXPECT_EQ(FirstByte(pm), 0xB2);
  EXPECT_EQ(fs.StateReads + fs.PageReads, 0);

  // A page freshly read is recorded as valid at the work table's State.
  pm.CloseDatabase();
  Open(pm, true);
  LockAndLoad(pm, 6);
  pm.TablePagesCacheManager().BeginWorkWithTable(0, kTable);
  fs.Reset();
  EXPECT_EQ(FirstByte(pm), 0xB2);
  EXPECT_EQ(FirstByte(pm), 0xB2);
  EXPECT_EQ(fs.PageReads, 1);
  EXPECT_EQ(fs.StateReads, 0);
  pm.CloseDatabase();
}

// Each table counts its own States: a page found valid for one table at
// State 5 may since have been freed and given to another table, whose State
// may be 5 as well.
TEST_F(TPagesCacheFileTest, APageFoundValidForAnotherTableAtAnEqualStateIsCheckedAgain) {
  TCountingFileSystem fs;
  TQVNDiskPageManager pm(&fs);
  Open(pm, true);
  TQVNDiskTablePagesCacheManager& cache = pm.TablePagesCacheManager();
  LockAndLoad(pm, 5, kTable);
  LockAndLoad(pm, 5, kOtherTable);
  cache.BeginWorkWithTable(0, kTable);
  EXPECT_EQ(FirstByte(pm), 0xA1);
  cache.EndWorkWithTable(0, kTable);

  ChangeInOtherProcess(0xC3);
  cache.BeginWorkWithTable(0, kOtherTable);
  fs.Reset();
  EXPECT_EQ(FirstByte(pm), 0xC3);
  EXPECT_EQ(fs.StateReads, 1);
  EXPECT_EQ(fs.PageReads, 1);
  int32_t state = 0, table = 0;
  TQVNPageHolder page(pm, pm.GetPage(0, FPageNo, ptTableRecord, true));
  ASSERT_TRUE(page->GetTableState(0, state, table));
  EXPECT_EQ(state, 5);
  EXPECT_EQ(table, kOtherTable);
  page.Reset();
  pm.CloseDatabase();
}

}  // namespace
}  // namespace qvn
