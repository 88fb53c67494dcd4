#pragma once
// One open database file, shared by every session of the process that
// connects to it. It owns the disk page manager, the system directory, the
// active-sessions file, the table list and the table lock manager; it opens
// the file when the first session connects and closes it when the last one
// leaves, hands out connection slots (session ids), object identifiers and
// the database-tables lock, and commits and rolls back sessions.
//
// Session ids. In multi-user mode a session's id is the slot it locked in
// the active-sessions file. In single-user mode the first session of the
// process locks every slot, so all slots are this process's: each session
// still gets a distinct one, so that the page manager keeps each session's
// uncommitted pages apart and one session's rollback never drops another's.
//
// The table list is reloaded from the file under the database-tables lock
// before every lookup and every change, so that a change saved by one
// process never erases a table another process has just added.
//
// A file this process can only read (read-only media, no write permission)
// keeps the multi-user mode it was asked for and takes part in the locking
// protocol: its byte-range locks are shared kernel locks, which keep other
// processes' writers out of what it reads, and its cached pages are checked
// against the file like any multi-user reader's. It never reads a shared
// file unguarded through a cache that nobody revalidates.

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/codec/encryption.h"
#include "engine/core/table/database_data.h"

namespace qvn::platform {
class TOSFileSystem;
}

namespace qvn {

class TQVNActiveSessionsFile;
class TQVNDatabaseTableLockManager;
class TQVNDiskPageManager;
class TQVNSystemDirectory;
class TQVNTableListFile;

// What a disk database is made with: the file geometry and connection count
// used when it is created, the password it is opened with, and where file
// handles come from.
struct TQVNDiskDatabaseSettings {
  TQVNPassword Password;
  // This process only reads the file.
  bool ReadOnly = false;
  int32_t MaxSessionCount = 500;
  uint16_t PageSize = 4096;
  uint16_t PageCountInExtent = 8;
  std::string SessionName;
  // nullptr: the process's file system (tests pass a faulty one).
  platform::TOSFileSystem* FileSystem = nullptr;
};

// A table's entry in the table list: its identifier and the first pages of
// its metadata, most-updated and locks files.
struct TQVNTableListEntry {
  int32_t TableID = -1;
  int32_t MetadataFilePageNo = -1;
  int32_t MostUpdatedFilePageNo = -1;
  int32_t LocksFilePageNo = -1;
};

class TQVNDiskDatabaseData : public TQVNDatabaseData {
 public:
  // The attempts and pause of the database-tables lock.
  static constexpr int32_t TablesLockTryCount = 200;
  static constexpr int32_t TablesLockDelayMS = 20;

  TQVNDiskDatabaseData(std::string_view DatabaseFileName, const TQVNDiskDatabaseSettings& Settings);
  // Closes the file if it is still open, without raising.
  ~TQVNDiskDatabaseData() override;

  // Writes a new empty database file with the settings' geometry, password
  // and connection count (replacing any file of that name). The database is
  // not opened: sessions open it by connecting.
  void CreateDatabase() override;
  // Under the lock. The first session opens the file with its multi-user
  // and exclusive wishes; every session learns the granted mode, read-only
  // flag, repair flag, password record and connection count, and gets its
  // session id. 20235 for a session whose multi-user wish differs from the
  // open database's; 20094 when no slot is free.
  void ConnectSession(TQVNDatabaseSession& Session) override;
  // Frees the session's slot; the last session rolls back its open
  // transaction and closes the file (a failure to close is raised once
  // everything is let go). Errors of disconnecting are ignored for a session
  // in design mode.
  void DisconnectSession(TQVNDatabaseSession& Session) override;
  // True when no session is connected (the file is closed): the owner of
  // this object may then free it.
  bool FreeIfNoSessionsConnected();
  bool IsOpen() const;
  int32_t ConnectedSessionCount() const { return static_cast<int32_t>(FSessionList.size()); }

  TQVNTableData* CreateTableData(TQVNCursorState& Cursor) override;
  // The names of the stored tables, reloaded from the file, in list order
  // (without a connected session the file is opened to read for the call).
  void GetTablesList(TQVNStringList& List) override;
  // Drops the file's unused pages at its end.
  void TruncateDatabase();
  // The connection slots locked by anyone, this process included.
  int32_t GetDBFileConnectionsCount();

  // The database-tables byte: 200 attempts 20 ms apart, else 20210 "Database
  // tables are locked"; 20211 "Cannot unlock database tables". Nested calls
  // of this process count (only the outermost locks the byte).
  void LockTables();
  void UnlockTables();

  // Multi-user: read-write locks on every table changed in the transaction
  // first (20233), the transaction's locks cleared after. Changes applied
  // and, with DoFlushBuffers, made durable.
  void Commit(int32_t SessionID, bool DoFlushBuffers) override;
  void Rollback(int32_t SessionID) override;
  void FlushBuffers() override;
  int32_t GetNewObjectId() override;
  // Makes every record page pass its check (while a database is repaired);
  // false after every open.
  bool GetSuppressDBHeaderErrors() const;
  void SetSuppressDBHeaderErrors(bool Value);
  const TQVNPassword& Password() const { return FPassword; }
  bool Encrypted() const;

  // --- the table list (each reloads the list under the database-tables
  // lock first; a change is saved at once in the system session; 20129..20131
  // "Pointer is nil" when the list is not open) ---------------------------
  void AddTableToList(int32_t TableID, std::string_view TableName, const TQVNTableListEntry& Entry);
  // 30396 when the name is unknown.
  TQVNTableListEntry FindTableInList(std::string_view TableName);
  bool TableInList(std::string_view TableName);
  void RemoveTableFromList(std::string_view TableName);
  void RenameTableInList(std::string_view TableName, std::string_view NewTableName);

  // --- members -----------------------------------------------------------------
  TQVNDiskPageManager* DiskPageManager() const { return FDiskPageManager.get(); }
  TQVNDatabaseTableLockManager* TableLockManager() const { return FTableLockManager.get(); }
  TQVNActiveSessionsFile* ActiveSessionsFile() const { return FActiveSessionsFile.get(); }
  int32_t MaxSessionCount() const { return FMaxSessionCount; }
  int32_t PageSize() const { return FPageSize; }
  int32_t PageCountInExtent() const { return FPageCountInExtent; }
  bool SingleUserConnected() const { return FSingleUserConnected; }
  // The database was opened exclusively: table locks are granted at once.
  bool OpenedExclusive() const;
  const TQVNDiskDatabaseSettings& Settings() const { return FSettings; }

 private:
  // The steps of opening the file for the first session; on failure
  // everything is freed again (the file closed) and the error goes on.
  void OpenDatabase(TQVNDatabaseSession& Session, bool& RepairNeeded);
  void CloseDatabase() noexcept;
  // As CloseDatabase, handing back the error of closing the file, if any.
  std::exception_ptr CloseDatabaseCapturing() noexcept;
  void ReadTablesListOfClosedFile(TQVNStringList& List);
  // A free slot of the process in single-user mode.
  int32_t TakeLocalSlot();
  void ReleaseLocalSlot(int32_t SessionID);
  // After a commit or rollback: the session's transaction locks go.
  void ClearTransactionLocks(int32_t SessionID);
  TQVNTableListFile& CheckedTableList(int32_t ErrorCode);

  TQVNDiskDatabaseSettings FSettings;
  std::unique_ptr<TQVNDiskPageManager> FDiskPageManager;
  std::unique_ptr<TQVNSystemDirectory> FSystemDir;
  std::unique_ptr<TQVNActiveSessionsFile> FActiveSessionsFile;
  std::unique_ptr<TQVNTableListFile> FTableListFile;
  std::unique_ptr<TQVNDatabaseTableLockManager> FTableLockManager;
  TQVNPassword FPassword;
  int32_t FMaxSessionCount;
  int32_t FPageSize;
  int32_t FPageCountInExtent;
  bool FSingleUserConnected = false;
  // The multi-user wish the file was opened with: later sessions must share it.
  bool FOpenedMultiUserWish = false;
  bool FRepairNeeded = false;
  // Single-user mode: which slots sessions of this process use.
  std::vector<bool> FLocalSlots;
  int32_t FTablesLockCount = 0;
};

}  // namespace qvn
