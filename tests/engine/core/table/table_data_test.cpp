/*
 * Drives the table data layer through a fixture that pairs a test store and test indexes with a
 * page-backed database. Record changes that fail at an injected step must be undone whole, deletes
 * must reposition the cursor, an active record bitmap must track the cursor's own changes, and
 * structural operations must keep index definitions, constraints and the database's table list in
 * step. Failures are injected by setting FailAt and the test indexes' FailIndexName and
 * FailBeforePhase before a change and clearing them afterwards. Take fills a TSnapshot of records,
 * per-index scans and published pages so a state can be compared before and after.
 */
#include "engine/core/table/table_data.h"

#include <gtest/gtest.h>

#include "engine/core/table/table_errors.h"
#include "tests/engine/core/table/table_test_storage.h"
#include "tests/support/expect_code.h"

namespace qvn::test {
namespace {

// Two one-column indexes on N and S; Take scans them in this order, so Scans[0] is BY_N.
const TIndexes kTwoIndexes = {{"BY_N", {"N"}}, {"BY_S", {"S"}}};

// What a failed record change must leave alone: records, index contents and
// the published pages.
struct TSnapshot {
  std::map<TQVNPageItemID, std::vector<uint8_t>> Records;
  std::vector<std::vector<TQVNPageItemID>> Scans;
  // The database's stored pages, so an equal snapshot after a commit shows the failed change
  // published nothing.
  std::map<int32_t, std::vector<uint8_t>> Pages;
  // The defaulted comparison is memberwise, so records, every scan and every page must all match.
  bool operator==(const TSnapshot&) const = default;
};

TSnapshot Take(TTableFixture& F) {
  TSnapshot s{F.Table->Store().Records, {}, F.Database.Pages.Stored};
  for (const auto& spec : kTwoIndexes) s.Scans.push_back(F.IndexScan(F.IndexID(spec.Name)));
  return s;
}

// Outside a transaction, a record change that fails at any step leaves the
// table and every index as before, and a later commit publishes nothing.
TEST(RecordSteps, AFailingChangeIsTakenBackWhole) {
  enum class TOp { Insert, Update, Delete };
  // Step None with an Index name makes that index fail instead of a table step; BeforePhase varies
  // where the index fails.
  struct TFailure {
    TFailStep Step;
    std::string Index;  // an index that fails instead
    bool BeforePhase = false;
  };
  const std::vector<TFailure> failures = {
      {TFailStep::Blobs, ""},    {TFailStep::Store, ""},          {TFailStep::SaveCounters, ""},
      {TFailStep::None, "BY_S"}, {TFailStep::None, "BY_S", true},
  };
  for (TOp op : {TOp::Insert, TOp::Update, TOp::Delete}) {
    for (const TFailure& failure : failures) {
      SCOPED_TRACE(testing::Message()
                   << "op " << static_cast<int>(op) << " step " << static_cast<int>(failure.Step) << " index "
                   << failure.Index << (failure.BeforePhase ? " before" : ""));
      TTableFixture f(kTwoIndexes);
      std::vector<TQVNPageItemID> ids;
      // Forty records give the indexes real content, and ids[10] is the record the update and
      // delete change.
      for (int i = 0; i < 40; ++i) ids.push_back(f.Insert({i, "r" + std::to_string(i)}));
      const TSnapshot before = Take(f);
      f.Table->FailAt = failure.Step;
      f.Table->TestIndexes().FailIndexName = failure.Index;
      f.Table->TestIndexes().FailBeforePhase = failure.BeforePhase;
      const auto change = [&] {
        switch (op) {
          case TOp::Insert:
            f.Insert({-1, "new"});
            break;
          case TOp::Update:
            f.Update(ids[10], {-2, "changed"});
            break;
          case TOp::Delete:
            f.Delete(ids[10]);
            break;
        }
      };
      // The change must raise kTestFailure.
      ExpectCode(change, kTestFailure);
      f.Table->FailAt = TFailStep::None;
      f.Table->TestIndexes().FailIndexName.clear();
      // No dirty pages may be left for the session once the failed change is taken back, even
      // before any commit.
      EXPECT_EQ(f.Database.Pages.DirtyPageCount(kSession), 0);
      // Committing after the failure proves nothing of the half-done change reaches the stored
      // pages.
      f.Database.Commit(kSession, false);
      EXPECT_TRUE(Take(f) == before);
      f.ExpectIndexesMatchTable();
      // The table still takes the change afterwards.
      change();
      f.ExpectIndexesMatchTable();
    }
  }
}

// A full disk stops an insert at the first index page split: the half-done
// insert is taken back and nothing of it is published.
TEST(RecordSteps, AFullDiskLeavesNoHalfInsertedRecord) {
  TTableFixture f(kTwoIndexes);
  // The disk is full from the start, so the inserts go on until one needs a new page, at most 500
  // of them.
  f.Database.Pages.DiskFull = true;
  bool failed = false;
  for (int i = 0; i < 500 && !failed; ++i) {
    // The snapshot is retaken before each insert, so it is compared against the state just before
    // the insert that failed.
    const TSnapshot before = Take(f);
    try {
      f.Insert({i, std::string(15, static_cast<char>('a' + i % 26))});
    } catch (const EQVNException& e) {
      ASSERT_EQ(e.NativeError, kTestFailure);
      failed = true;
      f.Database.Commit(kSession, false);
      EXPECT_TRUE(Take(f) == before);
      f.ExpectIndexesMatchTable();
    }
  }
  // Fails the test if all 500 inserts fit in the pages already there.
  EXPECT_TRUE(failed) << "no insert needed a new page";
  f.Database.Pages.DiskFull = false;
  f.Insert({-1, "after"});
  f.ExpectIndexesMatchTable();
}

TEST(RecordSteps, DeleteMovesTheCursorToTheNextElseThePreviousRecord) {
  TTableFixture f(kTwoIndexes);
  const auto a = f.Insert({1, "a"});
  const auto b = f.Insert({2, "b"});
  // Deleting a, with b after it, moves the cursor to b.
  f.Delete(a);
  EXPECT_EQ(f.Cursor->FCurrentRecordID, b);
  EXPECT_FALSE(f.Cursor->FFirstPosition);
  const auto c = f.Insert({3, "c"});
  // c is the last record, so deleting it falls back to the previous one, b.
  f.Delete(c);
  EXPECT_EQ(f.Cursor->FCurrentRecordID, b);
  f.Delete(b);
  // Deleting the only record left puts the cursor at its first position.
  EXPECT_TRUE(f.Cursor->FFirstPosition);
  EXPECT_TRUE(f.Table->Store().Records.empty());
  f.ExpectIndexesMatchTable();
}

// A current record-id bitmap follows the cursor's own changes and stays
// current; records its view rejects are hidden.
TEST(RecordSteps, AnActiveBitmapFollowsTheCursorsChanges) {
  TTableFixture f(kTwoIndexes);
  const auto keep = f.Insert({1, "a"});
  TTestCursor& cursor = *f.Cursor;
  // The filter accepts everything; setting it at all is what marks the view as restricted.
  cursor.FilterRecord = [](const uint8_t*) { return true; };  // a restricted view
  // Only records with an odd N are visible through the bitmap.
  f.Table->Accept = [&f](const uint8_t* Record) {
    int32_t n = 0;
    std::memcpy(&n, Record + f.Fields().GetFieldDef(0)->MemoryOffset(), 4);
    return n % 2 == 1;
  };
  cursor.FRecordBitmap = std::make_unique<TQVNRecordBitmap>(f.Table);
  TQVNRecordBitmap& bitmap = *cursor.FRecordBitmap;
  bitmap.SetSize(f.Table->GetBitmapBitCount(kSession));
  bitmap.ShowRecord(keep);
  // The bitmap is stamped with the current table state before activation; the final Outdated check
  // shows the cursor's own changes kept it current.
  bitmap.SetTableState(f.Table->CurrentTableState());
  bitmap.SetActive(true);

  const auto odd = f.Insert({3, "b"});
  const auto even = f.Insert({4, "c"});
  EXPECT_TRUE(bitmap.IsRecordVisible(odd));
  EXPECT_FALSE(bitmap.IsRecordVisible(even));
  // keep and odd are visible, so the count is 2; updating odd to N=6 hides it and deleting keep
  // brings the count to 0.
  EXPECT_EQ(bitmap.GetRecordCount(), 2);
  f.Update(odd, {6, "b"});
  EXPECT_FALSE(bitmap.IsRecordVisible(odd));
  f.Delete(keep);
  EXPECT_FALSE(bitmap.IsRecordVisible(keep));
  EXPECT_EQ(bitmap.GetRecordCount(), 0);
  EXPECT_FALSE(bitmap.Outdated());
}

TEST(RecordSteps, RecordChecksCoverUniqueIndexesWithoutConstraints) {
  // A unique index alone, with no constraint defined, still rejects a duplicate S.
  TTableFixture f(TIndexes{{"U_S", {"S"}, true}});
  f.Insert({1, "a"});
  auto record = f.Record({2, "a"});
  // CheckRecordBeforeStore checks the cursor's current record buffer, so the candidate is copied
  // there.
  std::copy(record.begin(), record.end(), f.Cursor->FCurrentRecordBuffer);
  ExpectCode([&] { f.Table->CheckRecordBeforeStore(*f.Cursor, true); }, QVNErrUniqueDuplicate,
             "Constraint unique 'U_S' violated. Duplicate found.");
  record = f.Record({2, "b"});
  std::copy(record.begin(), record.end(), f.Cursor->FCurrentRecordBuffer);
  EXPECT_NO_THROW(f.Table->CheckRecordBeforeStore(*f.Cursor, true));
}

TEST(TableStructure, OpenTablesRefuseDeleteAndRename) {
  TTableFixture f;
  // The fixture's own cursor keeps T open, so a plain delete is refused while passing true lets it
  // proceed.
  ExpectCode([&] { f.Table->DeleteTable(nullptr, false); }, QVNErrDeleteOpenTable,
             "Cannot delete table 'T'. Table is open by another dataset");
  EXPECT_NO_THROW(f.Table->DeleteTable(nullptr, true));
  ExpectCode([&] { f.Table->RenameTable("U", nullptr); }, QVNErrRenameOpenTable,
             "Cannot rename table 'T'. Table is open by another dataset");
  // Releasing the cursor closes the table so the rename can go through; TableExists then finds it
  // as "u" regardless of case.
  f.Cursor.reset();
  f.Table->RenameTable("U", nullptr);
  EXPECT_EQ(f.Table->TableName(), "U");
  EXPECT_TRUE(f.Database.TableExists("u"));
  EXPECT_FALSE(f.Database.TableExists("T"));
}

TEST(TableStructure, RenamedFieldCarriesItsIndexColumnsAndDerivedNames) {
  // The index names its column "s" yet matches field S, and renaming N to "s" collides with S, so
  // field names compare without case.
  TTableFixture f(TIndexes{{"BY_S", {"s"}}});
  ExpectCode([&] { f.Table->RenameField("X", "Y"); }, QVNErrRenameFieldNotFound, "Field 'X' not found");
  ExpectCode([&] { f.Table->RenameField("N", "s"); }, QVNErrRenameFieldExists,
             "Cannot rename field 'N'. Field 's' already exists");
  const int32_t objectID = f.Fields().GetFieldDef(0)->ObjectID();
  f.Table->RenameField("N", "ID");
  f.Table->RenameField("S", "TEXT");
  EXPECT_EQ(f.Fields().GetFieldDef(0)->Name(), "ID");
  // A rename keeps the field's object id.
  EXPECT_EQ(f.Fields().GetFieldDef(0)->ObjectID(), objectID);
  EXPECT_EQ(f.Table->IndexManager().IndexDefs().GetIndexDefByName("BY_S")->GetIndexColumn(0).FieldName(),
            "TEXT");
  // A primary index PK_IDX on ID gives the constraint C_PK$ID.
  f.Table->AddIndex(TTableFixture::MakeIndexDef({"PK_IDX", {"ID"}, false, true}), f.Cursor.get());
  // The constraint name comes from the field's new name, ID.
  EXPECT_NE(f.Table->ConstraintManager().ConstraintDefs().GetDefByName("C_PK$ID"), nullptr);
  // Temporary indexes imply no constraint.
  TQVNIndexDef temp;
  temp.Assign(TTableFixture::MakeIndexDef({"TMP", {"ID"}, true}));
  temp.SetTemporary(true);
  temp.SetSessionID(kSession);
  f.Table->AddIndex(temp, f.Cursor.get());
  // Still one constraint: the temporary index added none.
  EXPECT_EQ(f.Table->ConstraintManager().ConstraintDefs().Count(), 1);
  // Dropping every index also drops the constraint derived from the primary one.
  f.Table->DeleteAllIndexes(f.Cursor.get());
  EXPECT_EQ(f.Table->IndexManager().IndexDefs().Count(), 0);
  EXPECT_EQ(f.Table->ConstraintManager().ConstraintDefs().Count(), 0);
}

TEST(TableStructure, CursorLayoutNeedsColumnsOutsideTheDesigner) {
  TTestDatabase database;
  TQVNCursorState cursor;
  cursor.FTableName = "EMPTY";
  TQVNTableData* table = database.CreateTableData(cursor);
  ExpectCode([&] { table->InitCursorRecordLayout(cursor); }, QVNErrTableWithoutFields,
             "Error creating table - no fields were specified");
  // Design-time mode accepts a table with no fields; the flag is process-wide, so it is reset
  // right away.
  QVNSetDesignTime(true);
  EXPECT_NO_THROW(table->InitCursorRecordLayout(cursor));
  QVNSetDesignTime(false);
  EXPECT_EQ(cursor.FFieldValuesOffset, 0);

  TTableFixture f;
  TQVNCursorState other;
  f.Table->InitCursorRecordLayout(other);
  EXPECT_EQ(other.FFieldValuesOffset, f.Fields().GetFieldDef(0)->MemoryOffset());
  EXPECT_EQ(other.FRecordSize, f.Table->FieldManager().MemoryRecordSize());
}

TEST(TableStructure, EmptyTableEmptiesEveryIndex) {
  TTableFixture f(kTwoIndexes);
  for (int i = 0; i < 30; ++i) f.Insert({i, "x"});
  // The store is emptied first, then EmptyTable clears every index and ApplyChanges applies it;
  // the unique check on N=1 then finds no leftover key.
  f.Table->Store().Empty(kSession);
  f.Table->EmptyTable(f.Cursor.get());
  f.Table->ApplyChanges(kSession, false);
  f.ExpectIndexesMatchTable();
  EXPECT_FALSE(f.Table->IsUniqueConstraintFailed(kSession, f.IndexID("BY_N"), f.Record({1, "x"}).data(),
                                                 nullptr, true, {}));
  f.Insert({1, "y"});
  f.ExpectIndexesMatchTable();
}

TEST(TableStructure, FindOrCreateIndexKeepsThePositionAndRollbackRebuildsTemporaryIndexes) {
  TTableFixture f;
  const auto a = f.Insert({1, "a"});
  f.StandOn(a);
  bool created = false;
  // The index is made on demand and the cursor stays on a.
  const std::string name = f.Table->FindOrCreateIndex(*f.Cursor, {"N"}, {"ASC"}, {"CASE"}, created);
  EXPECT_TRUE(created);
  EXPECT_EQ(f.Cursor->FCurrentRecordID, a);
  EXPECT_TRUE(f.Table->IndexExists(*f.Cursor, {"N"}, {"ASC"}, {"CASE"}));
  // A change behind the index, then the session's rollback.
  auto record = f.Record({2, "b"});
  TQVNPageItemID id;
  // Added to the store directly, bypassing the indexes; the rollback rebuilds the temporary index,
  // so it then holds both records.
  f.Table->Store().AddRecord(kSession, record.data(), id);
  f.Database.Rollback(kSession);
  const int32_t temp = f.Table->IndexManager().IndexDefs().GetIndexDefByName(name)->ObjectID();
  EXPECT_EQ(f.IndexScan(temp).size(), 2u);
  // An unknown column: the session's page changes go, the cursor stays.
  EXPECT_NE(
      NativeErrorOf([&] { f.Table->FindOrCreateIndex(*f.Cursor, {"NOPE"}, {"ASC"}, {"CASE"}, created); }), 0);
  EXPECT_EQ(f.Table->IndexManager().IndexDefs().Count(), 1);
  EXPECT_EQ(f.Cursor->FCurrentRecordID, a);
  EXPECT_EQ(f.Database.Pages.DirtyPageCount(kSession), 0);
}

TEST(DatabaseData, SessionsAndTables) {
  struct TSession : TQVNDatabaseSession {
    // Starts at 7 so the test can see ConnectSession assign 0.
    int32_t ID = 7;
    int32_t SessionID() const override { return ID; }
    void SetSessionID(int32_t Value) override { ID = Value; }
  } session;
  TTestDatabase database;
  database.ConnectSession(session);
  EXPECT_EQ(session.ID, 0);
  EXPECT_TRUE(database.HasSessions());
  database.DisconnectSession(session);
  EXPECT_FALSE(database.HasSessions());

  TQVNCursorState cursor;
  cursor.FTableName = "Orders";
  TQVNTableData* table = database.FindOrCreateTableData(cursor);
  cursor.FTableName = "ORDERS";
  // The lookup ignores case and returns the same table, while GetTablesList keeps the first
  // spelling, "Orders".
  EXPECT_EQ(database.FindOrCreateTableData(cursor), table);
  EXPECT_EQ(database.TableDataList().size(), 1u);
  TQVNStringList names;
  database.GetTablesList(names);
  EXPECT_EQ(names, TQVNStringList{"Orders"});
  database.FreeTableData(table);
  // After FreeTableData the table is neither listed nor found.
  EXPECT_FALSE(database.TableExists("orders"));
  EXPECT_EQ(database.FindTableData(cursor), nullptr);
}

}  // namespace
}  // namespace qvn::test
