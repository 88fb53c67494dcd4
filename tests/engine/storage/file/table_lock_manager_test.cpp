/*
 * Checks the lock type tables, the per-session book of table locks and the table lock manager
 * across threads and processes. The fixture creates a database with kSessions slots and two locks
 * files, A and B, and then a non-exclusive manager that acts as session 0. To see which bytes of a
 * locks file are really held, a test starts TOtherSession. It runs the TableLockRoles.Session
 * child test in a second process on the same database and answers text commands one line at a
 * time. kCompatibility is the expected matrix, both for QVNLocksCompatible and for what the other
 * process is granted beside each held type. A manager built for an exclusive database checks its
 * sessions against each other in its books only.
 */
#include "engine/storage/file/table_lock_manager.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/storage/file/database_creator.h"
#include "engine/storage/file/disk_page_manager.h"
#include "engine/storage/file/file_errors.h"
#include "engine/storage/file/lock_type.h"
#include "engine/storage/file/table_locks_file.h"
#include "tests/support/child_process.h"
#include "tests/support/expect_code.h"

namespace qvn {
namespace {

using test::ExpectCode;

// The same count sizes the database's MaxSessionCount and every manager, so sessions 0 to 3 are
// valid and 4 is refused.
constexpr int32_t kSessions = 4;

// The compatibility of lock types, written out once more so that the code's
// own table is checked against it: row held, column requested, in the order
// IS S SIRW XIRW RW U X.
const std::vector<std::string> kCompatibility = {
    "1111110",  // ltIS
    "1111010",  // ltS
    "1110110",  // ltSIRW
    "1100010",  // ltXIRW
    "1010010",  // ltRW
    "1111110",  // ltU
    "0000000",  // ltX
};

// The parent fixture and the child process both use this helper, so both open the file with the
// same flags.
void OpenDatabase(TQVNDiskPageManager& PM, const std::string& Path) {
  bool readOnly = false, repair = false, multiUser = true;
  PM.OpenDatabase(Path, {}, readOnly, repair, false, multiUser);
}

// Indexing kCompatibility with the enum values relies on ltIS through ltX being the rows and
// columns in the listed order.
TEST(LockTypes, TheCompatibilityTableIsTheOneGiven) {
  for (int32_t held = ltIS; held <= ltX; ++held)
    for (int32_t requested = ltIS; requested <= ltX; ++requested)
      EXPECT_EQ(QVNLocksCompatible(TQVNLockType(held), TQVNLockType(requested)),
                kCompatibility[held][requested] == '1')
          << held << " " << requested;
}

// Taken together, the checks show that ltX is at least as strong as every type. ltIS and ltU are
// the weakest and count as equal. ltS and ltSIRW cannot be compared, and neither can ltXIRW and
// ltRW. ltXIRW is not as strong as ltX.
TEST(LockTypes, StrengthFollowsFromTheTable) {
  auto atLeast = [](TQVNLockType A, TQVNLockType B) { return QVNLockAtLeastAsStrong(A, B); };
  for (int32_t t = ltIS; t <= ltX; ++t) {
    EXPECT_TRUE(atLeast(ltX, TQVNLockType(t)));
    EXPECT_TRUE(atLeast(TQVNLockType(t), ltIS));
    EXPECT_TRUE(atLeast(TQVNLockType(t), ltU));
  }
  EXPECT_TRUE(atLeast(ltIS, ltU) && atLeast(ltU, ltIS));
  for (TQVNLockType weaker : {ltS, ltSIRW}) {
    EXPECT_TRUE(atLeast(weaker, ltIS));
    EXPECT_FALSE(atLeast(ltIS, weaker));
    EXPECT_TRUE(atLeast(ltXIRW, weaker));
    EXPECT_FALSE(atLeast(weaker, ltXIRW));
    EXPECT_TRUE(atLeast(ltRW, weaker));
    EXPECT_FALSE(atLeast(weaker, ltRW));
  }
  EXPECT_FALSE(atLeast(ltXIRW, ltRW));
  EXPECT_FALSE(atLeast(ltRW, ltXIRW));
  EXPECT_FALSE(atLeast(ltS, ltSIRW));
  EXPECT_FALSE(atLeast(ltSIRW, ltS));
  EXPECT_FALSE(atLeast(ltXIRW, ltX));
}

// Two entries result: the two ltS adds on table 10 nest into one entry with LockCount 2, and ltIS
// gets its own entry.
TEST(TableLockList, CountsNestRemovalsAndReportsWhatIsLeft) {
  TQVNTableLockList list;
  list.AddLock(ltS, 10, true, false);
  list.AddLock(ltS, 10, false, true);  // nests: the first flags stay
  list.AddLock(ltIS, 10, false, false);
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Item(0).LockCount, 2);
  EXPECT_TRUE(list.LockExists(ltS, 10, false));
  EXPECT_FALSE(list.LockExists(ltS, 10, true));
  EXPECT_FALSE(list.LockExists(ltS, 11));
  // The held ltS is stronger than ltIS, but nothing held is stronger than ltS.
  EXPECT_TRUE(list.StrongerLockExists(ltIS, 10));
  EXPECT_FALSE(list.StrongerLockExists(ltS, 10));
  EXPECT_TRUE(list.IsWeakerNonPhysicalLock(1, ltS));
  EXPECT_FALSE(list.IsWeakerNonPhysicalLock(0, ltX));  // physical

  bool physical = true;
  // RemoveLock reports through physical whether the byte may be given up: false while the count
  // drops from 2 to 1, true on the last level.
  list.RemoveLock(ltS, 10, physical, false);
  EXPECT_FALSE(physical);  // still nested
  list.RemoveLock(ltS, 10, physical, false);
  EXPECT_TRUE(physical);
  ExpectCode([&] { list.RemoveLock(ltS, 10, physical, false); }, QVNErrTableLockNotFound,
             "Cannot remove table lock. Lock not found");
  ExpectCode([&] { list.CheckNoLocks(); }, QVNErrTableLocksStillExist, "Some table locks still exist");
  list.AddLock(ltIS, 10, false, false);
  // With IgnoreCount set, one RemoveLock clears the entry whatever its count.
  list.RemoveLock(ltIS, 10, physical, true);  // IgnoreCount drops both levels
  EXPECT_EQ(list.Count(), 0);
  list.CheckNoLocks();
}

// ---- the second process ---------------------------------------------------------

// A session of another process on the same database: it answers the
// parent's commands, one reply line each.
//   table P T N A    LockTable(T) on the locks file at page P, N tries, flag A -> 1/0
//   untable P T      UnlockTable -> 1/0
//   matrix P         every type in turn, taken and given back -> seven digits
//   record P PG I    LockRecord of (PG, I), two tries -> 1/0
//   isrecord P PG I  IsRecordLocked -> 1/0
//   lockfile P / unlockfile P   the locks file's own lock -> 1/0
QVN_CHILD_TEST(TableLockRoles, Session) {
  TQVNDiskPageManager pm;
  OpenDatabase(pm, test::ChildParameter("PATH"));
  // The parent passes the session number, so the child's locks count as another session's.
  const auto session = static_cast<int32_t>(test::ChildIntParameter("SESSION"));
  TQVNDatabaseTableLockManager manager(pm, kSessions, false);
  // One opened locks file per page is kept and reused, so later commands act on the same handle
  // and the locks it holds.
  std::map<int32_t, std::unique_ptr<TQVNTableLocksFile>> files;
  auto file = [&](int32_t Page) -> TQVNTableLocksFile& {
    auto& f = files[Page];
    if (!f) {
      f = std::make_unique<TQVNTableLocksFile>(pm);
      f->OpenFile(Page);
    }
    return *f;
  };
  // TOtherSession's constructor waits for this line before it sends any command.
  test::ReportToParent("ready");
  while (std::optional<std::string> command = test::WaitForParent()) {
    std::istringstream in(*command);
    std::string verb;
    int32_t page = 0, type = 0, tries = 0, allow = 0, recordPage = 0, item = 0;
    in >> verb >> page;
    std::string reply;
    try {
      // A "stop" command, or WaitForParent giving nothing, ends the loop and with it the child.
      if (verb == "stop") break;
      if (verb == "table") {
        in >> type >> tries >> allow;
        // The constant 4 is the pause passed with the tries, as in the fixture's Lock.
        reply = manager.LockTable(session, TQVNLockType(type), file(page), tries, 4, false, allow != 0) ? "1"
                                                                                                        : "0";
      } else if (verb == "untable") {
        in >> type;
        reply = manager.UnlockTable(session, TQVNLockType(type), file(page), false, false) ? "1" : "0";
      } else if (verb == "matrix") {
        for (int32_t t = ltIS; t <= ltX; ++t) {
          // Each granted type is given back before the next is tried, so every digit is tested
          // against the parent's locks alone. A denied type leaves nothing held.
          const bool granted = manager.LockTable(session, TQVNLockType(t), file(page), 2, 4, false, false);
          reply += granted ? "1" : "0";
          if (granted) manager.UnlockTable(session, TQVNLockType(t), file(page), false, false);
        }
      } else if (verb == "record" || verb == "isrecord") {
        in >> recordPage >> item;
        // The item number is narrowed to the 16 bits of PageItemNo.
        const TQVNPageItemID id{recordPage, static_cast<uint16_t>(item)};
        const bool yes = verb == "record" ? manager.LockRecord(session, file(page), id, 2, 4)
                                          : manager.IsRecordLocked(session, file(page), id);
        reply = yes ? "1" : "0";
      } else if (verb == "lockfile") {
        reply = file(page).LockFile() ? "1" : "0";
      } else if (verb == "unlockfile") {
        reply = file(page).UnlockFile() ? "1" : "0";
      } else {
        reply = "unknown " + verb;
      }
    } catch (const EQVNException& e) {
      reply = "error " + std::to_string(e.NativeError);
    }
    test::ReportToParent(reply);
  }
}

// Scopes one child process. Construction starts it and waits for "ready". Destruction sends "stop"
// and expects a clean exit, so whatever the child held is released when the object goes. Its log
// file carries the session number beside the database path.
class TOtherSession {
 public:
  TOtherSession(const std::string& Path, int32_t Session)
      : FChild("TableLockRoles.Session", {{"PATH", Path}, {"SESSION", std::to_string(Session)}},
               Path + ".session" + std::to_string(Session) + ".log") {
    EXPECT_EQ(FChild.NextLine(), "ready") << FChild.Log();
  }
  ~TOtherSession() {
    FChild.Send("stop");
    EXPECT_TRUE(FChild.Wait()) << FChild.Log();
  }
  std::string Ask(const std::string& Command) {
    FChild.Send(Command);
    // "no answer" stands in when the child sends no line, so the comparison shows a mismatch
    // rather than throwing.
    return FChild.NextLine().value_or("no answer");
  }
  std::string Table(int32_t Page, TQVNLockType Type, bool Allow = false) {
    // Two tries, matching the fixture's default.
    return Ask("table " + std::to_string(Page) + " " + std::to_string(Type) + " 2 " + (Allow ? "1" : "0"));
  }
  std::string IsRecord(int32_t Page, TQVNPageItemID ID) {
    return Ask("isrecord " + std::to_string(Page) + " " + std::to_string(ID.PageNo) + " " +
               std::to_string(ID.PageItemNo));
  }
  std::string Record(int32_t Page, TQVNPageItemID ID) {
    return Ask("record " + std::to_string(Page) + " " + std::to_string(ID.PageNo) + " " +
               std::to_string(ID.PageItemNo));
  }

 private:
  test::TChildProcess FChild;
};

// A and B are created and applied before the manager is built. The manager's false flag makes it
// the multi-process kind, which takes bytes of the locks files.
struct TTableLockTest : ::testing::Test {
  std::string FPath;
  TQVNDiskPageManager pm;
  std::unique_ptr<TQVNTableLocksFile> A, B;
  std::unique_ptr<TQVNDatabaseTableLockManager> manager;

  void SetUp() override {
    FPath = std::string(QVN_TEST_TMP_DIR) + "/table_locks_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".qvn";
    TQVNDatabaseCreateOptions options;
    options.MaxSessionCount = kSessions;
    QVNCreateDatabaseFile(FPath, options);
    OpenDatabase(pm, FPath);
    A = std::make_unique<TQVNTableLocksFile>(pm);
    B = std::make_unique<TQVNTableLocksFile>(pm);
    A->CreateFile(kSessions);
    B->CreateFile(kSessions);
    pm.ApplyChanges(QVNSystemSessionID);
    manager = std::make_unique<TQVNDatabaseTableLockManager>(pm, kSessions, false);
  }
  // Teardown runs in reverse of SetUp: the manager goes before the files it uses, and the files go
  // before the database closes.
  void TearDown() override {
    manager.reset();
    A.reset();
    B.reset();
    pm.CloseDatabase();
    std::remove(FPath.c_str());
  }
  // Every fixture call acts as session 0, with a pause of 4 between tries.
  bool Lock(TQVNLockType Type, TQVNTableLocksFile& File, bool Allow = false, int32_t Tries = 2) {
    return manager->LockTable(0, Type, File, Tries, 4, false, Allow);
  }
  bool Unlock(TQVNLockType Type, TQVNTableLocksFile& File) {
    return manager->UnlockTable(0, Type, File, false, false);
  }
  // Looks up session 0's book entry of that type for the file's start page, or null when there is
  // none.
  const TQVNTableLockItem* Item(TQVNLockType Type, TQVNTableLocksFile& File) {
    const TQVNTableLockList& list = manager->SessionLockList(0);
    int32_t i = list.FindLock(Type, File.StartPageNo());
    return i < 0 ? nullptr : &list.Item(i);
  }
  std::string P(TQVNTableLocksFile& File) { return std::to_string(File.StartPageNo()); }
};

// The other process is stopped inside the inner scope before the unlock, so its own probes leave
// nothing behind for the next row.
TEST_F(TTableLockTest, AnotherProcessIsGrantedExactlyWhatTheTableAllowsBesideEachHeldType) {
  for (int32_t held = ltIS; held <= ltX; ++held) {
    SCOPED_TRACE(held);
    ASSERT_TRUE(Lock(TQVNLockType(held), *A));
    {
      TOtherSession other(FPath, 1);
      EXPECT_EQ(other.Ask("matrix " + P(*A)), kCompatibility[held]);
    }
    ASSERT_TRUE(Unlock(TQVNLockType(held), *A));
  }
  // Nothing is left behind: everything is granted again.
  TOtherSession other(FPath, 1);
  EXPECT_EQ(other.Ask("matrix " + P(*A)), "1111111");
}

TEST_F(TTableLockTest, XIRWPassesAnotherSessionsSIRWOnlyWhenAllowed) {
  TOtherSession other(FPath, 1);
  // Another session's ltSIRW is compatible with this session's ltSIRW, but ltXIRW is refused
  // beside it unless Allow is passed. The entry then records that it was allowed.
  ASSERT_EQ(other.Table(A->StartPageNo(), ltSIRW), "1");
  ASSERT_TRUE(Lock(ltSIRW, *A));
  EXPECT_FALSE(Lock(ltXIRW, *A));
  ASSERT_TRUE(Lock(ltXIRW, *A, true));
  EXPECT_TRUE(Item(ltXIRW, *A)->IsXIRWAfterSIRWAllowed);
  EXPECT_TRUE(Unlock(ltXIRW, *A));
  EXPECT_TRUE(Unlock(ltSIRW, *A));
}

TEST_F(TTableLockTest, SIRWIsGrantedOnceWhileOtherTypesNest) {
  TOtherSession other(FPath, 1);
  ASSERT_TRUE(Lock(ltSIRW, *A));
  // A second ltSIRW in the same session is refused instead of nested, so its count stays 1. ltS
  // nests to 2.
  EXPECT_FALSE(Lock(ltSIRW, *A));
  EXPECT_EQ(Item(ltSIRW, *A)->LockCount, 1);
  ASSERT_TRUE(Lock(ltS, *A));
  ASSERT_TRUE(Lock(ltS, *A));
  EXPECT_EQ(Item(ltS, *A)->LockCount, 2);
  EXPECT_EQ(other.Table(A->StartPageNo(), ltRW), "0");
  ASSERT_TRUE(Unlock(ltS, *A));
  EXPECT_EQ(other.Table(A->StartPageNo(), ltRW), "0");  // one level still holds the byte
  ASSERT_TRUE(Unlock(ltS, *A));
  EXPECT_EQ(other.Table(A->StartPageNo(), ltRW), "1");
  // 4 is ltRW in the enum order that kCompatibility lists.
  EXPECT_EQ(other.Ask("untable " + P(*A) + " 4"), "1");
  ASSERT_TRUE(Unlock(ltSIRW, *A));
  ExpectCode([&] { Unlock(ltSIRW, *A); }, QVNErrTableLockNotFound);
  // With IgnoreIfNoLock set, releasing a lock that was never booked answers true instead of
  // throwing.
  EXPECT_TRUE(manager->UnlockTable(0, ltSIRW, *A, true, false));  // IgnoreIfNoLock
}

TEST_F(TTableLockTest, XCoversTheSameTableOnlyAndItsCoveredLocksTakeTheirBytesWhenItGoes) {
  TOtherSession other(FPath, 1);
  ASSERT_EQ(other.Table(B->StartPageNo(), ltX), "1");
  ASSERT_TRUE(Lock(ltX, *A));
  // Inside ltX on the same table, ltS is only booked, with no byte. When ltX goes, the ltS entry
  // takes its byte, so the other process is still refused ltRW.
  ASSERT_TRUE(Lock(ltS, *A));
  EXPECT_FALSE(Item(ltS, *A)->HasPhysicalLock);
  // The other process holds ltX on B, and this manager's ltX on A does not cover B.
  EXPECT_FALSE(Lock(ltS, *B));  // B's own locks file decides, and B is held exclusively
  EXPECT_EQ(other.Table(A->StartPageNo(), ltIS), "0");

  ASSERT_TRUE(Unlock(ltX, *A));
  EXPECT_TRUE(Item(ltS, *A)->HasPhysicalLock);
  EXPECT_EQ(other.Table(A->StartPageNo(), ltIS), "1");  // the exclusive lock is gone ...
  EXPECT_EQ(other.Table(A->StartPageNo(), ltRW), "0");  // ... but the shared one holds its byte
  ASSERT_TRUE(Unlock(ltS, *A));
  EXPECT_EQ(other.Table(A->StartPageNo(), ltRW), "1");
}

TEST_F(TTableLockTest, RecordLocksAreOnePerTableAndSeenByAnotherProcess) {
  TOtherSession other(FPath, 1);
  const TQVNPageItemID first{7, 3}, second{7, 4}, sameSlotOtherPage{8, 3};
  ASSERT_TRUE(Lock(ltSIRW, *A));
  // A session may hold only one record lock per table, so the second one is refused. The other
  // process sees only the exact page and item on that table as locked.
  ASSERT_TRUE(manager->LockRecord(0, *A, first, 2, 4));
  EXPECT_FALSE(manager->LockRecord(0, *A, second, 2, 4));
  EXPECT_EQ(other.IsRecord(A->StartPageNo(), first), "1");
  EXPECT_EQ(other.IsRecord(A->StartPageNo(), second), "0");
  EXPECT_EQ(other.IsRecord(A->StartPageNo(), sameSlotOtherPage), "0");
  EXPECT_EQ(other.IsRecord(B->StartPageNo(), first), "0");
  ASSERT_EQ(other.Table(A->StartPageNo(), ltSIRW), "1");
  EXPECT_EQ(other.Record(A->StartPageNo(), first), "0");
  EXPECT_EQ(other.Record(A->StartPageNo(), second), "1");
  EXPECT_TRUE(manager->IsRecordLocked(0, *A, second));
  // IsRecordLocked counts only other sessions' locks, so the record this session gave up to the
  // child reads false for it.
  EXPECT_FALSE(manager->IsRecordLocked(0, *A, first));  // one's own lock is no obstacle

  EXPECT_TRUE(manager->UnlockRecord(0, *A, first));
  // A second release of the same record answers false.
  EXPECT_FALSE(manager->UnlockRecord(0, *A, first));
  // A single attempt without a pause is still an attempt.
  EXPECT_FALSE(manager->LockRecord(0, *A, second, 1, 0));
  ASSERT_TRUE(manager->LockRecord(0, *A, first, 1, 0));
  ASSERT_TRUE(manager->UnlockRecord(0, *A, first));
  EXPECT_EQ(other.IsRecord(A->StartPageNo(), first), "0");
  ASSERT_TRUE(Unlock(ltSIRW, *A));
}

TEST_F(TTableLockTest, ARecordLockTakenUnderXKeepsGuardingItsRecordWhenXGoes) {
  TOtherSession other(FPath, 1);
  const TQVNPageItemID id{9, 1};
  ASSERT_TRUE(Lock(ltX, *A));
  ASSERT_TRUE(manager->LockRecord(0, *A, id, 2, 4));
  // A record lock is booked as an ltU entry. Under ltX it has no byte, and it takes one when ltX
  // is released, so the child still sees the record locked.
  EXPECT_FALSE(Item(ltU, *A)->HasPhysicalLock);
  ASSERT_TRUE(Unlock(ltX, *A));
  EXPECT_TRUE(Item(ltU, *A)->HasPhysicalLock);
  EXPECT_EQ(other.IsRecord(A->StartPageNo(), id), "1");
  EXPECT_TRUE(manager->UnlockRecord(0, *A, id));
  EXPECT_EQ(other.IsRecord(A->StartPageNo(), id), "0");
}

TEST_F(TTableLockTest, CommitLocksAreAddedForEveryXIRWTableAndClearedAfterwards) {
  TOtherSession other(FPath, 1);
  const TQVNPageItemID id{5, 5};
  ASSERT_TRUE(Lock(ltXIRW, *A));
  ASSERT_TRUE(manager->LockRecord(0, *A, id, 2, 4));
  ASSERT_TRUE(Lock(ltXIRW, *B));
  // Each table held as ltXIRW gains an ltRW entry, which shuts out another session's ltS.
  ASSERT_TRUE(manager->AddRWLocksBeforeCommit(0));
  EXPECT_NE(Item(ltRW, *A), nullptr);
  EXPECT_NE(Item(ltRW, *B), nullptr);
  EXPECT_EQ(other.Table(A->StartPageNo(), ltS), "0");

  // Clearing drops every ltXIRW and ltRW. A, which still has a locked record, keeps an ltSIRW with
  // its own byte. B ends with nothing, so the child's ltRW on B is granted.
  ASSERT_TRUE(manager->ClearTransactionLocks(0));
  for (TQVNTableLocksFile* file : {A.get(), B.get()}) {
    EXPECT_EQ(Item(ltXIRW, *file), nullptr);
    EXPECT_EQ(Item(ltRW, *file), nullptr);
  }
  // The table with a locked record keeps a write intent, on its own byte.
  ASSERT_NE(Item(ltSIRW, *A), nullptr);
  EXPECT_TRUE(Item(ltSIRW, *A)->HasPhysicalLock);
  EXPECT_EQ(Item(ltSIRW, *B), nullptr);
  EXPECT_EQ(other.Table(A->StartPageNo(), ltS), "1");
  EXPECT_EQ(other.Table(A->StartPageNo(), ltXIRW), "0");
  EXPECT_EQ(other.IsRecord(A->StartPageNo(), id), "1");
  EXPECT_EQ(other.Table(B->StartPageNo(), ltRW), "1");

  EXPECT_TRUE(manager->UnlockRecord(0, *A, id));
  EXPECT_TRUE(Unlock(ltSIRW, *A));
  manager->SessionLockList(0).CheckNoLocks();
}

TEST_F(TTableLockTest, CommitLocksAreAllOrNothing) {
  TOtherSession other(FPath, 1);
  ASSERT_EQ(other.Table(B->StartPageNo(), ltS), "1");
  ASSERT_TRUE(Lock(ltXIRW, *A));
  ASSERT_TRUE(Lock(ltXIRW, *B));
  // The retry is bounded so that the refused ltRW on B, blocked by the child's ltS, fails quickly.
  // The whole call then fails and A's ltRW, already taken, is given back.
  manager->SetCommitLockRetry({2, 4});
  EXPECT_FALSE(manager->AddRWLocksBeforeCommit(0));
  EXPECT_EQ(Item(ltRW, *A), nullptr);
  EXPECT_EQ(other.Table(A->StartPageNo(), ltS), "1");  // A's ltRW was given back
  ASSERT_TRUE(manager->ClearTransactionLocks(0));
  manager->SessionLockList(0).CheckNoLocks();
}

TEST_F(TTableLockTest, ReleasesWaitForTheLocksFileOnlyAsLongAsTheLockRetrySays) {
  TOtherSession other(FPath, 1);
  const TQVNPageItemID id{3, 3};
  ASSERT_TRUE(Lock(ltSIRW, *A));
  ASSERT_TRUE(manager->LockRecord(0, *A, id, 2, 4));
  // While the child holds the locks file's own lock, releases wait only for the {3, 2} retry. They
  // then answer false and keep their book entries and their bytes.
  ASSERT_EQ(other.Ask("lockfile " + P(*A)), "1");
  pm.SetLockRetry({3, 2});
  EXPECT_FALSE(manager->UnlockRecord(0, *A, id));
  EXPECT_FALSE(Unlock(ltSIRW, *A));
  // Both are still booked and still held.
  EXPECT_NE(Item(ltU, *A), nullptr);
  EXPECT_NE(Item(ltSIRW, *A), nullptr);
  ASSERT_EQ(other.Ask("unlockfile " + P(*A)), "1");
  EXPECT_EQ(other.IsRecord(A->StartPageNo(), id), "1");
  EXPECT_TRUE(manager->UnlockRecord(0, *A, id));
  EXPECT_TRUE(Unlock(ltSIRW, *A));
  // Once both releases succeed, the child is granted every type again, so no byte was left held.
  EXPECT_EQ(other.Ask("matrix " + P(*A)), "1111111");
}

TEST_F(TTableLockTest, AWaitingSessionLeavesTheManagerFreeForTheSessionItWaitsFor) {
  // Two sessions of this process, each on its own thread: session 1 waits
  // for ltRW while session 0 still holds ltS, and session 0 can give it up
  // meanwhile because the waiting one sleeps outside the manager's lock.
  ASSERT_TRUE(Lock(ltS, *A));
  bool granted = false;
  // The waiter gets up to 2000 tries with a pause of 10. The sleep below only gives it time to
  // start waiting; the test does not wait on any signal.
  std::thread waiter([&] { granted = manager->LockTable(1, ltRW, *A, 2000, 10, false, false); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(Unlock(ltS, *A));
  waiter.join();
  EXPECT_TRUE(granted);
  EXPECT_TRUE(manager->UnlockTable(1, ltRW, *A, false, false));
}

// No other process has an exclusive database: its sessions meet in their
// books and take no byte of the locks file.
TEST_F(TTableLockTest, AnExclusiveDatabaseChecksItsSessionsAgainstEachOtherAndTakesNoByte) {
  // true marks the database as exclusive, so only the books are compared and no byte is taken.
  TQVNDatabaseTableLockManager exclusive(pm, kSessions, true);
  auto lock = [&](int32_t Session, TQVNLockType Type, TQVNTableLocksFile& File, bool Allow = false) {
    // Two tries with a pause of 1 keep each refusal short.
    return exclusive.LockTable(Session, Type, File, 2, 1, false, Allow);
  };
  for (int32_t held = ltIS; held <= ltX; ++held) {
    SCOPED_TRACE(held);
    ASSERT_TRUE(lock(0, TQVNLockType(held), *A));
    std::string granted;
    for (int32_t t = ltIS; t <= ltX; ++t) {
      const bool yes = lock(1, TQVNLockType(t), *A);
      granted += yes ? "1" : "0";
      if (yes) {
        EXPECT_TRUE(exclusive.UnlockTable(1, TQVNLockType(t), *A, false, false));
      }
    }
    // Session 1's grants beside session 0's held type match the same row as between processes.
    EXPECT_EQ(granted, kCompatibility[held]);
    EXPECT_TRUE(lock(1, ltX, *B)) << "another table is free";
    EXPECT_TRUE(exclusive.UnlockTable(1, ltX, *B, false, false));
    // The non-exclusive fixture manager gets ltX on A while the exclusive one holds a type there,
    // which shows the exclusive manager took no byte.
    EXPECT_TRUE(Lock(ltX, *A)) << "no byte was taken";
    EXPECT_TRUE(Unlock(ltX, *A));
    ASSERT_TRUE(exclusive.UnlockTable(0, TQVNLockType(held), *A, false, false));
  }
  EXPECT_EQ(exclusive.SessionLockList(0).Count(), 0);

  // The same rules as between processes: a second write intent is refused,
  // ltXIRW passes another session's ltSIRW only when allowed.
  ASSERT_TRUE(lock(0, ltSIRW, *A));
  EXPECT_FALSE(lock(0, ltSIRW, *A));
  EXPECT_FALSE(lock(1, ltXIRW, *A));
  EXPECT_TRUE(lock(1, ltXIRW, *A, true));
  // Giving back what was never booked still answers true, and the system
  // session outside the slots is granted at once.
  EXPECT_TRUE(exclusive.UnlockTable(2, ltS, *A, false, false));
  EXPECT_TRUE(exclusive.LockTable(QVNSystemSessionID, ltX, *A, 1, 0, false, false));
}

TEST_F(TTableLockTest, SessionNumbersBeyondTheSlotsAndUnopenedFilesAreRefused) {
  // The locks file and the manager each refuse a session number equal to the slot count, with
  // different codes.
  ExpectCode([&] { A->LockTable(kSessions, ltS); }, QVNErrTableLockSessionNo,
             "Cannot set table lock. Try to repair the database or increase number of allowed connections");
  ExpectCode([&] { manager->LockTable(kSessions, ltS, *A, 1, 0, false, false); }, QVNErrLockManagerSessionID);
  EXPECT_FALSE(A->LockTable(0, ltX));
  EXPECT_FALSE(A->UnlockTable(0, ltX));
  EXPECT_FALSE(A->IsTableLockedByAnyOtherSession(0, ltX));

  // Every call on a locks file that was never opened throws its own code with the same message.
  // IsTableLockAllowed shares the code of IsTableLockedByAnyOtherSession.
  TQVNTableLocksFile closed(pm);
  const TQVNPageItemID id{1, 1};
  struct Case {
    std::function<void()> Call;
    int32_t Code;
  };
  for (const Case& c : std::vector<Case>{
           {[&] { closed.LockFile(); }, QVNErrLocksFileNilLockFile},
           {[&] { closed.UnlockFile(); }, QVNErrLocksFileNilUnlockFile},
           {[&] { closed.LockTable(0, ltS); }, QVNErrLocksFileNilLockTable},
           {[&] { closed.UnlockTable(0, ltS); }, QVNErrLocksFileNilUnlockTable},
           {[&] { closed.IsTableLockedByAnyOtherSession(0, ltS); }, QVNErrLocksFileNilTableLocked},
           {[&] { closed.IsTableLockAllowed(0, ltS, false); }, QVNErrLocksFileNilTableLocked},
           {[&] { closed.LockRecord(0, id); }, QVNErrLocksFileNilLockRecord},
           {[&] { closed.UnlockRecord(0, id); }, QVNErrLocksFileNilUnlockRecord},
           {[&] { closed.IsRecordLockedByAnyOtherSession(0, id); }, QVNErrLocksFileNilRecordLocked},
       })
    ExpectCode(c.Call, c.Code, "Nil pointer occured");
}

TEST_F(TTableLockTest, ALocksFileOfADamagedSizeIsRefused) {
  TQVNInternalDBDirectAccessFile raw(pm, ptTableLocks);
  // The size is one byte past a whole multiple of 12, so opening it is refused.
  raw.CreateFile(5 * 12 + 1);
  pm.ApplyChanges(QVNSystemSessionID);
  TQVNTableLocksFile file(pm);
  ExpectCode([&] { file.OpenFile(raw.StartPageNo()); }, QVNErrLocksFileSize);
  // After the refusal, the handle stays unopened and can still open a valid file. MaxSessionCount
  // is then read back as kSessions.
  EXPECT_FALSE(file.IsOpened());
  file.OpenFile(A->StartPageNo());
  EXPECT_EQ(file.MaxSessionCount(), kSessions);
}

}  // namespace
}  // namespace qvn
