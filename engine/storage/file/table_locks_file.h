#pragma once
// The lock targets of one table: a direct internal file of page type 7,
// 12 x N bytes, N the database's maximum connection count.
//
//   t x N + s        (t = 0..4)  session s holds a table lock of type t
//                                (ltIS, ltS, ltSIRW, ltXIRW, ltRW)
//   5 x N + s                    session s holds a record lock of this table
//   6 x N + 6 x s .. + 5         TQVNPageItemID of that record (PageNo
//                                Integer, PageItemNo Word)
//
// The exclusive lock (ltX) has no byte: it is the file lock, byte 0 of the
// file's first page. Every read-modify of the file happens under the file
// lock, so while one session holds ltX no other can take any lock here.
//
// Calls before OpenFile (or CreateFile) fail with "Nil pointer occured".

#include <cstdint>
#include <memory>

#include "engine/storage/file/database_format.h"
#include "engine/storage/file/internal_direct_file.h"
#include "engine/storage/file/lock_type.h"

namespace qvn {

class TQVNDiskPageManager;

inline constexpr int32_t QVNTableLocksBytesPerSession = 12;

class TQVNTableLocksFile {
 public:
  explicit TQVNTableLocksFile(TQVNDiskPageManager& PageManager);
  TQVNTableLocksFile(const TQVNTableLocksFile&) = delete;
  TQVNTableLocksFile& operator=(const TQVNTableLocksFile&) = delete;

  // A file for MaxSessionCount sessions in the system session (the caller
  // applies); its first page. The file is left open.
  int32_t CreateFile(int32_t MaxSessionCount);
  // N = size div 12; a size that is not a positive multiple of 12 is damage.
  void OpenFile(int32_t StartPageNo);
  void CloseFile();
  // Removes the file's pages in the system session; the file is closed.
  void DeleteFile();
  bool IsOpened() const { return FHandle != nullptr; }
  int32_t StartPageNo() const { return FHandle ? FHandle->StartPageNo() : -1; }
  int32_t MaxSessionCount() const { return FMaxSessionCount; }

  // Single attempts on the file lock.
  bool LockFile();
  bool UnlockFile();

  // The byte of LockType for SessionID; ltX has none (false). A session
  // number beyond the file raises "Cannot set table lock. Try to repair the
  // database or increase number of allowed connections".
  bool LockTable(int32_t SessionID, TQVNLockType LockType);
  bool UnlockTable(int32_t SessionID, TQVNLockType LockType);
  // Whether a session other than SessionID holds LockType (ltX: false).
  bool IsTableLockedByAnyOtherSession(int32_t SessionID, TQVNLockType LockType);
  // Whether LockType may be granted to SessionID against every type the
  // other sessions hold. AllowXIRWAfterSIRW lets ltXIRW pass others' ltSIRW.
  bool IsTableLockAllowed(int32_t SessionID, TQVNLockType LockType, bool AllowXIRWAfterSIRW);

  // Locks the session's record byte and stores RecordID beside it.
  bool LockRecord(int32_t SessionID, const TQVNPageItemID& RecordID);
  bool UnlockRecord(int32_t SessionID, const TQVNPageItemID& RecordID);
  // Stores the session's record identifier without locking its byte: a
  // record lock covered by a stronger table lock keeps its identifier in the
  // file, ready for when it takes its byte. Only the session writes its slot,
  // and others read it only while its byte is locked.
  void StoreRecordID(int32_t SessionID, const TQVNPageItemID& RecordID);
  bool IsRecordLockedByAnyOtherSession(int32_t SessionID, const TQVNPageItemID& RecordID);

 private:
  void CheckOpened(int32_t Code) const;
  void CheckSession(int32_t SessionID) const;
  int64_t TableLockByte(int32_t SessionID, TQVNLockType LockType) const;
  int64_t RecordLockByte(int32_t SessionID) const;
  int64_t RecordIDPosition(int32_t SessionID) const;

  TQVNDiskPageManager& LPageManager;
  // Present while the file is open.
  std::unique_ptr<TQVNInternalDBDirectAccessFile> FHandle;
  int32_t FMaxSessionCount = 0;
};

}  // namespace qvn
