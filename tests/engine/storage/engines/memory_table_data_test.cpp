// A MEMORY table end to end: record changes through the shared steps with a
// primary key, a secondary index, NOT NULL and CHECK constraints; navigation
// in physical and both index orders; record numbers; and every failed change
// leaving the records and every index as they were.

#include "engine/storage/engines/memory_table_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/btree/record_index.h"
#include "engine/core/meta/field_manager.h"
#include "engine/core/meta/record_buffer.h"
#include "engine/core/table/constraint_manager.h"
#include "engine/core/table/cursor_state.h"
#include "engine/errors/exceptions.h"
#include "engine/storage/engines/engines_errors.h"
#include "engine/storage/engines/memory_database_data.h"

namespace qvn {
namespace {

// Native error carried by the injected failure; the failure test checks for it to tell the
// injected throw from any other engine error.
constexpr int32_t kInjected = 99999;

// An index that fails its next change when its name is the manager's FailIndexName.
class TFailingIndexManager;
// Each change runs MaybeFail before handing on to the B-tree, so a throw leaves this index itself
// unchanged and only the table's own upkeep can undo what other indexes already did.
class TFailingIndex : public TQVNBTreeRecordIndex {
 public:
  explicit TFailingIndex(TFailingIndexManager* Owner);
  void InsertRecord(TQVNIndexCursor& Cursor) override {
    MaybeFail(false);
    TQVNBTreeRecordIndex::InsertRecord(Cursor);
  }
  void DeleteRecord(TQVNIndexCursor& Cursor) override {
    MaybeFail(false);
    TQVNBTreeRecordIndex::DeleteRecord(Cursor);
  }
  // Before is true for the first call of an update and false for the second, so MaybeFail gets
  // true only in the after phase; with FailAfterPhase true the first call passes and the second
  // throws, and with it false the first call throws.
  void UpdateRecord(TQVNIndexCursor& Cursor, bool Before) override {
    MaybeFail(!Before);
    TQVNBTreeRecordIndex::UpdateRecord(Cursor, Before);
  }

 private:
  void MaybeFail(bool AfterPhase);
  // Manager that made this index, not owned; it holds the fail settings that all its indexes read.
  TFailingIndexManager* FOwner;
};

class TFailingIndexManager : public TQVNBaseIndexManager {
 public:
  using TQVNBaseIndexManager::TQVNBaseIndexManager;
  // Empty means no failure is armed; the test sets it, and MaybeFail clears it on throwing, so an
  // empty name afterwards shows the failure was reached.
  std::string FailIndexName;
  bool FailAfterPhase = false;  // updates: fail in the "after" phase instead

 protected:
  // Every index of this manager is a failing one whatever its definition; the name is matched
  // later through IndexDef().
  std::unique_ptr<TQVNIndex> NewIndex(const TQVNIndexDef&) override {
    return std::make_unique<TFailingIndex>(this);
  }
};

TFailingIndex::TFailingIndex(TFailingIndexManager* Owner) : TQVNBTreeRecordIndex(Owner), FOwner(Owner) {}

// The name is checked before the phase, and the name is cleared before the throw, so the repair
// calls that follow on the same index pass through.
void TFailingIndex::MaybeFail(bool AfterPhase) {
  // Fails once, so the upkeep's own repair goes through.
  if (FOwner->FailIndexName.empty() || IndexDef().Name() != FOwner->FailIndexName) return;
  if (AfterPhase != FOwner->FailAfterPhase) return;
  FOwner->FailIndexName.clear();
  throw EQVNException(kInjected, "index fails");
}

class TInjectingMemoryTable : public TQVNMemoryTableData {
 public:
  using TQVNMemoryTableData::TQVNMemoryTableData;
  // The cast assumes FIndexManager holds the manager made by NewIndexManager below.
  TFailingIndexManager& Indexes() { return static_cast<TFailingIndexManager&>(*FIndexManager); }

 protected:
  std::unique_ptr<TQVNBaseIndexManager> NewIndexManager() override {
    return std::make_unique<TFailingIndexManager>(this, &MemoryPageManager());
  }
};

// One row of table T; a Name of nullopt stands for a NULL NAME, and the defaulted equality lets
// whole scans and snapshots be compared.
struct TRow {
  int32_t ID = 0;
  std::optional<std::string> Name;
  int32_t Amount = 0;
  friend bool operator==(const TRow&, const TRow&) = default;
};

// Table T (ID INTEGER primary key, NAME VARCHAR(20) NOT NULL indexed,
// AMOUNT INTEGER CHECK 0..1000).
class MemoryTableTest : public ::testing::Test {
 protected:
  // The database owns the table and Table only points at it; the cursor's record layout is set up
  // after CreateTable and OpenTable, from the opened table.
  void SetUp() override {
    auto owned =
        std::make_unique<TInjectingMemoryTable>(&Database, TQVNMemoryTableData::DefaultAllocRecordsBy);
    Table = owned.get();
    Database.AddTableData(std::move(owned));
    Cursor.FTableName = "T";
    Cursor.FSessionID = 0;

    TQVNFieldDefs fields;
    AddField(fields, "ID", bftSignedInt32, 0);
    AddField(fields, "NAME", bftVarchar, 20);
    AddField(fields, "AMOUNT", bftSignedInt32, 0);
    TQVNIndexDefs indexes;
    // PK_T is primary and unique, BY_NAME neither, so equal names may sit side by side in BY_NAME.
    AddIndex(indexes, "PK_T", {"ID"}, true);
    AddIndex(indexes, "BY_NAME", {"NAME"}, false);
    TQVNConstraintDefs constraints;
    // The primary key constraint is tied to the index PK_T by name.
    TQVNConstraintDefPrimary* pk = constraints.AddPK();
    pk->SetName("PK_T");
    pk->SetIndexName("PK_T");
    pk->SetColumns({{"ID", -1}});
    TQVNConstraintDefNotNull* notNull = constraints.AddNotNull();
    notNull->SetName("NN_NAME");
    notNull->SetNames("NAME", "T", "");
    TQVNConstraintDefCheck* check = constraints.AddCheck();
    check->SetName("CK_AMOUNT");
    check->SetNames("AMOUNT", "T", "");
    check->MinValue().SetAsInteger(0);
    check->MaxValue().SetAsInteger(1000);

    Table->CreateTable(Cursor, fields, indexes, constraints);
    Table->OpenTable(Cursor);
    Cursor.InitRecordLayout(*Table);
  }
  void TearDown() override { Table->CloseTable(Cursor); }

  static void AddField(TQVNFieldDefs& Fields, const std::string& Name, TQVNBaseFieldType Type, int32_t Size) {
    TQVNFieldDef* def = Fields.AddCreated();
    def->SetName(Name);
    def->SetFieldDefDataType(Type, Size);
  }
  static void AddIndex(TQVNIndexDefs& Indexes, const std::string& Name, const TQVNStringList& Columns,
                       bool Primary) {
    TQVNIndexDef* def = Indexes.AddCreated();
    def->SetName(Name);
    def->AssignByNames(Columns, TQVNStringList(Columns.size(), "ASC"),
                       TQVNStringList(Columns.size(), "CASE"));
    def->SetPrimary(Primary);
    def->SetUnique(Primary);
  }

  const TQVNFieldDef& Field(int32_t No) const { return *Table->FieldManager().FieldDefs().GetFieldDef(No); }

  // The whole record is zeroed first, so the name bytes after the copied text stay zero and
  // ReadRow finds the end of the string; a name longer than 20 bytes would leave none.
  void WriteRow(const TRow& Row) {
    uint8_t* buffer = Cursor.FCurrentRecordBuffer;
    std::memset(buffer, 0, static_cast<size_t>(Table->FieldManager().MemoryRecordSize()));
    std::memcpy(buffer + Field(0).MemoryOffset(), &Row.ID, 4);
    SetFieldNull(buffer, 0, false);
    SetFieldNull(buffer, 1, !Row.Name);
    if (Row.Name) std::memcpy(buffer + Field(1).MemoryOffset(), Row.Name->data(), Row.Name->size());
    std::memcpy(buffer + Field(2).MemoryOffset(), &Row.Amount, 4);
    SetFieldNull(buffer, 2, false);
  }
  // Name is read as a zero-ended string straight from the buffer, which depends on WriteRow having
  // zeroed the record; a NULL field gives nullopt.
  TRow ReadRow() const {
    const uint8_t* buffer = Cursor.FCurrentRecordBuffer;
    TRow row;
    std::memcpy(&row.ID, buffer + Field(0).MemoryOffset(), 4);
    if (!IsFieldNull(buffer, 1)) row.Name = reinterpret_cast<const char*>(buffer + Field(1).MemoryOffset());
    std::memcpy(&row.Amount, buffer + Field(2).MemoryOffset(), 4);
    return row;
  }

  // As the cursor posts: constraints first, then the table's record change.
  bool Insert(const TRow& Row) {
    WriteRow(Row);
    Table->CheckRecordBeforeStore(Cursor, true);
    return Table->InsertRecord(Cursor);
  }
  // Stands on the record with that ID (physical scan), its values the edit copy.
  void StandOn(int32_t ID) {
    UseIndex("");
    Cursor.SetFirstPosition();
    while (Table->GetRecordBuffer(Cursor, grmNext) == grrOK)
      if (ReadRow().ID == ID) {
        std::memcpy(Cursor.FEditRecordBuffer, Cursor.FCurrentRecordBuffer,
                    static_cast<size_t>(Cursor.FRecordSize));
        return;
      }
    FAIL() << "no record " << ID;
  }
  // After StandOn and WriteRow the edit buffer keeps the old values and the current buffer holds
  // the new ones when the check and UpdateRecord run.
  bool Update(int32_t ID, const TRow& Row) {
    StandOn(ID);
    WriteRow(Row);
    Table->CheckRecordBeforeStore(Cursor, false);
    return Table->UpdateRecord(Cursor);
  }
  bool Delete(int32_t ID) {
    StandOn(ID);
    return Table->DeleteRecord(Cursor);
  }

  // An empty name selects physical order with FIndexID -1; any other name is looked up for its
  // object ID.
  void UseIndex(const std::string& Name) {
    Cursor.FIndexName = Name;
    Cursor.FIndexID =
        Name.empty() ? -1 : Table->IndexManager().IndexDefs().GetIndexDefByName(Name)->ObjectID();
  }
  // Every row in the order of the index ("" physical), read forwards; the
  // backward walk must give the same rows reversed.
  std::vector<TRow> Scan(const std::string& IndexName) {
    UseIndex(IndexName);
    std::vector<TRow> forward, backward;
    Cursor.SetFirstPosition();
    while (Table->GetRecordBuffer(Cursor, grmNext) == grrOK) forward.push_back(ReadRow());
    Cursor.SetLastPosition();
    while (Table->GetRecordBuffer(Cursor, grmPrior) == grrOK) backward.push_back(ReadRow());
    std::reverse(backward.begin(), backward.end());
    EXPECT_EQ(forward, backward) << IndexName;
    UseIndex("");
    return forward;
  }

  // LastSlot is compared as well, so a failed change that leaves the slot numbering moved shows up
  // as a difference even when every row is back.
  struct TSnapshot {
    std::vector<TRow> Physical, ByID, ByName;
    int64_t Count = 0;
    int32_t LastSlot = 0;
    friend bool operator==(const TSnapshot&, const TSnapshot&) = default;
  };
  TSnapshot Snapshot() {
    // Members of a braced list are built left to right, and each Scan leaves physical order
    // selected for the next.
    TSnapshot s{Scan(""), Scan("PK_T"), Scan("BY_NAME"), Table->RecordManager().RecordCount(),
                Table->MemoryRecordManager().LastRecordID()};
    return s;
  }

  // Each index lists exactly the table's rows in key order, and each tree is sound.
  void ExpectIndexesMatchTable() {
    // IDs are compared as multisets, so a row missing from an index or listed twice is caught
    // whatever its order; order is checked separately below.
    const TSnapshot s = Snapshot();
    const auto ids = [](const std::vector<TRow>& Rows) {
      std::multiset<int32_t> r;
      for (const TRow& row : Rows) r.insert(row.ID);
      return r;
    };
    EXPECT_EQ(ids(s.ByID), ids(s.Physical));
    EXPECT_EQ(ids(s.ByName), ids(s.Physical));
    EXPECT_EQ(static_cast<int64_t>(s.Physical.size()), s.Count);
    EXPECT_TRUE(std::is_sorted(s.ByID.begin(), s.ByID.end(),
                               [](const TRow& A, const TRow& B) { return A.ID < B.ID; }));
    // Dereferencing Name relies on no NULL names being stored, which NN_NAME keeps.
    EXPECT_TRUE(std::is_sorted(s.ByName.begin(), s.ByName.end(),
                               [](const TRow& A, const TRow& B) { return *A.Name < *B.Name; }));
    const TQVNIndexDefs& defs = Table->IndexManager().IndexDefs();
    for (int32_t i = 0; i < defs.Count(); ++i) {
      // The reference cast throws if an index is not a B-tree one; here every index is a
      // TFailingIndex.
      auto& index = dynamic_cast<TQVNBTreeRecordIndex&>(
          Table->IndexManager().OpenIndex(defs.GetIndexDef(i)->ObjectID()));
      EXPECT_NO_THROW(index.CheckIntegrity(Cursor.FSessionID)) << defs.GetIndexDef(i)->Name();
    }
  }

  TQVNMemoryDatabaseData Database;
  TInjectingMemoryTable* Table = nullptr;
  TQVNCursorState Cursor;
};

TEST_F(MemoryTableTest, ChangesShowInEveryOrderAndRecordNumbersFollowTheLiveRecords) {
  const std::vector<std::string> names = {"kilo", "alpha", "mike", "echo", "bravo", "zulu", "delta", "golf"};
  // IDs 100, 93, 86, 79, 72, 65, 58, 51 in slots 0 to 7, amounts 0 to 70.
  for (int32_t i = 0; i < static_cast<int32_t>(names.size()); ++i)
    ASSERT_TRUE(Insert({100 - i * 7, names[i], i * 10}));
  // ID 93 becomes 5, the smallest ID, and its name moves from alpha to yankee.
  ASSERT_TRUE(Update(93, {5, "yankee", 999}));  // moves in both indexes
  ASSERT_TRUE(Delete(100));                     // the first slot
  ASSERT_TRUE(Delete(72));                      // a middle slot
  ExpectIndexesMatchTable();

  const TSnapshot s = Snapshot();
  ASSERT_EQ(s.Physical.size(), 6u);
  // Six rows remain with names delta, echo, golf, mike, yankee, zulu, so BY_NAME runs from delta
  // to zulu.
  EXPECT_EQ(s.ByID.front(), (TRow{5, "yankee", 999}));
  EXPECT_EQ(s.ByName.front().Name, "delta");
  EXPECT_EQ(s.ByName.back().Name, "zulu");
  EXPECT_EQ(Table->GetRecordCount(Cursor), 6);

  // Record numbers skip the deleted slots, in physical and in index order.
  for (const std::string& index : {std::string(), std::string("BY_NAME")}) {
    const std::vector<TRow> order = index.empty() ? s.Physical : s.ByName;
    UseIndex(index);
    // Record numbers count from 1, so number n is row n - 1 of the scanned order.
    for (int64_t n = 1; n <= 6; ++n) {
      Table->SetRecNo(Cursor, n);
      ASSERT_EQ(Table->GetRecordBuffer(Cursor, grmCurrent), grrOK) << index << n;
      EXPECT_EQ(ReadRow(), order[n - 1]) << index << n;
      EXPECT_EQ(Table->GetRecNo(Cursor), n) << index << n;
    }
  }
  UseIndex("");

  // New records go after the last slot; an emptied table starts again at slot 0.
  ASSERT_TRUE(Insert({500, "xray", 1}));
  // The record ID's PageNo holds the slot here: slots 0 to 7 were used, and the freed slots 0 and
  // 4 are not taken again, so the new record lands in 8.
  EXPECT_EQ(Cursor.FCurrentRecordID.PageNo, 8);
  Table->EmptyTable(&Cursor);
  EXPECT_EQ(Snapshot().Physical.size(), 0u);
  ASSERT_TRUE(Insert({1, "one", 1}));
  EXPECT_EQ(Cursor.FCurrentRecordID.PageNo, 0);
  ExpectIndexesMatchTable();
}

TEST_F(MemoryTableTest, ConstraintViolationsRaiseTheEngineErrorAndChangeNothing) {
  // After deleting 3 the rows are 1, 2, 4 and 5.
  for (int32_t i = 1; i <= 5; ++i) ASSERT_TRUE(Insert({i, "n" + std::to_string(i), i}));
  ASSERT_TRUE(Delete(3));
  const TSnapshot before = Snapshot();

  struct TCase {
    const char* What;
    bool IsInsert;
    TRow Row;
    int32_t Code;
    const char* Text;
  };
  // The update to a taken key keeps record 1's own name n1, so only the key clash can raise the
  // error.
  const std::vector<TCase> cases = {
      {"duplicate key", true, {2, "x", 1}, 30319, "Primary Key constraint 'PK_T' violated. Duplicate found."},
      {"null name",
       true,
       {9, std::nullopt, 1},
       30026,
       "Constraint 'NN_NAME' violated. Value in field 'NAME' cannot be null"},
      {"amount too low",
       true,
       {9, "x", -1},
       30029,
       "Constraint 'CK_AMOUNT' violated. Value in field 'AMOUNT' cannot be lower than '0'"},
      {"amount too high",
       true,
       {9, "x", 1001},
       30030,
       "Constraint 'CK_AMOUNT' violated. Value in field 'AMOUNT' cannot be greater than '1000'"},
      {"update to a taken key",
       false,
       {4, "n1", 1},
       30319,
       "Primary Key constraint 'PK_T' violated. Duplicate found."},
      {"update to null",
       false,
       {1, std::nullopt, 1},
       30026,
       "Constraint 'NN_NAME' violated. Value in field 'NAME' cannot be null"},
  };
  // The return values of Insert and Update are ignored: every case must throw, and the snapshot
  // after it must equal the one before, slot numbering included.
  for (const TCase& c : cases) {
    try {
      if (c.IsInsert)
        Insert(c.Row);
      else
        Update(1, c.Row);
      ADD_FAILURE() << c.What << ": no error";
    } catch (const EQVNException& e) {
      EXPECT_EQ(e.NativeError, c.Code) << c.What;
      EXPECT_EQ(e.Text(), c.Text) << c.What;
    }
    EXPECT_EQ(Snapshot(), before) << c.What;
  }
  ExpectIndexesMatchTable();
}

TEST_F(MemoryTableTest, FailureInTheSecondIndexPutsRecordsAndIndexesBack) {
  // IDs 10 to 60 in slots 0 to 5, names n1 to n6.
  for (int32_t i = 1; i <= 6; ++i) ASSERT_TRUE(Insert({i * 10, "n" + std::to_string(i), i}));
  ASSERT_TRUE(Delete(60));  // the last slot: the next add reuses its number
  const TSnapshot before = Snapshot();

  struct TCase {
    const char* What;
    bool AfterPhase;
    std::function<void()> Change;
  };
  const std::vector<TCase> cases = {
      {"insert", false,
       [this] {
         Insert({70, "new", 7});
       }},
      {"update, before phase", false,
       [this] {
         Update(20, {25, "moved", 2});
       }},
      {"update, after phase", true,
       [this] {
         Update(20, {25, "moved", 2});
       }},
      {"delete", false, [this] { Delete(30); }},
  };
  // Each case arms BY_NAME for one failure; AfterPhase picks which of an update's two calls throws
  // and is false for insert and delete.
  for (const TCase& c : cases) {
    Table->Indexes().FailIndexName = "BY_NAME";
    Table->Indexes().FailAfterPhase = c.AfterPhase;
    try {
      c.Change();
      ADD_FAILURE() << c.What << ": no error";
    } catch (const EQVNException& e) {
      EXPECT_EQ(e.NativeError, kInjected) << c.What;
    }
    // An empty name proves MaybeFail threw, not some other check.
    EXPECT_TRUE(Table->Indexes().FailIndexName.empty()) << c.What << ": the failure was not reached";
    EXPECT_EQ(Snapshot(), before) << c.What;
    ExpectIndexesMatchTable();
  }
  // The slot numbering went back too: the next insert takes the slot it
  // would have taken.
  ASSERT_TRUE(Insert({70, "new", 7}));
  // After the four undone changes the insert takes the slot it would have had right after the
  // delete, one past before.LastSlot.
  EXPECT_EQ(Cursor.FCurrentRecordID.PageNo, before.LastSlot + 1);
  ExpectIndexesMatchTable();
}

TEST(MemoryDatabaseTest, MakesNamedTablesAndCountsObjectIds) {
  TQVNMemoryDatabaseData database;
  EXPECT_EQ(database.DatabaseName(), "MEMORY");
  const int32_t first = database.GetNewObjectId();
  // Object IDs come out one after another.
  EXPECT_EQ(database.GetNewObjectId(), first + 1);

  TQVNCursorState cursor;
  cursor.FTableName = "Pupils";
  TQVNTableData* table = database.CreateTableData(cursor);
  EXPECT_EQ(table->TableName(), "Pupils");
  EXPECT_EQ(database.FindTableData(cursor), table);

  // A table without columns is refused.
  try {
    table->CreateTable(cursor, TQVNFieldDefs(), TQVNIndexDefs(), TQVNConstraintDefs());
    ADD_FAILURE() << "no error";
  } catch (const EQVNException& e) {
    EXPECT_EQ(e.NativeError, QVNErrMemoryTableWithoutFields);
    EXPECT_EQ(e.Text(), "Error creating table - no fields were specified");
  }

  // Deleting the table frees it; it is no longer found.
  table->DeleteTable(nullptr, false);
  EXPECT_EQ(database.FindTableData(cursor), nullptr);
}

}  // namespace
}  // namespace qvn
