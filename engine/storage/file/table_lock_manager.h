#pragma once
// Table and record locks of the sessions of one process on one database.
//
// TQVNTableLockList is one session's book of the locks it holds: nesting
// counts, and whether each lock really holds its byte in the table's locks
// file or is covered by a stronger lock of the same session on that table.
//
// TQVNDatabaseTableLockManager keeps a book per session slot and runs the
// lock and unlock protocols on the tables' locks files. Its critical section
// serialises this process's sessions on the books; every retry loop leaves
// it while sleeping so that other threads can release what they hold. Waits
// are bounded: callers give the attempts and pauses of lock requests, and
// releases retry as the page manager's LockRetry() says (4500 x 20 ms).

#include <cstdint>
#include <vector>

#include "engine/storage/file/database_format.h"
#include "engine/storage/file/lock_retry.h"
#include "engine/storage/file/lock_type.h"
#include "platform/os/critical_section.h"

namespace qvn {

class TQVNDiskPageManager;
class TQVNTableLocksFile;

struct TQVNTableLockItem {
  TQVNLockType LockType = ltIS;
  // Identifies the table: the first page of its locks file.
  int32_t LocksFilePageNo = -1;
  // Nesting count.
  int32_t LockCount = 0;
  // The lock's byte (for ltX the file lock) is really locked; false for a
  // lock covered by a stronger one of the same session.
  bool HasPhysicalLock = false;
  // The flag the lock was granted with.
  bool IsXIRWAfterSIRWAllowed = false;
  // For a record lock (ltU) taken without its byte: the record it guards,
  // written to the locks file only when the lock takes its byte.
  TQVNPageItemID RecordID;
};

class TQVNTableLockList {
 public:
  TQVNTableLockList() = default;
  TQVNTableLockList(const TQVNTableLockList&) = delete;
  TQVNTableLockList& operator=(const TQVNTableLockList&) = delete;

  // Counts up an item of the same type and table (its flags stay) or
  // appends one with count 1.
  void AddLock(TQVNLockType LockType, int32_t LocksFilePageNo, bool HasPhysicalLock,
               bool IsXIRWAfterSIRWAllowed);
  // Counts the item down ("Cannot remove table lock. Lock not found" when
  // there is none); when the count reaches 0, or IgnoreCount is set, the item
  // goes and HasPhysicalLock tells whether it held its byte; otherwise false.
  void RemoveLock(TQVNLockType LockType, int32_t LocksFilePageNo, bool& HasPhysicalLock, bool IgnoreCount);
  bool LockExists(TQVNLockType LockType, int32_t LocksFilePageNo) const;
  bool LockExists(TQVNLockType LockType, int32_t LocksFilePageNo, bool IsXIRWAfterSIRWAllowed) const;
  // Another type on the same table that is at least as strong as LockType.
  bool StrongerLockExists(TQVNLockType LockType, int32_t LocksFilePageNo) const;
  void SetPhysicalLock(int32_t ItemNo);
  void SetRecordID(int32_t ItemNo, const TQVNPageItemID& RecordID);
  // LockType is at least as strong as item ItemNo's type, which holds no byte.
  bool IsWeakerNonPhysicalLock(int32_t ItemNo, TQVNLockType LockType) const;

  // The index of the item of that type and table; -1 when there is none.
  int32_t FindLock(TQVNLockType LockType, int32_t LocksFilePageNo) const;
  int32_t Count() const { return static_cast<int32_t>(FLockList.size()); }
  const TQVNTableLockItem& Item(int32_t ItemNo) const { return FLockList.at(ItemNo); }
  // "Some table locks still exist" when any item is left (what destroying a
  // list that still holds locks reports; the destructor itself never raises).
  void CheckNoLocks() const;

 private:
  std::vector<TQVNTableLockItem> FLockList;
};

class TQVNDatabaseTableLockManager {
 public:
  // Exclusive: the database is open exclusively, so no other process can
  // meet this one in the locks files: a table lock takes no byte and is
  // granted when this process's other sessions hold nothing incompatible on
  // the table (their books say so). Record locks still go through the file.
  TQVNDatabaseTableLockManager(TQVNDiskPageManager& PageManager, int32_t MaxSessionCount, bool Exclusive);
  TQVNDatabaseTableLockManager(const TQVNDatabaseTableLockManager&) = delete;
  TQVNDatabaseTableLockManager& operator=(const TQVNDatabaseTableLockManager&) = delete;

  int32_t MaxSessionCount() const { return FMaxSessionCount; }
  bool Exclusive() const { return FExclusive; }
  // One session's book (for inspection).
  const TQVNTableLockList& SessionLockList(int32_t SessionID) const;

  // Up to aTryCount attempts, pausing about aDelayMS between them (half of it
  // fixed, half random). NoThreadLock: the caller already holds the critical
  // section. Every pause leaves the critical section at all its levels, the
  // caller's included, so that a session of another thread can release the
  // lock being waited for. Asking for ltSIRW again answers false; any other type nests.
  bool LockTable(int32_t SessionID, TQVNLockType LockType, TQVNTableLocksFile& TableLocksFile,
                 int32_t aTryCount, int32_t aDelayMS, bool NoThreadLock, bool AllowXIRWAfterSIRW);
  bool UnlockTable(int32_t SessionID, TQVNLockType LockType, TQVNTableLocksFile& TableLocksFile,
                   bool IgnoreIfNoLock, bool IgnoreCount);
  // One record lock per session and table: a second one answers false.
  bool LockRecord(int32_t SessionID, TQVNTableLocksFile& TableLocksFile, const TQVNPageItemID& RecordID,
                  int32_t aTryCount, int32_t aDelayMS);
  bool UnlockRecord(int32_t SessionID, TQVNTableLocksFile& TableLocksFile, const TQVNPageItemID& RecordID);
  bool IsRecordLocked(int32_t SessionID, TQVNTableLocksFile& TableLocksFile, const TQVNPageItemID& RecordID);
  // Before a multi-user commit: ltRW on every table the session holds with
  // ltXIRW. All or nothing.
  bool AddRWLocksBeforeCommit(int32_t SessionID);
  // After commit or rollback: record locks keep an ltSIRW on their tables;
  // every ltXIRW and ltRW goes.
  bool ClearTransactionLocks(int32_t SessionID);

  // The attempts and pause of the locks taken at commit and after it
  // (900 x 100 ms); tests shorten them.
  const TQVNLockRetry& CommitLockRetry() const { return FCommitLockRetry; }
  void SetCommitLockRetry(const TQVNLockRetry& Retry) { FCommitLockRetry = Retry; }

 private:
  TQVNTableLockList& SessionList(int32_t SessionID);
  // Whether the other sessions' books allow LockType on the table.
  bool IsGrantedBesideOtherSessions(int32_t SessionID, TQVNLockType LockType, int32_t LocksFilePageNo,
                                    bool AllowXIRWAfterSIRW) const;
  // An exclusive database grants a session without a slot everything at once.
  bool IsExclusiveGrant(int32_t SessionID) const;
  // Sleeps without holding the critical section.
  void SleepOutside(int32_t DelayMS);
  // One attempt at a table lock under the locks-file lock.
  bool TryLockTable(int32_t SessionID, TQVNLockType LockType, TQVNTableLocksFile& File,
                    bool AllowXIRWAfterSIRW);
  // Runs Attempt with the page manager's retry, leaving the critical section
  // while sleeping.
  template <class F>
  bool RetryReleasing(F&& Attempt);
  // One attempt at a record lock under the locks-file lock.
  bool TryLockRecord(int32_t SessionID, TQVNTableLocksFile& File, const TQVNPageItemID& RecordID);
  // Gives weaker locks of the session on the table, covered so far by the
  // lock being released, their own bytes.
  bool MakeCoveredLocksPhysical(int32_t SessionID, TQVNLockType LockType, TQVNTableLocksFile& File);
  bool ReleasePhysicalTableLock(int32_t SessionID, TQVNLockType LockType, TQVNTableLocksFile& File);
  // Releases every item of LockType of the session completely; false when
  // one of them could not be released.
  bool ReleaseAll(int32_t SessionID, TQVNLockType LockType);

  TQVNDiskPageManager& LPageManager;
  int32_t FMaxSessionCount;
  bool FExclusive;
  TQVNLockRetry FCommitLockRetry{900, 100};
  std::vector<TQVNTableLockList> FSessionLockList;
  platform::TCriticalSection FCSect;
};

}  // namespace qvn
