#include "engine/storage/engines/memory_table_data.h"

#include "engine/core/meta/field_manager.h"
#include "engine/core/table/constraint_manager.h"
#include "engine/core/table/cursor_state.h"
#include "engine/core/table/database_data.h"
#include "engine/errors/exceptions.h"
#include "engine/storage/engines/engines_errors.h"
#include "engine/storage/engines/table_change_refused.h"

namespace qvn {

TQVNMemoryTableData::TQVNMemoryTableData(TQVNDatabaseData* DatabaseData, int32_t AllocRecordsBy)
    : TQVNTableData(DatabaseData), FAllocRecordsBy(AllocRecordsBy) {
  FPageManager = &FMemoryPageManager;
  FDisableTempFiles = true;
  FFieldManager = std::make_unique<TQVNBaseFieldManager>(this);
  FIndexManager = std::make_unique<TQVNBaseIndexManager>(this, &FMemoryPageManager);
  FConstraintManager = std::make_unique<TQVNBaseConstraintManager>(this);
}

TQVNMemoryTableData::~TQVNMemoryTableData() {
  // Open indexes go before the pages they live in.
  FIndexManager.reset();
  FRecordManager.reset();
}

std::unique_ptr<TQVNBaseIndexManager> TQVNMemoryTableData::NewIndexManager() {
  return std::make_unique<TQVNBaseIndexManager>(this, &FMemoryPageManager);
}

void TQVNMemoryTableData::CreateRecordManager() {
  FRecordManager =
      std::make_unique<TQVNMemoryRecordManager>(FFieldManager->MemoryRecordSize(), FAllocRecordsBy);
  FLoadedRecordCount = 0;
}

void TQVNMemoryTableData::InitIndexDefs(const TQVNIndexDefs& IndexDefs) {
  FIndexManager = NewIndexManager();
  TQVNTableData::InitIndexDefs(IndexDefs);
}

void TQVNMemoryTableData::CreateTable(TQVNCursorState& Cursor, const TQVNFieldDefs& FieldDefs,
                                      const TQVNIndexDefs& IndexDefs,
                                      const TQVNConstraintDefs& ConstraintDefs) {
  TQVNTableDataLock lock(*this);
  if (FieldDefs.Count() == 0 && !QVNDesignTime())
    throw EQVNException(QVNErrMemoryTableWithoutFields, "Error creating table - no fields were specified");
  for (int32_t i = 0; i < ConstraintDefs.Count(); ++i) {
    switch (ConstraintDefs.GetConstraintDef(i)->ConstraintType()) {
      case ctPK:
      case ctUnique:
      case ctNotNull:
      case ctCheck:
        break;
      default:
        throw EQVNException(QVNErrMemoryConstraintNotImplemented, "Not implemented yet");
    }
  }
  if (!Cursor.FTableName.empty()) FTableName = Cursor.FTableName;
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

void TQVNMemoryTableData::DeleteTable(TQVNCursorState* Cursor, bool DesignMode) {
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

void TQVNMemoryTableData::EmptyTable(TQVNCursorState* Cursor) {
  TQVNTableDataLock lock(*this);
  constexpr int32_t systemSession = -2;
  TQVNTableData::EmptyTable(Cursor);
  FRecordManager->Empty(systemSession);
  FPageManager->ApplyChanges(systemSession);
}

void TQVNMemoryTableData::OpenTable(TQVNCursorState& Cursor) {
  TQVNTableDataLock lock(*this);
  if (!Cursor.FTableName.empty()) FTableName = Cursor.FTableName;
  TQVNTableData::OpenTable(Cursor);
}

int64_t TQVNMemoryTableData::GetBitmapBitCount(int32_t) {
  // Slots of deleted records keep their numbers, so the bound is the last
  // slot, not the record count.
  const TQVNMemoryRecordManager& records = MemoryRecordManager();
  return records.RecordCount() == 0 ? 0 : static_cast<int64_t>(records.LastRecordID()) + 1;
}

void TQVNMemoryTableData::InternalSetRecNo(TQVNCursorState& Cursor, int64_t RecNo) {
  TQVNPageItemID id;
  if (MemoryRecordManager().GetRecordIDByRecNo(RecNo, id)) Cursor.FCurrentRecordID = id;
}

int64_t TQVNMemoryTableData::InternalGetRecNo(TQVNCursorState& Cursor) {
  if (!MemoryRecordManager().IsLiveRecord(Cursor.FCurrentRecordID.PageNo)) return -1;
  return MemoryRecordManager().GetRecNoByRecordID(Cursor.FCurrentRecordID);
}

int64_t TQVNMemoryTableData::InternalGetRecordCount(TQVNCursorState&) {
  return FRecordManager->RecordCount();
}

bool TQVNMemoryTableData::InsertRecord(TQVNCursorState& Cursor) {
  try {
    InsertRecordSteps(Cursor);
  } catch (const TQVNTableChangeRefused&) {
    return false;
  }
  return true;
}

bool TQVNMemoryTableData::UpdateRecord(TQVNCursorState& Cursor) {
  try {
    UpdateRecordSteps(Cursor);
  } catch (const TQVNTableChangeRefused&) {
    return false;
  }
  return true;
}

bool TQVNMemoryTableData::DeleteRecord(TQVNCursorState& Cursor) {
  try {
    DeleteRecordSteps(Cursor);
  } catch (const TQVNTableChangeRefused&) {
    return false;
  }
  return true;
}

int64_t TQVNMemoryTableData::LastAutoincValue(int32_t FieldNo, TQVNSessionSequenceStore* Session) {
  TQVNTableDataLock lock(*this);
  return FFieldManager->GetLastAutoinc(Session, FieldNo);
}

void TQVNMemoryTableData::StoreNewRecord(TQVNCursorState& Cursor) {
  FUndoMark = MemoryRecordManager().MarkBeforeAdd();
  TQVNPageItemID id;
  if (!FRecordManager->AddRecord(Cursor.SessionID(), Cursor.FCurrentRecordBuffer, id))
    throw TQVNTableChangeRefused();
  Cursor.FCurrentRecordID = id;
  if (Cursor.FBookmarkOffset > 0)
    TQVNCursorState::WriteBookmarkRecordID(Cursor.FCurrentRecordBuffer, Cursor.FBookmarkOffset, id);
}

void TQVNMemoryTableData::StoreUpdatedRecord(TQVNCursorState& Cursor) {
  if (!FRecordManager->UpdateRecord(Cursor.SessionID(), Cursor.FCurrentRecordBuffer, Cursor.FCurrentRecordID))
    throw TQVNTableChangeRefused();
}

void TQVNMemoryTableData::RemoveStoredRecord(TQVNCursorState& Cursor) {
  FUndoMark = MemoryRecordManager().MarkBeforeDelete(Cursor.FCurrentRecordID.PageNo);
  if (!FRecordManager->DeleteRecord(Cursor.SessionID(), Cursor.FCurrentRecordID))
    throw TQVNTableChangeRefused();
}

void TQVNMemoryTableData::UndoRecordChange(TQVNCursorState& Cursor, TQVNRecordChange Change,
                                           const uint8_t* OldRecordBuffer) {
  if (Change == rcUpdate)
    TQVNTableData::UndoRecordChange(Cursor, Change, OldRecordBuffer);
  else
    MemoryRecordManager().RestoreMark(FUndoMark);
}

}  // namespace qvn
