/*
 * Tracks, per session and table, whether cached pages may be trusted. Lock and unlock calls adjust
 * the lock counts and wipe the recorded State whenever no lock is left. SetIsMostUpdatedLoaded
 * then records a State once under those locks. BeginWorkWithTable and EndWorkWithTable keep each
 * session's stack of work tables. GetWorkTableState reads the top of that stack and reports trust
 * only when the table is both locked and loaded.
 */
#include "engine/storage/file/disk_table_pages_cache_manager.h"

#include <algorithm>

#include "engine/errors/exceptions.h"
#include "engine/storage/file/file_errors.h"

namespace qvn {

// ---- TQVNDTPCTableInfo ---------------------------------------------------------

void TQVNDTPCTableInfo::Reset() {
  // Lock counts and TableID are left untouched, so a reset under held locks only drops the
  // recorded State.
  IsMostUpdatedLoaded = false;
  TableState = -1;
}

// ---- TQVNDTPCSessionInfo -------------------------------------------------------

TQVNDTPCTableInfo& TQVNDTPCSessionInfo::TableInfo(int32_t TableID) {
  for (TQVNDTPCTableInfo& info : FTableInfo)
    if (info.TableID == TableID) return info;
  // A new entry starts with no locks and State -1; references returned earlier may move when the
  // vector grows.
  TQVNDTPCTableInfo& added = FTableInfo.emplace_back();
  added.TableID = TableID;
  return added;
}

const TQVNDTPCTableInfo* TQVNDTPCSessionInfo::FindTableInfo(int32_t TableID) const {
  for (const TQVNDTPCTableInfo& info : FTableInfo)
    if (info.TableID == TableID) return &info;
  return nullptr;
}

void TQVNDTPCSessionInfo::EndWorkWithTable(int32_t TableID) {
  // Work on tables nests, so the entry is normally the top one; taking the
  // table's latest entry keeps the stack right even when it is not.
  auto found = std::find(FWorkTableIDs.rbegin(), FWorkTableIDs.rend(), TableID);
  // std::next(found).base() turns the reverse iterator into a forward one on the same element:
  // with a stack {3, 5, 3}, ending table 3 leaves {3, 5}.
  if (found != FWorkTableIDs.rend()) FWorkTableIDs.erase(std::next(found).base());
}

bool TQVNDTPCSessionInfo::GetWorkTableID(int32_t& TableID) const {
  if (FWorkTableIDs.empty()) return false;
  TableID = FWorkTableIDs.back();
  return true;
}

// ---- TQVNDiskTablePagesCacheManager ------------------------------------------------

TQVNDTPCSessionInfo& TQVNDiskTablePagesCacheManager::Session(int32_t SessionID) {
  // Example: the system session -2 maps to slot 0 and session 5 to slot 7. The sum is done in 64
  // bits so that SessionID near INT32_MAX cannot overflow.
  const int64_t slot = static_cast<int64_t>(SessionID) + 2;
  if (slot < 0) throw EQVNException(QVNErrPagesCacheSessionID, "Invalid Session ID");
  // Slots grow on demand up to the highest session seen; unused slots hold empty session infos.
  if (slot >= static_cast<int64_t>(FSessionInfo.size())) FSessionInfo.resize(static_cast<size_t>(slot) + 1);
  return FSessionInfo[static_cast<size_t>(slot)];
}

void TQVNDiskTablePagesCacheManager::TableIsSLocked(int32_t SessionID, int32_t TableID) {
  TQVNDTPCTableInfo& info = Info(SessionID, TableID);
  // Counts are checked before the increment, so only the first lock after none clears a State left
  // from earlier.
  if (!info.IsTableLockedFromModification()) info.Reset();
  ++info.TableSLockCount;
}

void TQVNDiskTablePagesCacheManager::TableIsSUnlocked(int32_t SessionID, int32_t TableID) {
  TQVNDTPCTableInfo& info = Info(SessionID, TableID);
  // The guard keeps an unlock without a matching lock from driving the count below zero.
  if (info.TableSLockCount > 0) --info.TableSLockCount;
  if (!info.IsTableLockedFromModification()) info.Reset();
}

void TQVNDiskTablePagesCacheManager::TableIsRWLocked(int32_t SessionID, int32_t TableID) {
  TQVNDTPCTableInfo& info = Info(SessionID, TableID);
  if (!info.IsTableLockedFromModification()) info.Reset();
  ++info.TableRWLockCount;
}

void TQVNDiskTablePagesCacheManager::TableIsRWUnlocked(int32_t SessionID, int32_t TableID) {
  TQVNDTPCTableInfo& info = Info(SessionID, TableID);
  if (info.TableRWLockCount > 0) --info.TableRWLockCount;
  if (!info.IsTableLockedFromModification()) info.Reset();
}

bool TQVNDiskTablePagesCacheManager::GetIsMostUpdatedLoaded(int32_t SessionID, int32_t TableID) {
  return Info(SessionID, TableID).IsMostUpdatedLoaded;
}

void TQVNDiskTablePagesCacheManager::SetIsMostUpdatedLoaded(int32_t SessionID, int32_t TableID,
                                                            int32_t TableState) {
  TQVNDTPCTableInfo& info = Info(SessionID, TableID);
  // Under the same locks the table cannot have changed: the first State seen
  // is the one the cached pages are checked against. Without a lock that
  // keeps others from changing the table, what was read holds for no later
  // moment and is not remembered.
  if (info.IsMostUpdatedLoaded || !info.IsTableLockedFromModification()) return;
  info.IsMostUpdatedLoaded = true;
  info.TableState = TableState;
}

void TQVNDiskTablePagesCacheManager::BeginWorkWithTable(int32_t SessionID, int32_t TableID) {
  Session(SessionID).BeginWorkWithTable(TableID);
}

void TQVNDiskTablePagesCacheManager::EndWorkWithTable(int32_t SessionID, int32_t TableID) {
  Session(SessionID).EndWorkWithTable(TableID);
}

bool TQVNDiskTablePagesCacheManager::GetWorkTableState(int32_t SessionID, int32_t& WorkTableState) {
  int32_t tableID;
  return GetWorkTableState(SessionID, WorkTableState, tableID);
}

bool TQVNDiskTablePagesCacheManager::GetWorkTableState(int32_t SessionID, int32_t& WorkTableState,
                                                       int32_t& WorkTableID) {
  TQVNDTPCSessionInfo& session = Session(SessionID);
  if (!session.GetWorkTableID(WorkTableID)) return false;
  // A work table with no entry gets one here with no locks, so the call below returns false.
  const TQVNDTPCTableInfo& info = session.TableInfo(WorkTableID);
  WorkTableState = info.TableState;
  // WorkTableState is filled even when the result is false, e.g. -1 after a reset.
  return info.IsTableLockedFromModification() && info.IsMostUpdatedLoaded;
}

}  // namespace qvn
