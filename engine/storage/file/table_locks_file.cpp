/*
 * Maps one table's lock requests onto bytes of its locks file and asks the file which bytes other
 * sessions hold. The session count N fixes every position. CreateFile takes N from its caller;
 * OpenFile reads it back from the file size. Table lock bytes form one row per type with one
 * column per session, record lock bytes use ltU's row, and identifiers of QVNPageItemIDSize bytes
 * follow the sixth row. Every lock call first checks that the file is open and that the session
 * number is below N. ltX never touches a byte here.
 */
#include "engine/storage/file/table_locks_file.h"

#include <array>

#include "engine/errors/exceptions.h"
#include "engine/storage/file/disk_page_manager.h"
#include "engine/storage/file/file_errors.h"

namespace qvn {
namespace {

// Lock types 0..5 have a byte per session; the record identifiers follow.
constexpr int64_t KRecordIDsArea = 6;

}  // namespace

TQVNTableLocksFile::TQVNTableLocksFile(TQVNDiskPageManager& PageManager) : LPageManager(PageManager) {}

int32_t TQVNTableLocksFile::CreateFile(int32_t MaxSessionCount) {
  // The bound keeps N x 12 within int32 for the size passed below. The message widens to 64 bits,
  // so an oversized request is reported without wrapping. Zero and negative counts are refused
  // too.
  if (MaxSessionCount < 1 || MaxSessionCount > INT32_MAX / QVNTableLocksBytesPerSession)
    throw EQVNException(QVNErrLocksFileSize, "Invalid table locks file size: %d",
                        {int64_t{MaxSessionCount} * QVNTableLocksBytesPerSession});
  // FHandle is replaced only after the file exists, so a failing create leaves the object's handle
  // and count as they were.
  auto handle = std::make_unique<TQVNInternalDBDirectAccessFile>(LPageManager, ptTableLocks);
  handle->CreateFile(MaxSessionCount * QVNTableLocksBytesPerSession);
  FHandle = std::move(handle);
  FMaxSessionCount = MaxSessionCount;
  return FHandle->StartPageNo();
}

void TQVNTableLocksFile::OpenFile(int32_t StartPageNo) {
  auto handle = std::make_unique<TQVNInternalDBDirectAccessFile>(LPageManager, ptTableLocks);
  handle->OpenFile(StartPageNo);
  const int32_t size = handle->GetSize();
  // A size of 36 gives N = 3. Sizes of 30 or 0 are rejected before the new handle is kept.
  if (size < QVNTableLocksBytesPerSession || size % QVNTableLocksBytesPerSession != 0)
    throw EQVNException(QVNErrLocksFileSize, "Invalid table locks file size: %d", {size});
  FHandle = std::move(handle);
  FMaxSessionCount = size / QVNTableLocksBytesPerSession;
}

void TQVNTableLocksFile::CloseFile() {
  FHandle.reset();
  FMaxSessionCount = 0;
}

void TQVNTableLocksFile::DeleteFile() {
  // Nothing happens when no file is open.
  if (!FHandle) return;
  // The start page is read while the handle can still answer, before the file goes.
  const int32_t startPageNo = FHandle->StartPageNo();
  FHandle->DeleteFile(startPageNo);
  CloseFile();
}

void TQVNTableLocksFile::CheckOpened(int32_t Code) const {
  if (!FHandle) throw EQVNException(Code, "Nil pointer occured");
}

void TQVNTableLocksFile::CheckSession(int32_t SessionID) const {
  if (SessionID < 0 || SessionID >= FMaxSessionCount)
    throw EQVNException(
        QVNErrTableLockSessionNo,
        "Cannot set table lock. Try to repair the database or increase number of allowed connections");
}

int64_t TQVNTableLocksFile::TableLockByte(int32_t SessionID, TQVNLockType LockType) const {
  // Row per type, column per session: with N = 10, session 3's ltSIRW (type 2) is byte 23.
  return int64_t{LockType} * FMaxSessionCount + SessionID;
}

int64_t TQVNTableLocksFile::RecordLockByte(int32_t SessionID) const { return TableLockByte(SessionID, ltU); }

int64_t TQVNTableLocksFile::RecordIDPosition(int32_t SessionID) const {
  // Identifiers start after six rows of N bytes: with N = 10 and six-byte identifiers, session 3's
  // lies at 78.
  return KRecordIDsArea * FMaxSessionCount + int64_t{QVNPageItemIDSize} * SessionID;
}

bool TQVNTableLocksFile::LockFile() {
  CheckOpened(QVNErrLocksFileNilLockFile);
  return FHandle->LockFile();
}

bool TQVNTableLocksFile::UnlockFile() {
  CheckOpened(QVNErrLocksFileNilUnlockFile);
  return FHandle->UnlockFile();
}

bool TQVNTableLocksFile::LockTable(int32_t SessionID, TQVNLockType LockType) {
  CheckOpened(QVNErrLocksFileNilLockTable);
  CheckSession(SessionID);
  // ltX has no byte in this file; LockFile stands for it.
  if (LockType == ltX) return false;
  return FHandle->LockByte(TableLockByte(SessionID, LockType));
}

bool TQVNTableLocksFile::UnlockTable(int32_t SessionID, TQVNLockType LockType) {
  CheckOpened(QVNErrLocksFileNilUnlockTable);
  CheckSession(SessionID);
  if (LockType == ltX) return false;
  return FHandle->UnlockByte(TableLockByte(SessionID, LockType));
}

bool TQVNTableLocksFile::IsTableLockedByAnyOtherSession(int32_t SessionID, TQVNLockType LockType) {
  CheckOpened(QVNErrLocksFileNilTableLocked);
  CheckSession(SessionID);
  if (LockType == ltX) return false;
  // Two region checks skip the caller's own byte: with N = 10 and session 3 they cover
  // first..first+2 and first+4..first+9.
  const int64_t first = TableLockByte(0, LockType);
  return FHandle->IsRegionLocked(first, SessionID) ||
         FHandle->IsRegionLocked(first + SessionID + 1, FMaxSessionCount - SessionID - 1);
}

bool TQVNTableLocksFile::IsTableLockAllowed(int32_t SessionID, TQVNLockType LockType,
                                            bool AllowXIRWAfterSIRW) {
  // A held type that is incompatible with the request must be free in every other session. A held
  // ltX never refuses here, because its check answers false.
  for (int32_t t = ltIS; t <= ltX; ++t) {
    const auto held = static_cast<TQVNLockType>(t);
    if (QVNLocksCompatible(held, LockType)) continue;
    // With the flag, another session's ltSIRW does not block an ltXIRW.
    if (AllowXIRWAfterSIRW && LockType == ltXIRW && held == ltSIRW) continue;
    if (IsTableLockedByAnyOtherSession(SessionID, held)) return false;
  }
  return true;
}

bool TQVNTableLocksFile::LockRecord(int32_t SessionID, const TQVNPageItemID& RecordID) {
  CheckOpened(QVNErrLocksFileNilLockRecord);
  CheckSession(SessionID);
  // The identifier is written only once the byte is held, so a failed lock leaves the slot
  // untouched.
  if (!FHandle->LockByte(RecordLockByte(SessionID))) return false;
  StoreRecordID(SessionID, RecordID);
  return true;
}

void TQVNTableLocksFile::StoreRecordID(int32_t SessionID, const TQVNPageItemID& RecordID) {
  CheckOpened(QVNErrLocksFileNilLockRecord);
  CheckSession(SessionID);
  std::array<uint8_t, QVNPageItemIDSize> bytes{};
  EncodePageItemID(RecordID, bytes);
  FHandle->WriteBuffer(bytes, RecordIDPosition(SessionID));
}

// A session has one record byte per table, so no identifier is needed to release it. The stored
// identifier stays, but it is read only while the byte is locked.
bool TQVNTableLocksFile::UnlockRecord(int32_t SessionID, const TQVNPageItemID& /*RecordID*/) {
  CheckOpened(QVNErrLocksFileNilUnlockRecord);
  CheckSession(SessionID);
  return FHandle->UnlockByte(RecordLockByte(SessionID));
}

bool TQVNTableLocksFile::IsRecordLockedByAnyOtherSession(int32_t SessionID, const TQVNPageItemID& RecordID) {
  CheckOpened(QVNErrLocksFileNilRecordLocked);
  // A quick check over the whole ltU row: when no other session holds a record byte, no identifier
  // is read at all.
  if (!IsTableLockedByAnyOtherSession(SessionID, ltU)) return false;
  for (int32_t other = 0; other < FMaxSessionCount; ++other) {
    if (other == SessionID || !FHandle->IsByteLocked(RecordLockByte(other))) continue;
    std::array<uint8_t, QVNPageItemIDSize> bytes{};
    // A short read of a slot counts as no match rather than an error.
    if (FHandle->ReadBuffer(bytes, RecordIDPosition(other)) != QVNPageItemIDSize) continue;
    if (DecodePageItemID(bytes) == RecordID) return true;
  }
  return false;
}

}  // namespace qvn
