// TQVNLocalCursor: editing, posting, cancelling and deleting a record, with
// the table and record locks of a shared disk table and the check that the
// stored record is still the one the cursor read.

#include <chrono>
#include <cstring>
#include <thread>

#include "engine/core/meta/record_buffer.h"
#include "engine/errors/exceptions.h"
#include "engine/session/cursor.h"
#include "engine/storage/engines/disk_table_data.h"

namespace qvn {

namespace {

// Answers what became of the record a cursor read (ReadRecordBuffer) on a
// table without locks of other processes: re-read by its id and compared
// column by column.
TQVNStoredRecordCheck CheckStoredRecordInProcess(TQVNTableData& Table, TQVNCursorState& Cursor,
                                                 const uint8_t* ReadRecordBuffer) {
  // The stored copy is sized to the in-memory record, and the comparison covers the same number of
  // bytes of the caller's buffer.
  const auto size = static_cast<size_t>(Table.FieldManager().MemoryRecordSize());
  std::vector<uint8_t> stored(size);
  TQVNNavigationInfo nav;
  nav.GetRecordMode = grmCurrent;
  nav.RecordID = Cursor.FCurrentRecordID;
  nav.RecordBuffer = stored.data();
  Table.RecordManager().GetRecordBuffer(Cursor.SessionID(), nav);
  // Landing on a different id counts as deleted, just like a failed read.
  if (nav.GetRecordResult != grrOK || nav.RecordID != Cursor.FCurrentRecordID) return srcDeleted;
  return Table.FieldManager().CompareRecordBuffers(stored, std::span<const uint8_t>(ReadRecordBuffer, size))
             ? srcSame
             : srcChanged;
}

}  // namespace

// Returns null unless the table is on disk and uses table locks for this session. A null result
// means callers skip all table and record locking.
TQVNDiskTableData* TQVNLocalCursor::LockingDiskTable() const {
  auto* disk = dynamic_cast<TQVNDiskTableData*>(FTableData);
  return disk != nullptr && disk->UsesTableLocks(FSessionID) ? disk : nullptr;
}

// Caller must hold the table data's lock. Each try is a single attempt without waiting; a failed
// try releases that lock, sleeps, and takes it again. Three tries at 50 ms can sleep 150 ms in
// total, because the last failure also sleeps. With zero tries it returns false without trying.
bool TQVNLocalCursor::TakeTableLockPolitely(TQVNLockType LockType, int32_t Tries, int32_t DelayMS) {
  TQVNTableData& table = TableData();
  for (int32_t attempt = 0; attempt < Tries; ++attempt) {
    if (LockTable(LockType, 1, 0, true)) return true;
    // Other threads of this process may need the table meanwhile (one of
    // them may be the holder of the lock).
    table.Unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(DelayMS));
    table.Lock();
  }
  return false;
}

// The record lock is always released. The shared table lock is released only outside a
// transaction; inside one it is left held.
void TQVNLocalCursor::ReleaseEditLocks(TQVNDiskTableData& Table) {
  Table.UnlockRecord(FSessionID, BookmarkRecordID(FCurrentRecordBuffer));
  if (!InTransaction()) Table.UnlockTable(FSessionID, ltSIRW, true);
}

// Points the cursor at the id in its bookmark and clears the first and last flags, so callers that
// need their position must save it first. Disk tables run their own check.
TQVNStoredRecordCheck TQVNLocalCursor::CheckStoredRecord(const uint8_t* ReadRecordBuffer) {
  TQVNTableData& table = TableData();
  FCurrentRecordID = BookmarkRecordID(FCurrentRecordBuffer);
  FFirstPosition = false;
  FLastPosition = false;
  if (auto* disk = dynamic_cast<TQVNDiskTableData*>(&table))
    return disk->CheckStoredRecord(*this, ReadRecordBuffer);
  return CheckStoredRecordInProcess(table, *this, ReadRecordBuffer);
}

// The table lock is exclusive inside a transaction and shared otherwise, and the record lock is
// taken after it. On success both stay held until the record is posted or cancelled. On any
// failure an error code is set and the locks taken here are released.
void TQVNLocalCursor::InternalEdit() {
  TQVNTableData& table = TableData();
  TQVNTableDataLock lock(table);
  FErrorCode = QVNCursorOK;
  if (IsTemporaryTable()) {
    FErrorCode = QVNCursorErrUpdateTemporary;
    return;
  }
  TQVNDiskTableData* disk = LockingDiskTable();
  if (disk == nullptr) return;
  const TQVNLockType tableLock = InTransaction() ? ltXIRW : ltSIRW;
  if (!disk->LockTable(FSessionID, tableLock, LockWaits.EditTableTries, LockWaits.EditDelayMS, true)) {
    FErrorCode = QVNCursorErrTableLocked;
    return;
  }
  const TQVNPageItemID id = BookmarkRecordID(FCurrentRecordBuffer);
  if (!disk->LockRecord(FSessionID, id, LockWaits.RecordTries, LockWaits.EditDelayMS)) {
    // Inside a transaction the table lock is kept, just as ReleaseEditLocks does.
    if (!InTransaction()) disk->UnlockTable(FSessionID, tableLock, true);
    FErrorCode = QVNCursorErrRecordLocked;
    return;
  }
  // The record may have changed between the cursor's read and the lock.
  const TQVNCursorPosition position = SavePosition();
  switch (CheckStoredRecord(FCurrentRecordBuffer)) {
    case srcDeleted:
      FErrorCode = QVNCursorErrUpdateDeleted;
      break;
    case srcChanged:
      FErrorCode = QVNCursorErrUpdateModified;
      break;
    case srcSame:
      break;
  }
  RestorePosition(position);
  // The saved position comes back first, so the record id read for unlocking is the edited one.
  if (FErrorCode != QVNCursorOK) ReleaseEditLocks(*disk);
}

// Temporary tables skip the check. A failing check becomes QVNCursorErrCheck with the exception
// text, and no exception escapes to the caller.
bool TQVNLocalCursor::CheckBeforeStore(bool ToInsert) {
  if (IsTemporaryTable()) return true;
  try {
    TableData().CheckRecordBeforeStore(*this, ToInsert);
  } catch (const EQVNException& e) {
    FErrorCode = QVNCursorErrCheck;
    FErrorMessage = e.what();
    return false;
  } catch (const std::exception& e) {
    FErrorCode = QVNCursorErrCheck;
    FErrorMessage = e.what();
    return false;
  }
  return true;
}

// A successful insert writes the new id into the bookmark and sets the flag byte that follows it
// to the inserted mark.
void TQVNLocalCursor::PostInsert() {
  TQVNTableData& table = TableData();
  if (!table.InsertRecord(*this)) {
    FErrorCode = QVNCursorErrAdd;
    return;
  }
  WriteBookmarkRecordID(FCurrentRecordBuffer, FBookmarkOffset, FCurrentRecordID);
  FCurrentRecordBuffer[FBookmarkOffset + QVNPageItemIDSize] = QVNBookmarkFlagInserted;
}

// The comparison uses FEditRecordBuffer, not the current buffer. A mismatch, whether the record
// was deleted or changed, stops the update before the table is written.
void TQVNLocalCursor::PostUpdate() {
  TQVNTableData& table = TableData();
  // The current buffer holds the new values; the stored record must still
  // be the one editing began with.
  const TQVNStoredRecordCheck check = CheckStoredRecord(FEditRecordBuffer);
  if (check == srcDeleted) {
    FErrorCode = QVNCursorErrUpdateDeleted;
  } else if (check == srcChanged) {
    FErrorCode = QVNCursorErrUpdateModified;
  } else if (!table.UpdateRecord(*this)) {
    FErrorCode = QVNCursorErrUpdate;
  }
}

// Takes the write lock politely, fills autoinc values before the check so the check sees them, and
// closes write streams before storing. Locks are released whether the store returns or throws.
void TQVNLocalCursor::InternalPost(bool ToInsert) {
  TQVNTableData& table = TableData();
  TQVNTableDataLock lock(table);
  FErrorCode = QVNCursorOK;
  FErrorMessage.clear();
  if (!ToInsert && IsTemporaryTable()) {
    FErrorCode = QVNCursorErrUpdateTemporary;
    return;
  }
  TQVNDiskTableData* disk = LockingDiskTable();
  const TQVNLockType writeLock = WriteLockType();
  if (disk != nullptr &&
      !TakeTableLockPolitely(writeLock, LockWaits.PostTableTries, LockWaits.PostTableDelayMS)) {
    FErrorCode = QVNCursorErrTableLocked;
    return;
  }
  try {
    if (ToInsert)
      table.FieldManager().ApplyAutoincsToRecordBuffer(
          &FSession, {FCurrentRecordBuffer, static_cast<size_t>(FBookmarkOffset)});
    if (CheckBeforeStore(ToInsert)) {
      CloseWriteStreams();
      if (ToInsert)
        PostInsert();
      else
        PostUpdate();
    }
  } catch (...) {
    if (disk != nullptr) ReleasePostLocks(*disk, ToInsert, writeLock);
    throw;
  }
  if (disk != nullptr) ReleasePostLocks(*disk, ToInsert, writeLock);
}

// Outside a transaction the write lock is released. The edit locks are released after an update
// unless only the check failed.
void TQVNLocalCursor::ReleasePostLocks(TQVNDiskTableData& Table, bool ToInsert, TQVNLockType WriteLock) {
  // A failed check leaves the owner editing, still holding its edit locks.
  if (!ToInsert && FErrorCode != QVNCursorErrCheck) ReleaseEditLocks(Table);
  if (!InTransaction()) Table.UnlockTable(FSessionID, WriteLock, true);
}

// Cancelling an insert also clears its BLOB fields. Only a cancelled edit holds edit locks, so
// only that case releases them.
void TQVNLocalCursor::InternalCancel(bool ToInsert) {
  TQVNTableData& table = TableData();
  TQVNTableDataLock lock(table);
  FErrorCode = QVNCursorOK;
  ClearBLOBStreams(true);
  if (auto* disk = dynamic_cast<TQVNDiskTableData*>(&table))
    disk->ClearModifiedBLOBFieldsInRecordBuffer(FCurrentRecordBuffer);
  else
    table.ClearBlobsCacheInRecordBuffer(FCurrentRecordBuffer);
  if (ToInsert) table.ClearBLOBFieldsInRecordBuffer(FCurrentRecordBuffer);
  if (TQVNDiskTableData* disk = LockingDiskTable(); disk != nullptr && !ToInsert) ReleaseEditLocks(*disk);
}

// The write lock and then the record lock are taken and the stored record is compared. Both locks
// are released on every path after they are taken, including an exception.
void TQVNLocalCursor::InternalDelete() {
  TQVNTableData& table = TableData();
  TQVNTableDataLock lock(table);
  FErrorCode = QVNCursorOK;
  if (IsTemporaryTable()) {
    FErrorCode = QVNCursorErrDeleteTemporary;
    return;
  }
  TQVNDiskTableData* disk = LockingDiskTable();
  const TQVNLockType writeLock = WriteLockType();
  const TQVNPageItemID id = BookmarkRecordID(FCurrentRecordBuffer);
  if (disk != nullptr) {
    if (!TakeTableLockPolitely(writeLock, LockWaits.DeleteTableTries, LockWaits.EditDelayMS)) {
      FErrorCode = QVNCursorErrTableLocked;
      return;
    }
    if (!disk->LockRecord(FSessionID, id, LockWaits.RecordTries, LockWaits.EditDelayMS)) {
      if (!InTransaction()) disk->UnlockTable(FSessionID, writeLock, true);
      FErrorCode = QVNCursorErrRecordLocked;
      return;
    }
  }
  const auto release = [&] {
    if (disk == nullptr) return;
    disk->UnlockRecord(FSessionID, id);
    if (!InTransaction()) disk->UnlockTable(FSessionID, writeLock, true);
  };
  try {
    // Column by column, so that the cache handles a buffer holds for its
    // BLOB values never make a record look changed.
    const TQVNStoredRecordCheck check = CheckStoredRecord(FCurrentRecordBuffer);
    if (check == srcDeleted)
      FErrorCode = QVNCursorErrDeleteDeleted;
    else if (check == srcChanged)
      FErrorCode = QVNCursorErrDeleteModified;
    else if (!table.DeleteRecord(*this))
      FErrorCode = QVNCursorErrDelete;
  } catch (...) {
    release();
    throw;
  }
  release();
}

bool TQVNLocalCursor::IsRecordLocked() {
  auto* disk = dynamic_cast<TQVNDiskTableData*>(FTableData);
  if (disk == nullptr) return false;
  return disk->IsRecordLocked(FSessionID, BookmarkRecordID(FCurrentRecordBuffer));
}

// The value is read from the table for this session.
int64_t TQVNLocalCursor::LastAutoincValue(int32_t FieldNo) {
  return TableData().LastAutoincValue(FieldNo, &FSession);
}

}  // namespace qvn
