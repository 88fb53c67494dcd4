// Disk tables end to end in one process: tables created, filled, changed,
// closed and found again in the file; structure changes that give every
// page back; transactions and sessions kept apart; exclusive opens; the
// check a cursor makes before it changes a record; encryption; repair.

#include "engine/storage/engines/disk_table_data.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/core/meta/field_manager.h"
#include "engine/core/meta/record_buffer.h"
#include "engine/errors/exceptions.h"
#include "engine/storage/engines/disk_database_data.h"
#include "engine/storage/engines/disk_record_manager.h"
#include "engine/storage/engines/engines_errors.h"
#include "engine/storage/file/database_free_space_manager.h"
#include "engine/storage/file/disk_page_manager.h"
#include "tests/support/disk_test_session.h"
#include "tests/support/expect_code.h"

namespace qvn {
namespace {

using test::TDiskTestDatabase;
using test::TDiskTestSession;
using test::TDiskTestTable;
using test::TTestBytes;
using test::TTestRow;

// Creates the temporary directory if needed and returns a path inside it.
std::string TestFile(const std::string& Name) {
  std::filesystem::create_directories(QVN_TEST_TMP_DIR);
  return std::string(QVN_TEST_TMP_DIR) + "/" + Name;
}

TTestRow Row(int64_t ID, const std::string& Name, int64_t Amount) { return {ID, Name, Amount}; }

// ID, NAME and AMOUNT columns, with a unique index PK_T on ID and a non-unique BY_NAME on NAME.
const std::vector<test::TTestField> kFields = {
    {"ID", bftSignedInt32, 0}, {"NAME", bftVarchar, 30}, {"AMOUNT", bftSignedInt32, 0}};
const std::vector<test::TTestIndex> kIndexes = {{"PK_T", {"ID"}, true}, {"BY_NAME", {"NAME"}}};

// A database file with one session connected (single-user unless asked).
class DiskTableTest : public ::testing::Test {
 protected:
  void Connect(bool MultiUser = false) {
    // The multi-user wish must be set before connecting, since the session is connected with it.
    Session.WishMultiUser = MultiUser;
    Db->Data().ConnectSession(Session);
  }
  void SetUp() override {
    Db = std::make_unique<TDiskTestDatabase>(
        TestFile(std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".qvn"));
  }
  void TearDown() override {
    Tables.clear();
    // Tables are dropped before the session goes; a session that never connected keeps a negative
    // id and is not disconnected.
    if (Session.ID >= 0) Db->Data().DisconnectSession(Session);
  }
  TDiskTestTable& Table(const std::string& Name, TDiskTestSession* Owner = nullptr) {
    Tables.push_back(std::make_unique<TDiskTestTable>(Db->Data(), Owner ? *Owner : Session, Name));
    return *Tables.back();
  }
  TQVNDiskPageManager& Pages() { return *Db->Data().DiskPageManager(); }
  // Pages in use: allocated minus free.
  int32_t UsedPages() {
    // Free-space map pages are not counted, so the number moves only with pages that tables,
    // indexes and BLOBs take or give back.
    TQVNDatabaseFreeSpaceManager& space = Pages().FreeSpaceManager();
    const int32_t total = Pages().PageCount();
    int32_t used = 0;
    for (int32_t p = 0; p < total; ++p) used += !space.IsFreeSpacePage(p) && space.IsPageUsed(p);
    return used;
  }

  std::unique_ptr<TDiskTestDatabase> Db;
  TDiskTestSession Session;
  std::vector<std::unique_ptr<TDiskTestTable>> Tables;
};

TEST_F(DiskTableTest, RowsSurviveCloseAndReopenWithIndexesAndAutoIncrement) {
  Connect();
  {
    // The fourth value in the ID field makes it auto-increment, so inserts with an empty ID get 1
    // to 4 in insertion order: kilo 1, alpha 2, mike 3, echo 4.
    TDiskTestTable& t = Table("T");
    t.Create({{"ID", bftSignedInt32, 0, true}, {"NAME", bftVarchar, 30}, {"AMOUNT", bftSignedInt32, 0}},
             {{"PK_T", {"ID"}, true}, {"BY_NAME", {"NAME"}}});
    t.Open();
    for (const char* name : {"kilo", "alpha", "mike", "echo"})
      ASSERT_TRUE(t.Insert({{}, std::string(name), 5}));
    EXPECT_EQ(t.Table().LastAutoincValue(0, &Session), 4);
    t.Close();
  }
  // Everything comes back from the file: another database object, a new session.
  Db->Data().DisconnectSession(Session);
  // The reopen builds a new database object from the file, so the rows, indexes and auto-increment
  // counter below are read back from disk.
  Db->Reopen();
  Connect();
  TDiskTestTable& t = Table("t");  // names ignore case
  t.Open();
  EXPECT_EQ(t.Count(), 4);
  const std::vector<TTestRow> byName = t.Scan("BY_NAME");
  ASSERT_EQ(byName.size(), 4u);
  // In name order alpha comes first with its auto-increment id 2 and mike last with id 3; zulu
  // then takes 5, one past the four before it.
  EXPECT_EQ(byName[0], Row(2, "alpha", 5));
  EXPECT_EQ(byName[3], Row(3, "mike", 5));
  ASSERT_TRUE(t.Insert({{}, std::string("zulu"), 1}));
  EXPECT_EQ(t.Scan("PK_T").back(), Row(5, "zulu", 1));
}

TEST_F(DiskTableTest, ChangesNavigationRecordNumbersAndSearchesAcrossManyRecordPages) {
  Connect();
  TDiskTestTable& t = Table("T");
  t.Create(kFields, kIndexes);
  t.Open();
  // Enough rows for several record pages.
  constexpr int kRows = 400;
  // 7 and 400 share no factor, so (i * 7) % 400 gives every row a different name; row 1 is named
  // n1007.
  for (int i = 0; i < kRows; ++i)
    ASSERT_TRUE(t.Insert(Row(i, "n" + std::to_string(1000 + (i * 7) % kRows), i)));
  // More bitmap bits than one page holds records means the rows span more than one record page.
  EXPECT_GT(t.Table().GetBitmapBitCount(Session.ID), t.Table().DiskRecordManager().MaxRecordsOnPage());
  ASSERT_TRUE(t.Update(10, Row(10, "changed", 99)));
  ASSERT_TRUE(t.Delete(11));
  ASSERT_TRUE(t.Delete(0));
  EXPECT_EQ(t.Count(), kRows - 2);
  // A key that is taken is refused and changes nothing.
  test::ExpectCode([&] { t.Insert(Row(12, "dup", 1)); }, 30320);
  // The refused insert of taken key 12 leaves the count at 398.
  EXPECT_EQ(t.Count(), kRows - 2);

  const std::vector<TTestRow> physical = t.Scan();
  const std::vector<TTestRow> byID = t.Scan("PK_T");
  ASSERT_EQ(physical.size(), static_cast<size_t>(kRows - 2));
  ASSERT_EQ(byID.size(), physical.size());
  EXPECT_EQ(byID.front(), Row(1, "n1007", 1));
  // IDs 0 and 11 are gone, so in key order IDs 1 to 9 take positions 0 to 8 and ID 10 is at
  // position 9.
  EXPECT_EQ(byID[9], Row(10, "changed", 99));  // 0 is gone: 1..9 come first

  // Record numbers in physical and index order, and back.
  for (const std::string& index : {std::string(), std::string("PK_T")}) {
    const std::vector<TTestRow>& order = index.empty() ? physical : byID;
    // An empty index name selects physical order; each record number must reach the same row as
    // the scan in that order and give the same number back.
    t.UseIndex(index);
    for (int64_t n : {int64_t{1}, int64_t{2}, int64_t{150}, int64_t{kRows - 2}}) {
      t.Table().SetRecNo(t.Cursor, n);
      ASSERT_EQ(t.Table().GetRecordBuffer(t.Cursor, grmCurrent), grrOK) << index << n;
      EXPECT_EQ(t.ReadRow(), order[static_cast<size_t>(n - 1)]) << index << n;
      EXPECT_EQ(t.Table().GetRecNo(t.Cursor), n) << index << n;
    }
  }
  // Bit numbers are PageNo x R + slot, both ways.
  const int64_t perPage = t.Table().DiskRecordManager().MaxRecordsOnPage();
  // Page 7 slot 3 gives bit number 7 * perPage + 3, and that bit number gives the id back.
  const TQVNPageItemID id{7, 3};
  EXPECT_EQ(t.Table().RecordIDToBitNo(id), 7 * perPage + 3);
  EXPECT_EQ(t.Table().BitNoToRecordID(7 * perPage + 3), id);

  // FindKey on the primary key.
  t.UseIndex("PK_T");
  // The row with ID 250 is written into the current record buffer and copied to the key buffer;
  // one key field makes FindKey compare only the ID.
  t.WriteRow(Row(250, "", 0));
  std::memcpy(t.Cursor.FKeyBuffer, t.Cursor.FCurrentRecordBuffer,
              static_cast<size_t>(t.Cursor.FKeyBufferSize));
  t.Cursor.FKeyFieldCount = 1;
  ASSERT_TRUE(t.Table().FindKey(t.Cursor, scEqual));
  ASSERT_EQ(t.Table().GetRecordBuffer(t.Cursor, grmCurrent), grrOK);
  EXPECT_EQ(std::get<int64_t>(t.ReadRow()[0]), 250);
}

TEST_F(DiskTableTest, EmptyingRenamingAndDeletingTablesLeaveNoPagesBehind) {
  Connect();
  const int32_t before = UsedPages();
  {
    TDiskTestTable& t = Table("T");
    t.Create({{"ID", bftSignedInt32, 0}, {"NAME", bftVarchar, 30}, {"DATA", bftBlob, 0}},
             {{"PK_T", {"ID"}, true}});
    t.Open();
    const int32_t created = UsedPages();
    // Every third row carries a 9000-byte BLOB and the rest 50 bytes, so the table takes many more
    // than ten extra pages.
    for (int i = 0; i < 200; ++i)
      ASSERT_TRUE(t.Insert({int64_t{i}, "row " + std::to_string(i),
                            TTestBytes(i % 3 == 0 ? 9000 : 50, static_cast<uint8_t>(i))}));
    EXPECT_GT(UsedPages(), created + 10);
    t.Close();
    // The table is closed before EmptyTable is called without a cursor; afterwards used pages must
    // fall back to the count right after creation.
    t.Table().EmptyTable(nullptr);
    t.Open();
    EXPECT_EQ(t.Count(), 0);
    EXPECT_EQ(UsedPages(), created);
    ASSERT_TRUE(t.Insert({int64_t{1}, std::string("again"), TTestBytes(5000, 1)}));
    EXPECT_EQ(t.Scan().size(), 1u);
    t.Close();
  }
  {
    TDiskTestTable& t = Table("T");
    // The rename must leave T2 as the only table listed.
    t.Table().RenameTable("T2", nullptr);
    TQVNStringList names;
    Db->Data().GetTablesList(names);
    EXPECT_EQ(names, (TQVNStringList{"T2"}));
  }
  {
    TDiskTestTable& t = Table("T2");
    t.Open();
    EXPECT_EQ(std::get<std::string>(t.Scan()[0][1]), "again");
    t.Close();
    // Deleting the last table must return the used pages to the count before any table was
    // created.
    t.Table().DeleteTable(nullptr, false);
  }
  TQVNStringList names;
  Db->Data().GetTablesList(names);
  EXPECT_TRUE(names.empty());
  EXPECT_EQ(UsedPages(), before);
}

TEST_F(DiskTableTest, CreatingATableWhoseNameExistsFailsAndLeavesNoPages) {
  Connect();
  Table("T").Create(kFields, kIndexes);
  const int32_t before = UsedPages();
  // A second table data object for the same name, as another process would have.
  TQVNCursorState cursor;
  // The lower-case name must still match the existing table T.
  cursor.FTableName = "t";
  cursor.FSessionID = Session.ID;
  TQVNDiskTableData fresh(&Db->Data());
  fresh.SetTableName("t");
  TQVNFieldDefs fields;
  TDiskTestTable::AddFields(fields, kFields);
  // The refused create must take no pages; a create without fields fails with its own code.
  test::ExpectCode([&] { fresh.CreateTable(cursor, fields, {}, {}); }, 30395,
                   "Cannot create table. Table 't' already exists");
  EXPECT_EQ(UsedPages(), before);
  test::ExpectCode([&] { fresh.CreateTable(cursor, {}, {}, {}); }, 20128);
}

TEST_F(DiskTableTest, TransactionsCommitAndRollBackAndBatchUpdatesStayPending) {
  Connect();
  TDiskTestTable& t = Table("T");
  t.Create(kFields, kIndexes);
  t.Open();
  ASSERT_TRUE(t.Insert(Row(1, "kept", 1)));

  Session.Transaction = true;
  ASSERT_TRUE(t.Insert(Row(2, "undone", 2)));
  // The rollback must undo both the insert and the update in the table and in the BY_NAME index,
  // leaving only the first row.
  ASSERT_TRUE(t.Update(1, Row(1, "changed", 1)));
  EXPECT_EQ(t.Count(), 2);
  Db->Data().Rollback(Session.ID);
  Session.Transaction = false;
  EXPECT_EQ(t.Scan(), (std::vector<TTestRow>{Row(1, "kept", 1)}));
  EXPECT_EQ(t.Scan("BY_NAME").size(), 1u);

  Session.Transaction = true;
  ASSERT_TRUE(t.Insert(Row(3, "committed", 3)));
  // After the commit this session holds no dirty pages.
  Db->Data().Commit(Session.ID, true);
  Session.Transaction = false;
  EXPECT_EQ(Pages().DirtyPageCount(Session.ID), 0);

  // A batch update keeps its pages private until the caller applies them.
  t.Cursor.FBatchUpdate = true;
  // With batch update on, the insert's pages stay dirty in this session until the table's
  // ApplyChanges writes them.
  ASSERT_TRUE(t.Insert(Row(4, "batched", 4)));
  EXPECT_GT(Pages().DirtyPageCount(Session.ID), 0);
  t.Table().ApplyChanges(Session.ID, false);
  EXPECT_EQ(Pages().DirtyPageCount(Session.ID), 0);
  // Deletes of a batch wait for the caller too.
  ASSERT_TRUE(t.Insert(Row(5, "batch-deleted", 5)));
  t.Table().ApplyChanges(Session.ID, false);
  ASSERT_TRUE(t.Delete(5));
  EXPECT_GT(Pages().DirtyPageCount(Session.ID), 0);
  t.Table().ApplyChanges(Session.ID, false);
  t.Cursor.FBatchUpdate = false;
  EXPECT_EQ(Pages().DirtyPageCount(Session.ID), 0);

  // After reopening, rows 1, 3 and 4 remain: 2 was rolled back and 5 was deleted in the batch.
  t.Close();
  Db->Data().DisconnectSession(Session);
  Db->Reopen();
  Connect();
  TDiskTestTable& again = Table("T");
  again.Open();
  EXPECT_EQ(again.Scan("PK_T"),
            (std::vector<TTestRow>{Row(1, "kept", 1), Row(3, "committed", 3), Row(4, "batched", 4)}));
}

// Sessions of one process each have their own id in single-user mode too:
// one's uncommitted work is invisible to the other and its rollback takes
// nothing of the other's.
TEST_F(DiskTableTest, TwoSessionsOfAProcessStayApartUntilCommit) {
  Connect();
  TDiskTestSession second;
  Db->Data().ConnectSession(second);
  // Two sessions of one process get different ids, and neither is granted multi-user mode.
  EXPECT_NE(second.ID, Session.ID);
  EXPECT_FALSE(second.GrantedMultiUser);
  {
    TDiskTestTable& a = Table("T");
    a.Create(kFields, kIndexes);
    a.Open();
    TDiskTestTable& b = Table("T", &second);
    b.Open();

    Session.Transaction = true;
    ASSERT_TRUE(a.Insert(Row(1, "a's", 1)));
    EXPECT_EQ(a.Count(), 1);
    EXPECT_EQ(b.Count(), 0);
    EXPECT_TRUE(b.Scan().empty());
    // The second session is outside any transaction, so its insert takes effect at once and the
    // first session's rollback keeps it.
    ASSERT_TRUE(b.Insert(Row(2, "b's", 2)));
    EXPECT_EQ(b.Scan(), (std::vector<TTestRow>{Row(2, "b's", 2)}));
    Db->Data().Rollback(Session.ID);
    Session.Transaction = false;
    EXPECT_EQ(a.Scan(), (std::vector<TTestRow>{Row(2, "b's", 2)}));
    EXPECT_EQ(b.Scan(), (std::vector<TTestRow>{Row(2, "b's", 2)}));
    // The first table's count is 1 again after the rollback, matching the single row that its scan
    // finds.
    EXPECT_EQ(a.Count(), 1);

    Session.Transaction = true;
    ASSERT_TRUE(a.Insert(Row(3, "later", 3)));
    // The second session still counts only its own row until the first session commits; after the
    // commit it sees both, in key order.
    EXPECT_EQ(b.Count(), 1);
    Db->Data().Commit(Session.ID, false);
    Session.Transaction = false;
    EXPECT_EQ(b.Scan("PK_T"), (std::vector<TTestRow>{Row(2, "b's", 2), Row(3, "later", 3)}));
    EXPECT_EQ(b.Count(), 2);
  }
  Tables.clear();
  Db->Data().DisconnectSession(second);
}

// Each session keeps its own pages until it commits, so two sessions of a
// single-user process must not change one table in overlapping
// transactions: the later commit would write over the earlier one's pages.
TEST_F(DiskTableTest, SessionsOfASingleUserProcessTakeTableWriteLocksFromEachOther) {
  Connect();
  TDiskTestSession second;
  Db->Data().ConnectSession(second);
  ASSERT_FALSE(second.GrantedMultiUser);
  {
    TDiskTestTable& a = Table("T");
    a.Create(kFields, kIndexes);
    a.Open();
    TDiskTestTable& b = Table("T", &second);
    b.Open();
    TQVNDiskTableData& table = a.Table();
    const TQVNPageItemID record{7, 1};

    // The first session holds a write-intent table lock and a lock on record {7,1}; the second is
    // refused every table lock and sees the record as locked.
    ASSERT_TRUE(table.LockTable(Session.ID, ltXIRW, 1, 10, true));
    ASSERT_TRUE(table.LockRecord(Session.ID, record, 1, 10));
    EXPECT_FALSE(table.LockTable(second.ID, ltRW, 2, 10, false));
    EXPECT_FALSE(table.LockTable(second.ID, ltXIRW, 2, 10, true));
    EXPECT_TRUE(table.IsRecordLocked(second.ID, record));
    EXPECT_FALSE(table.LockTable(second.ID, ltSIRW, 2, 10, true));  // nor begin an edit

    // The transaction's end releases its write locks; the record lock stays
    // covered by a write-intent lock until it is let go.
    ASSERT_TRUE(table.UnlockRecord(Session.ID, record));
    // The commit ends the first session's write locks and releases the record, so the second may
    // take a read-write lock, which in turn blocks the first's write-intent lock.
    Db->Data().Commit(Session.ID, false);
    EXPECT_FALSE(table.IsRecordLocked(second.ID, record));
    EXPECT_TRUE(table.LockTable(second.ID, ltRW, 1, 10, false));
    EXPECT_FALSE(table.LockTable(Session.ID, ltXIRW, 2, 10, true));
    EXPECT_TRUE(table.UnlockTable(second.ID, ltRW, false));
    EXPECT_TRUE(table.LockTable(Session.ID, ltXIRW, 1, 10, true));
    // The rollback also releases the write-intent lock taken after the commit, so the second
    // session can lock again.
    Db->Data().Rollback(Session.ID);
    EXPECT_TRUE(table.LockTable(second.ID, ltRW, 1, 10, false));
    EXPECT_TRUE(table.UnlockTable(second.ID, ltRW, false));
  }
  Tables.clear();
  Db->Data().DisconnectSession(second);
}

TEST_F(DiskTableTest, AnExclusiveOpenIsRefusedWhileAnotherCursorHasTheTable) {
  Connect();
  TDiskTestTable& a = Table("T");
  a.Create(kFields, kIndexes);
  a.Open();
  TDiskTestTable& b = Table("T");
  // The refusal names the table and says that other cursors have it open.
  test::ExpectCode([&] { b.Open(true); }, 20242,
                   "Cannot access table 'T' in exclusive mode. Table is open by other cursors");
  a.Close();
  b.Open(true);
  EXPECT_TRUE(b.Table().Exclusive());
  // The exclusive holder may empty the table while it has it open.
  ASSERT_TRUE(b.Insert(Row(1, "x", 1)));
  // The exclusive holder empties the table through its own cursor while the table is open.
  b.Table().EmptyTable(&b.Cursor);
  EXPECT_EQ(b.Count(), 0);
}

// The check a cursor makes before it updates or deletes the record it read.
TEST_F(DiskTableTest, TheStoredRecordCheckTellsSameChangedAndGone) {
  Connect();
  TDiskTestTable& t = Table("T");
  t.Create({{"ID", bftSignedInt32, 0}, {"NAME", bftVarchar, 30}, {"DATA", bftBlob, 0}});
  t.Open();
  ASSERT_TRUE(t.Insert({int64_t{1}, std::string("one"), TTestBytes(100, 7)}));
  ASSERT_TRUE(t.Insert({int64_t{2}, std::string("two"), TTestBytes(100, 8)}));
  ASSERT_TRUE(t.StandOn(1));
  // A copy of the buffer as read is what the check compares with the stored record.
  std::vector<uint8_t> read(t.Cursor.FCurrentRecordBuffer,
                            t.Cursor.FCurrentRecordBuffer + t.Cursor.FRecordSize);
  const TQVNPageItemID id = t.Cursor.FCurrentRecordID;
  EXPECT_EQ(t.Table().CheckStoredRecord(t.Cursor, read.data()), srcSame);
  // A BLOB value read into the buffer gives it a cache handle the stored
  // record never has: still the same record.
  const int32_t blobOffset = t.Field(2).MemoryOffset();
  WriteBlobHandle(read.data() + blobOffset, 12345);
  EXPECT_EQ(t.Table().CheckStoredRecord(t.Cursor, read.data()), srcSame);

  // Changed by somebody else (here: an update through another cursor).
  TDiskTestTable& other = Table("T");
  other.Open();
  ASSERT_TRUE(other.Update(1, {int64_t{1}, std::string("ONE"), TTestBytes(100, 7)}));
  // The cursor's current id is reset to the read record before each check, so every check looks at
  // the same slot.
  t.Cursor.FCurrentRecordID = id;
  EXPECT_EQ(t.Table().CheckStoredRecord(t.Cursor, read.data()), srcChanged);
  ASSERT_TRUE(other.Delete(1));
  t.Cursor.FCurrentRecordID = id;
  // Once the record is deleted, the same check reports it gone rather than changed.
  EXPECT_EQ(t.Table().CheckStoredRecord(t.Cursor, read.data()), srcDeleted);
}

TEST_F(DiskTableTest, AnEncryptedDatabaseKeepsItsTextOutOfTheFile) {
  const std::string marker = "MARKER-7c1e-QUORVANE-PLAIN";
  TQVNDiskDatabaseSettings settings;
  settings.Password = {"s3cret", craRijndael_128};
  Db = std::make_unique<TDiskTestDatabase>(TestFile("encrypted.qvn"), settings);
  Connect();
  EXPECT_TRUE(Db->Data().Encrypted());
  {
    TDiskTestTable& t = Table("SECRETS");
    t.Create({{"ID", bftSignedInt32, 0}, {"NAME", bftVarchar, 60}, {"DATA", bftBlob, 0}},
             {{"PK", {"ID"}, true}});
    t.Open();
    for (int i = 0; i < 20; ++i)
      ASSERT_TRUE(
          t.Insert({int64_t{i}, marker + std::to_string(i), TTestBytes(marker.begin(), marker.end())}));
    t.Close();
  }
  Tables.clear();
  Db->Data().DisconnectSession(Session);

  // The whole raw file is read as bytes; the marker's prefix must be nowhere in it.
  std::ifstream in(Db->FileName(), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes.find("MARKER-7c1e"), std::string::npos);

  // The same settings open the file again and read the text back in plain form.
  Db->Reopen(settings);
  Connect();
  TDiskTestTable& t = Table("SECRETS");
  t.Open();
  const std::vector<TTestRow> rows = t.Scan("PK");
  ASSERT_EQ(rows.size(), 20u);
  EXPECT_EQ(std::get<std::string>(rows[5][1]), marker + "5");
  EXPECT_EQ(std::get<TTestBytes>(rows[5][2]), TTestBytes(marker.begin(), marker.end()));
  t.Close();
  Tables.clear();
  Db->Data().DisconnectSession(Session);

  TQVNDiskDatabaseSettings wrong = settings;
  wrong.Password.Password = "guess";
  // A wrong password must make connecting fail with its code and leave the database closed.
  Db->Reopen(wrong);
  test::ExpectCode([&] { Connect(); }, 30445);
  EXPECT_FALSE(Db->Data().IsOpen());
}

// A BLOB value goes from one table to another in its stored form.
TEST_F(DiskTableTest, AReadOfADamagedRecordPageFailsWithTheEnginesReason) {
  Connect();
  TDiskTestTable& t = Table("T");
  t.Create(kFields, kIndexes);
  t.Open();
  for (int64_t id = 1; id <= 3; ++id) ASSERT_TRUE(t.Insert(Row(id, "n", 1)));
  ASSERT_TRUE(t.StandOn(2));
  // A clean read leaves no read error.
  EXPECT_EQ(t.Table().LastReadError(), nullptr);
  // The page no longer names this table as its owner.
  const int32_t pageNo = t.Cursor.FCurrentRecordID.PageNo;
  {
    TQVNPageHolder page(Pages(), Pages().GetPage(Session.ID, pageNo, ptTableRecord, true));
    // Adding 1000 to the owner id makes the page name another table; the change is committed so
    // the next read meets it.
    page->SetObjectID(page->ObjectID() + 1000);
    page->SetIsDirty(true);
  }
  Pages().ApplyChanges(Session.ID);
  t.Cursor.SetFirstPosition();
  // The walk from the first position reaches the damaged page and answers with an error, not EOF.
  EXPECT_EQ(t.Table().GetRecordBuffer(t.Cursor, grmNext), grrError);
  const EQVNException* error = t.Table().LastReadError();
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->NativeError, QVNErrInvalidRecordPage);
  EXPECT_NE(std::string(error->what()).find("Invalid record page"), std::string::npos);
}

TEST_F(DiskTableTest, ABlobValueCopiesDirectlyInItsStoredForm) {
  Connect();
  const std::vector<test::TTestField> fields = {{"ID", bftSignedInt32, 0}, {"DATA", bftBlob, 0}};
  TDiskTestTable& from = Table("FROM");
  from.Create(fields);
  from.Open();
  TTestBytes value(20000);
  // The 20000 bytes follow a fixed pattern, so a copy that moved or dropped any byte would not
  // compare equal.
  for (size_t i = 0; i < value.size(); ++i) value[i] = static_cast<uint8_t>(i * 31 % 251);
  ASSERT_TRUE(from.Insert({int64_t{1}, value}));
  ASSERT_TRUE(from.StandOn(1));
  TQVNPartialTemporaryBLOBDescriptor descriptor;
  const uint8_t* stored = nullptr;
  // Gives the BLOB of column 1 as its descriptor and a pointer to its stored bytes; the descriptor
  // reports the full uncompressed size.
  from.Table().GetDirectBlobData(from.Cursor, 1, descriptor, stored);
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(descriptor.UncompressedSize, 20000);

  TDiskTestTable& to = Table("TO");
  to.Create(fields);
  to.Open();
  to.WriteRow({int64_t{7}});
  // The stored bytes and descriptor are handed straight to the new row's column 1, and the record
  // is checked before it is inserted.
  to.Table().SetDirectBlobData(to.Cursor, 1, descriptor, stored);
  to.Table().CheckRecordBeforeStore(to.Cursor, true);
  ASSERT_TRUE(to.Table().InsertRecord(to.Cursor));
  EXPECT_EQ(to.Scan(), (std::vector<TTestRow>{{int64_t{7}, value}}));
}

}  // namespace
}  // namespace qvn
