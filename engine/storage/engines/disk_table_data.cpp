// The structure of a disk table: creating, opening, closing, deleting,
// emptying and renaming it, its metadata and its most-updated block.

#include "engine/storage/engines/disk_table_data.h"

#include <vector>

#include "engine/base/scope_guard.h"
#include "engine/core/meta/field_manager.h"
#include "engine/core/meta/metadata_stream.h"
#include "engine/core/meta/table_metadata.h"
#include "engine/core/table/constraint_manager.h"
#include "engine/core/table/cursor_state.h"
#include "engine/core/table/index_manager.h"
#include "engine/errors/exceptions.h"
#include "engine/storage/engines/disk_blob_manager.h"
#include "engine/storage/engines/disk_database_data.h"
#include "engine/storage/engines/disk_record_manager.h"
#include "engine/storage/engines/engines_errors.h"
#include "engine/storage/engines/supported_constraints.h"
#include "engine/storage/engines/temporary_page_manager.h"
#include "engine/storage/file/database_format.h"
#include "engine/storage/file/disk_page_manager.h"
#include "engine/storage/file/internal_transacted_file.h"
#include "engine/storage/file/table_lock_manager.h"
#include "engine/storage/file/table_locks_file.h"

namespace qvn {

namespace {

constexpr int32_t kSystemSession = QVNSystemSessionID;

// Holds the database-tables lock for a scope (nothing when Take is false:
// the caller already holds it).
class TTablesLock {
 public:
  // Takes the lock at construction only when Take is true, so the destructor releases only a lock
  // this object took.
  TTablesLock(TQVNDiskDatabaseData& Database, bool Take) : FDatabase(Database), FHeld(Take) {
    if (FHeld) FDatabase.LockTables();
  }
  ~TTablesLock() {
    // Errors from the unlock are swallowed because a destructor may run while another exception is
    // already leaving the scope.
    if (!FHeld) return;
    try {
      FDatabase.UnlockTables();
    } catch (const EQVNException&) {
      // The first failure is the one the caller sees; the byte goes with
      // the file handle at the latest.
    }
  }
  TTablesLock(const TTablesLock&) = delete;
  TTablesLock& operator=(const TTablesLock&) = delete;

 private:
  TQVNDiskDatabaseData& FDatabase;
  bool FHeld;
};

// Cancels a session's pages when a structural change fails part-way.
void CancelQuietly(TQVNPageManager* PageManager, int32_t SessionID) {
  // A null page manager means there is nothing to cancel. Any error from the cancel is dropped so
  // that the caller's exception is the one that reaches the caller.
  if (PageManager == nullptr) return;
  try {
    PageManager->CancelChanges(SessionID);
  } catch (const EQVNException&) {
    // The failure that brought us here is the one to report.
  }
}

}  // namespace

TQVNDiskTableData::TQVNDiskTableData(TQVNDiskDatabaseData* DatabaseData)
    : TQVNTableData(DatabaseData), FDiskDatabase(DatabaseData) {
  // The page manager is taken from the database at construction. CreateTable and
  // OpenFilesAndManagers fetch it again through DiskPageManager(), which throws when it is null.
  FPageManager = DatabaseData->DiskPageManager();
}

TQVNDiskTableData::~TQVNDiskTableData() { FreeFilesAndManagers(); }

TQVNDiskPageManager& TQVNDiskTableData::DiskPageManager() const {
  // Every use re-reads the database's page manager, so a database without one fails here with an
  // engine error instead of a null dereference.
  TQVNDiskPageManager* pm = FDiskDatabase->DiskPageManager();
  if (pm == nullptr) throw EQVNException(QVNErrDiskNilCheckRecord, "Nil pointer occured");
  return *pm;
}

TQVNDiskRecordManager& TQVNDiskTableData::DiskRecordManager() const {
  // Assumes FRecordManager was made by CreateRecordManager. It must be non-null, so it is called
  // only after LoadMetadata or CreateTable has built the managers.
  return static_cast<TQVNDiskRecordManager&>(*FRecordManager);
}

// ---- managers ---------------------------------------------------------------------

void TQVNDiskTableData::CreateRecordManager() {
  // Uses the most-updated file created or opened before this call. The record manager keeps the
  // pointer and fills its 8-byte part of that file's block.
  auto records = std::make_unique<TQVNDiskRecordManager>(DiskPageManager(), *FFieldManager,
                                                         FTableMostUpdatedFile.get(), FTableID);
  // The sizes come from the field manager, so the field definitions and offsets must be final
  // first. Init throws when not even one disk record fits in a page.
  records->Init(FFieldManager->MemoryRecordSize(), FFieldManager->DiskRecordSize(),
                FFieldManager->FieldDefs().Count());
  FRecordManager = std::move(records);
}

void TQVNDiskTableData::InitFieldDefs(const TQVNFieldDefs& FieldDefs) {
  TQVNTableData::InitFieldDefs(FieldDefs);
}

void TQVNDiskTableData::NewManagers() {
  FFieldManager = std::make_unique<TQVNBaseFieldManager>(this);
  FTemporaryPageManager = std::make_unique<TQVNTemporaryPageManager>(FDisableTempFiles);
  FIndexManager = std::make_unique<TQVNBaseIndexManager>(this, FTemporaryPageManager.get());
  FConstraintManager = std::make_unique<TQVNBaseConstraintManager>(this);
}

void TQVNDiskTableData::InitIndexDefs(const TQVNIndexDefs& IndexDefs) {
  // The index manager is dropped before the temporary page manager it was given is replaced. This
  // way it never holds a pointer to a freed manager.
  FIndexManager.reset();
  FTemporaryPageManager = std::make_unique<TQVNTemporaryPageManager>(FDisableTempFiles);
  FIndexManager = std::make_unique<TQVNBaseIndexManager>(this, FTemporaryPageManager.get());
  TQVNTableData::InitIndexDefs(IndexDefs);
}

void TQVNDiskTableData::InitConstraintDefs(const TQVNConstraintDefs& ConstraintDefs) {
  // Unsupported constraint kinds are refused before the base class stores any of them.
  QVNCheckSupportedConstraints(ConstraintDefs);
  TQVNTableData::InitConstraintDefs(ConstraintDefs);
}

void TQVNDiskTableData::FreeFilesAndManagers() noexcept {
  // Open indexes and BLOB values go before the records and pages they use.
  FIndexManager.reset();
  FBlobManager.reset();
  FRecordManager.reset();
  FConstraintManager.reset();
  FFieldManager.reset();
  FTemporaryPageManager.reset();
  FTableLocksFile.reset();
  FTableMetadataFile.reset();
  FTableMostUpdatedFile.reset();
  // Clearing the loaded metadata makes CanKeepIdleManagers and IdleManagersStillValid both answer
  // false until LoadMetadata runs again.
  FExclusive = false;
  FActive = false;
  FLoadedMetadata.clear();
}

// ---- metadata and the most-updated block --------------------------------------------

void TQVNDiskTableData::SaveMetadata(int32_t SessionID) {
  // The definitions, then the record page index root, then the BLOB metadata are written.
  // LoadMetadata reads them back in exactly this order.
  TQVNMetadataWriter writer;
  SaveTableMetadata(FFieldManager->FieldDefs(), FIndexManager->IndexDefs(),
                    FConstraintManager->ConstraintDefs(), writer);
  DiskRecordManager().SaveMetadata(writer);
  CheckBlobManager();
  FBlobManager->SaveMetadata(writer);
  // The whole metadata stream is stored ZLIB-compressed in the session's transacted file.
  FTableMetadataFile->WriteFile(SessionID, writer.Bytes(), acaZLIB, 1);
  // The bytes on file no longer match what the managers were loaded from, so kept idle managers
  // cannot be reused until the next load.
  FLoadedMetadata.clear();
}

void TQVNDiskTableData::LoadMetadata(int32_t SessionID) {
  // Reads the whole metadata file. The result is kept below as the reference copy that
  // IdleManagersStillValid compares against.
  std::vector<uint8_t> bytes = FTableMetadataFile->ReadAll(SessionID, true);
  FLoadedMetadata.clear();
  TQVNMetadataReader reader(bytes);
  TQVNFieldDefs fields;
  TQVNIndexDefs indexes;
  TQVNConstraintDefs constraints;
  LoadTableMetadata(fields, indexes, constraints, reader);
  FFieldManager->FieldDefs().Assign(fields);
  // Offsets and the sizes derived from them must be recalculated before CreateRecordManager, which
  // lays records out from the disk record size.
  FFieldManager->RecalcFieldOffsets();
  FFieldManager->InitLastAutoIncValues();
  FIndexManager->CreateIndexDefs(indexes);
  FConstraintManager->ConstraintDefs().Assign(constraints);
  FConstraintManager->LinkObjectIds();
  CreateRecordManager();
  DiskRecordManager().LoadMetadata(reader);
  // The BLOB manager is built after the record manager because it takes a reference to it.
  FBlobManager = std::make_unique<TQVNDiskBlobManager>(DiskPageManager(), *FFieldManager, *FRecordManager);
  FBlobManager->LoadMetadata(reader);
  // Set last, so a load that throws part-way leaves FLoadedMetadata empty and the managers are
  // never kept or reused.
  FLoadedMetadata = std::move(bytes);
}

void TQVNDiskTableData::SaveMostUpdated(int32_t SessionID) {
  if (FTableMostUpdatedFile == nullptr) throw EQVNException(QVNErrMostUpdatedMissing, "Pointer is nil");
  // The block may hold at most (8 * field count + 8) * 4 bytes. For 3 fields that is (24 + 8) * 4
  // = 128 bytes. Needed is the field manager's part plus the record manager's 8 bytes.
  const int64_t capacity = (8 * static_cast<int64_t>(FFieldManager->FieldDefs().Count()) + 8) * 4;
  const int64_t needed =
      static_cast<int64_t>(FFieldManager->MostUpdatedSize()) + TQVNDiskRecordManager::MostUpdatedSize();
  if (needed > capacity) throw EQVNException(QVNErrMostUpdatedTooLarge, "Invalid table header data");
  std::vector<uint8_t> block(static_cast<size_t>(needed));
  int32_t offset = 0;
  // The field part goes first, then the record State and count. LoadMostUpdated reads them in the
  // same order from offset 0.
  FFieldManager->SaveMostUpdated(block, offset);
  DiskRecordManager().SaveMostUpdated(block, offset);
  // Only the offset bytes actually filled are written, uncompressed.
  FTableMostUpdatedFile->WriteFile(
      SessionID, std::span<const uint8_t>(block.data(), static_cast<size_t>(offset)), acaNone, 0);
  // Remembers the table State this process last wrote, as LoadMostUpdated does for what it read.
  FLastUsedTableState = FRecordManager->TableState();
}

void TQVNDiskTableData::LoadMostUpdated(int32_t SessionID) {
  TQVNTableDataLock lock(*this);
  // Both the file and the record manager must exist, that is, the table must be open with its
  // metadata loaded.
  if (FTableMostUpdatedFile == nullptr || FRecordManager == nullptr)
    throw EQVNException(QVNErrMostUpdatedMissing, "Pointer is nil");
  TQVNDiskTablePagesCacheManager& cache = DiskPageManager().TablePagesCacheManager();
  // Pages are checked against the file only when the block was not loaded
  // under the session's current table locks.
  const bool synchronize = !cache.GetIsMostUpdatedLoaded(SessionID, FTableID);
  int32_t size = 0;
  int32_t decompressedSize = 0;
  TQVNCompressionAlgorithm algorithm = acaNone;
  bool changed = false;
  // Asks for the stored and decompressed sizes. With synchronize set, the file's pages are checked
  // against the disk.
  FTableMostUpdatedFile->GetFileSize(SessionID, size, decompressedSize, algorithm, changed, synchronize);
  // A negative decompressed size cannot size a buffer and is reported as bad header data.
  if (decompressedSize < 0) throw EQVNException(QVNErrMostUpdatedShort, "Invalid table header data");
  std::vector<uint8_t> block(static_cast<size_t>(decompressedSize));
  FTableMostUpdatedFile->ReadFile(SessionID, block, changed);
  const int64_t needed =
      static_cast<int64_t>(FFieldManager->MostUpdatedSize()) + TQVNDiskRecordManager::MostUpdatedSize();
  // A block shorter than the two parts together, for example one written before fields were added,
  // is refused rather than read past its end.
  if (static_cast<int64_t>(block.size()) < needed)
    throw EQVNException(QVNErrMostUpdatedShort, "Invalid table header data");
  int32_t offset = 0;
  FFieldManager->LoadMostUpdated(block, offset);
  DiskRecordManager().LoadMostUpdated(block, offset);
  FLastUsedTableState = FRecordManager->TableState();
  // Marks the block as loaded under this session's locks with this State, so a later load in the
  // same session skips synchronizing.
  cache.SetIsMostUpdatedLoaded(SessionID, FTableID, FLastUsedTableState);
}

void TQVNDiskTableData::CheckBlobManager() const {
  // Guards the BLOB manager before SaveMetadata writes its part.
  if (FBlobManager == nullptr) throw EQVNException(QVNErrDiskNilBlob, "Nil pointer occured");
}

// ---- create -----------------------------------------------------------------------------

void TQVNDiskTableData::CreateTable(TQVNCursorState& Cursor, const TQVNFieldDefs& FieldDefs,
                                    const TQVNIndexDefs& IndexDefs,
                                    const TQVNConstraintDefs& ConstraintDefs) {
  TQVNTableDataLock lock(*this);
  if (FieldDefs.Count() == 0)
    throw EQVNException(QVNErrDiskTableWithoutFields, "Error creating table - no fields were specified");
  // An empty cursor name keeps the table name this object already has.
  if (!Cursor.FTableName.empty()) FTableName = Cursor.FTableName;
  FPageManager = &DiskPageManager();
  FDisableTempFiles = Cursor.FDisableTempFiles;
  // The tables lock is held for the whole creation, so no other process can use the new object id
  // or change the table list in between.
  TTablesLock tables(*FDiskDatabase, true);
  FTableID = FDiskDatabase->GetNewObjectId();
  TQVNDiskPageManager& pm = DiskPageManager();
  try {
    TQVNTableListEntry entry;
    FTableLocksFile = std::make_unique<TQVNTableLocksFile>(pm);
    // The locks file is sized for the database's maximum session count. Its start page goes into
    // the table list entry, as do those of the two files below.
    entry.LocksFilePageNo = FTableLocksFile->CreateFile(FDiskDatabase->MaxSessionCount());
    FTableMetadataFile = std::make_unique<TQVNInternalDBTransactedAccessFile>(pm, ptTableMetaData);
    FTableMetadataFile->CreateFile(kSystemSession);
    entry.MetadataFilePageNo = FTableMetadataFile->StartPageNo();
    FTableMostUpdatedFile = std::make_unique<TQVNInternalDBTransactedAccessFile>(pm, ptTableMostUpdated);
    FTableMostUpdatedFile->CreateFile(kSystemSession);
    entry.MostUpdatedFilePageNo = FTableMostUpdatedFile->StartPageNo();

    // The managers are built in dependency order: field definitions, then indexes, then
    // constraints, then the record manager sized from the fields, then the BLOB manager on top of
    // it.
    NewManagers();
    InitFieldDefs(FieldDefs);
    InitIndexDefs(IndexDefs);
    InitConstraintDefs(ConstraintDefs);
    CreateRecordManager();
    FBlobManager = std::make_unique<TQVNDiskBlobManager>(pm, *FFieldManager, *FRecordManager);

    // The first most-updated block holds record count 0 and State 0, which Init set.
    SaveMostUpdated(kSystemSession);
    // The record page index must exist before SaveMetadata, which stores its root page number.
    DiskRecordManager().CreateRecordPageIndex();
    // A BLOB page index is created only when some field holds BLOBs.
    if (FFieldManager->BlobFieldsPresent()) FBlobManager->CreateBlobPageIndex();
    // An empty table: the indexes are built empty, in the system session.
    FIndexManager->CreateIndexesByIndexDefs(nullptr);
    SaveMetadata(kSystemSession);
    entry.TableID = FTableID;
    // The table becomes visible in the list only after all its pages exist. ApplyChanges then
    // commits everything in one step.
    FDiskDatabase->AddTableToList(FTableID, FTableName, entry);
    pm.ApplyChanges(kSystemSession);
  } catch (...) {
    // Nothing of the new table stays allocated.
    CancelQuietly(&pm, kSystemSession);
    // Managers are freed only when no cursor of this process uses the object.
    if (FCursorList.empty()) FreeFilesAndManagers();
    throw;
  }
  // The table is opened afresh from the file by its first cursor.
  if (FCursorList.empty()) FreeFilesAndManagers();
}

// ---- open and close -----------------------------------------------------------------

void TQVNDiskTableData::OpenFilesAndManagers(TQVNCursorState& Cursor) {
  // Every read while opening runs in the cursor's session.
  const int32_t session = Cursor.SessionID();
  TQVNDiskPageManager& pm = DiskPageManager();
  FPageManager = &pm;
  FDisableTempFiles = Cursor.FDisableTempFiles;
  const TQVNTableListEntry entry = FDiskDatabase->FindTableInList(FTableName);
  FTableID = entry.TableID;
  // The list entry's page numbers are remembered so that IdleManagersStillValid and
  // SessionHoldsKeptTable can later tell whether the entry still names the same files.
  FLoadedMetadataPageNo = entry.MetadataFilePageNo;
  FLoadedMostUpdatedPageNo = entry.MostUpdatedFilePageNo;
  FLoadedLocksPageNo = entry.LocksFilePageNo;
  FTableLocksFile = std::make_unique<TQVNTableLocksFile>(pm);
  FTableLocksFile->OpenFile(entry.LocksFilePageNo);
  FTableMetadataFile = std::make_unique<TQVNInternalDBTransactedAccessFile>(pm, ptTableMetaData);
  FTableMetadataFile->OpenFile(entry.MetadataFilePageNo);
  FTableMostUpdatedFile = std::make_unique<TQVNInternalDBTransactedAccessFile>(pm, ptTableMostUpdated);
  FTableMostUpdatedFile->OpenFile(entry.MostUpdatedFilePageNo);

  NewManagers();
  LoadMetadata(session);
  if (Cursor.FIsRepairing) {
    FIsRepairing = true;
    // Any engine error from the three checks marks the table as needing its record page index
    // rebuilt. Other exceptions propagate.
    bool sound = true;
    try {
      LoadMostUpdated(session);
      DiskRecordManager().ValidateRecordPageIndex(session);
      // A page that no longer reads (a failed checksum) is left out of a
      // rebuilt index, so the rows of every other page can still be read.
      DiskRecordManager().ValidateRecordPages(session);
    } catch (const EQVNException&) {
      sound = false;
    }
    if (!sound) {
      // The count from the most-updated block is taken before the rebuild, which replaces it with
      // the sum of the pages found.
      const int64_t stored = DiskRecordManager().RecordCount();
      RepairRecordPageIndex(Cursor);
      Cursor.FRepairStoredRecords = stored;
      // Lost records are the difference, never below zero. For example, 100 stored and 97 rebuilt
      // gives 3 lost, while 100 stored and 104 rebuilt gives 0.
      Cursor.FRepairLostRecords = std::max<int64_t>(0, stored - DiskRecordManager().RecordCount());
    }
    // Cleared again so CanKeepIdleManagers can keep managers built during a repair open.
    FIsRepairing = false;
  } else {
    LoadMostUpdated(session);
  }
  FExclusive = Cursor.FExclusive;
  FActive = true;
}

void TQVNDiskTableData::RepairRecordPageIndex(TQVNCursorState& Cursor) {
  const int32_t session = Cursor.SessionID();
  // A record that fills a page has no record page index worth rebuilding
  // from page contents.
  if (FFieldManager->DiskRecordSize() >= DiskPageManager().PageDataSize())
    throw EQVNException(QVNErrRepairLargeTable,
                        "Cannot repair page index for large table. Table name: \"%s\"", {FTableName});
  try {
    // The rebuilt index gets a new root, so the metadata is saved after it. The most-updated
    // header is reinitialized before the new record count is written into it.
    DiskRecordManager().RebuildRecordPageIndex(session);
    SaveMetadata(session);
    FTableMostUpdatedFile->InitFileHeader(session);
    SaveMostUpdated(session);
    DiskPageManager().ApplyChanges(session);
  } catch (...) {
    CancelQuietly(&DiskPageManager(), session);
    throw;
  }
}

void TQVNDiskTableData::TakeOpenLock(TQVNCursorState& Cursor) {
  const int32_t session = Cursor.SessionID();
  if (Cursor.FExclusive) {
    // Exclusive opens need ltX; the last argument differs between the two modes. Both retry
    // OpenLockTryCount times with OpenLockDelayMS between tries.
    if (!LockTable(session, ltX, OpenLockTryCount, OpenLockDelayMS, true))
      throw EQVNException(QVNErrExclusiveLockRefused,
                          "Cannot access table '%s' in exclusive mode. Table is open by another user",
                          {FTableName});
  } else if (!LockTable(session, ltIS, OpenLockTryCount, OpenLockDelayMS, false)) {
    throw EQVNException(QVNErrOpenLockRefused, "Cannot open table '%s'. Table is locked", {FTableName});
  }
  // Recorded on the cursor so that CloseTable releases exactly this lock and mode.
  Cursor.FHasTableLock = true;
}

void TQVNDiskTableData::OpenTable(TQVNCursorState& Cursor) {
  TQVNTableDataLock lock(*this);
  // A session that already holds the table (a transaction that changed it)
  // finds the list entry and the definition as it left them: every change to
  // either needs the exclusive lock, which its lock keeps out.
  const bool held = !FIsChangingTableList && SessionHoldsKeptTable(Cursor);
  // The tables lock is skipped when a structural change already holds it, or when the session's
  // own table lock keeps others out.
  TTablesLock tables(*FDiskDatabase, !FIsChangingTableList && !held);
  if (!FCursorList.empty() && Cursor.FExclusive && !FExclusive)
    throw EQVNException(QVNErrExclusiveOpenByCursors,
                        "Cannot access table '%s' in exclusive mode. Table is open by other cursors",
                        {FTableName});
  // Managers are built or reloaded for the first cursor, or when earlier managers were freed while
  // cursors remained.
  const bool first = FCursorList.empty() || FFieldManager == nullptr;
  if (first) {
    try {
      // Kept managers are reused as they are, and only the most-updated block is reread for the
      // current record count and State.
      if (FFieldManager != nullptr && (held || IdleManagersStillValid(Cursor))) {
        LoadMostUpdated(Cursor.SessionID());
        FExclusive = Cursor.FExclusive;
        FActive = true;
      } else {
        FreeFilesAndManagers();
        OpenFilesAndManagers(Cursor);
      }
    } catch (...) {
      FreeFilesAndManagers();
      throw;
    }
  }
  // The cursor joins the list before the lock is taken. If the lock is refused, the cursor is
  // removed again and the managers are freed when it was the only one.
  TQVNTableData::OpenTable(Cursor);
  try {
    TakeOpenLock(Cursor);
  } catch (...) {
    TQVNTableData::CloseTable(Cursor);
    if (FCursorList.empty()) FreeFilesAndManagers();
    throw;
  }
}

void TQVNDiskTableData::CloseTable(TQVNCursorState& Cursor) {
  TQVNTableDataLock lock(*this);
  if (Cursor.FHasTableLock) {
    Cursor.FHasTableLock = false;
    // Releases the lock in the mode TakeOpenLock took it, judged from the cursor's exclusive flag.
    UnlockTable(Cursor.SessionID(), Cursor.FExclusive ? ltX : ltIS, true);
  }
  if (FBlobManager != nullptr && Cursor.FCurrentRecordBuffer != nullptr)
    FBlobManager->ClearBlobsInRecordBuffer(Cursor.FCurrentRecordBuffer, true);
  TQVNTableData::CloseTable(Cursor);
  if (FCursorList.empty() && !CanKeepIdleManagers()) FreeFilesAndManagers();
}

// Managers built for a plain shared open, with no temporary index (those
// belong to the statement or dataset that made them), stay between the
// statements of the process: reading the definition, opening the table's
// files and building the managers again is most of the cost of opening a
// table.
bool TQVNDiskTableData::CanKeepIdleManagers() const {
  // Managers of exclusive, repairing or list-changing opens are never kept, nor managers whose
  // metadata bytes are unknown.
  if (FFieldManager == nullptr || FIndexManager == nullptr || FRecordManager == nullptr ||
      FBlobManager == nullptr || FExclusive || FIsRepairing || FIsChangingTableList ||
      FLoadedMetadata.empty())
    return false;
  const TQVNIndexDefs& indexes = FIndexManager->IndexDefs();
  for (int32_t i = 0; i < indexes.GetCount(); ++i)
    if (indexes.GetIndexDef(i)->Temporary()) return false;
  return true;
}

// The table is still the one of the same list entry, and its metadata as the
// cursor's session reads it now (another process may have changed it) is
// byte for byte what the managers were built from.
bool TQVNDiskTableData::IdleManagersStillValid(TQVNCursorState& Cursor) {
  if (Cursor.FIsRepairing || Cursor.FDisableTempFiles != FDisableTempFiles || FLoadedMetadata.empty() ||
      FTableMetadataFile == nullptr)
    return false;
  const TQVNTableListEntry entry = FDiskDatabase->FindTableInList(FTableName);
  // A differing id or any differing file start page means the name now refers to another table,
  // for example after a drop and re-create.
  if (entry.TableID != FTableID || entry.MetadataFilePageNo != FLoadedMetadataPageNo ||
      entry.MostUpdatedFilePageNo != FLoadedMostUpdatedPageNo || entry.LocksFilePageNo != FLoadedLocksPageNo)
    return false;
  return FTableMetadataFile->ReadAll(Cursor.SessionID(), true) == FLoadedMetadata;
}

bool TQVNDiskTableData::SessionHoldsKeptTable(const TQVNCursorState& Cursor) const {
  if (Cursor.FExclusive || Cursor.FIsRepairing || Cursor.FDisableTempFiles != FDisableTempFiles ||
      FFieldManager == nullptr || FLoadedMetadata.empty() || FTableLocksFile == nullptr ||
      FTableLocksFile->StartPageNo() != FLoadedLocksPageNo || !UsesTableLocks(Cursor.SessionID()))
    return false;
  // The session must hold a table lock whose locks file is this table's locks file, as loaded.
  // Session ids outside the lock manager's range answer false.
  const TQVNDatabaseTableLockManager* locks = FDiskDatabase->TableLockManager();
  if (locks == nullptr || Cursor.SessionID() < 0 || Cursor.SessionID() >= locks->MaxSessionCount())
    return false;
  const TQVNTableLockList& list = locks->SessionLockList(Cursor.SessionID());
  for (int32_t i = 0; i < list.Count(); ++i)
    if (list.Item(i).LocksFilePageNo == FLoadedLocksPageNo) return true;
  return false;
}

bool TQVNDiskTableData::FreeIfNoCursorsConnected() {
  TQVNDatabaseData* database = FDatabaseData;
  platform::TCriticalSectionGuard lock(database->CriticalSection());
  // Freed only when no cursor is open and no managers are kept. The check and the free happen
  // under the database lock.
  if (!FCursorList.empty() || FFieldManager != nullptr) return false;
  database->FreeTableData(this);
  return true;
}

// ---- delete, empty, rename ----------------------------------------------------------------

namespace {

// A cursor of the table data's own that holds the table exclusively while a
// structural change runs, in the session of the caller's cursor.
class TExclusiveOpener {
 public:
  TExclusiveOpener(TQVNDiskTableData& Table, const TQVNCursorState* Caller, std::string_view TableName)
      : FTable(Table) {
    FCursor.FTableName = TableName;
    // With no caller cursor, the change runs in the system session and outside any transaction.
    FCursor.FSessionID = Caller != nullptr ? Caller->SessionID() : QVNSystemSessionID;
    FCursor.FInTransaction = Caller != nullptr && Caller->InTransaction();
    FCursor.FDisableTempFiles = Caller != nullptr && Caller->FDisableTempFiles;
    FCursor.FExclusive = true;
    // Opens through the same OpenTable as any cursor, so another cursor or process using the table
    // makes this throw.
    FTable.OpenTable(FCursor);
    FOpen = true;
  }
  ~TExclusiveOpener() { Close(); }
  TExclusiveOpener(const TExclusiveOpener&) = delete;
  TExclusiveOpener& operator=(const TExclusiveOpener&) = delete;

  void Close() noexcept {
    // FOpen makes Close run once, whether called directly or from the destructor.
    if (!FOpen) return;
    FOpen = false;
    try {
      FTable.CloseTable(FCursor);
    } catch (const EQVNException&) {
      // The lock goes with the session at the latest.
    }
  }
  TQVNCursorState& Cursor() { return FCursor; }

 private:
  TQVNDiskTableData& FTable;
  TQVNCursorState FCursor;
  bool FOpen = false;
};

}  // namespace

void TQVNDiskTableData::DeleteTable(TQVNCursorState* Cursor, bool DesignMode) {
  // The database's lock, not the table's: it is held past this object's end.
  TQVNDatabaseData* database = FDatabaseData;
  platform::TCriticalSectionGuard lock(database->CriticalSection());
  // The base class checks are made before anything is locked or deleted.
  TQVNTableData::DeleteTable(Cursor, DesignMode);
  TQVNDiskPageManager& pm = DiskPageManager();
  {
    TTablesLock tables(*FDiskDatabase, true);
    // While set, OpenTable does not take the tables lock again, and CanKeepIdleManagers refuses,
    // so closing the opener frees the managers.
    FIsChangingTableList = true;
    TQVNScopeGuard changing([this] { FIsChangingTableList = false; });
    TExclusiveOpener opener(*this, Cursor, FTableName);
    try {
      // Indexes, BLOBs and record pages are freed first, all in the system session.
      FIndexManager->DropAllIndexes(kSystemSession);
      FBlobManager->Delete(kSystemSession);
      DiskRecordManager().Delete(kSystemSession);
      // The exclusive lock lives in the locks file, which goes next.
      opener.Cursor().FHasTableLock = false;
      UnlockTable(opener.Cursor().SessionID(), ltX, true);
      FTableLocksFile->DeleteFile();
      FTableMetadataFile->DeleteFile(kSystemSession, FTableMetadataFile->StartPageNo());
      FTableMostUpdatedFile->DeleteFile(kSystemSession, FTableMostUpdatedFile->StartPageNo());
      // The opener is closed before the list entry goes, while the table is still listed.
      opener.Close();
      FDiskDatabase->RemoveTableFromList(FTableName);
      // Everything commits at once; any failure before this cancels the whole deletion.
      pm.ApplyChanges(kSystemSession);
    } catch (...) {
      CancelQuietly(&pm, kSystemSession);
      throw;
    }
  }
  // The object is freed only if no cursor of this process still refers to it.
  if (FCursorList.empty()) database->FreeTableData(this);
}

void TQVNDiskTableData::EmptyTable(TQVNCursorState* Cursor) {
  TQVNTableDataLock lock(*this);
  // Runs in the caller's session, inside its transaction when it has one.
  TExclusiveOpener opener(*this, Cursor, FTableName);
  TQVNCursorState& own = opener.Cursor();
  const int32_t session = own.SessionID();
  try {
    TQVNTableData::EmptyTable(&own);
    FBlobManager->Empty(session);
    FRecordManager->Empty(session);
    // Saves record count 0 and the new State.
    SaveMostUpdated(session);
    // The changes are committed or cancelled within the cursor's transaction when it has one.
    ApplyChanges(session, own.InTransaction());
  } catch (...) {
    CancelChanges(session, own.InTransaction());
    throw;
  }
}

void TQVNDiskTableData::RenameTable(std::string_view NewTableName, TQVNCursorState* Cursor) {
  TQVNDatabaseData* database = FDatabaseData;
  platform::TCriticalSectionGuard lock(database->CriticalSection());
  // Refused while cursors of this process use the table.
  const std::string oldName = FTableName;
  // The base class gets the current name as well as the new one.
  TQVNTableData::RenameTable(oldName, Cursor);
  TTablesLock tables(*FDiskDatabase, true);
  FIsChangingTableList = true;
  TQVNScopeGuard changing([this] { FIsChangingTableList = false; });
  {
    // Fails when anybody else uses the table.
    TExclusiveOpener opener(*this, Cursor, oldName);
  }
  TQVNDiskPageManager& pm = DiskPageManager();
  try {
    // Only the table list changes; the table's own files keep their pages.
    FDiskDatabase->RenameTableInList(oldName, NewTableName);
    pm.ApplyChanges(kSystemSession);
  } catch (...) {
    CancelQuietly(&pm, kSystemSession);
    throw;
  }
  // The in-memory name changes only after the list change is committed.
  FTableName = NewTableName;
}

void TQVNDiskTableData::RenameField(std::string_view FieldName, std::string_view NewFieldName) {
  TQVNTableDataLock lock(*this);
  TQVNTableData::RenameField(FieldName, NewFieldName);
  try {
    // The renamed field lives only in the metadata, which is saved and committed in the system
    // session.
    SaveMetadata(kSystemSession);
    DiskPageManager().ApplyChanges(kSystemSession);
  } catch (...) {
    CancelQuietly(FPageManager, kSystemSession);
    throw;
  }
}

void TQVNDiskTableData::AddIndex(const TQVNIndexDef& IndexDef, TQVNCursorState* Cursor) {
  TQVNTableDataLock lock(*this);
  // Without a cursor the index is added in the system session.
  const int32_t session = Cursor != nullptr ? Cursor->SessionID() : kSystemSession;
  try {
    TQVNTableData::AddIndex(IndexDef, Cursor);
    SaveMetadata(session);
    ApplyChanges(session, false);
  } catch (...) {
    CancelChanges(session, false);
    throw;
  }
}

void TQVNDiskTableData::DeleteIndex(int32_t IndexID, TQVNCursorState* Cursor) {
  TQVNTableDataLock lock(*this);
  const int32_t session = Cursor != nullptr ? Cursor->SessionID() : kSystemSession;
  // The definition is looked up before the base class deletes it. Temporary indexes are not in the
  // saved metadata, so removing one needs no metadata write.
  const auto* def = static_cast<const TQVNIndexDef*>(FIndexManager->IndexDefs().GetDefByObjectId(IndexID));
  const bool persistent = def != nullptr && !def->Temporary();
  try {
    TQVNTableData::DeleteIndex(IndexID, Cursor);
    if (persistent) SaveMetadata(session);
    ApplyChanges(session, false);
  } catch (...) {
    CancelChanges(session, false);
    throw;
  }
}

}  // namespace qvn
