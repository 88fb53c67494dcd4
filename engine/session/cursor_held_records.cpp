// TQVNLocalCursor: record changes of a statement that holds its table
// exclusively, made without the record locks and re-reads a change needs
// while other sessions may use the table.

#include "engine/errors/exceptions.h"
#include "engine/session/cursor.h"
#include "engine/storage/engines/disk_table_data.h"

namespace qvn {

void TQVNLocalCursor::LockHeldTableForChanges() {
  TQVNTableData& table = TableData();
  TQVNTableDataLock lock(table);
  FErrorCode = QVNCursorOK;
  TQVNDiskTableData* disk = LockingDiskTable();
  // Outside a transaction the statement's own locks are all a change needs.
  if (disk == nullptr || !InTransaction()) return;
  if (!disk->LockTable(FSessionID, ltXIRW, LockWaits.EditTableTries, LockWaits.EditDelayMS, true))
    FErrorCode = QVNCursorErrTableLocked;
}

void TQVNLocalCursor::PostHeldUpdate() {
  TQVNTableData& table = TableData();
  TQVNTableDataLock lock(table);
  FErrorCode = QVNCursorOK;
  FErrorMessage.clear();
  if (IsTemporaryTable()) {
    FErrorCode = QVNCursorErrUpdateTemporary;
    return;
  }
  FCurrentRecordID = BookmarkRecordID(FCurrentRecordBuffer);
  FFirstPosition = false;
  FLastPosition = false;
  if (!CheckBeforeStore(false)) return;
  CloseWriteStreams();
  if (!table.UpdateRecord(*this)) FErrorCode = QVNCursorErrUpdate;
}

void TQVNLocalCursor::CancelHeldUpdate() {
  TQVNTableData& table = TableData();
  TQVNTableDataLock lock(table);
  ClearBLOBStreams(true);
  if (auto* disk = dynamic_cast<TQVNDiskTableData*>(&table))
    disk->ClearModifiedBLOBFieldsInRecordBuffer(FCurrentRecordBuffer);
  else
    table.ClearBlobsCacheInRecordBuffer(FCurrentRecordBuffer);
}

int64_t TQVNLocalCursor::DeleteHeldRecords(const std::vector<TQVNPageItemID>& RecordIDs) {
  TQVNTableData& table = TableData();
  TQVNTableDataLock lock(table);
  FErrorCode = QVNCursorOK;
  if (IsTemporaryTable()) {
    FErrorCode = QVNCursorErrDeleteTemporary;
    return 0;
  }
  int64_t deleted = 0;
  if (!table.DeleteRecords(*this, RecordIDs, deleted)) FErrorCode = QVNCursorErrDelete;
  return deleted;
}

}  // namespace qvn
