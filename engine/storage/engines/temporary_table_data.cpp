#include "engine/storage/engines/temporary_table_data.h"

#include "engine/core/meta/field_manager.h"
#include "engine/core/table/constraint_manager.h"
#include "engine/core/table/cursor_state.h"
#include "engine/core/table/database_data.h"
#include "engine/errors/exceptions.h"
#include "engine/storage/engines/engines_errors.h"
#include "engine/storage/engines/table_change_refused.h"

namespace qvn {

namespace {
constexpr int32_t kSystemSession = -2;
}  // namespace

TQVNTemporaryTableData::TQVNTemporaryTableData(TQVNDatabaseData* DatabaseData, int32_t RecordsPerPage,
                                               int32_t AllocRecordsBy, int64_t MemoryShare)
    : TQVNTableData(DatabaseData),
      FRecordsPerPage(RecordsPerPage),
      FAllocRecordsBy(AllocRecordsBy),
      FMemoryShare(MemoryShare) {
  FFieldManager = std::make_unique<TQVNBaseFieldManager>(this);
  FIndexManager = std::make_unique<TQVNBaseIndexManager>(this, nullptr);
  FConstraintManager = std::make_unique<TQVNBaseConstraintManager>(this);
}

TQVNTemporaryTableData::~TQVNTemporaryTableData() {
  // Open indexes go before the pages they live in.
  FIndexManager.reset();
  FRecordManager.reset();
}

void TQVNTemporaryTableData::CreateRecordManager() {
  FRecordManager = std::make_unique<TQVNTemporaryRecordManager>(
      FFieldManager->MemoryRecordSize(), FRecordsPerPage, FAllocRecordsBy, FDisableTempFiles, FMemoryShare);
}

void TQVNTemporaryTableData::InitIndexDefs(const TQVNIndexDefs& IndexDefs) {
  FIndexManager = std::make_unique<TQVNBaseIndexManager>(this, FTemporaryPageManager.get());
  TQVNTableData::InitIndexDefs(IndexDefs);
}

void TQVNTemporaryTableData::CreateTable(TQVNCursorState& Cursor, const TQVNFieldDefs& FieldDefs,
                                         const TQVNIndexDefs& IndexDefs,
                                         const TQVNConstraintDefs& ConstraintDefs) {
  TQVNTableDataLock lock(*this);
  if (FieldDefs.Count() == 0 && !QVNDesignTime())
    throw EQVNException(QVNErrTemporaryTableWithoutFields, "Error creating table - no fields were specified");
  if (!Cursor.FTableName.empty()) FTableName = Cursor.FTableName;
  FDisableTempFiles = Cursor.FDisableTempFiles;
  // The old indexes and records go before the pages they live in.
  FIndexManager = std::make_unique<TQVNBaseIndexManager>(this, nullptr);
  FRecordManager.reset();
  FTemporaryPageManager = std::make_unique<TQVNTemporaryPageManager>(FDisableTempFiles, FMemoryShare);
  FPageManager = FTemporaryPageManager.get();
  InitFieldDefs(FieldDefs);
  CreateRecordManager();
  InitIndexDefs(IndexDefs);
  InitConstraintDefs(ConstraintDefs);
  try {
    FIndexManager->CreateIndexesByIndexDefs(&Cursor);
    ApplyChanges(Cursor.SessionID(), Cursor.InTransaction());
  } catch (...) {
    CancelChanges(Cursor.SessionID(), Cursor.InTransaction());
    throw;
  }
}

void TQVNTemporaryTableData::DeleteTable(TQVNCursorState* Cursor, bool DesignMode) {
  // The database's lock, not the table's: it is held past this object's end.
  TQVNDatabaseData* database = FDatabaseData;
  database->Lock();
  try {
    TQVNTableData::DeleteTable(Cursor, DesignMode);
    // Design mode keeps a table its cursors still use.
    if (FCursorList.empty()) database->FreeTableData(this);
  } catch (...) {
    database->Unlock();
    throw;
  }
  database->Unlock();
}

void TQVNTemporaryTableData::EmptyTable(TQVNCursorState* Cursor) {
  TQVNTableDataLock lock(*this);
  TQVNTableData::EmptyTable(Cursor);
  if (FRecordManager != nullptr) FRecordManager->Empty(kSystemSession);
  if (FPageManager != nullptr) FPageManager->ApplyChanges(kSystemSession);
}

void TQVNTemporaryTableData::OpenTable(TQVNCursorState& Cursor) {
  TQVNTableDataLock lock(*this);
  if (!Cursor.FTableName.empty()) FTableName = Cursor.FTableName;
  TQVNTableData::OpenTable(Cursor);
}

int64_t TQVNTemporaryTableData::GetBitmapBitCount(int32_t) { return FRecordManager->RecordCount(); }

void TQVNTemporaryTableData::InternalSetRecNo(TQVNCursorState& Cursor, int64_t RecNo) {
  if (RecNo >= 1 && RecNo <= FRecordManager->RecordCount())
    Cursor.FCurrentRecordID = TQVNTemporaryRecordManager::RecordIDOf(RecNo - 1);
}

int64_t TQVNTemporaryTableData::InternalGetRecNo(TQVNCursorState& Cursor) {
  const int64_t recordNo = TQVNTemporaryRecordManager::RecordNoOf(Cursor.FCurrentRecordID);
  return recordNo < FRecordManager->RecordCount() ? recordNo + 1 : -1;
}

int64_t TQVNTemporaryTableData::InternalGetRecordCount(TQVNCursorState&) {
  return FRecordManager->RecordCount();
}

bool TQVNTemporaryTableData::InsertRecord(TQVNCursorState& Cursor) {
  try {
    InsertRecordSteps(Cursor);
  } catch (const TQVNTableChangeRefused&) {
    return false;
  }
  return true;
}

bool TQVNTemporaryTableData::UpdateRecord(TQVNCursorState&) { return false; }

bool TQVNTemporaryTableData::DeleteRecord(TQVNCursorState&) { return false; }

int64_t TQVNTemporaryTableData::LastAutoincValue(int32_t FieldNo, TQVNSessionSequenceStore* Session) {
  TQVNTableDataLock lock(*this);
  return FFieldManager->GetLastAutoinc(Session, FieldNo);
}

void TQVNTemporaryTableData::StoreNewRecord(TQVNCursorState& Cursor) {
  TQVNPageItemID id;
  if (!FRecordManager->AddRecord(Cursor.SessionID(), Cursor.FCurrentRecordBuffer, id))
    throw TQVNTableChangeRefused();
  Cursor.FCurrentRecordID = id;
  if (Cursor.FBookmarkOffset > 0)
    TQVNCursorState::WriteBookmarkRecordID(Cursor.FCurrentRecordBuffer, Cursor.FBookmarkOffset, id);
}

void TQVNTemporaryTableData::UndoRecordChange(TQVNCursorState&, TQVNRecordChange Change, const uint8_t*) {
  // Only an insert can have been stored: the append is taken back.
  if (Change == rcInsert) TemporaryRecordManager().RemoveLastRecord();
}

}  // namespace qvn
