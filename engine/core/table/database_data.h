#pragma once
// The one in-process object that stands for an open database, shared by
// every session connected to it. Storages (disk, memory, temporary) derive
// from it and supply table data and object ids; this class keeps the
// connected sessions and the open tables and serialises work on them with
// one re-entrant lock.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/codec/encryption.h"
#include "engine/core/meta/index_defs.h"
#include "platform/os/critical_section.h"

namespace qvn {

class TQVNCursorState;
class TQVNPageManager;
class TQVNTableData;

// What the database data asks of a connected session. Beside its id, a
// session brings the wishes it connects with to a database file and learns
// back what it was granted; the defaults suit storages without a file
// (memory, temporary), which ignore them.
class TQVNDatabaseSession {
 public:
  virtual ~TQVNDatabaseSession() = default;
  virtual int32_t SessionID() const = 0;
  virtual void SetSessionID(int32_t Value) = 0;

  // Wishes: share the file with other processes (multi-user), keep it to
  // this process alone (exclusive), only read it.
  virtual bool MultiUser() const { return false; }
  virtual bool Exclusive() const { return false; }
  virtual bool ReadOnly() const { return false; }
  // Whether the session is inside a transaction (the last session to leave
  // a database rolls it back).
  virtual bool InTransaction() const { return false; }
  // A session of a component designer: errors of disconnecting are ignored.
  virtual bool DesignMode() const { return false; }

  // What connecting granted: the database's multi-user mode (opening may
  // have switched it to single-user), whether this process may only read,
  // whether the file needs repair, the password record of the file (its
  // algorithm) and its number of connection slots.
  virtual void SetMultiUser(bool) {}
  virtual void SetReadOnly(bool) {}
  virtual void SetRepairNeeded(bool) {}
  virtual void SetPassword(const TQVNPassword&) {}
  virtual void SetMaxSessionCount(int32_t) {}
};

class TQVNDatabaseData {
 public:
  static constexpr int32_t DefaultTryCount = 20;
  static constexpr int32_t DefaultDelayMS = 50;

  explicit TQVNDatabaseData(std::string_view DatabaseName);
  // Frees every table data.
  virtual ~TQVNDatabaseData();
  TQVNDatabaseData(const TQVNDatabaseData&) = delete;
  TQVNDatabaseData& operator=(const TQVNDatabaseData&) = delete;

  void Lock() { FCSect.Enter(); }
  void Unlock() { FCSect.Leave(); }
  platform::TCriticalSection& CriticalSection() { return FCSect; }

  // Under the lock: joins the session list with id 0 (storages assign real ids).
  virtual void ConnectSession(TQVNDatabaseSession& Session);
  virtual void DisconnectSession(TQVNDatabaseSession& Session);
  bool HasSessions() const { return !FSessionList.empty(); }
  // Appends the name of every open table.
  virtual void GetTablesList(TQVNStringList& List);
  virtual void CreateDatabase() {}
  // Storage: a new table data object for the cursor's table, owned by this
  // database (added to the table list).
  virtual TQVNTableData* CreateTableData(TQVNCursorState& Cursor) = 0;
  // The open table whose name equals the cursor's (ignoring case), or null.
  virtual TQVNTableData* FindTableData(const TQVNCursorState& Cursor);
  virtual TQVNTableData* FindOrCreateTableData(TQVNCursorState& Cursor);
  // Storage: a database-wide counter of object ids.
  virtual int32_t GetNewObjectId() = 0;
  // Under the lock: the page manager's ApplyChanges / CancelChanges (and a
  // rollback of every open table).
  virtual void Commit(int32_t SessionID, bool DoFlushBuffers);
  virtual void Rollback(int32_t SessionID);
  virtual void FlushBuffers() {}
  bool TableExists(std::string_view TableName);

  // Table data objects join and leave the list as they are made and freed.
  void AddTableData(std::unique_ptr<TQVNTableData> TableData);
  // Frees the table data (it leaves the list).
  void FreeTableData(TQVNTableData* TableData);
  const std::vector<std::unique_ptr<TQVNTableData>>& TableDataList() const { return FTableDataList; }

  const std::string& DatabaseName() const { return FDatabaseName; }
  TQVNPageManager* PageManager() const { return FPageManager; }
  bool ReadOnly() const { return FReadOnly; }
  int32_t TryCount() const { return FTryCount; }
  int32_t DelayMS() const { return FDelayMS; }
  bool MultiUser() const { return FMultiUser; }
  const std::string& SessionName() const { return FSessionName; }
  void SetSessionName(std::string_view Value) { FSessionName = Value; }

 protected:
  // Frees every table data (derived destructors call it while their page
  // managers still exist).
  void FreeAllTableData();
  // Under the lock: names a new table data after the cursor's table and adds it.
  TQVNTableData* AddNewTableData(std::unique_ptr<TQVNTableData> TableData, const TQVNCursorState& Cursor);
  // Under the lock: the counter moved on by one (overflow checked) and its new value.
  int32_t NextObjectId(int32_t& LastObjectID);

  platform::TCriticalSection FCSect;
  std::vector<TQVNDatabaseSession*> FSessionList;
  std::vector<std::unique_ptr<TQVNTableData>> FTableDataList;
  std::string FDatabaseName;
  TQVNPageManager* FPageManager = nullptr;  // set by the storage; not owned here
  bool FReadOnly = false;
  int32_t FTryCount = DefaultTryCount;
  int32_t FDelayMS = DefaultDelayMS;
  bool FMultiUser = false;
  std::string FSessionName;
};

}  // namespace qvn
