// TEMP tables end to end: a table many times larger than its memory share
// spills records and index pages to nameless temporary files and still gives
// the same rows in the same orders as one kept wholly in memory; nothing of
// it is ever visible in the temporary directory; rows cannot be changed.

#include "engine/storage/engines/temporary_table_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/meta/field_manager.h"
#include "engine/core/meta/record_buffer.h"
#include "engine/core/table/cursor_state.h"
#include "engine/errors/exceptions.h"
#include "engine/storage/engines/engines_errors.h"
#include "engine/storage/engines/temporary_database_data.h"
#include "tests/engine/storage/engines/temporary_test_dir.h"

namespace qvn {
namespace {

// Compared field by field with the defaulted operator, so rows from two tables or from two scan
// directions can be compared as vectors.
struct TRow {
  int32_t K = 0;
  std::string Text;
  friend bool operator==(const TRow&, const TRow&) = default;
};

// A result table (K INTEGER, TEXT VARCHAR(200)) indexed on K, with its cursor.
class TResultTable {
 public:
  // Creates the table through the database, creates it with the BY_K index, opens it, and only
  // then lays out the cursor's record buffer.
  TResultTable(TQVNTemporaryDatabaseData& Database, bool DisableTempFiles) {
    Cursor.FTableName = "RESULT";
    Cursor.FDisableTempFiles = DisableTempFiles;
    Table = static_cast<TQVNTemporaryTableData*>(Database.CreateTableData(Cursor));
    TQVNFieldDefs fields;
    TQVNFieldDef* k = fields.AddCreated();
    k->SetName("K");
    k->SetFieldDefDataType(bftSignedInt32, 0);
    TQVNFieldDef* text = fields.AddCreated();
    text->SetName("TEXT");
    text->SetFieldDefDataType(bftVarchar, 200);
    TQVNIndexDefs indexes;
    TQVNIndexDef* byK = indexes.AddCreated();
    byK->SetName("BY_K");
    byK->AssignByNames({"K"}, {"ASC"}, {"CASE"});
    Table->CreateTable(Cursor, fields, indexes, TQVNConstraintDefs());
    Table->OpenTable(Cursor);
    Cursor.InitRecordLayout(*Table);
  }
  ~TResultTable() { Table->CloseTable(Cursor); }

  const TQVNFieldDef& Field(int32_t No) const { return *Table->FieldManager().FieldDefs().GetFieldDef(No); }

  // Zeroing the whole record first leaves a zero byte after TEXT, which ReadRow relies on to end
  // the string. Texts here, such as "row 2999", are far shorter than 200.
  void WriteRow(const TRow& Row) {
    std::memset(Cursor.FCurrentRecordBuffer, 0, static_cast<size_t>(Cursor.FRecordSize));
    std::memcpy(Cursor.FCurrentRecordBuffer + Field(0).MemoryOffset(), &Row.K, 4);
    std::memcpy(Cursor.FCurrentRecordBuffer + Field(1).MemoryOffset(), Row.Text.data(), Row.Text.size());
    SetFieldNull(Cursor.FCurrentRecordBuffer, 0, false);
    SetFieldNull(Cursor.FCurrentRecordBuffer, 1, false);
  }
  TRow ReadRow() const {
    TRow row;
    std::memcpy(&row.K, Cursor.FCurrentRecordBuffer + Field(0).MemoryOffset(), 4);
    // Reads TEXT as a C string up to the first zero byte, which WriteRow's zeroing guarantees.
    row.Text = reinterpret_cast<const char*>(Cursor.FCurrentRecordBuffer + Field(1).MemoryOffset());
    return row;
  }
  void Insert(const TRow& Row) {
    WriteRow(Row);
    ASSERT_TRUE(Table->InsertRecord(Cursor));
  }
  // An index ID of -1 and an empty name select physical order.
  void UseIndex(bool ByK) {
    Cursor.FIndexName = ByK ? "BY_K" : "";
    Cursor.FIndexID = ByK ? Table->IndexManager().IndexDefs().GetIndexDefByName("BY_K")->ObjectID() : -1;
  }
  // The rows in physical or index order, read forwards and then backwards.
  std::vector<TRow> Scan(bool ByK) {
    UseIndex(ByK);
    std::vector<TRow> forward, backward;
    Cursor.SetFirstPosition();
    while (Table->GetRecordBuffer(Cursor, grmNext) == grrOK) forward.push_back(ReadRow());
    Cursor.SetLastPosition();
    while (Table->GetRecordBuffer(Cursor, grmPrior) == grrOK) backward.push_back(ReadRow());
    std::reverse(backward.begin(), backward.end());
    // Reversed, the backward pass must equal the forward one.
    EXPECT_EQ(forward, backward);
    // Leaves the cursor on physical order for whatever the caller does next.
    UseIndex(false);
    return forward;
  }

  TQVNCursorState Cursor;
  TQVNTemporaryTableData* Table = nullptr;
};

// K = I*7919 mod 997, so row 1 has K 940 and keys repeat every 997 rows. The 3000 rows therefore
// hold duplicates, which BY_K must order the same way in both tables.
TRow RowNo(int32_t I) { return {(I * 7919) % 997, "row " + std::to_string(I)}; }

TEST(TemporaryTableTest, SpilledTableGivesTheRowsOfAnUnspilledOneAndLeavesNoFileInSight) {
  test::TPrivateTempDir dir("temporary_table_data_test");
  constexpr int32_t kRows = 3000;
  {
    TQVNTemporaryDatabaseData spillDatabase;
    spillDatabase.SetTableMemoryShare(8192);  // a few dozen records, two index pages
    TQVNTemporaryDatabaseData memoryDatabase;
    // The same rows go to a table that may spill and to one with temporary files disabled, which
    // serves as the reference.
    TResultTable spilled(spillDatabase, false);
    TResultTable inMemory(memoryDatabase, true);
    for (int32_t i = 0; i < kRows; ++i) {
      spilled.Insert(RowNo(i));
      inMemory.Insert(RowNo(i));
    }
    ASSERT_TRUE(spilled.Table->TemporaryRecordManager().HasTempFile());
    ASSERT_TRUE(spilled.Table->TemporaryPageManager()->HasTempFile());
    // Fewer than 60 records stay cached, so almost all of the 3000 rows come from the file.
    EXPECT_LT(spilled.Table->TemporaryRecordManager().MaxCachedRecordCount(), kRows / 50);
    EXPECT_FALSE(inMemory.Table->TemporaryRecordManager().HasTempFile());
    EXPECT_FALSE(inMemory.Table->TemporaryPageManager()->HasTempFile());
    // Both spill files exist, yet the directory that TMPDIR points to is still empty.
    EXPECT_TRUE(dir.Empty());

    const std::vector<TRow> physical = spilled.Scan(false);
    ASSERT_EQ(physical.size(), static_cast<size_t>(kRows));
    // Physical order is insertion order.
    for (int32_t i = 0; i < kRows; ++i) ASSERT_EQ(physical[i], RowNo(i)) << i;
    EXPECT_EQ(physical, inMemory.Scan(false));
    const std::vector<TRow> byK = spilled.Scan(true);
    EXPECT_EQ(byK, inMemory.Scan(true));
    // Ties on K are allowed, since the check only rejects a smaller key that follows a larger one.
    EXPECT_TRUE(
        std::is_sorted(byK.begin(), byK.end(), [](const TRow& A, const TRow& B) { return A.K < B.K; }));

    // Record numbers reach into the file part; RecNo n is record n - 1.
    for (int64_t n : {int64_t{1}, int64_t{20}, int64_t{1500}, int64_t{kRows}}) {
      // RecNo 1500 lies far beyond the few dozen cached records, so it is read from the file.
      spilled.Table->SetRecNo(spilled.Cursor, n);
      ASSERT_EQ(spilled.Table->GetRecordBuffer(spilled.Cursor, grmCurrent), grrOK);
      EXPECT_EQ(spilled.ReadRow(), RowNo(static_cast<int32_t>(n - 1)));
      EXPECT_EQ(spilled.Table->GetRecNo(spilled.Cursor), n);
    }

    // The table is append-only: updating or deleting a row answers false and changes nothing.
    spilled.Table->SetRecNo(spilled.Cursor, 10);
    spilled.Table->GetRecordBuffer(spilled.Cursor, grmCurrent);
    // The buffer holding RecNo 10 is overwritten with a changed row before the update and the
    // delete are tried.
    spilled.WriteRow({-1, "changed"});
    EXPECT_FALSE(spilled.Table->UpdateRecord(spilled.Cursor));
    EXPECT_FALSE(spilled.Table->DeleteRecord(spilled.Cursor));
    EXPECT_EQ(spilled.Table->GetRecordCount(spilled.Cursor), kRows);
    // The physical scan still matches the earlier one, so neither call touched the stored rows.
    EXPECT_EQ(spilled.Scan(false), physical);
    EXPECT_TRUE(dir.Empty());
  }
  EXPECT_TRUE(dir.Empty());
}

TEST(TemporaryTableTest, EmptyingDropsTheRowsAndTheFiles) {
  test::TPrivateTempDir dir("temporary_table_data_test_empty");
  TQVNTemporaryDatabaseData database;
  // A share of 4096 bytes is small enough that 500 rows spill to a file.
  database.SetTableMemoryShare(4096);
  TResultTable result(database, false);
  for (int32_t i = 0; i < 500; ++i) result.Insert(RowNo(i));
  ASSERT_TRUE(result.Table->TemporaryRecordManager().HasTempFile());
  result.Table->EmptyTable(&result.Cursor);
  EXPECT_FALSE(result.Table->TemporaryRecordManager().HasTempFile());
  EXPECT_EQ(result.Table->GetRecordCount(result.Cursor), 0);
  // Scanning by index finds nothing, so the index was emptied too; the next row then appears
  // alone.
  EXPECT_TRUE(result.Scan(true).empty());
  result.Insert(RowNo(7));
  EXPECT_EQ(result.Scan(true), std::vector<TRow>{RowNo(7)});
  EXPECT_TRUE(dir.Empty());
}

// A failed insert takes its record back wherever it went: cache, the write
// unit not yet written, or after a full unit went to the file.
TEST(TemporaryTableTest, TakingBackTheLastRecordLeavesRoomForTheNextOne) {
  test::TPrivateTempDir dir("temporary_table_data_test_undo");
  constexpr int32_t kSize = 8;
  TQVNTemporaryRecordManager records(kSize, 3, 2, false, 4 * kSize);  // 4 cached, units of 3
  // Every byte of record N is N, so a leftover 100 + n would show in the check below.
  const auto record = [](int64_t N) { return std::vector<uint8_t>(kSize, static_cast<uint8_t>(N)); };
  std::vector<int64_t> expected;
  TQVNPageItemID id;
  // Each round adds n, then 100 + n, then takes 100 + n back. That record lands in slot n + 1,
  // which is in the cache for n up to 2 and past it from n = 3 on.
  for (int64_t n = 0; n < 12; ++n) {
    ASSERT_TRUE(records.AddRecord(0, record(n).data(), id));
    ASSERT_TRUE(records.AddRecord(0, record(100 + n).data(), id));
    ASSERT_TRUE(records.RemoveLastRecord());
    expected.push_back(n);
  }
  ASSERT_TRUE(records.HasTempFile());
  ASSERT_EQ(records.RecordCount(), 12);
  std::vector<uint8_t> buffer(kSize);
  TQVNNavigationInfo nav;
  nav.RecordBuffer = buffer.data();
  nav.GetRecordMode = grmCurrent;
  // Every slot must hold its own n: no taken-back record survived or overwrote a kept one.
  for (int64_t n = 0; n < 12; ++n) {
    nav.RecordID = TQVNTemporaryRecordManager::RecordIDOf(n);
    records.GetRecordBuffer(0, nav);
    ASSERT_EQ(nav.GetRecordResult, grrOK);
    EXPECT_EQ(buffer, record(expected[n])) << n;
  }
}

TEST(TemporaryDatabaseTest, NamesItselfAndRefusesATableWithoutColumns) {
  TQVNTemporaryDatabaseData database;
  EXPECT_EQ(database.DatabaseName(), "TEMP");
  // Object IDs are handed out one after another.
  const int32_t first = database.GetNewObjectId();
  EXPECT_EQ(database.GetNewObjectId(), first + 1);
  TQVNCursorState cursor;
  cursor.FTableName = "R";
  TQVNTableData* table = database.CreateTableData(cursor);
  EXPECT_EQ(table->TableName(), "R");
  try {
    table->CreateTable(cursor, TQVNFieldDefs(), TQVNIndexDefs(), TQVNConstraintDefs());
    ADD_FAILURE() << "no error";
  } catch (const EQVNException& e) {
    EXPECT_EQ(e.NativeError, QVNErrTemporaryTableWithoutFields);
    EXPECT_EQ(e.Text(), "Error creating table - no fields were specified");
  }
  // Deleting the table also removes it from the database's lookup.
  table->DeleteTable(nullptr, false);
  EXPECT_EQ(database.FindTableData(cursor), nullptr);
}

}  // namespace
}  // namespace qvn
