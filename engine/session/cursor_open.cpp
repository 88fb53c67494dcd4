// TQVNLocalCursor: creating and opening a table, the column layout, closing,
// indexes and the view (DISTINCT, filters).

#include <cstring>

#include "engine/core/meta/record_buffer.h"
#include "engine/core/table/constraint_manager.h"
#include "engine/core/table/database_data.h"
#include "engine/core/table/index_manager.h"
#include "engine/errors/exceptions.h"
#include "engine/session/cursor.h"
#include "engine/session/cursor_errors.h"
#include "engine/storage/engines/disk_database_data.h"
#include "engine/storage/engines/disk_table_data.h"
#include "engine/storage/engines/memory_database_data.h"
#include "engine/storage/engines/temporary_database_data.h"
#include "engine/storage/engines/temporary_table_data.h"

namespace qvn {

namespace {

// Holds the database data's lock for a scope.
class TDatabaseDataLock {
 public:
  // The constructor takes the lock and the destructor releases it. Copying is deleted, so each
  // lock is released exactly once.
  explicit TDatabaseDataLock(TQVNDatabaseData& Data) : FData(Data) { FData.Lock(); }
  ~TDatabaseDataLock() { FData.Unlock(); }
  TDatabaseDataLock(const TDatabaseDataLock&) = delete;
  TDatabaseDataLock& operator=(const TDatabaseDataLock&) = delete;

 private:
  TQVNDatabaseData& FData;
};

}  // namespace

namespace {

// Throws before the cursor can bind its database reference to a session that has no database data.
TQVNDatabaseData& ConnectedDatabaseData(const TQVNLocalSession& Session) {
  if (Session.DatabaseData() == nullptr)
    throw EQVNException(QVNErrCursorSessionNotConnected, "Session is not connected");
  return *Session.DatabaseData();
}

}  // namespace

// The kind of database is fixed here from its dynamic type. FTemporary later keeps default values
// out of InternalInitRecord.
TQVNLocalCursor::TQVNLocalCursor(TQVNLocalSession& Session)
    : FDatabaseData(ConnectedDatabaseData(Session)), FSession(Session) {
  FSessionID = Session.SessionID();
  FInMemory = dynamic_cast<TQVNMemoryDatabaseData*>(&FDatabaseData) != nullptr;
  FTemporary = dynamic_cast<TQVNTemporaryDatabaseData*>(&FDatabaseData) != nullptr;
}

TQVNLocalCursor::~TQVNLocalCursor() {
  try {
    CloseTable();
  } catch (...) {
    // A destructor cannot report; the table data forgets the cursor anyway.
  }
}

bool TQVNLocalCursor::InTransaction() const { return FSession.InTransaction(); }

// Each operation that goes through TableData throws QVNErrCursorNotOpen while no table is
// attached.
TQVNTableData& TQVNLocalCursor::TableData() const {
  if (FTableData == nullptr) throw EQVNException(QVNErrCursorNotOpen, SNilPointer);
  return *FTableData;
}

// Creates the table under the database lock and then leaves the cursor detached. FTableData is set
// only while the table's CreateTable runs, and is cleared whether that call succeeds or throws.
void TQVNLocalCursor::CreateTable(const TQVNFieldDefs& FieldDefs, const TQVNIndexDefs& IndexDefs,
                                  const TQVNConstraintDefs& ConstraintDefs) {
  TDatabaseDataLock lock(FDatabaseData);
  CloseTable();
  FSessionID = FSession.SessionID();
  TQVNTableData* table = FDatabaseData.FindOrCreateTableData(*this);
  FTableData = table;
  try {
    table->CreateTable(*this, FieldDefs, IndexDefs, ConstraintDefs);
  } catch (...) {
    FTableData = nullptr;
    throw;
  }
  FTableData = nullptr;
  // After the cursor lets go, a disk table data is asked to free itself if no cursor is connected.
  if (auto* disk = dynamic_cast<TQVNDiskTableData*>(table)) disk->FreeIfNoCursorsConnected();
}

// Does nothing if the cursor is already open. The definitions are used only when a non-disk
// database in design mode has no such table yet.
void TQVNLocalCursor::OpenTableByFieldDefs(const TQVNFieldDefs& FieldDefs, const TQVNIndexDefs& IndexDefs,
                                           const TQVNConstraintDefs& ConstraintDefs) {
  if (FIsOpen) return;
  TDatabaseDataLock lock(FDatabaseData);
  FSessionID = FSession.SessionID();
  TQVNTableData* table = FDatabaseData.FindTableData(*this);
  if (table == nullptr) {
    // A disk database reads an existing table's metadata; in memory a table
    // exists only once created (at design time: from the definitions given).
    if (dynamic_cast<TQVNDiskDatabaseData*>(&FDatabaseData) != nullptr) {
      table = FDatabaseData.CreateTableData(*this);
    } else if (FIsDesignMode) {
      // CreateTable leaves the cursor without a table, so the new table data has to be looked up
      // again.
      CreateTable(FieldDefs, IndexDefs, ConstraintDefs);
      table = FDatabaseData.FindTableData(*this);
    }
    if (table == nullptr)
      throw EQVNException(QVNErrCursorTableNotFound, "Table not found, table name = %s", {FTableName});
  }
  FTableData = table;
  try {
    // If opening fails, the cursor is detached and a disk table data gets the same chance to free
    // itself as in CreateTable.
    table->OpenTable(*this);
  } catch (...) {
    FTableData = nullptr;
    if (auto* d = dynamic_cast<TQVNDiskTableData*>(table)) d->FreeIfNoCursorsConnected();
    throw;
  }
  // The table knows the cursor from here on: a step that fails after this
  // point closes it again, so that the table never keeps a cursor that is gone.
  FIsOpen = true;
  // Index definitions are copied before SetIndexName, which picks the current index from them.
  try {
    SetFirstPosition();
    InternalInitFieldDefs();
    FIndexDefs.Assign(table->IndexManager().IndexDefs());
    SetIndexName(FIndexName);
  } catch (...) {
    CloseTable();
    throw;
  }
}

// Builds the layout from the table's field definitions: null flags come first and the values
// follow them. Key data starts at the bookmark offset, and calculated fields start at the record
// size. FScratch is zeroed to one full record buffer.
void TQVNLocalCursor::InternalInitFieldDefs() {
  TQVNTableData& table = TableData();
  FFieldDefs.Assign(table.FieldManager().FieldDefs());
  FFieldDefs.RecalcFieldOffsets();
  // While a projection is being set, the visible columns are kept as the projection left them.
  // Otherwise each visible column records its own position.
  if (!FSettingProjection) {
    FVisibleFieldDefs.Assign(FFieldDefs);
    for (int32_t i = 0; i < FVisibleFieldDefs.Count(); ++i)
      FVisibleFieldDefs.GetFieldDef(i)->SetFieldNoReference(i);
  }
  InitRecordLayout(table);
  FFieldValuesOffset = FFieldDefs.NullFlagsSize();
  FKeyOffset = FBookmarkOffset;
  FCalculatedFieldsOffset = FRecordSize;
  FConstraintDefs.Assign(table.ConstraintManager().ConstraintDefs());
  FScratch.assign(static_cast<size_t>(FRecordBufferSize), 0);
}

// With no table attached, this only clears the open flag. The table data's own CloseTable is
// called only for a cursor the table actually opened. BLOB streams are dropped before that call.
void TQVNLocalCursor::CloseTable() {
  if (FTableData == nullptr) {
    FIsOpen = false;
    return;
  }
  TDatabaseDataLock lock(FDatabaseData);
  TQVNTableData* table = FTableData;
  FBLOBStreams.clear();
  if (FIsOpen) table->CloseTable(*this);
  FIsOpen = false;
  FTableData = nullptr;
  if (auto* disk = dynamic_cast<TQVNDiskTableData*>(table)) disk->FreeIfNoCursorsConnected();
  FRecordBitmap.reset();
  FFilterExpression.reset();
  FFieldDefs.Clear();
  // Visible columns survive a close during projection, as they do in InternalInitFieldDefs.
  if (!FSettingProjection) FVisibleFieldDefs.Clear();
  FIndexDefs.Clear();
  FConstraintDefs.Clear();
}

// Refreshed from the index manager on every call, so indexes added since opening, such as by
// ApplyDistinct, are included.
const TQVNIndexDefs& TQVNLocalCursor::GetIndexDefs() {
  FIndexDefs.Assign(TableData().IndexManager().IndexDefs());
  return FIndexDefs;
}

// Tables that are not on disk report success without taking any lock.
bool TQVNLocalCursor::LockTable(TQVNLockType LockType, int32_t TryCount, int32_t Delay,
                                bool AllowXIRWAfterSIRW) {
  if (FTableData == nullptr) throw EQVNException(QVNErrLockTableNil, "Pointer is nil");
  auto* disk = dynamic_cast<TQVNDiskTableData*>(FTableData);
  return disk == nullptr || disk->LockTable(FSessionID, LockType, TryCount, Delay, AllowXIRWAfterSIRW);
}

bool TQVNLocalCursor::UnlockTable(TQVNLockType LockType, bool IgnoreIfNoLock) {
  if (FTableData == nullptr) throw EQVNException(QVNErrUnlockTableNil, "Pointer is nil");
  auto* disk = dynamic_cast<TQVNDiskTableData*>(FTableData);
  return disk == nullptr || disk->UnlockTable(FSessionID, LockType, IgnoreIfNoLock);
}

// Finds or creates an index over the DISTINCT columns, refreshes the definitions so the new name
// can be resolved, and makes it current. The distinct field count is the number of names given.
void TQVNLocalCursor::ApplyDistinct(const TQVNStringList& FieldNamesList, const TQVNStringList& AscDescList,
                                    const TQVNStringList& CaseSensitivityList) {
  bool created = false;
  const std::string name =
      TableData().FindOrCreateIndex(*this, FieldNamesList, AscDescList, CaseSensitivityList, created);
  GetIndexDefs();
  SetIndexName(name);
  FDistinctFieldCount = static_cast<int32_t>(FieldNamesList.size());
  DisableRecordBitmap();
}

// The new filter is parsed before it replaces the old one, so a parse that throws leaves the
// previous filter active.
void TQVNLocalCursor::ActivateFilters(std::string_view FilterText, bool CaseInsensitive, bool PartialKey) {
  auto expression = std::make_unique<TQVNExpression>();
  expression->ParseForFilter(this, FilterText, CaseInsensitive, PartialKey);
  FFilterExpression = std::move(expression);
  DisableRecordBitmap();
}

void TQVNLocalCursor::DeactivateFilters() {
  FFilterExpression.reset();
  DisableRecordBitmap();
}

// Every byte of the null flags is set to 0xFF and the values are zeroed up to the bookmark offset.
// For example, 2 flag bytes and a bookmark offset of 20 give bytes 0–1 as 0xFF and bytes 2–19 as
// zero. Defaults apply only to inserts into non-temporary data.
void TQVNLocalCursor::InternalInitRecord(uint8_t* RecordBuffer, bool InsertMode) {
  const int32_t flags = FFieldDefs.NullFlagsSize();
  std::memset(RecordBuffer, 0xFF, static_cast<size_t>(flags));
  std::memset(RecordBuffer + flags, 0, static_cast<size_t>(FBookmarkOffset - flags));
  if (InsertMode && !FTemporary && !IsTemporaryTable())
    TableData().FieldManager().ApplyDefaultValuesToRecordBuffer(
        &FSession, {RecordBuffer, static_cast<size_t>(FBookmarkOffset)});
}

bool TQVNLocalCursor::IsTemporaryTable() const {
  return dynamic_cast<const TQVNTemporaryTableData*>(FTableData) != nullptr;
}

}  // namespace qvn
