/*
 * Tests the active-sessions file that hands out the connection slots of a database, both to
 * several sessions of one process and to separate processes. Each fixture test creates a database
 * with three slots, opens it in multi-user mode and opens the sessions file at the page the system
 * directory records for it. Other processes run the child test SessionRoles.Connection: it is told
 * a mode, reports one line, waits for stop and then gives back what it took. TearDown drops the
 * sessions object before closing the database and removing its file.
 */
#include "engine/storage/file/active_sessions_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/file/database_creator.h"
#include "engine/storage/file/disk_page_manager.h"
#include "engine/storage/file/file_errors.h"
#include "engine/storage/file/system_directory.h"
#include "tests/support/child_process.h"
#include "tests/support/expect_code.h"
#include "tests/support/faulty_file_system.h"

namespace qvn {
namespace {

using test::ExpectCode;

constexpr int32_t kSlots = 3;
const std::string kNoSlot =
    "Cannot connect session. Maximum connections quantity exceeded or database is open in single-user mode";

// Opens read-write in multi-user mode, without repair.
void OpenDatabase(TQVNDiskPageManager& PM, const std::string& Path) {
  bool readOnly = false, repair = false, multiUser = true;
  PM.OpenDatabase(Path, {}, readOnly, repair, false, multiUser);
}

// Loads the system directory to find the first page of the active sessions list.
int32_t SessionsFilePage(TQVNDiskPageManager& PM) {
  TQVNSystemDirectory directory(PM);
  directory.LoadDirectory();
  return directory.GetFileFirstPageNo(dbftActiveSessionsList);
}

// A connection of another process. Its MODE says what it does once the file
// is open: "multi" connects and reports "connected N" (or "error CODE"),
// "single" reports "single 1" or "single 0", "filelock" takes the
// sessions-file lock and reports "locked". Then it waits for "stop" and
// gives back what it took, unless it is killed first.
QVN_CHILD_TEST(SessionRoles, Connection) {
  TQVNDiskPageManager pm;
  OpenDatabase(pm, test::ChildParameter("PATH"));
  TQVNActiveSessionsFile sessions(pm);
  sessions.OpenFile(SessionsFilePage(pm));
  const std::string mode = test::ChildParameter("MODE");
  int32_t sessionID = -1;
  bool single = false;
  // Declared outside the try so that a lock taken in filelock mode can still be released after
  // stop; it is opened only in that mode.
  TQVNInternalDBDirectAccessFile raw(pm, ptActiveSessionList);
  try {
    if (mode == "multi") {
      sessionID = sessions.MultiUserConnect();
      test::ReportToParent("connected " + std::to_string(sessionID));
    } else if (mode == "single") {
      single = sessions.SingleUserConnect();
      test::ReportToParent(single ? "single 1" : "single 0");
    } else if (mode == "filelock") {
      raw.OpenFile(sessions.StartPageNo());
      test::ReportToParent(raw.LockFile() ? "locked" : "not locked");
    }
  } catch (const EQVNException& e) {
    test::ReportToParent("error " + std::to_string(e.NativeError));
  }
  while (std::optional<std::string> command = test::WaitForParent())
    if (*command == "stop") break;
  // Only what was taken is given back; a killed child gives back nothing itself.
  if (sessionID >= 0) sessions.MultiUserDisconnect(sessionID);
  if (single) sessions.SingleUserDisconnect();
  if (raw.IsOpened()) raw.UnlockFile();
}

struct TActiveSessionsTest : ::testing::Test {
  std::string FPath;
  TQVNDiskPageManager pm;
  std::unique_ptr<TQVNActiveSessionsFile> sessions;
  int FChildren = 0;

  void SetUp() override {
    FPath = std::string(QVN_TEST_TMP_DIR) + "/sessions_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".qvn";
    TQVNDatabaseCreateOptions options;
    options.MaxSessionCount = kSlots;
    QVNCreateDatabaseFile(FPath, options);
    OpenDatabase(pm, FPath);
    sessions = std::make_unique<TQVNActiveSessionsFile>(pm);
    sessions->OpenFile(SessionsFilePage(pm));
  }
  void TearDown() override {
    sessions.reset();
    pm.CloseDatabase();
    std::remove(FPath.c_str());
  }
  // Each child gets a log file of its own, numbered by FChildren, which Stop prints if the child
  // fails.
  std::unique_ptr<test::TChildProcess> Start(const std::string& Mode) {
    return std::make_unique<test::TChildProcess>(
        "SessionRoles.Connection", std::map<std::string, std::string>{{"PATH", FPath}, {"MODE", Mode}},
        FPath + "." + std::to_string(++FChildren) + ".log");
  }
  static void Stop(test::TChildProcess& Child) {
    Child.Send("stop");
    EXPECT_TRUE(Child.Wait()) << Child.Log();
  }
};

TEST_F(TActiveSessionsTest, EachProcessGetsItsOwnSlotUntilTheyAreAllTaken) {
  EXPECT_EQ(sessions->MaxSessionCount(), kSlots);
  std::vector<std::unique_ptr<test::TChildProcess>> children;
  std::vector<std::string> answers;
  for (int i = 0; i < kSlots; ++i) {
    children.push_back(Start("multi"));
    answers.push_back(children.back()->NextLine().value_or("none"));
  }
  // Slots are taken from 0 upward, one per process.
  EXPECT_EQ(answers, (std::vector<std::string>{"connected 0", "connected 1", "connected 2"}));
  EXPECT_EQ(sessions->GetDBFileConnectionsCount(), kSlots);
  // With every slot taken, this process and a fourth process are both refused with the same code.
  ExpectCode([&] { sessions->MultiUserConnect(); }, QVNErrNoFreeSessionSlot, kNoSlot);
  auto fourth = Start("multi");
  EXPECT_EQ(fourth->NextLine(), "error " + std::to_string(QVNErrNoFreeSessionSlot));
  Stop(*fourth);

  // A process that dies frees its slot with its file handle.
  children[1]->Kill();
  EXPECT_EQ(sessions->GetDBFileConnectionsCount(), kSlots - 1);
  auto next = Start("multi");
  // The freed slot 1 is the one the next process gets.
  EXPECT_EQ(next->NextLine(), "connected 1");
  Stop(*next);
  Stop(*children[0]);
  Stop(*children[2]);
  EXPECT_EQ(sessions->GetDBFileConnectionsCount(), 0);
}

TEST_F(TActiveSessionsTest, SessionsOfOneProcessTakeSlotsOfTheirOwn) {
  EXPECT_EQ(sessions->MultiUserConnect(), 0);
  EXPECT_EQ(sessions->MultiUserConnect(), 1);
  // Slot 0, freed here, goes to the other process, and this process's next session takes 2.
  sessions->MultiUserDisconnect(0);
  auto other = Start("multi");
  EXPECT_EQ(other->NextLine(), "connected 0");
  EXPECT_EQ(sessions->MultiUserConnect(), 2);
  ExpectCode([&] { sessions->MultiUserConnect(); }, QVNErrNoFreeSessionSlot, kNoSlot);
  Stop(*other);
  sessions->MultiUserDisconnect(1);
  sessions->MultiUserDisconnect(2);
  EXPECT_EQ(sessions->GetDBFileConnectionsCount(), 0);
}

TEST_F(TActiveSessionsTest, SingleUserModeExcludesEveryOtherConnection) {
  auto connected = Start("multi");
  ASSERT_EQ(connected->NextLine(), "connected 0");
  EXPECT_FALSE(sessions->SingleUserConnect());
  EXPECT_EQ(sessions->GetDBFileConnectionsCount(), 1);  // the failed attempt took nothing
  Stop(*connected);

  ASSERT_TRUE(sessions->SingleUserConnect());
  // While single-user mode is held, the count reports every slot as taken, so a multi-user
  // connection elsewhere is refused and a second single-user attempt answers false.
  EXPECT_EQ(sessions->GetDBFileConnectionsCount(), kSlots);
  auto multi = Start("multi");
  EXPECT_EQ(multi->NextLine(), "error " + std::to_string(QVNErrNoFreeSessionSlot));
  Stop(*multi);
  auto single = Start("single");
  EXPECT_EQ(single->NextLine(), "single 0");
  Stop(*single);
  sessions->SingleUserDisconnect();
  EXPECT_EQ(sessions->GetDBFileConnectionsCount(), 0);
  // After the single-user disconnect, slot 0 is free again.
  EXPECT_EQ(sessions->MultiUserConnect(), 0);
}

TEST_F(TActiveSessionsTest, WithoutTheSessionsFileLockNothingProceeds) {
  const int32_t own = sessions->MultiUserConnect();
  auto holder = Start("filelock");
  ASSERT_EQ(holder->NextLine(), "locked");
  // Each call below fails with the same code and text while the child holds the sessions-file
  // lock.
  pm.SetLockRetry({3, 5});
  const std::string message = "Cannot lock sessions file";
  ExpectCode([&] { sessions->MultiUserConnect(); }, QVNErrSessionsFileLocked, message);
  ExpectCode([&] { sessions->MultiUserDisconnect(own); }, QVNErrSessionsFileLocked, message);
  ExpectCode([&] { sessions->SingleUserConnect(); }, QVNErrSessionsFileLocked, message);
  ExpectCode([&] { sessions->SingleUserDisconnect(); }, QVNErrSessionsFileLocked, message);
  ExpectCode([&] { sessions->GetDBFileConnectionsCount(); }, QVNErrSessionsFileLocked, message);
  Stop(*holder);
  // No slot was taken or given up meanwhile.
  EXPECT_EQ(sessions->GetDBFileConnectionsCount(), 1);
  sessions->MultiUserDisconnect(own);
  EXPECT_EQ(sessions->GetDBFileConnectionsCount(), 0);
}

TEST_F(TActiveSessionsTest, ALockThatCannotBeLetGoIsReported) {
  // The fixture's manager is closed, so only the faulty manager of each case has the file open.
  pm.CloseDatabase();
  struct Case {
    std::function<void(TQVNActiveSessionsFile&)> Before;
    std::function<void(TQVNActiveSessionsFile&)> Call;
    int32_t Code;
    std::string Text;
  };
  const std::string unlock = "Cannot unlock sessions file";
  auto nothing = [](TQVNActiveSessionsFile&) {};
  // The first three calls each report an unlock failure with a code of their own. The disconnect
  // case connects first, so there is a slot to give up, and reports a disconnect failure.
  for (const Case& c : std::vector<Case>{
           {nothing, [](TQVNActiveSessionsFile& f) { f.MultiUserConnect(); }, QVNErrUnlockSessionsFileConnect,
            unlock},
           {nothing, [](TQVNActiveSessionsFile& f) { f.SingleUserConnect(); },
            QVNErrUnlockSessionsFileSingleConnect, unlock},
           {nothing, [](TQVNActiveSessionsFile& f) { f.GetDBFileConnectionsCount(); },
            QVNErrUnlockSessionsFileCount, unlock},
           {[](TQVNActiveSessionsFile& f) { f.MultiUserConnect(); },
            [](TQVNActiveSessionsFile& f) { f.MultiUserDisconnect(0); }, QVNErrDisconnectSession,
            "Cannot disconnect session"},
       }) {
    test::TFaultyFileSystem fs;
    TQVNDiskPageManager faulty(&fs);
    OpenDatabase(faulty, FPath);
    TQVNActiveSessionsFile file(faulty);
    file.OpenFile(SessionsFilePage(faulty));
    c.Before(file);
    // Set after Before, so only the call under test meets the failing unlock.
    fs.UnlockError = ENETDOWN;
    ExpectCode([&] { c.Call(file); }, c.Code, c.Text);
    fs.UnlockError = 0;
    faulty.CloseDatabase();
  }
  // The fixture's sessions object is used again on the reopened manager.
  OpenDatabase(pm, FPath);
  EXPECT_EQ(sessions->GetDBFileConnectionsCount(), 0);  // closing the handles let everything go
}

TEST_F(TActiveSessionsTest, TheFileMustBeOpenAndHoldAUsableSize) {
  TQVNActiveSessionsFile closed(pm);
  ExpectCode([&] { closed.MultiUserConnect(); }, QVNErrSessionsFileClosed);
  ExpectCode([&] { closed.GetDBFileConnectionsCount(); }, QVNErrSessionsFileClosed);
  TQVNInternalDBDirectAccessFile empty(pm, ptActiveSessionList);
  // A sessions list of size 0, made permanent under the system session.
  empty.CreateFile(0);
  pm.ApplyChanges(QVNSystemSessionID);
  ExpectCode([&] { closed.OpenFile(empty.StartPageNo()); }, QVNErrSessionsFileSize);
  ExpectCode([&] { closed.CreateFile(0); }, QVNErrSessionsFileSize);
  // Slot numbers run from 0 to kSlots - 1, so kSlots itself cannot be disconnected.
  ExpectCode([&] { sessions->MultiUserDisconnect(kSlots); }, QVNErrDisconnectSession,
             "Cannot disconnect session");
}

TEST_F(TActiveSessionsTest, ASingleUserDatabaseConnectsAsSessionZeroWithoutTheFile) {
  TQVNDiskPageManager single;
  bool readOnly = false, repair = false, multiUser = false;
  pm.CloseDatabase();
  single.OpenDatabase(FPath, {}, readOnly, repair, false, multiUser);
  TQVNActiveSessionsFile file(single);
  file.OpenFile(SessionsFilePage(single));
  // Without multi-user mode every connect answers 0 and no slot is counted.
  EXPECT_EQ(file.MultiUserConnect(), 0);
  EXPECT_EQ(file.MultiUserConnect(), 0);
  EXPECT_EQ(file.GetDBFileConnectionsCount(), 0);
  single.CloseDatabase();
  // Reopens the fixture's manager, which TearDown closes.
  OpenDatabase(pm, FPath);
}

}  // namespace
}  // namespace qvn
