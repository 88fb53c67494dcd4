#pragma once
// A small storage for tests of the table engine core: records kept in a map
// by record id, index pages in memory page managers, and switches that make
// one step of a record change fail.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/btree/record_index.h"
#include "engine/core/meta/field_defs.h"
#include "engine/core/meta/record_buffer.h"
#include "engine/core/table/constraint_manager.h"
#include "engine/core/table/database_data.h"
#include "engine/core/table/index_manager.h"
#include "engine/core/table/table_data.h"
#include "engine/errors/exceptions.h"
#include "tests/support/memory_page_manager.h"

namespace qvn::test {

// Every TTestCursor and the fixture's table opener use this session unless given another.
constexpr int32_t kSession = 1;
// The error code of every injected failure in this header, so tests can tell these failures from
// the engine's own errors.
constexpr int32_t kTestFailure = 99999;

// Records by id; ids are never reused.
class TStoreRecordManager : public TQVNBaseRecordManager {
 public:
  // Ordered by record id. Since every id has page 1 and a rising item number, map order is
  // insertion order.
  std::map<TQVNPageItemID, std::vector<uint8_t>> Records;
  // The item number of the next added record. Empty does not reset it, so ids are never reused.
  uint16_t NextItem = 0;

  void Empty(int32_t) override {
    Records.clear();
    Changed();
  }
  // Copies FRecordBufferSize bytes from Buffer, which must hold at least that many.
  bool AddRecord(int32_t, const uint8_t* Buffer, TQVNPageItemID& RecordID) override {
    RecordID = {1, NextItem++};
    Records[RecordID].assign(Buffer, Buffer + FRecordBufferSize);
    Changed();
    return true;
  }
  // An unknown id throws std::out_of_range from at().
  bool UpdateRecord(int32_t, const uint8_t* Buffer, const TQVNPageItemID& RecordID) override {
    Records.at(RecordID).assign(Buffer, Buffer + FRecordBufferSize);
    Changed();
    return true;
  }
  // Erasing an absent id changes nothing, but the count and table state are still updated.
  bool DeleteRecord(int32_t, const TQVNPageItemID& RecordID) override {
    Records.erase(RecordID);
    Changed();
    return true;
  }
  int64_t GetApproximateRecNo(int32_t, const TQVNPageItemID&) override { return 0; }
  // FirstPosition and LastPosition override the mode. Next and prior search relative to RecordID
  // even when that record has been deleted: upper_bound gives the first larger id, and the prior
  // branch the largest smaller one.
  void GetRecordBuffer(int32_t, TQVNNavigationInfo& Nav) override {
    auto it = Records.end();
    if (Nav.FirstPosition)
      it = Records.begin();
    else if (Nav.LastPosition)
      it = Records.empty() ? Records.end() : std::prev(Records.end());
    else if (Nav.GetRecordMode == grmCurrent)
      it = Records.find(Nav.RecordID);
    else if (Nav.GetRecordMode == grmNext)
      it = Records.upper_bound(Nav.RecordID);
    else {
      it = Records.lower_bound(Nav.RecordID);
      it = it == Records.begin() ? Records.end() : std::prev(it);
    }
    // Reading a missing current record is an error; running off either end reports BOF for prior
    // moves and EOF otherwise, also when the map is empty.
    if (it == Records.end()) {
      Nav.GetRecordResult = Nav.GetRecordMode == grmCurrent ? grrError
                            : Nav.GetRecordMode == grmPrior ? grrBOF
                                                            : grrEOF;
      return;
    }
    Nav.RecordID = it->first;
    // Copies the whole stored record, so Nav.RecordBuffer must hold a full record.
    std::copy(it->second.begin(), it->second.end(), Nav.RecordBuffer);
    Nav.GetRecordResult = grrOK;
  }

 private:
  // Runs after every change, so RecordCount and the table state follow each add, update, delete
  // and empty.
  void Changed() {
    FRecordCount = static_cast<int64_t>(Records.size());
    IncTableState();
  }
};

// An index that fails its next record change when its name is the
// manager's FailIndexName.
class TTestIndexManager;
// Checks the manager's failure switch before each record change, then does the normal B-tree
// change.
class TFailingIndex : public TQVNBTreeRecordIndex {
 public:
  explicit TFailingIndex(TTestIndexManager* Owner);
  void InsertRecord(TQVNIndexCursor& Cursor) override;
  void DeleteRecord(TQVNIndexCursor& Cursor) override;
  void UpdateRecord(TQVNIndexCursor& Cursor, bool Before) override;

 private:
  void MaybeFail();
  TTestIndexManager* FOwner;
};

// Holds the failure switches its TFailingIndex objects read.
class TTestIndexManager : public TQVNBaseIndexManager {
 public:
  using TQVNBaseIndexManager::TQVNBaseIndexManager;
  // Name of the index whose next record change throws; empty means none.
  std::string FailIndexName;
  bool FailBeforePhase = true;  // for updates: which phase fails
  bool InBeforePhase = false;

 protected:
  // Every index this manager creates is a TFailingIndex, so any of them can be made to fail by
  // name.
  std::unique_ptr<TQVNIndex> NewIndex(const TQVNIndexDef&) override {
    return std::make_unique<TFailingIndex>(this);
  }
};

inline TFailingIndex::TFailingIndex(TTestIndexManager* Owner) : TQVNBTreeRecordIndex(Owner), FOwner(Owner) {}
inline void TFailingIndex::MaybeFail() {
  // Fails once: the upkeep's own repair of this index then goes through.
  if (!FOwner->FailIndexName.empty() && IndexDef().Name() == FOwner->FailIndexName) {
    FOwner->FailIndexName.clear();
    throw EQVNException(kTestFailure, "index fails");
  }
}
inline void TFailingIndex::InsertRecord(TQVNIndexCursor& Cursor) {
  // The check comes before the base insert, so the failing index itself is left unchanged.
  MaybeFail();
  TQVNBTreeRecordIndex::InsertRecord(Cursor);
}
inline void TFailingIndex::DeleteRecord(TQVNIndexCursor& Cursor) {
  MaybeFail();
  TQVNBTreeRecordIndex::DeleteRecord(Cursor);
}
inline void TFailingIndex::UpdateRecord(TQVNIndexCursor& Cursor, bool Before) {
  // An update calls this once per phase; only the phase equal to FailBeforePhase can throw. With
  // FailBeforePhase false, the Before=true call passes and the Before=false call throws.
  if (Before == FOwner->FailBeforePhase) MaybeFail();
  TQVNBTreeRecordIndex::UpdateRecord(Cursor, Before);
}

class TTestDatabase;

// The steps a test can make fail.
enum class TFailStep { None, Blobs, Store, SaveCounters };

// A table whose record changes run the base class's steps, with failures injectable between them.
class TTestTable : public TQVNTableData {
 public:
  TTestTable(TQVNDatabaseData* Database, TQVNPageManager* Pages, TQVNPageManager* TempPages)
      : TQVNTableData(Database) {
    // The record manager is made later by CreateRecordManager, which needs the field definitions
    // first.
    FPageManager = Pages;
    FFieldManager = std::make_unique<TQVNBaseFieldManager>(this);
    // Index pages are kept in TempPages, not in the database's pages.
    FIndexManager = std::make_unique<TTestIndexManager>(this, TempPages);
    FConstraintManager = std::make_unique<TQVNBaseConstraintManager>(this);
  }

  // The step that throws on each call while set; unlike FailIndexName, it is not cleared after
  // failing.
  TFailStep FailAt = TFailStep::None;
  // The acceptance test of restricted views (all records when unset).
  std::function<bool(const uint8_t* RecordBuffer)> Accept;
  // The cast holds because CreateRecordManager always installs a TStoreRecordManager.
  TStoreRecordManager& Store() { return static_cast<TStoreRecordManager&>(*FRecordManager); }
  TTestIndexManager& TestIndexes() { return static_cast<TTestIndexManager&>(*FIndexManager); }

  void CreateRecordManager() override {
    FRecordManager = std::make_unique<TStoreRecordManager>();
    // The record size comes from the field manager, so field definitions must be set before this
    // runs.
    FRecordManager->SetRecordBufferSize(FFieldManager->MemoryRecordSize());
  }
  // Fields, record manager, indexes and constraints are set up in this order, and the indexes are
  // built before the changes are applied.
  void CreateTable(TQVNCursorState& Cursor, const TQVNFieldDefs& FieldDefs, const TQVNIndexDefs& IndexDefs,
                   const TQVNConstraintDefs& ConstraintDefs) override {
    InitFieldDefs(FieldDefs);
    CreateRecordManager();
    InitIndexDefs(IndexDefs);
    InitConstraintDefs(ConstraintDefs);
    FIndexManager->CreateIndexesByIndexDefs(&Cursor);
    ApplyChanges(Cursor.SessionID(), false);
  }
  // One bit per id ever given out, deleted ones included, since ids are never reused.
  int64_t GetBitmapBitCount(int32_t) override { return Store().NextItem; }
  // A bit number is the record's item number and back again; page 1 is fixed. For example, bit 7
  // is {1, 7}.
  int64_t RecordIDToBitNo(const TQVNPageItemID& ID) override { return ID.PageItemNo; }
  TQVNPageItemID BitNoToRecordID(int64_t BitNo) override { return {1, static_cast<uint16_t>(BitNo)}; }
  // Record numbers are not kept: setting one does nothing and reading gives -1.
  void InternalSetRecNo(TQVNCursorState&, int64_t) override {}
  int64_t InternalGetRecNo(TQVNCursorState&) override { return -1; }
  // The count of stored records, with no filter applied.
  int64_t InternalGetRecordCount(TQVNCursorState&) override { return FRecordManager->RecordCount(); }

  // Physical order only: enough for the cursor moves of a delete.
  TQVNGetRecordResult GetRecordBuffer(TQVNCursorState& Cursor, TQVNGetRecordMode Mode) override {
    TQVNNavigationInfo nav;
    nav.GetRecordMode = Mode;
    nav.RecordID = Cursor.FCurrentRecordID;
    // Only moves use the start and end flags; grmCurrent reads the record at FCurrentRecordID.
    nav.FirstPosition = Mode != grmCurrent && Cursor.FFirstPosition;
    nav.LastPosition = Mode != grmCurrent && Cursor.FLastPosition;
    nav.RecordBuffer = Cursor.FCurrentRecordBuffer;
    FRecordManager->GetRecordBuffer(Cursor.SessionID(), nav);
    // The cursor moves only when a record was read. At BOF or EOF it keeps its record id and
    // flags.
    if (nav.GetRecordResult == grrOK) {
      Cursor.FCurrentRecordID = nav.RecordID;
      Cursor.FFirstPosition = false;
      Cursor.FLastPosition = false;
    }
    return nav.GetRecordResult;
  }

  bool InsertRecord(TQVNCursorState& Cursor) override {
    // Failures come out of the base steps as exceptions, so true is returned only when every step
    // went through.
    InsertRecordSteps(Cursor);
    return true;
  }
  bool UpdateRecord(TQVNCursorState& Cursor) override {
    UpdateRecordSteps(Cursor);
    return true;
  }
  bool DeleteRecord(TQVNCursorState& Cursor) override {
    DeleteRecordSteps(Cursor);
    return true;
  }

 protected:
  bool AcceptsCurrentRecord(TQVNCursorState& Cursor) override {
    // Restricted views accept every record unless a test has set Accept.
    return !Accept || Accept(Cursor.FCurrentRecordBuffer);
  }
  // No blob storage exists here; these steps only give a place for an injected failure.
  void WriteRecordBLOBs(TQVNCursorState&, bool) override { MaybeFail(TFailStep::Blobs); }
  void DeleteRecordBLOBs(TQVNCursorState&) override { MaybeFail(TFailStep::Blobs); }
  void StoreNewRecord(TQVNCursorState& Cursor) override {
    TQVNTableData::StoreNewRecord(Cursor);
    MaybeFail(TFailStep::Store);  // after the store changed: a half-done step
  }
  void StoreUpdatedRecord(TQVNCursorState& Cursor) override {
    TQVNTableData::StoreUpdatedRecord(Cursor);
    MaybeFail(TFailStep::Store);
  }
  void RemoveStoredRecord(TQVNCursorState& Cursor) override {
    TQVNTableData::RemoveStoredRecord(Cursor);
    MaybeFail(TFailStep::Store);
  }
  // Nothing is saved; the step exists only to be made to fail.
  void SaveSharedCounters(TQVNCursorState&) override { MaybeFail(TFailStep::SaveCounters); }
  // Records live in memory here, so a deleted one can come back.
  void UndoRecordChange(TQVNCursorState& Cursor, TQVNRecordChange Change, const uint8_t* Old) override {
    // A deleted record's bytes return under the same id, so its id and the map order stay as
    // before.
    if (Change == rcDelete)
      Store().Records[Cursor.FCurrentRecordID].assign(Old, Old + FRecordManager->RecordBufferSize());
    else
      TQVNTableData::UndoRecordChange(Cursor, Change, Old);
  }

 private:
  void MaybeFail(TFailStep Step) {
    // Throws on every call while FailAt names the step.
    if (FailAt == Step) throw EQVNException(kTestFailure, "step fails");
  }
};

// Pages in memory; with DiskFull set, no new page can be had.
class TFullablePageManager : public TMemoryPageManager {
 public:
  using TMemoryPageManager::TMemoryPageManager;
  // While set, every new page fails.
  bool DiskFull = false;

 protected:
  void InternalAddPage(TQVNPage& Page) override {
    // The throw comes before the base call, so no page is added.
    if (DiskFull) throw EQVNException(kTestFailure, "disk full");
    TMemoryPageManager::InternalAddPage(Page);
  }
};

// A database over memory pages that creates TTestTable objects and hands out rising object ids.
class TTestDatabase : public TQVNDatabaseData {
 public:
  // Database pages are the fullable ones, so DiskFull acts on them; TempPages, where index pages
  // go, never refuses.
  TTestDatabase() : TQVNDatabaseData("test"), Pages(512), TempPages(512) { FPageManager = &Pages; }
  // The destructor body runs before members are destroyed, so tables are freed while both page
  // managers still exist.
  ~TTestDatabase() override { FreeAllTableData(); }

  TFullablePageManager Pages;
  TMemoryPageManager TempPages;
  int32_t NextObjectId = 1;

  TQVNTableData* CreateTableData(TQVNCursorState& Cursor) override {
    // The database keeps ownership; the caller gets a raw pointer.
    auto table = std::make_unique<TTestTable>(this, &Pages, &TempPages);
    table->SetTableName(Cursor.FTableName);
    TQVNTableData* result = table.get();
    AddTableData(std::move(table));
    return result;
  }
  int32_t GetNewObjectId() override { return NextObjectId++; }
};

// A cursor with its own buffers over a test table.
class TTestCursor : public TQVNCursorState {
 public:
  // Both buffers are zeroed and sized to one record. The base pointers aim into the vectors, so
  // the vectors must never be resized. The table is opened here and closed in the destructor, so
  // it must outlive the cursor.
  TTestCursor(TTestTable& Table, int32_t Session = kSession) {
    FTableData = &Table;
    FTableName = Table.TableName();
    FSessionID = Session;
    const size_t size = static_cast<size_t>(Table.FieldManager().MemoryRecordSize());
    Current.assign(size, 0);
    Edit.assign(size, 0);
    FCurrentRecordBuffer = Current.data();
    FEditRecordBuffer = Edit.data();
    FRecordSize = static_cast<int32_t>(size);
    Table.OpenTable(*this);
  }
  ~TTestCursor() override { static_cast<TQVNTableData*>(FTableData)->CloseTable(*this); }

  std::vector<uint8_t> Current;
  std::vector<uint8_t> Edit;
};

// Column values of a record of a test table (nullopt: NULL).
struct TRow {
  std::optional<int32_t> N;
  std::optional<std::string> S;
};

// A table (N INTEGER, S VARCHAR(20)) with the given indexes and constraints.
class TTableFixture;
// A table index to create: its columns by name and its flags.
struct TIndexSpec {
  std::string Name;
  std::vector<std::string> Columns;
  bool Unique = false;
  bool Primary = false;
};
using TIndexes = std::vector<TIndexSpec>;

// A table (N INTEGER, S VARCHAR(20)) in its own TTestDatabase, changed through a single cursor.
class TTableFixture {
 public:
  explicit TTableFixture(const TIndexes& Indexes = {}, const TQVNConstraintDefs* Constraints = nullptr,
                         std::string TableName = "T") {
    TQVNCursorState opener;
    opener.FTableName = TableName;
    opener.FSessionID = kSession;
    Table = static_cast<TTestTable*>(Database.CreateTableData(opener));
    TQVNFieldDefs fields;
    auto* n = fields.AddCreated();
    n->SetName("N");
    n->SetFieldDefDataType(bftSignedInt32, 0);
    auto* s = fields.AddCreated();
    s->SetName("S");
    s->SetFieldDefDataType(bftVarchar, 20);
    TQVNIndexDefs indexes;
    // Each definition is copied by Assign at once, since MakeIndexDef hands back the same static
    // object every time.
    for (const TIndexSpec& spec : Indexes) indexes.AddCreated()->Assign(MakeIndexDef(spec));
    TQVNConstraintDefs none;
    Table->CreateTable(opener, fields, indexes, Constraints != nullptr ? *Constraints : none);
    Cursor = std::make_unique<TTestCursor>(*Table);
  }

  // Returns a function-level static that each call overwrites, so the result must be copied before
  // the next call. Every column gets the "ASC" and "CASE" option text.
  static TQVNIndexDef& MakeIndexDef(const TIndexSpec& Spec) {
    static TQVNIndexDef def;
    def.SetName(Spec.Name);
    TQVNStringList asc(Spec.Columns.size(), "ASC"), cases(Spec.Columns.size(), "CASE");
    def.AssignByNames(Spec.Columns, asc, cases);
    def.SetUnique(Spec.Unique);
    def.SetPrimary(Spec.Primary);
    return def;
  }

  const TQVNFieldDefs& Fields() const { return Table->FieldManager().FieldDefs(); }

  // Starts from zeros, so an S value gets a zero byte after it from the fill. N is copied as its 4
  // bytes.
  std::vector<uint8_t> Record(const TRow& Row) const {
    std::vector<uint8_t> r(static_cast<size_t>(Table->FieldManager().MemoryRecordSize()), 0);
    SetFieldNull(r.data(), 0, !Row.N);
    SetFieldNull(r.data(), 1, !Row.S);
    if (Row.N) std::memcpy(r.data() + Fields().GetFieldDef(0)->MemoryOffset(), &*Row.N, 4);
    if (Row.S) std::memcpy(r.data() + Fields().GetFieldDef(1)->MemoryOffset(), Row.S->data(), Row.S->size());
    return r;
  }

  // Inserts through the table's record operation; the new record id.
  TQVNPageItemID Insert(const TRow& Row) {
    auto r = Record(Row);
    std::copy(r.begin(), r.end(), Cursor->FCurrentRecordBuffer);
    Table->InsertRecord(*Cursor);
    return Cursor->FCurrentRecordID;
  }
  // Puts the cursor on a record with its stored values as the edit copy.
  void StandOn(const TQVNPageItemID& ID) {
    const auto& stored = Table->Store().Records.at(ID);
    std::copy(stored.begin(), stored.end(), Cursor->FCurrentRecordBuffer);
    std::copy(stored.begin(), stored.end(), Cursor->FEditRecordBuffer);
    Cursor->FCurrentRecordID = ID;
    Cursor->FFirstPosition = Cursor->FLastPosition = false;
  }
  // StandOn runs first, so the edit buffer holds the stored values and the current buffer the new
  // ones when UpdateRecord runs.
  void Update(const TQVNPageItemID& ID, const TRow& Row) {
    StandOn(ID);
    auto r = Record(Row);
    std::copy(r.begin(), r.end(), Cursor->FCurrentRecordBuffer);
    Table->UpdateRecord(*Cursor);
  }
  void Delete(const TQVNPageItemID& ID) {
    StandOn(ID);
    Table->DeleteRecord(*Cursor);
  }

  // The record ids an index lists, in its order (session kSession).
  std::vector<TQVNPageItemID> IndexScan(int32_t IndexID) {
    TQVNIndex& index = Table->IndexManager().OpenIndex(IndexID);
    std::vector<uint8_t> buffer(Table->FieldManager().MemoryRecordSize());
    std::vector<TQVNPageItemID> ids;
    TQVNNavigationInfo nav;
    nav.GetRecordMode = grmNext;
    nav.IndexID = IndexID;
    nav.FirstPosition = true;
    nav.RecordBuffer = buffer.data();
    for (;;) {
      index.GetRecordBuffer(kSession, nav, Table->RecordManager().TableState(), nullptr);
      if (nav.GetRecordResult != grrOK) break;
      ids.push_back(nav.RecordID);
      nav.FirstPosition = false;
    }
    return ids;
  }

  // Every index lists exactly the stored records, each tree is sound, and
  // the entries follow the key order.
  void ExpectIndexesMatchTable() {
    std::set<TQVNPageItemID> stored;
    for (const auto& [id, record] : Table->Store().Records) stored.insert(id);
    const TQVNIndexDefs& defs = Table->IndexManager().IndexDefs();
    for (int32_t i = 0; i < defs.Count(); ++i) {
      const int32_t id = defs.GetIndexDef(i)->ObjectID();
      auto& index = dynamic_cast<TQVNBTreeRecordIndex&>(Table->IndexManager().OpenIndex(id));
      EXPECT_NO_THROW(index.CheckIntegrity(kSession)) << defs.GetIndexDef(i)->Name();
      const std::vector<TQVNPageItemID> scan = IndexScan(id);
      EXPECT_EQ(std::set<TQVNPageItemID>(scan.begin(), scan.end()), stored) << defs.GetIndexDef(i)->Name();
      EXPECT_EQ(scan.size(), stored.size()) << defs.GetIndexDef(i)->Name();
      for (size_t k = 1; k < scan.size(); ++k)
        EXPECT_LE(index.CompareRecordBuffersByIndex(Table->Store().Records.at(scan[k - 1]).data(),
                                                    Table->Store().Records.at(scan[k]).data(),
                                                    defs.GetIndexDef(i)->ColumnCount()),
                  0)
            << defs.GetIndexDef(i)->Name();
    }
  }

  int32_t IndexID(const std::string& Name) const {
    // Looks the index up by name and uses its object id.
    return Table->IndexManager().IndexDefs().GetIndexDefByName(Name)->ObjectID();
  }

  // Members are destroyed in reverse order: Cursor closes the table first, while Database still
  // owns it.
  TTestDatabase Database;
  TTestTable* Table = nullptr;
  std::unique_ptr<TTestCursor> Cursor;
};

}  // namespace qvn::test
