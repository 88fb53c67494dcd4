/*
 * Grants and frees table and record locks for each session. Each session has a book
 * (TQVNTableLockList) of items keyed by lock type and by the page where the table's locks file
 * starts, each with a use count. A booked lock is physical when it also holds its place in the
 * locks file, taken under that file's file lock; in exclusive mode, table locks are checked only
 * against the other sessions' books. A lock covered by a stronger one the session already holds is
 * booked without a physical part and is made physical before the stronger lock goes. FCSect guards
 * the books, retries pause through SleepOutside, and the commit helpers add ltRW beside each
 * ltXIRW or keep ltSIRW where record locks remain.
 */
#include "engine/storage/file/table_lock_manager.h"

#include <algorithm>
#include <optional>

#include "engine/errors/exceptions.h"
#include "engine/storage/file/disk_page_manager.h"
#include "engine/storage/file/file_errors.h"
#include "engine/storage/file/table_locks_file.h"
#include "platform/os/clock.h"
#include "platform/os/random.h"

namespace qvn {
namespace {

// Holds a locks file's file lock for a scope; let go on every path unless
// kept (the exclusive lock is the file lock itself).
class TLocksFileLock {
 public:
  // Constructing does not take the lock; only a successful TryTake makes the destructor release
  // it.
  explicit TLocksFileLock(TQVNTableLocksFile& File) : FFile(File) {}
  ~TLocksFileLock() {
    if (FHeld) FFile.UnlockFile();
  }
  TLocksFileLock(const TLocksFileLock&) = delete;
  TLocksFileLock& operator=(const TLocksFileLock&) = delete;

  // The outcome is recorded, so a failed take is never followed by an unlock.
  bool TryTake() { return FHeld = FFile.LockFile(); }
  // The lock stays taken after the scope.
  void Keep() { FHeld = false; }

 private:
  TQVNTableLocksFile& FFile;
  bool FHeld = false;
};

// Enters a critical section unless the caller already holds it.
class TOptionalSection {
 public:
  // With Enter false no guard is made, and the caller's own hold on the section covers the scope.
  TOptionalSection(platform::TCriticalSection& Section, bool Enter) {
    if (Enter) FGuard.emplace(Section);
  }

 private:
  std::optional<platform::TCriticalSectionGuard> FGuard;
};

}  // namespace

// ---- TQVNTableLockList ---------------------------------------------------------------

int32_t TQVNTableLockList::FindLock(TQVNLockType LockType, int32_t LocksFilePageNo) const {
  // AddLock keeps one item per type and table, so the first match is the only one.
  for (size_t i = 0; i < FLockList.size(); ++i)
    if (FLockList[i].LockType == LockType && FLockList[i].LocksFilePageNo == LocksFilePageNo)
      return static_cast<int32_t>(i);
  return -1;
}

void TQVNTableLockList::AddLock(TQVNLockType LockType, int32_t LocksFilePageNo, bool HasPhysicalLock,
                                bool IsXIRWAfterSIRWAllowed) {
  // A repeat only raises the count, and the physical and flag arguments of the repeat are ignored.
  // Example: booking the same type on page 40 twice leaves one item with LockCount 2.
  if (int32_t i = FindLock(LockType, LocksFilePageNo); i >= 0) {
    ++FLockList[i].LockCount;
    return;
  }
  FLockList.push_back({LockType, LocksFilePageNo, 1, HasPhysicalLock, IsXIRWAfterSIRWAllowed, {}});
}

void TQVNTableLockList::RemoveLock(TQVNLockType LockType, int32_t LocksFilePageNo, bool& HasPhysicalLock,
                                   bool IgnoreCount) {
  const int32_t i = FindLock(LockType, LocksFilePageNo);
  if (i < 0) throw EQVNException(QVNErrTableLockNotFound, "Cannot remove table lock. Lock not found");
  // HasPhysicalLock comes out true only when the item is dropped and held a physical part, which
  // tells the caller that the file must be released too. Example: with LockCount 3 a plain remove
  // leaves 2 and reports false, while with IgnoreCount the item goes whatever its count.
  HasPhysicalLock = false;
  if (--FLockList[i].LockCount > 0 && !IgnoreCount) return;
  HasPhysicalLock = FLockList[i].HasPhysicalLock;
  FLockList.erase(FLockList.begin() + i);
}

bool TQVNTableLockList::LockExists(TQVNLockType LockType, int32_t LocksFilePageNo) const {
  return FindLock(LockType, LocksFilePageNo) >= 0;
}

bool TQVNTableLockList::LockExists(TQVNLockType LockType, int32_t LocksFilePageNo,
                                   bool IsXIRWAfterSIRWAllowed) const {
  const int32_t i = FindLock(LockType, LocksFilePageNo);
  return i >= 0 && FLockList[i].IsXIRWAfterSIRWAllowed == IsXIRWAfterSIRWAllowed;
}

bool TQVNTableLockList::StrongerLockExists(TQVNLockType LockType, int32_t LocksFilePageNo) const {
  // Only other types on the same table count, so a lock never covers itself.
  return std::any_of(FLockList.begin(), FLockList.end(), [&](const TQVNTableLockItem& item) {
    return item.LocksFilePageNo == LocksFilePageNo && item.LockType != LockType &&
           QVNLockAtLeastAsStrong(item.LockType, LockType);
  });
}

// at() throws for an index outside the book.
void TQVNTableLockList::SetPhysicalLock(int32_t ItemNo) { FLockList.at(ItemNo).HasPhysicalLock = true; }

void TQVNTableLockList::SetRecordID(int32_t ItemNo, const TQVNPageItemID& RecordID) {
  FLockList.at(ItemNo).RecordID = RecordID;
}

bool TQVNTableLockList::IsWeakerNonPhysicalLock(int32_t ItemNo, TQVNLockType LockType) const {
  const TQVNTableLockItem& item = FLockList.at(ItemNo);
  // True when LockType covers the item: the item has no physical part and LockType is at least as
  // strong as its type.
  return !item.HasPhysicalLock && QVNLockAtLeastAsStrong(LockType, item.LockType);
}

void TQVNTableLockList::CheckNoLocks() const {
  if (!FLockList.empty()) throw EQVNException(QVNErrTableLocksStillExist, "Some table locks still exist");
}

// ---- TQVNDatabaseTableLockManager ----------------------------------------------------

TQVNDatabaseTableLockManager::TQVNDatabaseTableLockManager(TQVNDiskPageManager& PageManager,
                                                           int32_t MaxSessionCount, bool Exclusive)
    : LPageManager(PageManager),
      FMaxSessionCount(MaxSessionCount),
      FExclusive(Exclusive),
      FSessionLockList(static_cast<size_t>(std::max(MaxSessionCount, 0))) {}

TQVNTableLockList& TQVNDatabaseTableLockManager::SessionList(int32_t SessionID) {
  // Session IDs index the fixed array of books made in the constructor; any ID outside
  // 0..FMaxSessionCount-1 throws.
  if (SessionID < 0 || SessionID >= FMaxSessionCount)
    throw EQVNException(QVNErrLockManagerSessionID, "Invalid session ID for table locks: %d", {SessionID});
  return FSessionLockList[SessionID];
}

const TQVNTableLockList& TQVNDatabaseTableLockManager::SessionLockList(int32_t SessionID) const {
  // The const lookup reuses the non-const one so that both share the range check.
  return const_cast<TQVNDatabaseTableLockManager*>(this)->SessionList(SessionID);
}

void TQVNDatabaseTableLockManager::SleepOutside(int32_t DelayMS) {
  // A zero or negative delay skips the pause.
  if (DelayMS > 0) platform::SleepReleasing(FCSect, static_cast<uint32_t>(DelayMS));
}

template <class F>
bool TQVNDatabaseTableLockManager::RetryReleasing(F&& Attempt) {
  const TQVNLockRetry& retry = LPageManager.LockRetry();
  // Example: Attempts 3 tries three times with two pauses between them, and Attempts 0 returns
  // false without trying. The count and pause come from the page manager, not from the caller.
  for (int32_t i = 0; i < retry.Attempts; ++i) {
    if (Attempt()) return true;
    if (i + 1 < retry.Attempts) SleepOutside(retry.PauseMs);
  }
  return false;
}

bool TQVNDatabaseTableLockManager::TryLockTable(int32_t SessionID, TQVNLockType LockType,
                                                TQVNTableLocksFile& File, bool AllowXIRWAfterSIRW) {
  // The file lock keeps the check and the write together against other processes; if the check
  // refuses, the destructor lets the file lock go.
  TLocksFileLock fileLock(File);
  if (!fileLock.TryTake()) return false;
  if (!File.IsTableLockAllowed(SessionID, LockType, AllowXIRWAfterSIRW)) return false;
  // ltX keeps the file lock beyond the scope as the table lock itself. Other types record the
  // session's lock in the file and let the file lock go on return.
  if (LockType == ltX)
    fileLock.Keep();
  else if (!File.LockTable(SessionID, LockType))
    throw EQVNException(QVNErrSetTableLock, "Cannot set table lock");
  SessionList(SessionID).AddLock(LockType, File.StartPageNo(), true, AllowXIRWAfterSIRW);
  return true;
}

bool TQVNDatabaseTableLockManager::IsGrantedBesideOtherSessions(int32_t SessionID, TQVNLockType LockType,
                                                                int32_t LocksFilePageNo,
                                                                bool AllowXIRWAfterSIRW) const {
  for (int32_t other = 0; other < FMaxSessionCount; ++other) {
    if (other == SessionID) continue;
    const TQVNTableLockList& list = FSessionLockList[other];
    for (int32_t i = 0; i < list.Count(); ++i) {
      const TQVNTableLockItem& held = list.Item(i);
      // Locks on other tables and compatible locks pass. An incompatible lock refuses, except
      // another session's ltSIRW when ltXIRW is asked with the flag.
      if (held.LocksFilePageNo != LocksFilePageNo || QVNLocksCompatible(held.LockType, LockType)) continue;
      if (AllowXIRWAfterSIRW && LockType == ltXIRW && held.LockType == ltSIRW) continue;
      return false;
    }
  }
  return true;
}

bool TQVNDatabaseTableLockManager::IsExclusiveGrant(int32_t SessionID) const {
  // Work outside the connection slots (the system session's structural work)
  // runs under the database's own lock.
  return FExclusive && (SessionID < 0 || SessionID >= FMaxSessionCount);
}

bool TQVNDatabaseTableLockManager::LockTable(int32_t SessionID, TQVNLockType LockType,
                                             TQVNTableLocksFile& TableLocksFile, int32_t aTryCount,
                                             int32_t aDelayMS, bool NoThreadLock, bool AllowXIRWAfterSIRW) {
  // Exclusive work outside the session slots is granted without any booking, and UnlockTable
  // answers it the same way.
  if (IsExclusiveGrant(SessionID)) return true;
  // Callers already inside FCSect pass NoThreadLock true, as the commit helpers below do.
  TOptionalSection section(FCSect, !NoThreadLock);
  TQVNTableLockList& list = SessionList(SessionID);
  const int32_t table = TableLocksFile.StartPageNo();
  if (list.LockExists(LockType, table)) {
    // A second write intent on a table is refused: a cursor asks for it once.
    if (LockType == ltSIRW) return false;
    // The item already exists, so this only raises its count.
    list.AddLock(LockType, table, true, AllowXIRWAfterSIRW);
    return true;
  }
  if (list.StrongerLockExists(LockType, table)) {
    // The session's stronger lock covers this one, so it is booked without a physical part;
    // MakeCoveredLocksPhysical gives it one if the stronger lock goes first.
    list.AddLock(LockType, table, false, AllowXIRWAfterSIRW);
    return true;
  }
  // An aTryCount of zero or less makes no attempt and returns false.
  for (int32_t attempt = 0; attempt < aTryCount; ++attempt) {
    if (FExclusive) {
      // No other process has the file: only this process's sessions can meet,
      // and they meet in their books alone.
      if (IsGrantedBesideOtherSessions(SessionID, LockType, table, AllowXIRWAfterSIRW)) {
        list.AddLock(LockType, table, false, AllowXIRWAfterSIRW);
        return true;
      }
    } else if (TryLockTable(SessionID, LockType, TableLocksFile, AllowXIRWAfterSIRW)) {
      return true;
    }
    // The pause is spread so that processes retrying together fall apart.
    if (attempt + 1 < aTryCount) SleepOutside(aDelayMS / 2 + platform::Random(aDelayMS / 2));
  }
  return false;
}

bool TQVNDatabaseTableLockManager::MakeCoveredLocksPhysical(int32_t SessionID, TQVNLockType LockType,
                                                            TQVNTableLocksFile& File) {
  TQVNTableLockList& list = SessionList(SessionID);
  const int32_t table = File.StartPageNo();
  // Covered here means on this table, no stronger than LockType, and without a physical part.
  auto covered = [&](int32_t i) {
    return list.Item(i).LocksFilePageNo == table && list.IsWeakerNonPhysicalLock(i, LockType);
  };
  bool any = false;
  // A first pass checks whether anything needs the file at all, so the common case takes no file
  // lock.
  for (int32_t i = 0; i < list.Count() && !any; ++i) any = covered(i);
  if (!any) return true;
  // Under ltX the file lock is already held: it is the lock being released.
  TLocksFileLock fileLock(File);
  // For ltX, TryTake is never called, so the guard stays unheld and leaves the file lock for
  // ReleasePhysicalTableLock to free.
  if (LockType != ltX && !RetryReleasing([&] { return fileLock.TryTake(); })) return false;
  for (int32_t i = 0; i < list.Count(); ++i) {
    if (!covered(i)) continue;
    // Another session reads a record lock's identifier once it sees the
    // byte locked, so the identifier goes to the file first.
    const TQVNTableLockItem& item = list.Item(i);
    if (item.LockType == ltU) File.StoreRecordID(SessionID, item.RecordID);
    // On a refusal the loop stops; items already made physical stay so, and UnlockTable then books
    // the released lock back.
    if (!File.LockTable(SessionID, item.LockType)) return false;
    list.SetPhysicalLock(i);
  }
  return true;
}

bool TQVNDatabaseTableLockManager::ReleasePhysicalTableLock(int32_t SessionID, TQVNLockType LockType,
                                                            TQVNTableLocksFile& File) {
  // For ltX, freeing the file lock is the release itself. Other types clear the session's lock in
  // the file under the file lock.
  if (LockType == ltX) return RetryReleasing([&] { return File.UnlockFile(); });
  TLocksFileLock fileLock(File);
  if (!RetryReleasing([&] { return fileLock.TryTake(); })) return false;
  if (!File.UnlockTable(SessionID, LockType)) throw EQVNException(QVNErrUnlockTable, "Cannot unlock table");
  return true;
}

bool TQVNDatabaseTableLockManager::UnlockTable(int32_t SessionID, TQVNLockType LockType,
                                               TQVNTableLocksFile& TableLocksFile, bool IgnoreIfNoLock,
                                               bool IgnoreCount) {
  if (IsExclusiveGrant(SessionID)) return true;
  platform::TCriticalSectionGuard section(FCSect);
  TQVNTableLockList& list = SessionList(SessionID);
  const int32_t table = TableLocksFile.StartPageNo();
  const int32_t i = list.FindLock(LockType, table);
  // An exclusive database has always let a lock go that was never booked.
  if (i < 0 && (IgnoreIfNoLock || FExclusive)) return true;
  // The flag is kept so that a failed release can book the lock back as it was.
  const bool allowed = i >= 0 && list.Item(i).IsXIRWAfterSIRWAllowed;
  bool physical = false;
  // A lock still missing at this point makes RemoveLock throw.
  list.RemoveLock(LockType, table, physical, IgnoreCount);
  if (!physical) return true;
  // Locks this one covered keep the table guarded once it is gone.
  bool released = MakeCoveredLocksPhysical(SessionID, LockType, TableLocksFile) &&
                  ReleasePhysicalTableLock(SessionID, LockType, TableLocksFile);
  // Booking it back as physical keeps the book in step with the file, which still holds the lock.
  if (!released) list.AddLock(LockType, table, true, allowed);
  return released;
}

bool TQVNDatabaseTableLockManager::LockRecord(int32_t SessionID, TQVNTableLocksFile& TableLocksFile,
                                              const TQVNPageItemID& RecordID, int32_t aTryCount,
                                              int32_t aDelayMS) {
  platform::TCriticalSectionGuard section(FCSect);
  TQVNTableLockList& list = SessionList(SessionID);
  const int32_t table = TableLocksFile.StartPageNo();
  // Only one record lock per table is booked, so a second is refused outright.
  if (list.LockExists(ltU, table)) return false;
  // No other session can hold a record lock here: ltX keeps everyone out,
  // and ltXIRW granted without the flag means no other session writes.
  // Its identifier stays in the book until the lock takes its byte (see
  // MakeCoveredLocksPhysical): without the byte no session looks for it, and
  // a statement changing many records writes nothing to the locks file.
  if (list.LockExists(ltX, table) || list.LockExists(ltXIRW, table, false)) {
    list.AddLock(ltU, table, false, false);
    // The new item is looked up again to attach the identifier that MakeCoveredLocksPhysical later
    // writes.
    list.SetRecordID(list.FindLock(ltU, table), RecordID);
    return true;
  }
  // The attempts stop at aTryCount or once aDelayMS x aTryCount have passed;
  // the first one is always made, so that a zero delay still tries once.
  const uint64_t start = platform::GetTickCount64();
  // Example: an aDelayMS of 50 and an aTryCount of 4 give a 200 ms budget, and negative values
  // count as zero.
  const uint64_t budget =
      static_cast<uint64_t>(std::max(aDelayMS, 0)) * static_cast<uint64_t>(std::max(aTryCount, 0));
  for (int32_t attempt = 0; attempt < aTryCount; ++attempt) {
    if (attempt > 0 && platform::GetTickCount64() - start >= budget) break;
    if (TryLockRecord(SessionID, TableLocksFile, RecordID)) return true;
    if (attempt + 1 < aTryCount) SleepOutside(aDelayMS);
  }
  return false;
}

bool TQVNDatabaseTableLockManager::TryLockRecord(int32_t SessionID, TQVNTableLocksFile& File,
                                                 const TQVNPageItemID& RecordID) {
  TLocksFileLock fileLock(File);
  // Refused when the file lock is busy or another session already holds the record; the file lock
  // is let go on every return.
  if (!fileLock.TryTake() || File.IsRecordLockedByAnyOtherSession(SessionID, RecordID)) return false;
  if (!File.LockRecord(SessionID, RecordID)) throw EQVNException(QVNErrLockRecord, "Cannot lock record");
  SessionList(SessionID).AddLock(ltU, File.StartPageNo(), true, false);
  return true;
}

bool TQVNDatabaseTableLockManager::UnlockRecord(int32_t SessionID, TQVNTableLocksFile& TableLocksFile,
                                                const TQVNPageItemID& RecordID) {
  platform::TCriticalSectionGuard section(FCSect);
  TQVNTableLockList& list = SessionList(SessionID);
  const int32_t table = TableLocksFile.StartPageNo();
  if (!list.LockExists(ltU, table)) return false;
  bool physical = false;
  // LockRecord refuses a second ltU on a table, so its count is 1 and this call always drops the
  // item.
  list.RemoveLock(ltU, table, physical, false);
  // A record lock that never got its byte left nothing in the file to clear.
  if (!physical) return true;
  TLocksFileLock fileLock(TableLocksFile);
  if (!RetryReleasing([&] { return fileLock.TryTake(); })) {
    // The lock is booked back as physical so that a later UnlockRecord can try again.
    list.AddLock(ltU, table, true, false);
    return false;
  }
  if (!TableLocksFile.UnlockRecord(SessionID, RecordID))
    throw EQVNException(QVNErrUnlockRecord, "Cannot unlock record");
  return true;
}

bool TQVNDatabaseTableLockManager::IsRecordLocked(int32_t SessionID, TQVNTableLocksFile& TableLocksFile,
                                                  const TQVNPageItemID& RecordID) {
  platform::TCriticalSectionGuard section(FCSect);
  // The session's own record lock does not count.
  return TableLocksFile.IsRecordLockedByAnyOtherSession(SessionID, RecordID);
}

bool TQVNDatabaseTableLockManager::ReleaseAll(int32_t SessionID, TQVNLockType LockType) {
  TQVNTableLockList& list = SessionList(SessionID);
  std::vector<int32_t> tables;
  // The tables are collected first because UnlockTable removes items from the same book while it
  // runs.
  for (int32_t i = 0; i < list.Count(); ++i)
    if (list.Item(i).LockType == LockType) tables.push_back(list.Item(i).LocksFilePageNo);
  bool released = true;
  for (int32_t table : tables) {
    TQVNTableLocksFile file(LPageManager);
    file.OpenFile(table);
    // IgnoreCount drops the whole count at once, and a failure on one table does not stop the
    // others.
    if (!UnlockTable(SessionID, LockType, file, false, true)) released = false;
  }
  return released;
}

bool TQVNDatabaseTableLockManager::AddRWLocksBeforeCommit(int32_t SessionID) {
  platform::TCriticalSectionGuard section(FCSect);
  TQVNTableLockList& list = SessionList(SessionID);
  std::vector<int32_t> tables;
  for (int32_t i = 0; i < list.Count(); ++i) {
    const int32_t table = list.Item(i).LocksFilePageNo;
    // An ltXIRW table that lacks both ltRW and any lock at least as strong needs ltRW before
    // commit. Because there is one item per type and table, no table is listed twice.
    if (list.Item(i).LockType == ltXIRW && !list.LockExists(ltRW, table) &&
        !list.StrongerLockExists(ltRW, table))
      tables.push_back(table);
  }
  bool granted = true;
  for (size_t i = 0; i < tables.size() && granted; ++i) {
    TQVNTableLocksFile file(LPageManager);
    file.OpenFile(tables[i]);
    granted =
        LockTable(SessionID, ltRW, file, FCommitLockRetry.Attempts, FCommitLockRetry.PauseMs, true, true);
  }
  if (granted) return true;
  // On a refusal every ltRW in the book goes, including any taken earlier in the loop; one left
  // over after that throws.
  ReleaseAll(SessionID, ltRW);
  for (int32_t i = 0; i < list.Count(); ++i)
    if (list.Item(i).LockType == ltRW)
      throw EQVNException(QVNErrCommitLocksStillExist, "Some table locks still exist");
  return false;
}

bool TQVNDatabaseTableLockManager::ClearTransactionLocks(int32_t SessionID) {
  platform::TCriticalSectionGuard section(FCSect);
  TQVNTableLockList& list = SessionList(SessionID);
  std::vector<int32_t> recordTables;
  for (int32_t i = 0; i < list.Count(); ++i)
    if (list.Item(i).LockType == ltU) recordTables.push_back(list.Item(i).LocksFilePageNo);
  // A table with a record still locked keeps a write intent on it.
  for (int32_t table : recordTables) {
    // A table whose write intent is already booked needs no new one.
    if (list.LockExists(ltSIRW, table)) continue;
    TQVNTableLocksFile file(LPageManager);
    file.OpenFile(table);
    // A refusal returns before anything is released, so every lock stays in place.
    if (!LockTable(SessionID, ltSIRW, file, FCommitLockRetry.Attempts, FCommitLockRetry.PauseMs, true, false))
      return false;
  }
  // Both releases run before their results are combined, so a failure in one does not skip the
  // other.
  const bool releasedXIRW = ReleaseAll(SessionID, ltXIRW);
  const bool releasedRW = ReleaseAll(SessionID, ltRW);
  return releasedXIRW && releasedRW;
}

}  // namespace qvn
