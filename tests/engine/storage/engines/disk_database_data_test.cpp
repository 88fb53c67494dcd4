// A disk database as its sessions see it: connecting (slots, modes, the
// connection limit the file holds), the table list shared with other
// database objects on the same file (which meet only through the file, as
// other processes do), a reader of a read-only file, and repair of a
// table's record page index.

#include "engine/storage/engines/disk_database_data.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/errors/exceptions.h"
#include "engine/storage/engines/disk_record_manager.h"
#include "engine/storage/engines/disk_table_data.h"
#include "engine/storage/file/disk_page_manager.h"
#include "engine/storage/file/table_list_file.h"
#include "tests/support/disk_test_session.h"
#include "tests/support/expect_code.h"
#include "tests/support/faulty_file_system.h"

namespace qvn {
namespace {

using test::TDiskTestDatabase;
using test::TDiskTestSession;
using test::TDiskTestTable;
using test::TTestRow;

std::string TestFile(const std::string& Name) {
  std::filesystem::create_directories(QVN_TEST_TMP_DIR);
  return std::string(QVN_TEST_TMP_DIR) + "/" + Name;
}

const std::vector<test::TTestField> kFields = {{"ID", bftSignedInt32, 0}, {"NAME", bftVarchar, 30}};

TQVNStringList TablesOf(TQVNDiskDatabaseData& Data) {
  TQVNStringList names;
  Data.GetTablesList(names);
  return names;
}

// Connects a session on construction and disconnects it at the end.
struct TConnected {
  TConnected(TQVNDiskDatabaseData& Data, bool MultiUser) : FData(Data), Session(MultiUser) {
    FData.ConnectSession(Session);
  }
  ~TConnected() {
    if (Session.ID >= 0) FData.DisconnectSession(Session);
  }
  TQVNDiskDatabaseData& FData;
  TDiskTestSession Session;
};

// The connection limit is what the active-sessions file holds, whatever the
// settings of a later open say.
TEST(DiskDatabaseTest, TheConnectionLimitIsTheStoredSizeOfTheSessionsFile) {
  TQVNDiskDatabaseSettings small;
  small.MaxSessionCount = 3;
  TDiskTestDatabase db(TestFile("limit.qvn"), small);
  db.Reopen();  // settings say 500
  std::vector<std::unique_ptr<TConnected>> sessions;
  for (int i = 0; i < 3; ++i) sessions.push_back(std::make_unique<TConnected>(db.Data(), true));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(sessions[i]->Session.ID, i);
    EXPECT_EQ(sessions[i]->Session.MaxSessionCount, 3);
    EXPECT_TRUE(sessions[i]->Session.GrantedMultiUser);
  }
  EXPECT_EQ(db.Data().GetDBFileConnectionsCount(), 3);
  TDiskTestSession fourth(true);
  test::ExpectCode([&] { db.Data().ConnectSession(fourth); }, 20094,
                   "Cannot connect session. Maximum connections quantity exceeded or database is open in "
                   "single-user mode");
  // A slot given back is taken again.
  sessions[1].reset();
  db.Data().ConnectSession(fourth);
  EXPECT_EQ(fourth.ID, 1);
  db.Data().DisconnectSession(fourth);
}

TEST(DiskDatabaseTest, SessionsOfOneDatabaseShareItsModeAndTheLastOneClosesTheFile) {
  TDiskTestDatabase db(TestFile("modes.qvn"));
  {
    TConnected first(db.Data(), false);
    TConnected second(db.Data(), false);
    EXPECT_EQ(first.Session.ID, 0);
    EXPECT_EQ(second.Session.ID, 1);
    EXPECT_TRUE(db.Data().SingleUserConnected());
    // Single-user mode holds every slot of the file.
    EXPECT_EQ(db.Data().GetDBFileConnectionsCount(), 500);
    TDiskTestSession multi(true);
    test::ExpectCode([&] { db.Data().ConnectSession(multi); }, 20235,
                     "Cannot open database in multi-user and signle-user mode at the same time");
    // Another database object on the file (as another process) finds every
    // slot taken.
    TQVNDiskDatabaseData other(db.FileName(), {});
    TDiskTestSession outsider(true);
    test::ExpectCode([&] { other.ConnectSession(outsider); }, 20094);
    EXPECT_FALSE(other.IsOpen());
  }
  EXPECT_FALSE(db.Data().IsOpen());
  EXPECT_TRUE(db.Data().FreeIfNoSessionsConnected());
}

// Each lookup and change of the table list works on the list as the file
// holds it: a table another database object added just before is neither
// missed nor erased.
TEST(DiskDatabaseTest, TheTableListIsReadAgainBeforeEveryLookupAndChange) {
  TDiskTestDatabase db(TestFile("tablelist.qvn"));
  TQVNDiskDatabaseData other(db.FileName(), {});
  TConnected a(db.Data(), true);
  TConnected b(other, true);

  TDiskTestTable(db.Data(), a.Session, "FIRST").Create(kFields);
  // b loaded its list before FIRST existed.
  TDiskTestTable(other, b.Session, "SECOND").Create(kFields);
  EXPECT_EQ(TablesOf(db.Data()), (TQVNStringList{"FIRST", "SECOND"}));
  TDiskTestTable(db.Data(), a.Session, "THIRD").Create(kFields);
  EXPECT_EQ(TablesOf(other), (TQVNStringList{"FIRST", "SECOND", "THIRD"}));

  {
    TDiskTestTable t(other, b.Session, "third");
    t.Open();
    ASSERT_TRUE(t.Insert({int64_t{1}, std::string("from b")}));
  }
  {
    TDiskTestTable t(db.Data(), a.Session, "THIRD");
    t.Open();
    EXPECT_EQ(t.Scan(), (std::vector<TTestRow>{{int64_t{1}, std::string("from b")}}));
  }
  TDiskTestTable first(other, b.Session, "FIRST");
  first.Table().DeleteTable(&first.Cursor, false);
  TDiskTestTable(db.Data(), a.Session, "FOURTH").Create(kFields);
  EXPECT_EQ(TablesOf(other), (TQVNStringList{"SECOND", "THIRD", "FOURTH"}));
  // A database object without sessions reads the list from the file.
  TQVNDiskDatabaseData idle(db.FileName(), {});
  EXPECT_EQ(TablesOf(idle), (TQVNStringList{"SECOND", "THIRD", "FOURTH"}));
  EXPECT_FALSE(idle.IsOpen());
}

// A process that may only read the file keeps the multi-user mode it asked
// for: it takes part in the locks and sees what writers commit.
TEST(DiskDatabaseTest, AReaderOfAReadOnlyFileTakesPartInMultiUserWork) {
  TDiskTestDatabase db(TestFile("readonly.qvn"));
  TConnected writer(db.Data(), true);
  TDiskTestTable w(db.Data(), writer.Session, "T");
  w.Create(kFields, {{"PK", {"ID"}, true}});
  w.Open();
  ASSERT_TRUE(w.Insert({int64_t{1}, std::string("one")}));

  test::TFaultyFileSystem readOnlyFiles;
  readOnlyFiles.ReadOnlyAttribute = 1;
  TQVNDiskDatabaseSettings settings;
  settings.FileSystem = &readOnlyFiles;
  TQVNDiskDatabaseData readerData(db.FileName(), settings);
  TConnected reader(readerData, true);
  EXPECT_TRUE(reader.Session.GrantedMultiUser);
  EXPECT_TRUE(reader.Session.GrantedReadOnly);
  EXPECT_EQ(db.Data().GetDBFileConnectionsCount(), 2);
  {
    TDiskTestTable r(readerData, reader.Session, "T");
    r.Open();
    EXPECT_EQ(r.Count(), 1);
    ASSERT_EQ(r.Scan("PK").size(), 1u);
    // The writer commits more; the reader's cached pages are checked
    // against the file and it sees the new rows.
    ASSERT_TRUE(w.Insert({int64_t{2}, std::string("two")}));
    ASSERT_TRUE(w.Update(1, {int64_t{1}, std::string("uno")}));
    EXPECT_EQ(r.Count(), 2);
    EXPECT_EQ(r.Scan("PK"),
              (std::vector<TTestRow>{{int64_t{1}, std::string("uno")}, {int64_t{2}, std::string("two")}}));
  }
  EXPECT_TRUE(readOnlyFiles.Writes.empty());
}

// A table whose record page index is damaged is opened for repair: the
// index is rebuilt from the record pages and the table reads whole again.
TEST(DiskDatabaseTest, RepairRebuildsADamagedRecordPageIndex) {
  TDiskTestDatabase db(TestFile("repair.qvn"));
  TDiskTestSession session;
  db.Data().ConnectSession(session);
  int32_t root = -1;
  {
    TDiskTestTable t(db.Data(), session, "T");
    t.Create(kFields);
    t.Open();
    for (int i = 0; i < 300; ++i) ASSERT_TRUE(t.Insert({int64_t{i}, "row " + std::to_string(i)}));
    root = t.Table().DiskRecordManager().RecordPageIndex().RootPageNo();
  }
  ASSERT_GE(root, 0);
  // Zeros over the index's root page, behind the engine's back.
  TQVNDiskPageManager& pm = *db.Data().DiskPageManager();
  const std::vector<uint8_t> zeros(pm.PageSize(), 0);
  pm.WritePageRegion(zeros, root, 0);
  db.Data().DisconnectSession(session);
  db.Reopen();
  db.Data().ConnectSession(session);
  {
    TDiskTestTable t(db.Data(), session, "T");
    t.Open(false, true);
    EXPECT_EQ(t.Count(), 300);
    EXPECT_EQ(t.Scan().size(), 300u);
  }
  {
    // The repair was saved: an ordinary open reads the whole table.
    TDiskTestTable again(db.Data(), session, "T");
    again.Open();
    EXPECT_EQ(again.Scan().size(), 300u);
  }
  db.Data().DisconnectSession(session);
}

// A table one database object holds exclusively cannot be opened through
// another (as by another process), and the other way round.
TEST(DiskDatabaseTest, ExclusiveTableLocksKeepOtherDatabaseObjectsOut) {
  TDiskTestDatabase db(TestFile("exclusive.qvn"));
  TQVNDiskDatabaseData other(db.FileName(), {});
  TConnected a(db.Data(), true);
  TConnected b(other, true);
  TDiskTestTable(db.Data(), a.Session, "T").Create(kFields);
  {
    TDiskTestTable holder(db.Data(), a.Session, "T");
    holder.Open(true);
    TDiskTestTable t(other, b.Session, "T");
    test::ExpectCode([&] { t.Open(); }, 20209, "Cannot open table 'T'. Table is locked");
  }
  TDiskTestTable reader(other, b.Session, "T");
  reader.Open();
  TDiskTestTable t(db.Data(), a.Session, "T");
  test::ExpectCode([&] { t.Open(true); }, 20208,
                   "Cannot access table 'T' in exclusive mode. Table is open by another user");
}

// What a session leaves uncommitted goes when it disconnects, so the next
// session that gets its id starts clean.
TEST(DiskDatabaseTest, ADisconnectingSessionTakesItsUncommittedWorkAlong) {
  TDiskTestDatabase db(TestFile("disconnect.qvn"));
  TConnected keeper(db.Data(), false);
  TDiskTestTable(db.Data(), keeper.Session, "T").Create(kFields);
  int32_t id = -1;
  {
    TConnected leaving(db.Data(), false);
    id = leaving.Session.ID;
    leaving.Session.Transaction = true;
    TDiskTestTable t(db.Data(), leaving.Session, "T");
    t.Open();
    ASSERT_TRUE(t.Insert({int64_t{1}, std::string("never committed")}));
  }
  EXPECT_EQ(db.Data().DiskPageManager()->DirtyPageCount(id), 0);
  TConnected next(db.Data(), false);
  EXPECT_EQ(next.Session.ID, id);
  TDiskTestTable t(db.Data(), next.Session, "T");
  t.Open();
  EXPECT_TRUE(t.Scan().empty());
  EXPECT_EQ(t.Count(), 0);
}

// The check before an update or delete sees what another database object
// (as another process) committed since the cursor read the record.
TEST(DiskDatabaseTest, TheStoredRecordCheckSeesChangesCommittedElsewhere) {
  TDiskTestDatabase db(TestFile("check.qvn"));
  TQVNDiskDatabaseData other(db.FileName(), {});
  TConnected a(db.Data(), true);
  TConnected b(other, true);
  TDiskTestTable(db.Data(), a.Session, "T").Create(kFields, {{"PK", {"ID"}, true}});
  TDiskTestTable reader(db.Data(), a.Session, "T");
  reader.Open();
  TDiskTestTable writer(other, b.Session, "T");
  writer.Open();
  ASSERT_TRUE(writer.Insert({int64_t{1}, std::string("one")}));

  ASSERT_TRUE(reader.StandOn(1));
  const std::vector<uint8_t> read(reader.Cursor.FCurrentRecordBuffer,
                                  reader.Cursor.FCurrentRecordBuffer + reader.Cursor.FRecordSize);
  const TQVNPageItemID id = reader.Cursor.FCurrentRecordID;
  EXPECT_EQ(reader.Table().CheckStoredRecord(reader.Cursor, read.data()), srcSame);
  ASSERT_TRUE(writer.Update(1, {int64_t{1}, std::string("uno")}));
  EXPECT_EQ(reader.Table().CheckStoredRecord(reader.Cursor, read.data()), srcChanged);
  ASSERT_TRUE(writer.Delete(1));
  reader.Cursor.FCurrentRecordID = id;
  EXPECT_EQ(reader.Table().CheckStoredRecord(reader.Cursor, read.data()), srcDeleted);
}

}  // namespace
}  // namespace qvn
