/*
 * Builds an in-memory table for engine tests. TTestTableData sets up a field manager, constraint
 * and index managers over a memory page manager, and a TTestRecordManager that keeps record bytes
 * in an ordered map. Record ids convert to dense numbers through IDOfNumber and NumberOfID. The
 * table uses these numbers both as bitmap bit numbers and, by map position, as 1-based record
 * numbers. TTestCursor is built on a table, fills its current buffer column by column and inserts
 * through the table's shared insert steps. Filters are parsed against the cursor, and
 * MakeThreeValued switches SQL NULL handling on for each comparison in a parsed tree.
 */
#pragma once
// Test helpers of the table engine core: a table data kept in memory (records
// in a map by record id, index pages in a memory page manager), its database
// data, and cursors opened on it.

#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/meta/record_buffer.h"
#include "engine/core/meta/record_manager.h"
#include "engine/core/table/constraint_manager.h"
#include "engine/core/table/cursor_state.h"
#include "engine/core/table/database_data.h"
#include "engine/core/table/index_manager.h"
#include "engine/core/table/table_data.h"
#include "engine/errors/exceptions.h"
#include "engine/sql/expr/expr_node_comparison.h"
#include "engine/sql/expr/expression.h"
#include "tests/support/memory_page_manager.h"

namespace qvn::test {

// Session id that every test cursor takes; the record manager's methods ignore their session
// argument.
constexpr int32_t kTableSession = 1;

// Records by id in a map; ids run through pages of 64 items, so record bit
// numbers are dense.
class TTestRecordManager : public TQVNBaseRecordManager {
 public:
  // IDOfNumber and NumberOfID only round-trip while item numbers stay below this.
  static constexpr int64_t ItemsPerPage = 64;

  explicit TTestRecordManager(int32_t RecordSize) { SetRecordBufferSize(RecordSize); }

  // Pages start at 1: number 0 gives page 1 item 0, and number 130 gives page 3 item 2 (130 / 64 =
  // 2, 130 % 64 = 2).
  static TQVNPageItemID IDOfNumber(int64_t Number) {
    return {static_cast<int32_t>(1 + Number / ItemsPerPage), static_cast<uint16_t>(Number % ItemsPerPage)};
  }
  // Inverse of IDOfNumber: page 3 item 2 gives (3 - 1) * 64 + 2 = 130.
  static int64_t NumberOfID(const TQVNPageItemID& ID) {
    return (static_cast<int64_t>(ID.PageNo) - 1) * ItemsPerPage + ID.PageItemNo;
  }

  // FNextNumber is not reset, so a record added after emptying gets a number that was never used
  // before.
  void Empty(int32_t) override {
    FRecords.clear();
    Changed();
  }
  // Numbers come from a counter that only grows, so a deleted id is never handed out again. The
  // buffer is copied at the manager's record size, so the caller's buffer must hold at least that
  // many bytes.
  bool AddRecord(int32_t, const uint8_t* RecordBuffer, TQVNPageItemID& RecordID) override {
    RecordID = IDOfNumber(FNextNumber++);
    FRecords[RecordID].assign(RecordBuffer, RecordBuffer + FRecordBufferSize);
    Changed();
    return true;
  }
  // Fails on an unknown id instead of inserting, and the table state is bumped only on success.
  bool UpdateRecord(int32_t, const uint8_t* RecordBuffer, const TQVNPageItemID& RecordID) override {
    auto it = FRecords.find(RecordID);
    if (it == FRecords.end()) return false;
    it->second.assign(RecordBuffer, RecordBuffer + FRecordBufferSize);
    Changed();
    return true;
  }
  // An id that is not stored returns false and leaves the count and the table state unchanged.
  bool DeleteRecord(int32_t, const TQVNPageItemID& RecordID) override {
    if (FRecords.erase(RecordID) == 0) return false;
    Changed();
    return true;
  }
  // Moving outwards from an end stays at that end, as an index does.
  void GetRecordBuffer(int32_t, TQVNNavigationInfo& Nav) override {
    // Counts every call, including those that end at EOF or fail, so tests can check how often
    // records were read.
    ++Reads;
    if (FRecords.empty()) {
      Nav.GetRecordResult = grrEOF;
      return;
    }
    // Every mode other than grmPrior counts as forward; grmCurrent still takes its own branch
    // below.
    const bool forward = Nav.GetRecordMode != grmPrior;
    auto it = FRecords.end();
    // At an end, only a move inwards finds a record. A forward move from the last position, or a
    // backward one from the first, leaves the iterator at end(), which yields EOF or BOF below.
    if (Nav.FirstPosition || Nav.LastPosition) {
      if (Nav.FirstPosition && forward)
        it = FRecords.begin();
      else if (Nav.LastPosition && !forward)
        it = std::prev(FRecords.end());
    } else if (Nav.GetRecordMode == grmCurrent) {
      it = FRecords.find(Nav.RecordID);
    } else if (forward) {
      // upper_bound skips the given id, so this also works when that record has since been
      // deleted.
      it = FRecords.upper_bound(Nav.RecordID);
    } else {
      // lower_bound finds the first id not below RecordID, and prev steps back to the record
      // before it; if lower_bound is at begin, there is none.
      it = FRecords.lower_bound(Nav.RecordID);
      it = it == FRecords.begin() ? FRecords.end() : std::prev(it);
    }
    if (it == FRecords.end()) {
      // A missing current record is an error. Running off an end flags the position at that end:
      // EOF sets LastPosition and BOF sets FirstPosition.
      if (Nav.GetRecordMode == grmCurrent) {
        Nav.GetRecordResult = grrError;
      } else {
        Nav.GetRecordResult = forward ? grrEOF : grrBOF;
        Nav.FirstPosition = !forward;
        Nav.LastPosition = forward;
      }
      return;
    }
    Nav.RecordID = it->first;
    // Copies the size that was stored, so Nav.RecordBuffer must be at least that large.
    std::memcpy(Nav.RecordBuffer, it->second.data(), it->second.size());
    Nav.FirstPosition = Nav.LastPosition = false;
    Nav.GetRecordResult = grrOK;
  }
  // 0-based count of the stored ids ordered before RecordID; an unknown id gives the count of
  // those before where it would sit.
  int64_t GetApproximateRecNo(int32_t, const TQVNPageItemID& RecordID) override {
    return std::distance(FRecords.begin(), FRecords.lower_bound(RecordID));
  }

  const std::map<TQVNPageItemID, std::vector<uint8_t>>& Records() const { return FRecords; }
  int64_t Reads = 0;

 private:
  // Keeps RecordCount equal to the map size after every change.
  void Changed() {
    FRecordCount = static_cast<int64_t>(FRecords.size());
    IncTableState();
  }

  std::map<TQVNPageItemID, std::vector<uint8_t>> FRecords;
  int64_t FNextNumber = 0;
};

// Tables are built directly by TTestTableData, so the factory hook throws; the destructor calls
// FreeAllTableData.
class TTestDatabaseData : public TQVNDatabaseData {
 public:
  TTestDatabaseData() : TQVNDatabaseData("TEST") {}
  ~TTestDatabaseData() override { FreeAllTableData(); }
  TQVNTableData* CreateTableData(TQVNCursorState&) override {
    throw EQVNException(1, "the test database opens its tables itself");
  }
  // Ids start at 1 and rise by one per call; the test table takes one for each column.
  int32_t GetNewObjectId() override { return ++FLastObjectID; }

 private:
  int32_t FLastObjectID = 0;
};

struct TTestColumn {
  std::string Name;
  TQVNBaseFieldType Type;
  int32_t Size = 0;
};

// A table whose columns are given at construction; records live in a
// TTestRecordManager, index pages in memory.
class TTestTableData : public TQVNTableData {
 public:
  // Order matters here. Field offsets are computed before the record manager is created, because
  // it takes the memory record size. The index pages are set as page manager before the index
  // manager is built on them.
  TTestTableData(TQVNDatabaseData* DatabaseData, const std::vector<TTestColumn>& Columns)
      : TQVNTableData(DatabaseData) {
    FTableName = "T";
    FFieldManager = std::make_unique<TQVNBaseFieldManager>(this);
    for (const TTestColumn& c : Columns) {
      TQVNFieldDef* def = FFieldManager->FieldDefs().AddCreated();
      def->SetName(c.Name);
      def->SetFieldDefDataType(c.Type, c.Size);
      def->SetObjectID(DatabaseData->GetNewObjectId());
    }
    FFieldManager->RecalcFieldOffsets();
    FPageManager = &FIndexPages;
    FConstraintManager = std::make_unique<TQVNBaseConstraintManager>(this);
    FIndexManager = std::make_unique<TQVNBaseIndexManager>(this, &FIndexPages);
    CreateRecordManager();
    FActive = true;
  }

  // The indexes go while their pages still exist.
  ~TTestTableData() override { FIndexManager.reset(); }

  TTestRecordManager& Records() { return static_cast<TTestRecordManager&>(*FRecordManager); }
  const TQVNFieldDefs& Defs() const { return FFieldManager->FieldDefs(); }
  int32_t MemoryRecordSize() const { return FFieldManager->MemoryRecordSize(); }

  void CreateRecordManager() override {
    FRecordManager = std::make_unique<TTestRecordManager>(FFieldManager->MemoryRecordSize());
  }
  void CreateTable(TQVNCursorState&, const TQVNFieldDefs&, const TQVNIndexDefs&,
                   const TQVNConstraintDefs&) override {}
  void InitCursorRecordLayout(TQVNCursorState& Cursor) override {
    // Field values start at the first column's offset, so any bytes before it stay outside; with
    // no columns they start at 0.
    Cursor.FFieldValuesOffset = Defs().GetCount() > 0 ? Defs().GetFieldDef(0)->MemoryOffset() : 0;
    Cursor.FRecordSize = MemoryRecordSize();
  }

  // Counts one bit per number up to the number of the map's last id, so gaps left by deleted
  // records are still counted.
  int64_t GetBitmapBitCount(int32_t) override {
    const auto& records = Records().Records();
    return records.empty() ? 0 : TTestRecordManager::NumberOfID(records.rbegin()->first) + 1;
  }
  int64_t RecordIDToBitNo(const TQVNPageItemID& RecordID) override {
    return TTestRecordManager::NumberOfID(RecordID);
  }
  TQVNPageItemID BitNoToRecordID(int64_t BitNo) override { return TTestRecordManager::IDOfNumber(BitNo); }

  // Record changes in the table data's shared order of steps.
  bool InsertRecord(TQVNCursorState& Cursor) override {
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

  // RecNo is 1-based: RecNo 1 is the first record in map order. RecNo must lie between 1 and the
  // record count.
  void InternalSetRecNo(TQVNCursorState& Cursor, int64_t RecNo) override {
    auto it = Records().Records().begin();
    std::advance(it, RecNo - 1);
    Cursor.FCurrentRecordID = it->first;
  }
  // Returns the 1-based position in map order, or -1 if the current id is not stored.
  int64_t InternalGetRecNo(TQVNCursorState& Cursor) override {
    const auto& records = Records().Records();
    auto it = records.find(Cursor.FCurrentRecordID);
    return it == records.end() ? -1 : std::distance(records.begin(), it) + 1;
  }
  int64_t InternalGetRecordCount(TQVNCursorState&) override { return FRecordManager->RecordCount(); }

 private:
  TMemoryPageManager FIndexPages{1024};
};

// Every comparison of the tree treats NULL as unknown, as SQL statements do.
inline void MakeThreeValued(TQVNExprNode& Node) {
  // Switches three-valued logic on for this node if it is a comparison, then recurses into each
  // non-null child, so comparisons nested under any other node are reached too.
  if (auto* comparison = dynamic_cast<TQVNExprNodeComparison*>(&Node)) comparison->SetThreeValueLogic(true);
  for (auto& child : Node.Children)
    if (child) MakeThreeValued(*child);
}

// A cursor opened on a test table, standing before the first record.
class TTestCursor : public TQVNCursorState {
 public:
  // Table may be of any storage; only Table() needs the test table data.
  explicit TTestCursor(TQVNTableData& Table) {
    // The table name and session are set before the record layout is initialised from the table.
    FTableName = Table.TableName();
    FSessionID = kTableSession;
    InitRecordLayout(Table);
  }

  // Valid only when the cursor was built on a TTestTableData, because the cast is unchecked.
  TTestTableData& Table() const { return static_cast<TTestTableData&>(*FTableData); }
  const TQVNFieldDefs& Defs() const { return FTableData->FieldManager().FieldDefs(); }

  // A new record in the current buffer, every column NULL.
  void ClearRecord() {
    // Zeroes the whole buffer, then marks each column NULL, so only columns set afterwards hold
    // values.
    std::memset(FCurrentRecordBuffer, 0, static_cast<size_t>(FRecordBufferSize));
    for (int32_t i = 0; i < Defs().GetCount(); ++i) SetFieldNull(FCurrentRecordBuffer, i, true);
  }
  void SetInt(int32_t FieldNo, int32_t Value) { SetBytes(FieldNo, &Value, sizeof Value); }
  void SetText(int32_t FieldNo, const std::string& Value) { SetBytes(FieldNo, Value.data(), Value.size()); }
  // The column's full memory size is zeroed first, so a shorter value such as 3 text bytes in a
  // wider column is followed by zeros. Size must not exceed that memory size. Clearing the null
  // flag makes the column hold a value.
  void SetBytes(int32_t FieldNo, const void* Data, size_t Size) {
    const TQVNFieldDef& def = *Defs().GetFieldDef(FieldNo);
    uint8_t* at = FCurrentRecordBuffer + def.MemoryOffset();
    std::memset(at, 0, static_cast<size_t>(def.MemoryDataSize()));
    std::memcpy(at, Data, Size);
    SetFieldNull(FCurrentRecordBuffer, FieldNo, false);
  }
  // Reads the column's first 4 bytes without checking its null flag or type.
  int32_t GetInt(int32_t FieldNo) const {
    int32_t v = 0;
    std::memcpy(&v, FCurrentRecordBuffer + Defs().GetFieldDef(FieldNo)->MemoryOffset(), sizeof v);
    return v;
  }
  void Insert() { FTableData->InsertRecord(*this); }

  // Clearing the record bitmap leaves no bits from an earlier filter.
  void SetFilter(const std::string& Text, bool CaseInsensitive = false) {
    FFilterExpression = ParseOn(Text, CaseInsensitive);
    FRecordBitmap->Clear();
  }
  std::unique_ptr<TQVNExpression> ParseOn(const std::string& Text, bool CaseInsensitive = false) {
    auto e = std::make_unique<TQVNExpression>();
    e->ParseForFilter(this, Text, CaseInsensitive, false);
    return e;
  }
};

}  // namespace qvn::test
