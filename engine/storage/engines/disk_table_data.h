#pragma once
// One table of a disk database, shared by every cursor of the process that
// opens it. It creates, opens, closes, deletes, renames and empties the
// table; stores its metadata (field, index and constraint definitions, the
// record and BLOB managers' roots; ZLIB mode 1) and its most-updated block
// (the auto-increment counters, the table State and the record count); keeps
// the table's locks in multi-user mode; and runs each record change through
// the shared steps of the table data against disk pages. Records live in
// the disk record manager, BLOB values in the disk BLOB manager, and the
// session's temporary indexes in a temporary page manager of the table.
//
// Files of a table (all in the table list entry): the metadata file (page
// type 8), the most-updated file (page type 9) and the locks file (page type
// 7, 12 bytes per connection slot).
//
// Reads of a multi-user table run under a shared (ltS) table lock with the
// table as the session's work table, so that cached pages are trusted only
// while nobody can change the table, and are checked against the file after.
//
// Bit numbers of records: PageNo x R + slot, R the records per page.

#include <cstdint>
#include <memory>
#include <string_view>

#include "engine/codec/compressed_blob_stream.h"
#include "engine/core/table/table_data.h"
#include "engine/storage/file/lock_type.h"

namespace qvn {

class TQVNDiskBlobManager;
class TQVNDiskDatabaseData;
class TQVNDiskPageManager;
class TQVNDiskRecordManager;
class TQVNInternalDBTransactedAccessFile;
class TQVNTableLocksFile;
class TQVNTemporaryPageManager;

// What the check before an update or a delete found of the record a cursor
// read: it is gone, it was changed by somebody else, or it is as read.
enum TQVNStoredRecordCheck : uint8_t { srcDeleted, srcChanged, srcSame };

class TQVNDiskTableData : public TQVNTableData {
 public:
  // Table locks a cursor takes when it opens the table, and around reads.
  static constexpr int32_t OpenLockTryCount = 50;
  static constexpr int32_t OpenLockDelayMS = 100;
  static constexpr int32_t ReadLockTryCount = 2250;
  static constexpr int32_t ReadLockDelayMS = 40;

  explicit TQVNDiskTableData(TQVNDiskDatabaseData* DatabaseData);
  // Frees the managers and files (the cursors are gone).
  ~TQVNDiskTableData() override;

  // --- structure -----------------------------------------------------------------
  void CreateRecordManager() override;
  void InitFieldDefs(const TQVNFieldDefs& FieldDefs) override;
  // A new temporary page manager and an index manager on it.
  void InitIndexDefs(const TQVNIndexDefs& IndexDefs) override;
  // 30040 "Not implemented yet" for a kind other than primary key, unique,
  // not null and check.
  void InitConstraintDefs(const TQVNConstraintDefs& ConstraintDefs) override;
  // 20128 without fields; the table list's 30395 for a name that exists (the
  // system session's changes cancelled: no page stays allocated).
  void CreateTable(TQVNCursorState& Cursor, const TQVNFieldDefs& FieldDefs, const TQVNIndexDefs& IndexDefs,
                   const TQVNConstraintDefs& ConstraintDefs) override;
  // 20242 exclusive wish while other cursors of the process use the table;
  // 20208 exclusive lock refused; 20209 open lock refused; 10512 repair of a
  // table with page-sized records.
  void OpenTable(TQVNCursorState& Cursor) override;
  void CloseTable(TQVNCursorState& Cursor) override;
  // Frees every page of the table and its entry in the list; this object
  // leaves its database (the caller's pointer dies) unless, in design mode,
  // cursors still use it.
  void DeleteTable(TQVNCursorState* Cursor, bool DesignMode) override;
  void EmptyTable(TQVNCursorState* Cursor) override;
  void RenameTable(std::string_view NewTableName, TQVNCursorState* Cursor) override;
  void RenameField(std::string_view FieldName, std::string_view NewFieldName) override;
  void AddIndex(const TQVNIndexDef& IndexDef, TQVNCursorState* Cursor) override;
  void DeleteIndex(int32_t IndexID, TQVNCursorState* Cursor) override;
  // Frees this object when no cursor uses it (it leaves its database); true
  // when it did.
  bool FreeIfNoCursorsConnected();

  // --- bit numbers -----------------------------------------------------------------
  // (last record page + 1) x R; 1 without record pages.
  int64_t GetBitmapBitCount(int32_t SessionID) override;
  int64_t RecordIDToBitNo(const TQVNPageItemID& RecordID) override;
  TQVNPageItemID BitNoToRecordID(int64_t BitNo) override;

  // --- navigation (multi-user: under an ltS table lock) ---------------------------
  TQVNGetRecordResult GetRecordBuffer(TQVNCursorState& Cursor, TQVNGetRecordMode GetRecordMode) override;
  const EQVNException* LastReadError() const override;
  bool Locate(TQVNCursorState& Cursor, TQVNExpression* SearchExpression) override;
  bool FindKey(TQVNCursorState& Cursor, TQVNSearchCondition SearchCondition) override;
  int64_t GetRecNo(TQVNCursorState& Cursor) override;
  void SetRecNo(TQVNCursorState& Cursor, int64_t RecNo) override;
  void InternalSetRecNo(TQVNCursorState& Cursor, int64_t RecNo) override;
  int64_t InternalGetRecNo(TQVNCursorState& Cursor) override;
  int64_t InternalGetRecordCount(TQVNCursorState& Cursor) override;

  // --- records ---------------------------------------------------------------------
  bool InsertRecord(TQVNCursorState& Cursor) override;
  bool UpdateRecord(TQVNCursorState& Cursor) override;
  bool DeleteRecord(TQVNCursorState& Cursor) override;
  bool DeletesInBatches() const override { return true; }
  bool DeleteRecords(TQVNCursorState& Cursor, const std::vector<TQVNPageItemID>& RecordIDs,
                     int64_t& Deleted) override;
  int64_t LastAutoincValue(int32_t FieldNo, TQVNSessionSequenceStore* Session) override;
  // Before an update or a delete: re-reads the stored record by the
  // cursor's record id and compares it field by field with ReadRecordBuffer,
  // the record as the cursor read it (memory form). BLOB columns compare by
  // their stored location, never by the cache handle a buffer holds.
  // Multi-user: under a shared table lock (20225 "Table is locked").
  TQVNStoredRecordCheck CheckStoredRecord(TQVNCursorState& Cursor, const uint8_t* ReadRecordBuffer);

  // --- transactions ----------------------------------------------------------------
  // Base, then the session's changes of the temporary page manager.
  void ApplyChanges(int32_t SessionID, bool InTransaction) override;
  void CancelChanges(int32_t SessionID, bool InTransaction) override;
  void Rollback(int32_t SessionID) override;
  // Reads the table's counters and record count (the most-updated block).
  void LoadMostUpdated(int32_t SessionID);

  // --- locks (through the database's lock manager; in a single-user
  // database between this process's sessions, and always granted to the
  // system session) ---------------------------------------------------------------
  bool UsesTableLocks(int32_t SessionID) const;
  bool LockTable(int32_t SessionID, TQVNLockType LockType, int32_t TryCount, int32_t Delay,
                 bool AllowXIRWAfterSIRW);
  bool UnlockTable(int32_t SessionID, TQVNLockType LockType, bool IgnoreIfNoLock);
  bool LockRecord(int32_t SessionID, const TQVNPageItemID& RecordID, int32_t TryCount, int32_t Delay);
  bool UnlockRecord(int32_t SessionID, const TQVNPageItemID& RecordID);
  bool IsRecordLocked(int32_t SessionID, const TQVNPageItemID& RecordID);

  // --- BLOBs -------------------------------------------------------------------------
  std::unique_ptr<TQVNStream> InternalCreateBlobStream(TQVNCursorState& Cursor, bool ToInsert,
                                                       int32_t FieldNo, TQVNBlobOpenMode OpenMode) override;
  void ClearBlobsCacheInRecordBuffer(uint8_t* Buffer) override;
  void WriteBLOBFieldToRecordBuffer(TQVNCursorState& Cursor, int32_t FieldNo,
                                    TQVNStream& BLOBStream) override;
  void ClearBLOBFieldInRecordBuffer(uint8_t* RecordBuffer, int32_t FieldNo) override;
  // Drops the cache entry of every BLOB field, modified or not.
  void ClearModifiedBLOBFieldsInRecordBuffer(uint8_t* RecordBuffer);
  // The stored form of a BLOB column of the cursor's current record (read
  // when needed): block count, sizes and the stored bytes, lent until the
  // record buffer lets go of the value (nothing for NULL).
  void GetDirectBlobData(TQVNCursorState& Cursor, int32_t FieldNo,
                         TQVNPartialTemporaryBLOBDescriptor& BLOBDescriptor, const uint8_t*& BlobData);
  // Sets the column to a copy of a value in stored form (copied between
  // tables without decompressing it); stored when the record is posted.
  void SetDirectBlobData(TQVNCursorState& Cursor, int32_t FieldNo,
                         const TQVNPartialTemporaryBLOBDescriptor& BLOBDescriptor, const uint8_t* BlobData);

  // --- members -----------------------------------------------------------------------
  int32_t TableID() const { return FTableID; }
  bool Exclusive() const { return FExclusive; }
  TQVNDiskDatabaseData& DiskDatabase() const { return *FDiskDatabase; }
  TQVNDiskPageManager& DiskPageManager() const;
  TQVNDiskRecordManager& DiskRecordManager() const;
  TQVNDiskBlobManager* BlobManager() const { return FBlobManager.get(); }
  TQVNTableLocksFile* TableLocksFile() const { return FTableLocksFile.get(); }
  TQVNTemporaryPageManager* TemporaryPageManager() const { return FTemporaryPageManager.get(); }
  int32_t LastUsedTableState() const { return FLastUsedTableState; }

 protected:
  void ReloadSharedCounters(TQVNCursorState& Cursor) override;
  void SaveSharedCounters(TQVNCursorState& Cursor) override;
  void WriteRecordBLOBs(TQVNCursorState& Cursor, bool ToInsert) override;
  void DeleteRecordBLOBs(TQVNCursorState& Cursor) override;

 private:
  // Runs a read of a multi-user table under an ltS lock with the table as
  // the session's work table (false when the lock was refused); a
  // single-user table's read runs directly.
  template <class TRead>
  bool RunRead(TQVNCursorState& Cursor, TRead&& Read);

  // The field, index (on a new temporary page manager) and constraint managers.
  void NewManagers();
  // Opening the table's files and managers for the first cursor, and freeing them.
  void OpenFilesAndManagers(TQVNCursorState& Cursor);
  void FreeFilesAndManagers() noexcept;
  // Whether the managers may stay when the last cursor leaves, for the next
  // cursor of the process to take up, and whether they still describe the
  // table as the file holds it now.
  bool CanKeepIdleManagers() const;
  bool IdleManagersStillValid(TQVNCursorState& Cursor);
  // Whether the cursor's session holds a lock on the table that the kept
  // managers were built for: no other session can then change its definition.
  bool SessionHoldsKeptTable(const TQVNCursorState& Cursor) const;
  void RepairRecordPageIndex(TQVNCursorState& Cursor);
  void TakeOpenLock(TQVNCursorState& Cursor);
  void SaveMetadata(int32_t SessionID);
  void LoadMetadata(int32_t SessionID);
  void SaveMostUpdated(int32_t SessionID);
  void CheckBlobManager() const;

  TQVNDiskDatabaseData* FDiskDatabase;
  int32_t FTableID = -1;
  std::unique_ptr<TQVNTableLocksFile> FTableLocksFile;
  std::unique_ptr<TQVNInternalDBTransactedAccessFile> FTableMetadataFile;
  std::unique_ptr<TQVNInternalDBTransactedAccessFile> FTableMostUpdatedFile;
  std::unique_ptr<TQVNDiskBlobManager> FBlobManager;
  std::unique_ptr<TQVNTemporaryPageManager> FTemporaryPageManager;
  bool FExclusive = false;
  bool FIsChangingTableList = false;
  int32_t FLastUsedTableState = -1;
  // The table list entry and the metadata the managers were built from;
  // no metadata once it was written here, so that the next idle take-up
  // builds them afresh.
  int32_t FLoadedMetadataPageNo = -1;
  int32_t FLoadedMostUpdatedPageNo = -1;
  int32_t FLoadedLocksPageNo = -1;
  std::vector<uint8_t> FLoadedMetadata;
};

}  // namespace qvn
