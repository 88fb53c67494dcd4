/*
 * Holds the shared state of one disk database file for every session of the process. The first
 * connecting session opens the file together with its system directory, active-sessions file,
 * table list and table lock manager; each session then gets an id, and the last one to leave frees
 * the tables and closes everything. Most public methods hold the database lock through
 * TDatabaseGuard. Changes to the table list also hold the database-tables byte through
 * TTablesGuard, which is counted so that nested calls in this process lock it only once. Commit
 * and rollback wrap the base class's versions with the table lock manager's transaction locks.
 */
#include "engine/storage/engines/disk_database_data.h"

#include <algorithm>
#include <exception>

#include "engine/base/scope_guard.h"
#include "engine/errors/exceptions.h"
#include "engine/storage/engines/disk_table_data.h"
#include "engine/storage/engines/engines_errors.h"
#include "engine/storage/file/active_sessions_file.h"
#include "engine/storage/file/database_creator.h"
#include "engine/storage/file/disk_page_manager.h"
#include "engine/storage/file/system_directory.h"
#include "engine/storage/file/table_list_file.h"
#include "engine/storage/file/table_lock_manager.h"
#include "platform/os/clock.h"

namespace qvn {

namespace {

// Holds the database data's lock for a scope.
class TDatabaseGuard {
 public:
  // The lock is taken on construction and released on destruction, so an exception thrown inside
  // the scope still releases it.
  explicit TDatabaseGuard(TQVNDatabaseData& Database) : FDatabase(Database) { FDatabase.Lock(); }
  ~TDatabaseGuard() { FDatabase.Unlock(); }
  TDatabaseGuard(const TDatabaseGuard&) = delete;
  TDatabaseGuard& operator=(const TDatabaseGuard&) = delete;

 private:
  TQVNDatabaseData& FDatabase;
};

// Holds the database-tables lock for a scope.
class TTablesGuard {
 public:
  // If LockTables throws, the guard never exists and its destructor never runs, so a byte that was
  // never locked is never unlocked.
  explicit TTablesGuard(TQVNDiskDatabaseData& Database) : FDatabase(Database) { FDatabase.LockTables(); }
  ~TTablesGuard() {
    // The catch matters because this destructor may run while an exception from the guarded call
    // is unwinding, and a destructor that throws ends the program.
    try {
      FDatabase.UnlockTables();
    } catch (const EQVNException&) {
      // The byte goes with the file handle at the latest; the first failure
      // is the one the caller sees.
    }
  }
  TTablesGuard(const TTablesGuard&) = delete;
  TTablesGuard& operator=(const TTablesGuard&) = delete;

 private:
  TQVNDiskDatabaseData& FDatabase;
};

// Where a database-wide file starts, as the system directory says.
int32_t FirstPageOf(const TQVNSystemDirectory& Directory, TQVNDBFileType Type) {
  // A negative page number means the directory has no entry for that type; the message carries the
  // numeric file type.
  const int32_t pageNo = Directory.GetFileFirstPageNo(Type);
  if (pageNo < 0)
    throw EQVNException(QVNErrDirectoryEntryMissing,
                        "Cannot open database. System directory has no entry of file type %d",
                        {static_cast<int32_t>(Type)});
  return pageNo;
}

// The database-tables byte of a file: 200 attempts 20 ms apart.
void LockTablesByte(TQVNDiskPageManager& PageManager) {
  // Each failed attempt sleeps TablesLockDelayMS before the next one: 200 attempts 20 ms apart
  // wait about 4 seconds before giving up.
  for (int32_t attempt = 0; attempt < TQVNDiskDatabaseData::TablesLockTryCount; ++attempt) {
    if (PageManager.LockTables()) return;
    // The database's lock stays held: every table-list user of this process
    // needs it anyway, and another process is what holds the byte.
    platform::Sleep(TQVNDiskDatabaseData::TablesLockDelayMS);
  }
  // This is the same error code LockTables gives for a closed database, so a caller cannot tell a
  // timeout from a closed file by the code.
  throw EQVNException(QVNErrTablesLocked, "Database tables are locked");
}

}  // namespace

// Password, session limit, page size and extent size start as the values offered in the settings;
// OpenDatabase replaces them with what the file holds.
TQVNDiskDatabaseData::TQVNDiskDatabaseData(std::string_view DatabaseFileName,
                                           const TQVNDiskDatabaseSettings& Settings)
    : TQVNDatabaseData(DatabaseFileName),
      FSettings(Settings),
      FPassword(Settings.Password),
      FMaxSessionCount(Settings.MaxSessionCount),
      FPageSize(Settings.PageSize),
      FPageCountInExtent(Settings.PageCountInExtent) {
  FReadOnly = Settings.ReadOnly;
  SetSessionName(Settings.SessionName);
}

TQVNDiskDatabaseData::~TQVNDiskDatabaseData() {
  // Tables first: they give their pages back to the page manager.
  FreeAllTableData();
  CloseDatabase();
}

// CloseDatabaseCapturing resets the disk page manager, so this answers false after any close,
// including one after a failed open.
bool TQVNDiskDatabaseData::IsOpen() const { return FDiskPageManager != nullptr; }

bool TQVNDiskDatabaseData::OpenedExclusive() const {
  return FDiskPageManager != nullptr && FDiskPageManager->Exclusive();
}

// Writes a new file only; it does not open it, and IsOpen stays false.
void TQVNDiskDatabaseData::CreateDatabase() {
  TDatabaseGuard lock(*this);
  TQVNDatabaseCreateOptions options;
  options.PageSize = static_cast<uint16_t>(FPageSize);
  options.PageCountInExtent = static_cast<uint16_t>(FPageCountInExtent);
  options.MaxSessionCount = FMaxSessionCount;
  options.Password = FPassword;
  QVNCreateDatabaseFile(DatabaseName(), options, FSettings.FileSystem);
}

// ---- opening and closing ------------------------------------------------------------

void TQVNDiskDatabaseData::OpenDatabase(TQVNDatabaseSession& Session, bool& RepairNeeded) {
  // The page manager is built locally and moved into the member only after its OpenDatabase
  // succeeds, so a failed open leaves this object closed. The modes stored at the end are these
  // locals as they stand after that call.
  auto pm = std::make_unique<TQVNDiskPageManager>(FSettings.FileSystem);
  bool readOnly = FSettings.ReadOnly || Session.ReadOnly();
  bool multiUser = Session.MultiUser();
  pm->OpenDatabase(DatabaseName(), FPassword, readOnly, RepairNeeded, Session.Exclusive(), multiUser);
  FDiskPageManager = std::move(pm);
  FPageManager = FDiskPageManager.get();
  // From here on, any failure closes the page manager again, and CloseDatabase also resets
  // whichever file objects were already made.
  try {
    TQVNDiskPageManager& disk = *FDiskPageManager;
    // The file's algorithm replaces the one offered.
    FPassword = disk.Password();
    FPageSize = disk.DBHeader().PageSize;
    FPageCountInExtent = disk.DBHeader().PageCountInExtent;

    // The system directory is loaded first because the other files find their first pages through
    // it.
    FSystemDir = std::make_unique<TQVNSystemDirectory>(disk);
    FSystemDir->LoadDirectory();
    const auto firstPage = [this](TQVNDBFileType Type) { return FirstPageOf(*FSystemDir, Type); };
    FActiveSessionsFile = std::make_unique<TQVNActiveSessionsFile>(disk);
    FActiveSessionsFile->OpenFile(firstPage(dbftActiveSessionsList));
    // The connection limit is what the file holds, whatever the settings said.
    FMaxSessionCount = FActiveSessionsFile->MaxSessionCount();

    FTableListFile = std::make_unique<TQVNTableListFile>(disk);
    FTableListFile->OpenFile(firstPage(dbftTablesList));
    FTableListFile->Load();

    // The lock manager is sized by the session limit just read from the active-sessions file, so
    // that file has to be opened before it.
    FTableLockManager =
        std::make_unique<TQVNDatabaseTableLockManager>(disk, FMaxSessionCount, disk.Exclusive());
  } catch (...) {
    CloseDatabase();
    throw;
  }
  // These members are set only after everything opened; a failed open leaves the values
  // CloseDatabaseCapturing gives them: not multi-user, and read-only as the settings say.
  FMultiUser = multiUser;
  FReadOnly = readOnly;
  FOpenedMultiUserWish = Session.MultiUser();
  FRepairNeeded = RepairNeeded;
}

void TQVNDiskDatabaseData::CloseDatabase() noexcept {
  // Closing after a failure: the handle goes with the object, whatever the
  // close answers.
  (void)CloseDatabaseCapturing();
}

// Every object that uses the page manager goes first; then the file is closed. A close failure is
// captured rather than thrown, and the page manager is dropped in any case. Slots, lock count and
// modes are reset so that the next open starts fresh.
std::exception_ptr TQVNDiskDatabaseData::CloseDatabaseCapturing() noexcept {
  std::exception_ptr closeError;
  FTableLockManager.reset();
  FTableListFile.reset();
  FActiveSessionsFile.reset();
  FSystemDir.reset();
  FPageManager = nullptr;
  if (FDiskPageManager != nullptr) {
    try {
      FDiskPageManager->CloseDatabase();
    } catch (const EQVNException&) {
      closeError = std::current_exception();
    }
    FDiskPageManager.reset();
  }
  FSingleUserConnected = false;
  FLocalSlots.clear();
  FTablesLockCount = 0;
  FMultiUser = false;
  FReadOnly = FSettings.ReadOnly;
  return closeError;
}

void TQVNDiskDatabaseData::ConnectSession(TQVNDatabaseSession& Session) {
  TDatabaseGuard lock(*this);
  // Connecting a session that is already in the list does nothing.
  if (std::find(FSessionList.begin(), FSessionList.end(), &Session) != FSessionList.end()) return;
  const bool first = FSessionList.empty();
  // Only the first session opens the file. Every later session must ask for the multi-user mode
  // the first one asked for; this is compared with that wish, not with the mode the file was
  // opened in.
  if (first && !IsOpen()) {
    bool repairNeeded = false;
    OpenDatabase(Session, repairNeeded);
  } else if (Session.MultiUser() != FOpenedMultiUserWish) {
    throw EQVNException(QVNErrMixedUserModes,
                        "Cannot open database in multi-user and signle-user mode at the same time");
  }
  try {
    int32_t sessionID = 0;
    // Multi-user ids come from the active-sessions file; single-user ids are indexes in this
    // process's own slot table.
    if (FMultiUser) {
      sessionID = FActiveSessionsFile->MultiUserConnect();
    } else {
      if (first) {
        // All slots become this process's; without them another process
        // holds the database and this one may only read it.
        FSingleUserConnected = FActiveSessionsFile->SingleUserConnect();
        if (!FSingleUserConnected) FReadOnly = true;
      }
      sessionID = TakeLocalSlot();
    }
    Session.SetSessionID(sessionID);
  } catch (...) {
    // If the connect fails and no other session is connected, the file opened for this session is
    // closed again.
    if (FSessionList.empty()) CloseDatabase();
    throw;
  }
  // The session is listed only once it has an id, and it is then told the database's actual modes,
  // which can differ from what it asked for, for example read-only when the single-user connect
  // failed.
  FSessionList.push_back(&Session);
  Session.SetMultiUser(FMultiUser);
  Session.SetReadOnly(FReadOnly);
  Session.SetRepairNeeded(FRepairNeeded);
  Session.SetPassword(FPassword);
  Session.SetMaxSessionCount(FMaxSessionCount);
}

int32_t TQVNDiskDatabaseData::TakeLocalSlot() {
  // The slot table is created on first use with max(limit, 1) entries: a limit of 0 gives one
  // slot, a limit of 5 gives ids 0 to 4. The first free slot wins, so freed ids are reused lowest
  // first.
  if (FLocalSlots.empty()) FLocalSlots.assign(static_cast<size_t>(std::max(FMaxSessionCount, 1)), false);
  const auto free = std::find(FLocalSlots.begin(), FLocalSlots.end(), false);
  if (free == FLocalSlots.end())
    throw EQVNException(
        QVNErrNoFreeSessionSlot,
        "Cannot connect session. Maximum connections quantity exceeded or database is open in "
        "single-user mode");
  *free = true;
  return static_cast<int32_t>(free - FLocalSlots.begin());
}

void TQVNDiskDatabaseData::ReleaseLocalSlot(int32_t SessionID) {
  // Ids outside the slot table are ignored.
  if (SessionID >= 0 && SessionID < static_cast<int32_t>(FLocalSlots.size()))
    FLocalSlots[static_cast<size_t>(SessionID)] = false;
}

void TQVNDiskDatabaseData::DisconnectSession(TQVNDatabaseSession& Session) {
  TDatabaseGuard lock(*this);
  const auto it = std::find(FSessionList.begin(), FSessionList.end(), &Session);
  if (it == FSessionList.end()) return;
  const int32_t sessionID = Session.SessionID();
  // This is computed before the erase: it tells whether this session is the one whose leaving
  // closes the file.
  const bool last = FSessionList.size() == 1;
  try {
    // Whatever the session left uncommitted goes, so that a session that
    // later gets the same id starts clean.
    if (IsOpen() && (Session.InTransaction() || FDiskPageManager->DirtyPageCount(sessionID) > 0))
      Rollback(sessionID);
    if (IsOpen()) {
      if (FMultiUser) {
        FActiveSessionsFile->MultiUserDisconnect(sessionID);
      } else {
        ReleaseLocalSlot(sessionID);
        if (last && FSingleUserConnected) {
          FSingleUserConnected = false;
          FActiveSessionsFile->SingleUserDisconnect();
        }
      }
    }
  } catch (const EQVNException&) {
    // Even on failure the session is removed, loses its id and, if it was the last one, the tables
    // are freed and the file closed. A design-mode session does not see the error.
    FSessionList.erase(it);
    Session.SetSessionID(QVNInvalidSessionID);
    if (last) {
      FreeAllTableData();
      CloseDatabase();
    }
    if (!Session.DesignMode()) throw;
    return;
  }
  FSessionList.erase(it);
  Session.SetSessionID(QVNInvalidSessionID);
  // Tables are freed before the close because they give their pages back to the page manager.
  if (last) {
    FreeAllTableData();
    // A file that fails to close may not hold what was written to it: the
    // caller hears of it, after everything is let go.
    const std::exception_ptr closeError = CloseDatabaseCapturing();
    if (closeError && !Session.DesignMode()) std::rethrow_exception(closeError);
  }
}

// Answers true whenever no session is connected, even when the file was already closed.
bool TQVNDiskDatabaseData::FreeIfNoSessionsConnected() {
  TDatabaseGuard lock(*this);
  if (!FSessionList.empty()) return false;
  FreeAllTableData();
  CloseDatabase();
  return true;
}

// ---- tables --------------------------------------------------------------------------

TQVNTableData* TQVNDiskDatabaseData::CreateTableData(TQVNCursorState& Cursor) {
  return AddNewTableData(std::make_unique<TQVNDiskTableData>(this), Cursor);
}

void TQVNDiskDatabaseData::GetTablesList(TQVNStringList& List) {
  TDatabaseGuard lock(*this);
  // A closed database is read by opening the file briefly instead of using the table list member.
  if (!IsOpen()) {
    ReadTablesListOfClosedFile(List);
    return;
  }
  // Both locks are taken in the same order, database lock then tables byte, on every path here;
  // LockTables takes the database lock again while this one is held.
  TTablesGuard tables(*this);
  std::vector<std::string> names;
  FTableListFile->GetTablesList(names);
  List.insert(List.end(), names.begin(), names.end());
}

void TQVNDiskDatabaseData::ReadTablesListOfClosedFile(TQVNStringList& List) {
  // A look without connecting: the file is opened to read only, shared with
  // its other users and under their locks, and closed again.
  TQVNDiskPageManager pm(FSettings.FileSystem);
  bool readOnly = true;
  bool repairNeeded = false;
  bool multiUser = true;
  pm.OpenDatabase(DatabaseName(), FPassword, readOnly, repairNeeded, false, multiUser);
  TQVNSystemDirectory directory(pm);
  directory.LoadDirectory();
  TQVNTableListFile list(pm);
  list.OpenFile(FirstPageOf(directory, dbftTablesList));
  // The byte is taken only after the list file is opened, and the scope guard releases it even if
  // reading the names throws. This uses the temporary page manager, so the process's lock count is
  // not involved.
  LockTablesByte(pm);
  TQVNScopeGuard unlock([&pm] { pm.UnlockTables(); });
  std::vector<std::string> names;
  list.GetTablesList(names);
  List.insert(List.end(), names.begin(), names.end());
}

TQVNTableListFile& TQVNDiskDatabaseData::CheckedTableList(int32_t ErrorCode) {
  // Throws the caller's error code when the database is closed or the list is not open.
  if (FTableListFile == nullptr || !FTableListFile->IsOpened())
    throw EQVNException(ErrorCode, "Pointer is nil");
  return *FTableListFile;
}

// Every change of the list is made on the list as the file holds it now
// (another process may have changed it since this one last looked) and
// saved at once; the caller applies the system session's changes.
void TQVNDiskDatabaseData::AddTableToList(int32_t TableID, std::string_view TableName,
                                          const TQVNTableListEntry& Entry) {
  TDatabaseGuard lock(*this);
  // The list is checked before the tables byte is taken, so a closed database fails at once
  // instead of waiting on the byte.
  TQVNTableListFile& list = CheckedTableList(QVNErrTableListNilAdd);
  TTablesGuard tables(*this);
  list.Load();
  list.AddTable(TableID, std::string(TableName), Entry.MetadataFilePageNo, Entry.MostUpdatedFilePageNo,
                Entry.LocksFilePageNo);
  list.Save();
}

TQVNTableListEntry TQVNDiskDatabaseData::FindTableInList(std::string_view TableName) {
  TDatabaseGuard lock(*this);
  TQVNTableListFile& list = CheckedTableList(QVNErrTableListNilFind);
  TTablesGuard tables(*this);
  list.Load();
  TQVNTableListEntry entry;
  list.OpenTable(std::string(TableName), entry.TableID, entry.MetadataFilePageNo, entry.MostUpdatedFilePageNo,
                 entry.LocksFilePageNo);
  return entry;
}

bool TQVNDiskDatabaseData::TableInList(std::string_view TableName) {
  TDatabaseGuard lock(*this);
  TQVNTableListFile& list = CheckedTableList(QVNErrTableListNilFind);
  TTablesGuard tables(*this);
  list.Load();
  return list.TableExists(std::string(TableName));
}

void TQVNDiskDatabaseData::RemoveTableFromList(std::string_view TableName) {
  TDatabaseGuard lock(*this);
  TQVNTableListFile& list = CheckedTableList(QVNErrTableListNilRemove);
  TTablesGuard tables(*this);
  list.Load();
  list.RemoveTable(std::string(TableName));
  list.Save();
}

void TQVNDiskDatabaseData::RenameTableInList(std::string_view TableName, std::string_view NewTableName) {
  TDatabaseGuard lock(*this);
  TQVNTableListFile& list = CheckedTableList(QVNErrTableListNilRename);
  TTablesGuard tables(*this);
  list.Load();
  list.RenameTable(std::string(TableName), std::string(NewTableName));
  list.Save();
}

// ---- the database-tables lock ---------------------------------------------------------

void TQVNDiskDatabaseData::LockTables() {
  TDatabaseGuard lock(*this);
  // A closed database fails with the same code as a lock that timed out.
  if (!IsOpen()) throw EQVNException(QVNErrTablesLocked, "Database tables are locked");
  // Sessions of this process share the byte: only the outermost call locks it.
  if (FTablesLockCount > 0) {
    ++FTablesLockCount;
    return;
  }
  // The count becomes 1 only after the byte is held; if LockTablesByte throws, it stays 0.
  LockTablesByte(*FDiskPageManager);
  FTablesLockCount = 1;
}

void TQVNDiskDatabaseData::UnlockTables() {
  TDatabaseGuard lock(*this);
  // An unlock without a matching lock throws. After two LockTables calls, the first UnlockTables
  // drops the count to 1 and returns, and the second drops it to 0 and releases the byte. If the
  // release fails, the count is already 0.
  if (FTablesLockCount <= 0 || !IsOpen())
    throw EQVNException(QVNErrUnlockTables, "Cannot unlock database tables");
  if (--FTablesLockCount > 0) return;
  if (!FDiskPageManager->UnlockTables())
    throw EQVNException(QVNErrUnlockTables, "Cannot unlock database tables");
}

// ---- transactions -----------------------------------------------------------------

void TQVNDiskDatabaseData::Commit(int32_t SessionID, bool DoFlushBuffers) {
  TDatabaseGuard lock(*this);
  // In multi-user mode the modified tables' read-write locks are taken first; if they cannot be
  // taken, nothing is committed. Transaction locks are cleared only after the base commit returns.
  if (FMultiUser && FTableLockManager != nullptr && !FTableLockManager->AddRWLocksBeforeCommit(SessionID))
    throw EQVNException(QVNErrCommitLocksFailed, "Cannot commit changes. Locks of modified tables failed");
  TQVNDatabaseData::Commit(SessionID, DoFlushBuffers);
  ClearTransactionLocks(SessionID);
}

void TQVNDiskDatabaseData::Rollback(int32_t SessionID) {
  TDatabaseGuard lock(*this);
  // Locks are cleared before the base rollback runs.
  ClearTransactionLocks(SessionID);
  TQVNDatabaseData::Rollback(SessionID);
}

void TQVNDiskDatabaseData::ClearTransactionLocks(int32_t SessionID) {
  // Single-user sessions of this process take table write locks from each
  // other too (see the disk table data), so theirs end with the transaction.
  if (FTableLockManager != nullptr && (FMultiUser || SessionID >= 0))
    FTableLockManager->ClearTransactionLocks(SessionID);
}

void TQVNDiskDatabaseData::FlushBuffers() {
  TDatabaseGuard lock(*this);
  // Does nothing on a closed database, like TruncateDatabase and SetSuppressDBHeaderErrors below.
  if (IsOpen()) FDiskPageManager->FlushFile();
}

void TQVNDiskDatabaseData::TruncateDatabase() {
  TDatabaseGuard lock(*this);
  if (IsOpen()) FDiskPageManager->TruncateDatabase();
}

int32_t TQVNDiskDatabaseData::GetDBFileConnectionsCount() {
  TDatabaseGuard lock(*this);
  // A closed database answers 0 connections.
  return IsOpen() ? FActiveSessionsFile->GetDBFileConnectionsCount() : 0;
}

int32_t TQVNDiskDatabaseData::GetNewObjectId() {
  TDatabaseGuard lock(*this);
  // Unlike the calls above, a closed database is an error here.
  if (!IsOpen()) throw EQVNException(QVNErrObjectIdNotOpen, "Pointer is nil");
  return FDiskPageManager->GetNextObjectID();
}

bool TQVNDiskDatabaseData::GetSuppressDBHeaderErrors() const {
  // Read without the database lock; a closed database answers false, and so does Encrypted below.
  return IsOpen() && FDiskPageManager->FreeSpaceManager().SuppressDBHeaderErrors();
}

void TQVNDiskDatabaseData::SetSuppressDBHeaderErrors(bool Value) {
  TDatabaseGuard lock(*this);
  if (IsOpen()) FDiskPageManager->FreeSpaceManager().SetSuppressDBHeaderErrors(Value);
}

bool TQVNDiskDatabaseData::Encrypted() const { return IsOpen() && FDiskPageManager->Encrypted(); }

}  // namespace qvn
