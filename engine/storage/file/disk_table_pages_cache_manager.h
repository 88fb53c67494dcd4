#pragma once
// TQVNDiskTablePagesCacheManager: when a session may trust the pages it has
// cached for the table it works on.
//
// In a shared database other processes change pages behind the page cache.
// Reading every cached page's State back on every use would cost a read per
// page; instead a session trusts a cached page while it works on one table
// under a shared (ltS) or read-write (ltRW) table lock and the table's State
// has not moved since the page was last found valid. Nobody else can commit
// a change of the table while such a lock is held, so the State loaded from
// the table's most-updated block under the lock stays true until the last of
// these locks is released.
//
// Per session and table this keeps the lock counts and the State seen at the
// first load of the most-updated block under the locks; per session a stack
// of the tables it is working with (the last is the work table). Each cached
// page keeps, per session, the table State at which it was last found valid
// (TQVNPage::GetTableState).

#include <cstdint>
#include <vector>

namespace qvn {

struct TQVNDTPCTableInfo {
  int32_t TableID = -1;
  int32_t TableSLockCount = 0;
  int32_t TableRWLockCount = 0;
  bool IsMostUpdatedLoaded = false;
  int32_t TableState = -1;  // -1 while the most-updated block was not loaded

  // Forgets the loaded State (the locks that made it meaningful are gone).
  void Reset();
  // The session holds a lock that keeps others from changing the table.
  bool IsTableLockedFromModification() const { return TableSLockCount + TableRWLockCount > 0; }
};

class TQVNDTPCSessionInfo {
 public:
  // The info of a table, added on first use.
  TQVNDTPCTableInfo& TableInfo(int32_t TableID);
  // nullptr when the table was never used by the session.
  const TQVNDTPCTableInfo* FindTableInfo(int32_t TableID) const;

  void BeginWorkWithTable(int32_t TableID) { FWorkTableIDs.push_back(TableID); }
  // Takes the table's latest entry off the stack; nothing when it has none.
  void EndWorkWithTable(int32_t TableID);
  // The table on top of the stack; false when the stack is empty.
  bool GetWorkTableID(int32_t& TableID) const;
  int32_t WorkTableCount() const { return static_cast<int32_t>(FWorkTableIDs.size()); }

 private:
  std::vector<TQVNDTPCTableInfo> FTableInfo;  // searched linearly: a session uses few tables
  std::vector<int32_t> FWorkTableIDs;
};

class TQVNDiskTablePagesCacheManager {
 public:
  // Lock bookkeeping, called after each successful ltS or ltRW lock and
  // unlock of a shared table. The first lock after none resets the table's
  // info; the last unlock resets it too.
  void TableIsSLocked(int32_t SessionID, int32_t TableID);
  void TableIsSUnlocked(int32_t SessionID, int32_t TableID);
  void TableIsRWLocked(int32_t SessionID, int32_t TableID);
  void TableIsRWUnlocked(int32_t SessionID, int32_t TableID);

  bool GetIsMostUpdatedLoaded(int32_t SessionID, int32_t TableID);
  // Records TableState only at the first load since the info was reset;
  // later loads under the same locks change nothing.
  void SetIsMostUpdatedLoaded(int32_t SessionID, int32_t TableID, int32_t TableState);

  void BeginWorkWithTable(int32_t SessionID, int32_t TableID);
  void EndWorkWithTable(int32_t SessionID, int32_t TableID);

  // The State of the session's work table, when there is one; true when the
  // table is locked from modification for the session and its most-updated
  // block was loaded under those locks (only then may cached pages be trusted).
  bool GetWorkTableState(int32_t SessionID, int32_t& WorkTableState);
  // The same, with the work table's identifier (given whenever there is a work table).
  bool GetWorkTableState(int32_t SessionID, int32_t& WorkTableState, int32_t& WorkTableID);

  // The info of a session and table (for inspection); created on first use.
  const TQVNDTPCTableInfo& TableInfo(int32_t SessionID, int32_t TableID) { return Info(SessionID, TableID); }

 private:
  // Sessions are kept at SessionID + 2, so that the system session -2 has
  // slot 0; "Invalid Session ID" below -2.
  TQVNDTPCSessionInfo& Session(int32_t SessionID);
  TQVNDTPCTableInfo& Info(int32_t SessionID, int32_t TableID) {
    return Session(SessionID).TableInfo(TableID);
  }

  std::vector<TQVNDTPCSessionInfo> FSessionInfo;
};

}  // namespace qvn
