// Copying, importing, restructuring and batch moves of stored tables
// through the table component: where the rows go, what is refused, and what
// is left behind when a step fails.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "engine/components/components_errors.h"
#include "engine/components/database.h"
#include "engine/components/table.h"
#include "engine/storage/file/database_creator.h"
#include "platform/data/database_error.h"
#include "platform/data/field.h"
#include "platform/data/ui_service.h"
#include "tests/platform/data/vector_dataset.h"
#include "tests/support/expect_code.h"

namespace qvn {
namespace {

namespace fs = std::filesystem;
using platform::TVariant;
using platform::test::TVectorDataSet;
using test::ExpectCode;
using TRow = std::pair<int32_t, std::string>;

// Walks the dataset from First to Eof and pairs each ID with its NAME, writing "<null>" for a null
// NAME. Sorting makes comparisons independent of record order. The dataset's cursor is left at
// Eof.
std::vector<TRow> Rows(platform::TDataSet& Data) {
  std::vector<TRow> rows;
  Data.First();
  while (!Data.Eof()) {
    const platform::TField* name = Data.FieldByName("NAME");
    rows.emplace_back(Data.FieldByName("ID")->AsInteger(), name->IsNull() ? "<null>" : name->AsString());
    Data.Next();
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

class TableCopyTest : public ::testing::Test {
 protected:
  // Installs the headless UI service, so wait dialogs and their progress are recorded into ui
  // rather than shown; TearDown removes it. Every test starts with a new main.qvn holding the
  // Pupils table with the three rows listed in pupils, closed.
  void SetUp() override {
    platform::SetUIService(&ui);
    dir = fs::path(QVN_TEST_TMP_DIR) / "table_copy";
    fs::create_directories(dir);
    db.SetDatabaseName("main");
    db.SetDatabaseFileName(MakeFile("main.qvn"));
    MakeTable(table, "Pupils", {{1, "Ana"}, {2, "Bora"}, {3, "Cica"}});
  }
  void TearDown() override { platform::SetUIService(nullptr); }

  std::string MakeFile(const std::string& Name) {
    const std::string file = (dir / Name).string();
    fs::remove(file);
    QVNCreateDatabaseFile(file, TQVNDatabaseCreateOptions());
    return file;
  }

  // ID integer (primary index), NAME string(20), holding Rows; left closed.
  void MakeTable(TQVNTable& Table, const std::string& Name, const std::vector<TRow>& Content,
                 const std::string& DatabaseName = "main") {
    // The table finds its database by name, so the "main" database component set up in SetUp must
    // already exist. The true passed for ID marks that field as required.
    Table.SetDatabaseName(DatabaseName);
    Table.SetTableName(Name);
    Table.AdvFieldDefs().Add("ID", aftInteger, 0, true);
    Table.AdvFieldDefs().Add("NAME", aftString, 20);
    Table.AdvIndexDefs().Add("PK", "ID", platform::ixPrimary);
    Table.CreateTable();
    Table.Open();
    for (const TRow& row : Content) Table.AppendRecord({TVariant(row.first), TVariant(row.second)});
    Table.Close();
  }

  std::vector<TRow> RowsOf(const std::string& DatabaseName, const std::string& TableName) {
    // A new table component opened by name reads what is stored, whatever state the fixture's own
    // table component is in.
    TQVNTable t;
    t.SetDatabaseName(DatabaseName);
    t.SetTableName(TableName);
    t.Open();
    return Rows(t);
  }

  platform::THeadlessUIService ui;
  fs::path dir;
  TQVNDatabase db;
  TQVNTable table;
  const std::vector<TRow> pupils{{1, "Ana"}, {2, "Bora"}, {3, "Cica"}};
};

TEST_F(TableCopyTest, CopyGoesToThisDatabaseTheMemoryDatabaseOrAnotherFile) {
  table.Open();
  // The cursor is moved to ID 2; the checks below show CopyTable leaves an open table on that same
  // record.
  table.Next();
  ASSERT_TRUE(table.CopyTable("Again"));
  // The open table keeps its place.
  EXPECT_TRUE(table.Active());
  EXPECT_EQ(table.FieldByName("ID")->AsInteger(), 2);
  table.Close();
  EXPECT_EQ(RowsOf("main", "Again"), pupils);

  // The copy goes to the "MEMORY" database. Its table name is built from the fixture's address, so
  // it differs between fixture instances. Because table was closed just above, it stays inactive.
  ASSERT_TRUE(table.CopyTable("InMemory" + std::to_string(reinterpret_cast<uintptr_t>(this)), "MEMORY"));
  EXPECT_FALSE(table.Active());
  EXPECT_EQ(RowsOf("MEMORY", "InMemory" + std::to_string(reinterpret_cast<uintptr_t>(this))), pupils);

  const std::string file = MakeFile("other.qvn");
  // Given a file path, CopyTable writes into that file. A database component named "other" is then
  // registered so RowsOf can reach the copy by name.
  ASSERT_TRUE(table.CopyTable("Elsewhere", file, ""));
  TQVNDatabase other;
  other.SetDatabaseName("other");
  other.SetDatabaseFileName(file);
  EXPECT_EQ(RowsOf("other", "Elsewhere"), pupils);
  // The indexes went along.
  TQVNTable copied;
  copied.SetDatabaseName("other");
  copied.SetTableName("Elsewhere");
  TQVNAdvFieldDefs fields;
  TQVNAdvIndexDefs indexes;
  // The copy keeps the primary index PK and the required flag on ID, not just the rows.
  copied.ReadStructure(fields, indexes);
  ASSERT_EQ(indexes.Count(), 1);
  EXPECT_EQ(indexes.Items(0).Name(), "PK");
  EXPECT_TRUE(fields.Find("ID")->Required());
}

TEST_F(TableCopyTest, CopyRefusesItselfAndAnExistingTableUnlessToldToOverwrite) {
  // A copy into the table's own name is refused even when the name differs only in case.
  ExpectCode([&] { table.CopyTable("PUPILS"); }, QVNErrCopyIntoItself,
             "Cannot copy table 'main.Pupils' into it self");
  TQVNTable existing;
  MakeTable(existing, "Existing", {{9, "Old"}});
  ExpectCode([&] { table.CopyTable("Existing"); }, QVNErrCopyTableExists,
             "Table 'main.Existing' already exists");
  EXPECT_EQ(RowsOf("main", "Existing"), (std::vector<TRow>{{9, "Old"}}));

  std::string log;
  bool proceed = true;
  // With this overload the refusal is written to the log and false is returned instead of
  // throwing. The existing table's single row is left untouched.
  EXPECT_FALSE(table.CopyTable("Existing", log, proceed, "", "", true));
  EXPECT_EQ(log, "Table 'main.Existing' already exists - Native error: 30448\n");
  EXPECT_EQ(RowsOf("main", "Existing"), (std::vector<TRow>{{9, "Old"}}));

  log.clear();
  // Setting the following flag makes the copy replace the existing table's rows with the three
  // pupils, leaving the log empty.
  EXPECT_TRUE(table.CopyTable("Existing", log, proceed, "", "", false, true));
  EXPECT_EQ(log, "");
  EXPECT_EQ(RowsOf("main", "Existing"), pupils);
}

TEST_F(TableCopyTest, CopyReportsProgressAndStopsWhenAsked) {
  std::vector<int32_t> seen;
  // The handler clears Continue on its second call, so the copy is stopped after the progress
  // values 10 and 20.
  table.OnCopyProgress = [&](TQVNTable&, int32_t Percent, bool& Continue) {
    seen.push_back(Percent);
    Continue = seen.size() < 2;
  };
  std::string log;
  bool proceed = true;
  EXPECT_TRUE(table.CopyTable("Partly", log, proceed, "", "", false, false, true, 10, 40));
  EXPECT_EQ(seen, (std::vector<int32_t>{10, 20}));
  // A stop by the handler still returns true. The log records it, proceed turns false, and the
  // target table keeps only the row copied before the stop.
  EXPECT_EQ(log, "Terminated by User.\n");
  EXPECT_FALSE(proceed);
  EXPECT_EQ(RowsOf("main", "Partly"), (std::vector<TRow>{{1, "Ana"}}));
}

TEST_F(TableCopyTest, UnassignedEventsShowAWaitDialogThatTheUserMayAbort) {
  ASSERT_TRUE(table.CopyTable("Waited"));
  EXPECT_EQ(ui.FWaitTexts, (std::vector<std::string>{"Copy Table..."}));
  // With no OnCopyProgress handler, progress goes to the UI service's wait dialog, one value
  // before each of the 3 rows: 100*0/3 = 0, 100*1/3 = 33 and 100*2/3 = 66. The dialog is closed
  // afterwards.
  EXPECT_EQ(ui.FProgress, (std::vector<int32_t>{0, 33, 66}));
  EXPECT_EQ(ui.FOpenWaitDialogs, 0);

  // An abort at 33 comes before the second row, so only ID 1 is copied. The dialog is still
  // closed.
  ui.FAbortAtProgress = 33;
  std::string log;
  bool proceed = true;
  EXPECT_TRUE(table.CopyTable("Aborted", log, proceed));
  EXPECT_EQ(log, "Terminated by User.\n");
  EXPECT_EQ(RowsOf("main", "Aborted"), (std::vector<TRow>{{1, "Ana"}}));
  EXPECT_EQ(ui.FOpenWaitDialogs, 0);

  // A program's own handlers replace the dialog.
  ui.FWaitTexts.clear();
  int before = 0, after = 0;
  table.BeforeBatchMove = [&](platform::TDataSet&) { ++before; };
  table.AfterBatchMove = [&](platform::TDataSet&) { ++after; };
  TQVNTable source;
  MakeTable(source, "MoreRows", {{4, "Dule"}});
  // With BeforeBatchMove and AfterBatchMove assigned, BatchMove calls each of them once and
  // records no wait text.
  table.BatchMove(source, bmtAppend);
  EXPECT_EQ(before, 1);
  EXPECT_EQ(after, 1);
  EXPECT_TRUE(ui.FWaitTexts.empty());
}

TEST_F(TableCopyTest, ImportTakesAPlatformDatasetWithItsIndexes) {
  TVectorDataSet source;
  source.DefineField("ID", platform::ftInteger, 0, true);
  source.DefineField("NAME", platform::ftString, 20);
  source.Open();
  source.AppendRecord({TVariant(5), TVariant("Eva")});
  source.AppendRecord({TVariant(4), TVariant("Dule")});
  platform::TIndexDefs indexes;
  indexes.Add("Key", "ID", platform::ixPrimary);
  indexes.Add("ByExpression", "NAME", platform::ixExpression);
  indexes.Add("ByName", "NAME", platform::ixCaseInsensitive);

  TQVNTable imported;
  imported.SetDatabaseName("main");
  imported.SetTableName("Imported");
  std::string log;
  // The expression index is unsupported, so it is logged and skipped and ImportTable returns
  // false. The rows and the other two indexes are still created.
  EXPECT_FALSE(imported.ImportTable(source, log, &indexes));
  EXPECT_EQ(log, "Cannot import index 'ByExpression'. Index type is not supported, index skipped\n");
  EXPECT_EQ(RowsOf("main", "Imported"), (std::vector<TRow>{{4, "Dule"}, {5, "Eva"}}));
  TQVNAdvFieldDefs fields;
  TQVNAdvIndexDefs made;
  imported.ReadStructure(fields, made);
  ASSERT_EQ(made.Count(), 2);
  // The primary index is stored as idxPrimaryKey whatever its name in the source. The
  // case-insensitive index carries its field in CaseInsFields.
  EXPECT_EQ(made.Items(0).Name(), "idxPrimaryKey");
  EXPECT_EQ(made.Items(1).CaseInsFields(), "NAME");

  // A table that exists already cannot be imported into.
  log.clear();
  EXPECT_FALSE(imported.ImportTable(source, log, nullptr));
  // An import into a table that already exists fails at the create step. The rfind at position 0
  // checks that the log starts with this prefix.
  EXPECT_EQ(log.rfind("Error importing table. Cannot create table due to error: ", 0), 0u) << log;
}

TEST_F(TableCopyTest, RestructureKeepsTheRowsUnderTheNewStructure) {
  table.AdvFieldDefs().Add("PAID", aftDouble);
  table.AdvIndexDefs().Add("BYNAME", "NAME");
  std::string log;
  // RestructureTable applies the field and index definitions edited on the component to the stored
  // table. The rows come through unchanged, with PAID added and a second index.
  ASSERT_TRUE(table.RestructureTable(log)) << log;
  EXPECT_EQ(log, "");
  EXPECT_EQ(RowsOf("main", "Pupils"), pupils);
  TQVNAdvFieldDefs fields;
  TQVNAdvIndexDefs indexes;
  table.ReadStructure(fields, indexes);
  EXPECT_NE(fields.Find("PAID"), nullptr);
  EXPECT_EQ(indexes.Count(), 2);
  TQVNStringList tables;
  db.Open();
  db.Handle()->GetTablesList(tables);
  // Only one table is left in the file, the restructured Pupils.
  EXPECT_EQ(tables.size(), 1u) << "the old table is gone";
}

TEST_F(TableCopyTest, ARestructureWhoseCopyFailsLeavesTheOldTableUnderItsName) {
  // NAME becomes required while one row has none.
  table.Open();
  table.AppendRecord({TVariant(4), TVariant::Null()});
  table.Close();
  table.AdvFieldDefs().Find("NAME")->SetRequired(true);
  std::string log;
  // Copying the null NAME of row 4 into the new structure fails. The table keeps its name, all
  // four rows and its old definition, with NAME not required, and no other table is left in the
  // file.
  EXPECT_FALSE(table.RestructureTable(log));
  EXPECT_EQ(log.rfind("Error restructuring table. Cannot copy data due to error: ", 0), 0u) << log;
  EXPECT_EQ(table.TableName(), "Pupils");
  EXPECT_EQ(RowsOf("main", "Pupils"),
            (std::vector<TRow>{{1, "Ana"}, {2, "Bora"}, {3, "Cica"}, {4, "<null>"}}));
  TQVNStringList tables;
  db.Handle()->GetTablesList(tables);
  EXPECT_EQ(tables, (TQVNStringList{"Pupils"}));
  TQVNAdvFieldDefs fields;
  TQVNAdvIndexDefs indexes;
  table.ReadStructure(fields, indexes);
  EXPECT_FALSE(fields.Find("NAME")->Required());
}

TEST_F(TableCopyTest, SynchronisingBatchMoveLeavesExactlyTheSourceKeys) {
  TQVNTable source;
  MakeTable(source, "Source", {{2, "Bora Nova"}, {3, "Cica"}, {7, "Sava"}});
  // Synchronising makes the destination's keys exactly the source's keys. ID 1 is deleted, ID 2
  // takes the source's NAME, and ID 7 is added. Both tables end up closed.
  table.BatchMove(source, bmtSynchronize);
  EXPECT_EQ(RowsOf("main", "Pupils"), (std::vector<TRow>{{2, "Bora Nova"}, {3, "Cica"}, {7, "Sava"}}));
  EXPECT_FALSE(table.Active());
  EXPECT_FALSE(source.Active());
}

TEST_F(TableCopyTest, BatchMoveIntoAMissingTableCreatesIt) {
  TVectorDataSet source;
  source.DefineField("ID", platform::ftInteger);
  source.DefineField("NAME", platform::ftString, 20);
  source.Open();
  source.AppendRecord({TVariant(8), TVariant("Osma")});
  TQVNTable fresh;
  fresh.SetDatabaseName("main");
  fresh.SetTableName("Fresh");
  // Fresh does not exist, so BatchMove creates it from the source's fields before appending.
  fresh.BatchMove(source, bmtAppend);
  EXPECT_EQ(RowsOf("main", "Fresh"), (std::vector<TRow>{{8, "Osma"}}));
  // bmtCopy replaces all of Pupils' rows with the source's single row.
  table.BatchMove(source, bmtCopy);
  EXPECT_EQ(RowsOf("main", "Pupils"), (std::vector<TRow>{{8, "Osma"}}));
}

TEST_F(TableCopyTest, ABatchMoveRecordThatCannotBeStoredStopsTheMove) {
  // The source has a row without the NAME that this table requires.
  TQVNTable strict;
  strict.SetDatabaseName("main");
  strict.SetTableName("Strict");
  strict.AdvFieldDefs().Add("ID", aftInteger, 0, true);
  strict.AdvFieldDefs().Add("NAME", aftString, 20, true);
  strict.AdvIndexDefs().Add("PK", "ID", platform::ixPrimary);
  strict.CreateTable();
  TVectorDataSet source;
  source.DefineField("ID", platform::ftInteger);
  source.DefineField("NAME", platform::ftString, 20);
  source.Open();
  source.AppendRecord({TVariant(1), TVariant("Ana")});
  source.AppendRecord({TVariant(2), TVariant::Null()});
  source.AppendRecord({TVariant(3), TVariant("Cica")});
  // The second source row has no NAME, which Strict requires, so the move throws. The row stored
  // before it remains, the third row is never stored, and Strict ends up closed.
  EXPECT_ANY_THROW(strict.BatchMove(source, bmtAppend));
  EXPECT_FALSE(strict.Active());
  EXPECT_EQ(RowsOf("main", "Strict"), (std::vector<TRow>{{1, "Ana"}}));
}

}  // namespace
}  // namespace qvn
