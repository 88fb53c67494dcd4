// The records of a disk table: navigation (under a shared table lock in a
// multi-user database), record changes, the check a cursor makes before it
// changes a record, table and record locks, transactions and BLOB values.

#include <vector>

#include "engine/base/scope_guard.h"
#include "engine/core/meta/field_manager.h"
#include "engine/core/table/cursor_state.h"
#include "engine/core/table/index_manager.h"
#include "engine/errors/exceptions.h"
#include "engine/storage/engines/disk_blob_manager.h"
#include "engine/storage/engines/disk_database_data.h"
#include "engine/storage/engines/disk_record_manager.h"
#include "engine/storage/engines/disk_table_data.h"
#include "engine/storage/engines/engines_errors.h"
#include "engine/storage/engines/temporary_page_manager.h"
#include "engine/storage/file/disk_page_manager.h"
#include "engine/storage/file/table_lock_manager.h"
#include "engine/storage/file/table_locks_file.h"

namespace qvn {

// ---- reads ------------------------------------------------------------------------------

// Counters a table data holds in memory (record count, table State,
// auto-increment values) are shared by the sessions of the process, while
// each session sees its own pages. Before each read and change they are
// therefore taken from the most-updated block as the session sees it,
// whenever another session could have moved them: always in a multi-user
// database, and in a single-user one while several sessions are connected.
template <class TRead>
bool TQVNDiskTableData::RunRead(TQVNCursorState& Cursor, TRead&& Read) {
  // The per-object lock is held for the whole read, so no other cursor of the process changes the
  // managers, counters or temporary indexes while the read runs.
  TQVNTableDataLock lock(*this);
  const int32_t session = Cursor.SessionID();
  if (!FDiskDatabase->MultiUser()) {
    // A single-user database with only one connected session has nobody else to move the shared
    // counters, so the reload is skipped there.
    if (FDiskDatabase->ConnectedSessionCount() > 1) LoadMostUpdated(session);
    Read();
    return true;
  }
  // The ltS lock is taken before the guard exists, so a refused lock returns false without an
  // unlock. The last argument passes AllowXIRWAfterSIRW as true.
  if (!LockTable(session, ltS, ReadLockTryCount, ReadLockDelayMS, true)) return false;
  TQVNDiskTablePagesCacheManager& cache = DiskPageManager().TablePagesCacheManager();
  bool working = false;
  // Runs on every exit, including a throw from LoadMostUpdated or the read. The cache's work with
  // the table is ended only if it was begun, and only then is the shared lock released.
  TQVNScopeGuard release([&] {
    if (working) cache.EndWorkWithTable(session, FTableID);
    UnlockTable(session, ltS, false);
  });
  // The counters are reloaded only once the shared lock is held, so no other writer can move them
  // between the reload and the read.
  LoadMostUpdated(session);
  cache.BeginWorkWithTable(session, FTableID);
  working = true;
  bool changed = false;
  // The session's temporary indexes are brought up to the table as it now stands. Only when that
  // changed them are the temporary page manager's pages applied for the session, before the read
  // uses them.
  FIndexManager->SynchronizeTemporaryIndexes(Cursor, changed);
  if (changed) FTemporaryPageManager->ApplyChanges(session);
  Read();
  return true;
}

TQVNGetRecordResult TQVNDiskTableData::GetRecordBuffer(TQVNCursorState& Cursor,
                                                       TQVNGetRecordMode GetRecordMode) {
  TQVNGetRecordResult result = grrError;
  // Unlike the other reads, a refused lock is not thrown here: the caller gets grrError.
  if (!RunRead(Cursor, [&] { result = TQVNTableData::GetRecordBuffer(Cursor, GetRecordMode); }))
    return grrError;
  return result;
}

// The result points into the record manager's stored error rather than holding a copy. It is
// nullptr when the table has no record manager or no error was recorded.
const EQVNException* TQVNDiskTableData::LastReadError() const {
  if (FRecordManager == nullptr) return nullptr;
  const std::optional<EQVNException>& error = DiskRecordManager().LastError();
  return error.has_value() ? &*error : nullptr;
}

bool TQVNDiskTableData::Locate(TQVNCursorState& Cursor, TQVNExpression* SearchExpression) {
  bool found = false;
  if (!RunRead(Cursor, [&] { found = TQVNTableData::Locate(Cursor, SearchExpression); }))
    throw EQVNException(QVNErrReadLockLocate, "Table is locked");
  return found;
}

bool TQVNDiskTableData::FindKey(TQVNCursorState& Cursor, TQVNSearchCondition SearchCondition) {
  bool found = false;
  if (!RunRead(Cursor, [&] { found = TQVNTableData::FindKey(Cursor, SearchCondition); }))
    throw EQVNException(QVNErrReadLockFindKey, "Table is locked");
  return found;
}

int64_t TQVNDiskTableData::GetRecNo(TQVNCursorState& Cursor) {
  int64_t recNo = -1;
  if (!RunRead(Cursor, [&] { recNo = TQVNTableData::GetRecNo(Cursor); }))
    throw EQVNException(QVNErrReadLockGetRecNo, "Table is locked");
  return recNo;
}

void TQVNDiskTableData::SetRecNo(TQVNCursorState& Cursor, int64_t RecNo) {
  if (!RunRead(Cursor, [&] { TQVNTableData::SetRecNo(Cursor, RecNo); }))
    throw EQVNException(QVNErrReadLockSetRecNo, "Table is locked");
}

void TQVNDiskTableData::InternalSetRecNo(TQVNCursorState& Cursor, int64_t RecNo) {
  const auto read = [&] {
    // A RecNo outside 1..RecordCount leaves the cursor where it was, without an error. For
    // example, RecNo 0 on a table of 10 records, or RecNo 11, changes nothing.
    if (RecNo < 1 || RecNo > FRecordManager->RecordCount()) return;
    TQVNPageItemID id;
    DiskRecordManager().SetRecNo(Cursor.SessionID(), RecNo, id);
    Cursor.FCurrentRecordID = id;
  };
  if (!RunRead(Cursor, read)) throw EQVNException(QVNErrReadLockInternalSetRecNo, "Table is locked");
}

int64_t TQVNDiskTableData::InternalGetRecNo(TQVNCursorState& Cursor) {
  // An empty table answers -1, because the record manager is not asked at all.
  int64_t recNo = -1;
  const auto read = [&] {
    if (FRecordManager->RecordCount() == 0) return;
    DiskRecordManager().GetRecNo(Cursor.SessionID(), Cursor.FCurrentRecordID, recNo);
  };
  if (!RunRead(Cursor, read)) throw EQVNException(QVNErrReadLockInternalGetRecNo, "Table is locked");
  return recNo;
}

int64_t TQVNDiskTableData::InternalGetRecordCount(TQVNCursorState& Cursor) {
  int64_t count = 0;
  if (!RunRead(Cursor, [&] { count = FRecordManager->RecordCount(); }))
    throw EQVNException(QVNErrReadLockRecordCount, "Table is locked");
  return count;
}

// ---- bit numbers -------------------------------------------------------------------------

int64_t TQVNDiskTableData::GetBitmapBitCount(int32_t SessionID) {
  TQVNTableDataLock lock(*this);
  if (FRecordManager == nullptr) return 1;
  int32_t lastPage = -1;
  // The result is 1 when the page index has no last page or reports a negative one. With last
  // record page 9 and R = 40, the count is (9 + 1) x 40 = 400 bits.
  if (!DiskRecordManager().RecordPageIndex().GetLastRecordPage(SessionID, lastPage) || lastPage < 0) return 1;
  // lastPage is widened to 64 bits before the +1 and the multiplication, so a large page number
  // does not overflow int32.
  return (static_cast<int64_t>(lastPage) + 1) * DiskRecordManager().MaxRecordsOnPage();
}

int64_t TQVNDiskTableData::RecordIDToBitNo(const TQVNPageItemID& RecordID) {
  // Without a record manager, R counts as 1 and the bit number is PageNo + slot. With R = 40,
  // record {3, 5} becomes 3 x 40 + 5 = 125.
  const int64_t perPage = FRecordManager != nullptr ? DiskRecordManager().MaxRecordsOnPage() : 1;
  return static_cast<int64_t>(RecordID.PageNo) * perPage + RecordID.PageItemNo;
}

TQVNPageItemID TQVNDiskTableData::BitNoToRecordID(int64_t BitNo) {
  const int64_t perPage = FRecordManager != nullptr ? std::max(DiskRecordManager().MaxRecordsOnPage(), 1) : 1;
  // The inverse of RecordIDToBitNo: with R = 40, bit 125 gives page 125 / 40 = 3 and slot 125 % 40
  // = 5. R is clamped to at least 1 so the division never divides by zero.
  return TQVNPageItemID{static_cast<int32_t>(BitNo / perPage), static_cast<uint16_t>(BitNo % perPage)};
}

// ---- record changes ---------------------------------------------------------------------

namespace {

// Every record change first requires a record manager and a current record buffer. A missing one
// throws the caller's own error code.
void CheckRecordOperation(const TQVNBaseRecordManager* Records, const TQVNCursorState& Cursor, int32_t Code) {
  if (Records == nullptr || Cursor.FCurrentRecordBuffer == nullptr)
    throw EQVNException(Code, "Nil pointer occured");
}

}  // namespace

// The shared counters are taken as this session sees them before a change
// (see RunRead); the change then saves them with its pages.
bool TQVNDiskTableData::InsertRecord(TQVNCursorState& Cursor) {
  TQVNTableDataLock lock(*this);
  CheckRecordOperation(FRecordManager.get(), Cursor, QVNErrDiskNilInsert);
  // Unlike update and delete, an insert reloads the counters itself in a multi-user database too,
  // because it must fold the cursor's auto-increment values into the reloaded counters below.
  if (FDiskDatabase->MultiUser() || FDiskDatabase->ConnectedSessionCount() > 1) {
    LoadMostUpdated(Cursor.SessionID());
    // The auto-increment values the cursor gave out before the reload stay
    // taken: the counters go up to them again, so the block this change
    // saves never hands them out a second time.
    FFieldManager->ApplyAutoincsToRecordBuffer(
        Cursor.SequenceStore(),
        {Cursor.FCurrentRecordBuffer, static_cast<size_t>(FFieldManager->MemoryRecordSize())});
  }
  // The inserted record goes through the shared insert steps of TQVNTableData, with this class's
  // overrides for counters and BLOBs.
  return RunRecordChange(&TQVNDiskTableData::InsertRecordSteps, Cursor);
}

bool TQVNDiskTableData::UpdateRecord(TQVNCursorState& Cursor) {
  TQVNTableDataLock lock(*this);
  CheckRecordOperation(FRecordManager.get(), Cursor, QVNErrDiskNilUpdate);
  // A multi-user change reloads them itself (ReloadSharedCounters).
  if (!FDiskDatabase->MultiUser() && FDiskDatabase->ConnectedSessionCount() > 1)
    LoadMostUpdated(Cursor.SessionID());
  return RunRecordChange(&TQVNDiskTableData::UpdateRecordSteps, Cursor);
}

bool TQVNDiskTableData::DeleteRecord(TQVNCursorState& Cursor) {
  TQVNTableDataLock lock(*this);
  CheckRecordOperation(FRecordManager.get(), Cursor, QVNErrDiskNilDelete);
  if (!FDiskDatabase->MultiUser() && FDiskDatabase->ConnectedSessionCount() > 1)
    LoadMostUpdated(Cursor.SessionID());
  return RunRecordChange(&TQVNDiskTableData::DeleteRecordSteps, Cursor);
}

bool TQVNDiskTableData::DeleteRecords(TQVNCursorState& Cursor, const std::vector<TQVNPageItemID>& RecordIDs,
                                      int64_t& Deleted) {
  TQVNTableDataLock lock(*this);
  // Deleted is reset before the nil check, so a throw from that check still leaves it at 0.
  Deleted = 0;
  CheckRecordOperation(FRecordManager.get(), Cursor, QVNErrDiskNilDelete);
  if (!FDiskDatabase->MultiUser() && FDiskDatabase->ConnectedSessionCount() > 1)
    LoadMostUpdated(Cursor.SessionID());
  try {
    DeleteRecordsSteps(Cursor, RecordIDs, Deleted);
  } catch (const TRecordChangeRefused&) {
    return false;
  }
  return true;
}

// Called by the shared change steps. This is how a multi-user update or delete takes the counters
// as its session sees them.
void TQVNDiskTableData::ReloadSharedCounters(TQVNCursorState& Cursor) { LoadMostUpdated(Cursor.SessionID()); }

// The counters are written into the most-updated block through the session, so they become part of
// the change's pages.
void TQVNDiskTableData::SaveSharedCounters(TQVNCursorState& Cursor) { SaveMostUpdated(Cursor.SessionID()); }

// The insert flag is not used: new and changed records store their BLOBs the same way.
void TQVNDiskTableData::WriteRecordBLOBs(TQVNCursorState& Cursor, bool) {
  CheckBlobManager();
  FBlobManager->WriteBlobs(Cursor.SessionID(), Cursor.FCurrentRecordBuffer);
}

void TQVNDiskTableData::DeleteRecordBLOBs(TQVNCursorState& Cursor) {
  CheckBlobManager();
  // The buffer's cached BLOB values are dropped first, and then the stored BLOB values the record
  // points to are deleted for the session.
  FBlobManager->ClearBlobsInRecordBuffer(Cursor.FCurrentRecordBuffer, true);
  FBlobManager->DeleteBlobs(Cursor.SessionID(), Cursor.FCurrentRecordBuffer);
}

int64_t TQVNDiskTableData::LastAutoincValue(int32_t FieldNo, TQVNSessionSequenceStore* Session) {
  TQVNTableDataLock lock(*this);
  // The field manager holds the auto-increment counters, so a table without one cannot answer.
  if (FFieldManager == nullptr) throw EQVNException(QVNErrDiskNilCheckRecord, "Nil pointer occured");
  return FFieldManager->GetLastAutoinc(Session, FieldNo);
}

TQVNStoredRecordCheck TQVNDiskTableData::CheckStoredRecord(TQVNCursorState& Cursor,
                                                           const uint8_t* ReadRecordBuffer) {
  TQVNTableDataLock lock(*this);
  if (FRecordManager == nullptr || FFieldManager == nullptr || ReadRecordBuffer == nullptr)
    throw EQVNException(QVNErrDiskNilCheckRecord, "Nil pointer occured");
  // srcDeleted stays the answer whenever the stored record cannot be read as the same record.
  TQVNStoredRecordCheck result = srcDeleted;
  const auto read = [&] {
    const auto size = static_cast<size_t>(FFieldManager->MemoryRecordSize());
    // The stored record is read into a buffer of the memory record size, so it lines up byte for
    // byte with ReadRecordBuffer.
    std::vector<uint8_t> stored(size);
    TQVNNavigationInfo nav;
    nav.GetRecordMode = grmCurrent;
    nav.RecordID = Cursor.FCurrentRecordID;
    nav.RecordBuffer = stored.data();
    FRecordManager->GetRecordBuffer(Cursor.SessionID(), nav);
    // A failed read, or a read that landed on a different record id, means the record the cursor
    // read is gone.
    if (nav.GetRecordResult != grrOK || nav.RecordID != Cursor.FCurrentRecordID) return;
    // Column by column: a BLOB column compares by its stored location only,
    // so the cache handles of two buffers never make a record look changed.
    result = FFieldManager->CompareRecordBuffers(stored, std::span<const uint8_t>(ReadRecordBuffer, size))
                 ? srcSame
                 : srcChanged;
  };
  // A refused shared lock throws 20225 rather than reporting srcDeleted. The caller therefore
  // never mistakes a busy table for a deleted record.
  if (!RunRead(Cursor, read)) throw EQVNException(QVNErrReadLockCheckRecord, "Table is locked");
  return result;
}

// ---- transactions -----------------------------------------------------------------------

void TQVNDiskTableData::ApplyChanges(int32_t SessionID, bool InTransaction) {
  TQVNTableDataLock lock(*this);
  // The base commits the session's changes first, and then the temporary indexes' pages are
  // committed for the same session.
  TQVNTableData::ApplyChanges(SessionID, InTransaction);
  if (FTemporaryPageManager != nullptr) FTemporaryPageManager->ApplyChanges(SessionID);
}

void TQVNDiskTableData::CancelChanges(int32_t SessionID, bool InTransaction) {
  TQVNTableDataLock lock(*this);
  TQVNTableData::CancelChanges(SessionID, InTransaction);
  if (FTemporaryPageManager != nullptr) FTemporaryPageManager->CancelChanges(SessionID);
}

void TQVNDiskTableData::Rollback(int32_t SessionID) {
  TQVNTableDataLock lock(*this);
  // A table no cursor has open holds nothing of the session.
  if (FRecordManager == nullptr || FTemporaryPageManager == nullptr) return;
  // The counters are reloaded so the rollback works against the most-updated block as this session
  // sees it.
  LoadMostUpdated(SessionID);
  // The session's temporary-page changes are dropped before the base rollback. Whatever the base
  // rollback leaves in the temporary page manager is then applied for the session.
  FTemporaryPageManager->CancelChanges(SessionID);
  TQVNTableData::Rollback(SessionID);
  FTemporaryPageManager->ApplyChanges(SessionID);
}

// ---- locks ---------------------------------------------------------------------------------

bool TQVNDiskTableData::UsesTableLocks(int32_t SessionID) const {
  // A single-user database still has several sessions in this process, each
  // with its own pages: two of them changing one table in overlapping
  // transactions would have the later commit write over the earlier one's
  // pages. So their write locks meet in the lock manager too (the process
  // holds every slot, so only its own sessions take part). Structural work
  // of the system session runs under the database-tables lock instead.
  return FDiskDatabase->MultiUser() || SessionID >= 0;
}

// Also records the granted lock in the pages cache, which decides from this whether cached pages
// of the table may be used.
bool TQVNDiskTableData::LockTable(int32_t SessionID, TQVNLockType LockType, int32_t TryCount, int32_t Delay,
                                  bool AllowXIRWAfterSIRW) {
  TQVNTableDataLock lock(*this);
  // A negative session ID in a single-user database is the system session, which never waits here:
  // its locks count as granted at once.
  if (!UsesTableLocks(SessionID)) return true;
  if (FTableLocksFile == nullptr) throw EQVNException(QVNErrDiskNilCheckRecord, "Nil pointer occured");
  const bool granted = FDiskDatabase->TableLockManager()->LockTable(
      SessionID, LockType, *FTableLocksFile, TryCount, Delay, false, AllowXIRWAfterSIRW);
  if (granted) {
    TQVNDiskTablePagesCacheManager& cache = DiskPageManager().TablePagesCacheManager();
    // Only ltS and ltRW are reported to the cache. Other lock types change only the locks file.
    if (LockType == ltS) cache.TableIsSLocked(SessionID, FTableID);
    if (LockType == ltRW) cache.TableIsRWLocked(SessionID, FTableID);
  }
  return granted;
}

bool TQVNDiskTableData::UnlockTable(int32_t SessionID, TQVNLockType LockType, bool IgnoreIfNoLock) {
  TQVNTableDataLock lock(*this);
  // Mirrors LockTable: the system session of a single-user database has nothing to release, and
  // the call reports success.
  if (!UsesTableLocks(SessionID)) return true;
  if (FTableLocksFile == nullptr) throw EQVNException(QVNErrDiskNilCheckRecord, "Nil pointer occured");
  const bool released = FDiskDatabase->TableLockManager()->UnlockTable(SessionID, LockType, *FTableLocksFile,
                                                                       IgnoreIfNoLock, false);
  if (released) {
    TQVNDiskTablePagesCacheManager& cache = DiskPageManager().TablePagesCacheManager();
    // The cache hears of a release only when the lock manager actually released something. A lock
    // that was never held changes no cache state.
    if (LockType == ltS) cache.TableIsSUnlocked(SessionID, FTableID);
    if (LockType == ltRW) cache.TableIsRWUnlocked(SessionID, FTableID);
  }
  return released;
}

bool TQVNDiskTableData::LockRecord(int32_t SessionID, const TQVNPageItemID& RecordID, int32_t TryCount,
                                   int32_t Delay) {
  TQVNTableDataLock lock(*this);
  // Record locks follow the same rule as table locks. When they are not used, every record lock
  // counts as granted.
  if (!UsesTableLocks(SessionID)) return true;
  if (FTableLocksFile == nullptr) throw EQVNException(QVNErrDiskNilCheckRecord, "Nil pointer occured");
  return FDiskDatabase->TableLockManager()->LockRecord(SessionID, *FTableLocksFile, RecordID, TryCount,
                                                       Delay);
}

bool TQVNDiskTableData::UnlockRecord(int32_t SessionID, const TQVNPageItemID& RecordID) {
  TQVNTableDataLock lock(*this);
  if (!UsesTableLocks(SessionID)) return true;
  if (FTableLocksFile == nullptr) throw EQVNException(QVNErrDiskNilCheckRecord, "Nil pointer occured");
  return FDiskDatabase->TableLockManager()->UnlockRecord(SessionID, *FTableLocksFile, RecordID);
}

bool TQVNDiskTableData::IsRecordLocked(int32_t SessionID, const TQVNPageItemID& RecordID) {
  TQVNTableDataLock lock(*this);
  // With no record locks in use, no record ever counts as locked.
  if (!UsesTableLocks(SessionID)) return false;
  if (FTableLocksFile == nullptr) throw EQVNException(QVNErrDiskNilCheckRecord, "Nil pointer occured");
  return FDiskDatabase->TableLockManager()->IsRecordLocked(SessionID, *FTableLocksFile, RecordID);
}

// ---- BLOBs ----------------------------------------------------------------------------------

std::unique_ptr<TQVNStream> TQVNDiskTableData::InternalCreateBlobStream(TQVNCursorState& Cursor, bool,
                                                                        int32_t FieldNo,
                                                                        TQVNBlobOpenMode OpenMode) {
  TQVNTableDataLock lock(*this);
  CheckBlobManager();
  // The ToInsert flag is not used. The table's FDisableTempFiles setting is passed on to the
  // stream the BLOB manager builds.
  return FBlobManager->CreateBlobStream(Cursor.SessionID(), Cursor.FCurrentRecordBuffer, FieldNo, OpenMode,
                                        FDisableTempFiles);
}

void TQVNDiskTableData::ClearBlobsCacheInRecordBuffer(uint8_t* Buffer) {
  TQVNTableDataLock lock(*this);
  // A table without a BLOB manager, or a null buffer, is silently ignored. This differs from the
  // calls that go through CheckBlobManager.
  if (FBlobManager != nullptr && Buffer != nullptr) FBlobManager->ClearBlobsInRecordBuffer(Buffer, true);
}

void TQVNDiskTableData::WriteBLOBFieldToRecordBuffer(TQVNCursorState& Cursor, int32_t FieldNo,
                                                     TQVNStream& BLOBStream) {
  TQVNTableDataLock lock(*this);
  CheckBlobManager();
  if (Cursor.FCurrentRecordBuffer == nullptr) throw EQVNException(QVNErrDiskNilBlob, "Nil pointer occured");
  FBlobManager->CopyBlobFromStreamToRecordBuffer(Cursor.FCurrentRecordBuffer, FieldNo, BLOBStream);
}

void TQVNDiskTableData::ClearBLOBFieldInRecordBuffer(uint8_t* RecordBuffer, int32_t FieldNo) {
  TQVNTableDataLock lock(*this);
  if (FBlobManager != nullptr && RecordBuffer != nullptr)
    FBlobManager->ClearBlobInRecordBuffer(RecordBuffer, FieldNo, false);
}

void TQVNDiskTableData::ClearModifiedBLOBFieldsInRecordBuffer(uint8_t* RecordBuffer) {
  TQVNTableDataLock lock(*this);
  // Makes the same call as ClearBlobsCacheInRecordBuffer, so every BLOB field's cache entry goes,
  // whether it was modified or not.
  if (FBlobManager != nullptr && RecordBuffer != nullptr)
    FBlobManager->ClearBlobsInRecordBuffer(RecordBuffer, true);
}

void TQVNDiskTableData::GetDirectBlobData(TQVNCursorState& Cursor, int32_t FieldNo,
                                          TQVNPartialTemporaryBLOBDescriptor& BLOBDescriptor,
                                          const uint8_t*& BlobData) {
  TQVNTableDataLock lock(*this);
  CheckBlobManager();
  // The stored form comes from the current record buffer, so a cursor without one throws
  // QVNErrDiskNilBlob instead of reading.
  if (Cursor.FCurrentRecordBuffer == nullptr) throw EQVNException(QVNErrDiskNilBlob, "Nil pointer occured");
  FBlobManager->GetDirectBlobInfoFromRecordBuffer(Cursor.SessionID(), Cursor.FCurrentRecordBuffer, FieldNo,
                                                  BLOBDescriptor, BlobData);
}

void TQVNDiskTableData::SetDirectBlobData(TQVNCursorState& Cursor, int32_t FieldNo,
                                          const TQVNPartialTemporaryBLOBDescriptor& BLOBDescriptor,
                                          const uint8_t* BlobData) {
  TQVNTableDataLock lock(*this);
  CheckBlobManager();
  if (Cursor.FCurrentRecordBuffer == nullptr) throw EQVNException(QVNErrDiskNilBlob, "Nil pointer occured");
  // Only the record buffer changes here. The BLOB reaches disk when the record is posted, through
  // WriteRecordBLOBs.
  FBlobManager->SetDirectBlobInfoFromRecordBuffer(Cursor.SessionID(), Cursor.FCurrentRecordBuffer, FieldNo,
                                                  BLOBDescriptor, BlobData);
}

}  // namespace qvn
