#pragma once
// The one in-process object that stands for an open table, shared by every
// cursor opened on it. Disk, memory and temporary storage derive from it and
// supply the operations marked "storage"; this class fixes what every
// storage shares: navigation in physical or index order through ranges,
// filters and record bitmaps, record numbers, the search for a record by an
// expression or a key, structure-change bookkeeping, and the order of steps
// of inserting, updating and deleting a record.
//
// Every public operation that reads or changes records runs under the
// database data's re-entrant lock, so one lock serialises all tables of a
// database and nested calls (a search inside a navigation step) are safe.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/codec/compression.h"
#include "engine/codec/stream.h"
#include "engine/core/meta/constraint_defs.h"
#include "engine/core/meta/field_manager.h"
#include "engine/core/meta/index_defs.h"
#include "engine/core/meta/navigation_info.h"
#include "engine/core/meta/record_bitmap.h"
#include "engine/core/meta/record_manager.h"
#include "engine/core/meta/scan_search_condition.h"
#include "engine/core/table/cursor_state.h"
#include "engine/errors/exceptions.h"
#include "platform/os/critical_section.h"

namespace qvn {

class TQVNBaseConstraintManager;
class TQVNBaseIndexManager;
class TQVNDatabaseData;
class TQVNPageManager;

// Whether the process runs inside a component designer, where a table may be
// laid out before it has columns. Process-wide; false unless set.
void QVNSetDesignTime(bool Value);
bool QVNDesignTime();

// The record change a failed record operation takes back.
enum TQVNRecordChange : uint8_t { rcInsert, rcUpdate, rcDelete };

// What a cursor opens a BLOB stream for.
enum TQVNBlobOpenMode : uint8_t { bomRead, bomWrite, bomReadWrite };

// An index range a view can be walked along: the index and its bounds in
// the index's order (a bound's key buffer is a memory record whose leading
// index columns hold the key; an empty buffer leaves that end open).
struct TQVNViewIndexRange {
  int32_t IndexID = -1;
  std::vector<uint8_t> Start;
  std::vector<uint8_t> End;
  int32_t StartKeyFieldCount = 0;
  int32_t EndKeyFieldCount = 0;
  bool StartExclusive = false;
  bool EndExclusive = false;
};

class TQVNTableData : public TQVNRecordBitNumbering {
 public:
  explicit TQVNTableData(TQVNDatabaseData* DatabaseData);
  // Frees the managers; the database data owns table data objects and frees them.
  ~TQVNTableData() override;
  TQVNTableData(const TQVNTableData&) = delete;
  TQVNTableData& operator=(const TQVNTableData&) = delete;

  // The database's lock (re-entrant).
  void Lock();
  void Unlock();

  // --- structure ---------------------------------------------------------
  // Storage: creates FRecordManager sized from the column list.
  virtual void CreateRecordManager() = 0;
  // New object ids, copied into the field manager (duplicates refused),
  // offsets recomputed, auto-increment counters reset.
  virtual void InitFieldDefs(const TQVNFieldDefs& FieldDefs);
  // New object ids, then the index manager takes a copy.
  virtual void InitIndexDefs(const TQVNIndexDefs& IndexDefs);
  // New object ids; 30058 "Not implemented yet" for a foreign key or an
  // unknown kind; table names set; linked to columns and indexes; auto-named.
  virtual void InitConstraintDefs(const TQVNConstraintDefs& ConstraintDefs);
  // The cursor's record layout; 10131 for a table without columns (except at
  // design time).
  virtual void InitCursorRecordLayout(TQVNCursorState& Cursor);
  // Outside a transaction: the page manager's ApplyChanges / CancelChanges.
  virtual void ApplyChanges(int32_t SessionID, bool InTransaction);
  virtual void CancelChanges(int32_t SessionID, bool InTransaction);
  // Storage.
  virtual void CreateTable(TQVNCursorState& Cursor, const TQVNFieldDefs& FieldDefs,
                           const TQVNIndexDefs& IndexDefs, const TQVNConstraintDefs& ConstraintDefs) = 0;
  // 20017 when a cursor has the table open, unless DesignMode.
  virtual void DeleteTable(TQVNCursorState* Cursor, bool DesignMode);
  // Resets the counters and empties every index (Cursor may be null).
  virtual void EmptyTable(TQVNCursorState* Cursor);
  // 10150 when a cursor has the table open.
  virtual void RenameTable(std::string_view NewTableName, TQVNCursorState* Cursor);
  virtual void OpenTable(TQVNCursorState& Cursor);
  virtual void CloseTable(TQVNCursorState& Cursor);
  // 30343 unknown column, 30344 new name taken.
  virtual void RenameField(std::string_view FieldName, std::string_view NewFieldName);
  virtual void AddIndex(const TQVNIndexDef& IndexDef, TQVNCursorState* Cursor);
  virtual void DeleteIndex(int32_t IndexID, TQVNCursorState* Cursor);

  // --- bit numbers (storage) ---------------------------------------------
  virtual int64_t GetBitmapBitCount(int32_t SessionID) = 0;
  // TQVNRecordBitNumbering: record ids by the storage; index positions
  // through the index's key paths; the record manager's table state.
  int64_t IndexPositionToBitNo(int32_t IndexID, const TQVNKeyPath& IndexPos) override;
  void BitNoToIndexPosition(int32_t IndexID, int64_t BitNo, TQVNKeyPath& IndexPos) override;
  int32_t CurrentTableState() override;

  // --- navigation and search ---------------------------------------------
  virtual TQVNGetRecordResult GetRecordBuffer(TQVNCursorState& Cursor, TQVNGetRecordMode GetRecordMode);
  // The engine's error behind the last grrError of GetRecordBuffer (a
  // damaged page, for one), so the cursor can report why the record could
  // not be read; null when the storage kept none.
  virtual const EQVNException* LastReadError() const { return nullptr; }
  // The index range a record search of the cursor's view would walk from
  // its first record, when it would walk one (its conditions on the view's
  // filters and range, chosen as a search chooses them); false when it would
  // read the records without a range, or finds at once that none qualifies.
  bool FindViewIndexRange(TQVNCursorState& Cursor, TQVNViewIndexRange& Range);
  // 10272 without an expression. Found: the cursor stands on the record
  // and holds it; not found: the cursor stays where it was.
  virtual bool Locate(TQVNCursorState& Cursor, TQVNExpression* SearchExpression);
  // The cursor's key buffer and key column count on its index (20258
  // without an index). Found: only the position moves.
  virtual bool FindKey(TQVNCursorState& Cursor, TQVNSearchCondition SearchCondition);
  int64_t GetRecordCount(TQVNCursorState& Cursor);
  // -1 at a first or last position or in an empty view; counted from 1.
  virtual int64_t GetRecNo(TQVNCursorState& Cursor);
  // Below 1: the first record; beyond the count: the last one.
  virtual void SetRecNo(TQVNCursorState& Cursor, int64_t RecNo);
  // Storage: record numbers and counts in physical order.
  virtual void InternalSetRecNo(TQVNCursorState& Cursor, int64_t RecNo) = 0;
  virtual int64_t InternalGetRecNo(TQVNCursorState& Cursor) = 0;
  virtual int64_t InternalGetRecordCount(TQVNCursorState& Cursor) = 0;
  // Brings the cursor's record bitmap up to date with the table and its view.
  void RefreshRecordBitmap(TQVNCursorState& Cursor);
  // Whether a record (in cursor record form) lies in the cursor's range and
  // passes its filters and callback; the storages show or hide a changed
  // record in an active bitmap by it.
  bool IsRecordAccepted(TQVNCursorState& Cursor, uint8_t* RecordBuffer);

  // --- records (storage: through InsertRecordSteps, UpdateRecordSteps and
  // DeleteRecordSteps below, which fix the order of steps) ---------------
  virtual bool InsertRecord(TQVNCursorState& Cursor) = 0;
  virtual bool UpdateRecord(TQVNCursorState& Cursor) = 0;
  virtual bool DeleteRecord(TQVNCursorState& Cursor) = 0;
  // Whether DeleteRecords takes out many records in one go (otherwise it
  // deletes them one at a time through DeleteRecord).
  virtual bool DeletesInBatches() const { return false; }
  // Deletes the stored records of RecordIDs (ids no longer stored are passed
  // over) for a caller that holds the table exclusively; Deleted counts them.
  // False when the record store refuses, as DeleteRecord answers.
  virtual bool DeleteRecords(TQVNCursorState& Cursor, const std::vector<TQVNPageItemID>& RecordIDs,
                             int64_t& Deleted);
  virtual int64_t LastAutoincValue(int32_t FieldNo, TQVNSessionSequenceStore* Session);
  // Rebuilds this session's temporary indexes.
  virtual void Rollback(int32_t SessionID);

  // --- BLOBs (storage) ----------------------------------------------------
  // A cursor reads a BLOB column of its current record through the stream
  // this answers (owned by the caller; its own copy of the value), and
  // writes one by handing a stream to WriteBLOBFieldToRecordBuffer before it
  // posts the record. A storage without BLOBs raises "Not implemented yet".
  virtual std::unique_ptr<TQVNStream> InternalCreateBlobStream(TQVNCursorState& Cursor, bool ToInsert,
                                                               int32_t FieldNo, TQVNBlobOpenMode OpenMode);
  // Lets go of the BLOB values a cursor's record buffer holds that no stored
  // record uses (its edit is cancelled).
  virtual void ClearBlobsCacheInRecordBuffer(uint8_t* Buffer);
  // Stores the stream's bytes as the value of the column in the cursor's
  // current record buffer (an empty stream makes it NULL).
  virtual void WriteBLOBFieldToRecordBuffer(TQVNCursorState& Cursor, int32_t FieldNo, TQVNStream& BLOBStream);
  virtual void ClearBLOBFieldInRecordBuffer(uint8_t* RecordBuffer, int32_t FieldNo);
  // Every BLOB column through ClearBLOBFieldInRecordBuffer.
  virtual void ClearBLOBFieldsInRecordBuffer(uint8_t* RecordBuffer);

  // --- indexes and constraints -------------------------------------------
  void EmptyIndex(int32_t IndexID, int32_t SessionID);
  void EmptyAllIndexes(int32_t SessionID);
  void DeleteAllIndexes(TQVNCursorState* Cursor);
  // The name of an index serving the columns, created as a temporary index
  // of the cursor's session when none does.
  std::string FindOrCreateIndex(TQVNCursorState& Cursor, const TQVNStringList& FieldNamesList,
                                const TQVNStringList& AscDescList, const TQVNStringList& CaseSensitivityList,
                                bool& IsCreated);
  bool IndexExists(TQVNCursorState& Cursor, const TQVNStringList& FieldNamesList,
                   const TQVNStringList& AscDescList, const TQVNStringList& CaseSensitivityList);
  bool IsUniqueConstraintFailed(int32_t SessionID, int32_t IndexID, const uint8_t* NewRecordBuffer,
                                const uint8_t* OldRecordBuffer, bool ToInsert,
                                const TQVNPageItemID& CurrentRecordID);
  void RebuildTemporaryIndexes(int32_t SessionID);
  // The cursor's record before it is stored (ToInsert: a new record, else
  // an update of the one it stands on): every constraint, then every unique
  // index that no constraint stands for. Raises the first violation.
  void CheckRecordBeforeStore(TQVNCursorState& Cursor, bool ToInsert);

  // --- members --------------------------------------------------------------
  TQVNDatabaseData* DatabaseData() const { return FDatabaseData; }
  const std::string& TableName() const { return FTableName; }
  void SetTableName(std::string_view Value) { FTableName = Value; }
  bool Active() const { return FActive; }
  TQVNPageManager* PageManager() const { return FPageManager; }
  TQVNBaseFieldManager& FieldManager() const { return *FFieldManager; }
  TQVNBaseConstraintManager& ConstraintManager() const { return *FConstraintManager; }
  TQVNBaseIndexManager& IndexManager() const { return *FIndexManager; }
  TQVNBaseRecordManager& RecordManager() const { return *FRecordManager; }
  const std::vector<TQVNCursorState*>& CursorList() const { return FCursorList; }
  bool DisableTempFiles() const { return FDisableTempFiles; }

 private:
  void CheckManagers() const;
  // Before a record change of a multi-user table: the shared counters
  // reloaded (updates and deletes) and this session's temporary indexes
  // brought up to date with the table.
  void PrepareMultiUserChange(TQVNCursorState& Cursor, bool ReloadCounters);
  // What a record change does when a step fails: the stored change and the
  // session's pages go back.
  void TakeBackRecordChange(TQVNCursorState& Cursor, TQVNRecordChange Change, bool Stored,
                            const uint8_t* OldRecordBuffer);
  // A restricted cursor's bitmap after the change of its current record.
  void KeepBitmap(TQVNCursorState& Cursor, bool WasCurrent, bool Visible);

 protected:
  // --- the order of steps of a record change ------------------------------
  // Thrown by a store step when the record store refuses the change (its
  // add, update or delete answers false): the steps take back what was done
  // so far and the record operation answers false.
  struct TRecordChangeRefused {};
  // Runs one of the step helpers below; false when the store refused.
  bool RunRecordChange(void (TQVNTableData::*Steps)(TQVNCursorState&), TQVNCursorState& Cursor);
  // Storages run their InsertRecord, UpdateRecord and DeleteRecord through
  // these, under the table lock, and fill in the hooks below. Outside a
  // transaction a step that fails takes back what the change did so far
  // (index entries, the stored record through UndoRecordChange, the
  // session's pages through CancelChanges) before the error goes on.
  void InsertRecordSteps(TQVNCursorState& Cursor);
  // The common body of a storage's CreateTable once it has checked the
  // definitions: the managers from the definitions, every index built, the
  // changes applied unless in a transaction (cancelled when building fails).
  void BuildTable(TQVNCursorState& Cursor, const TQVNFieldDefs& FieldDefs, const TQVNIndexDefs& IndexDefs,
                  const TQVNConstraintDefs& ConstraintDefs);
  // DeleteTable of a storage whose table data dies with its table: frees
  // this object (it leaves its database) unless, in design mode, cursors
  // still use it. The caller's pointer dies with it.
  void DeleteTableAndFree(TQVNCursorState* Cursor, bool DesignMode);
  void UpdateRecordSteps(TQVNCursorState& Cursor);
  void DeleteRecordSteps(TQVNCursorState& Cursor);
  // The steps of DeleteRecords done together: every record read once, the
  // index entries of all of them taken out index by index in each index's
  // order, then the records and their BLOBs, the counters saved once. A
  // failure before the records go leaves every index as it was; one while
  // they go files the entries of the records still stored again.
  void DeleteRecordsSteps(TQVNCursorState& Cursor, const std::vector<TQVNPageItemID>& RecordIDs,
                          int64_t& Deleted);
  // One run of those steps over as many records as memory allows at once.
  void DeleteRecordsBatch(TQVNCursorState& Cursor, std::span<const TQVNPageItemID> RecordIDs,
                          int64_t& Deleted);

  // Hooks of the record changes; the defaults suit a storage with nothing
  // to do there.
  // Whether the cursor's current record belongs to its restricted view
  // (range, filters); the navigation's acceptance test.
  virtual bool AcceptsCurrentRecord(TQVNCursorState& Cursor);
  // Multi-user: the table's shared counters read before and written after a change.
  virtual void ReloadSharedCounters(TQVNCursorState&) {}
  virtual void SaveSharedCounters(TQVNCursorState&) {}
  virtual void WriteRecordBLOBs(TQVNCursorState&, bool /*ToInsert*/) {}
  // Clears and deletes the BLOBs of the cursor's (stored) record.
  virtual void DeleteRecordBLOBs(TQVNCursorState&) {}
  // Once a record change is complete (and only then, so that taking a
  // failed change back finds every value it needs): the storage lets go of
  // the BLOB values the change replaced or deleted. OldRecordBuffer is the
  // record before the change (null for an insert), NewRecordBuffer after it
  // (null for a delete). Must not throw.
  virtual void ReleaseReplacedBLOBs(TQVNRecordChange, const uint8_t* /*OldRecordBuffer*/,
                                    const uint8_t* /*NewRecordBuffer*/) noexcept {}
  // The record manager's add (the new record id into the cursor), update
  // and delete of the cursor's record.
  virtual void StoreNewRecord(TQVNCursorState& Cursor);
  virtual void StoreUpdatedRecord(TQVNCursorState& Cursor);
  virtual void RemoveStoredRecord(TQVNCursorState& Cursor);
  // Takes back a stored change of the cursor's record: the added record
  // goes, the updated one gets OldRecordBuffer back; a deleted record can
  // only come back where the storage keeps it (the default does nothing).
  virtual void UndoRecordChange(TQVNCursorState& Cursor, TQVNRecordChange Change,
                                const uint8_t* OldRecordBuffer);

  platform::TCriticalSection FCSect;  // kept for the storages; Lock uses the database's
  bool FIsRepairing = false;
  TQVNPageManager* FPageManager = nullptr;  // the storage's; not owned here
  TQVNDatabaseData* FDatabaseData;
  std::string FTableName;
  TQVNCompression FBLOBCompression;
  bool FActive = false;
  std::unique_ptr<TQVNBaseFieldManager> FFieldManager;
  std::unique_ptr<TQVNBaseConstraintManager> FConstraintManager;
  std::unique_ptr<TQVNBaseIndexManager> FIndexManager;
  std::unique_ptr<TQVNBaseRecordManager> FRecordManager;
  std::vector<TQVNCursorState*> FCursorList;
  bool FDisableTempFiles = false;
};

// Holds the table data's lock for a scope.
class TQVNTableDataLock {
 public:
  explicit TQVNTableDataLock(TQVNTableData& TableData) : FTableData(TableData) { FTableData.Lock(); }
  ~TQVNTableDataLock() { FTableData.Unlock(); }
  TQVNTableDataLock(const TQVNTableDataLock&) = delete;
  TQVNTableDataLock& operator=(const TQVNTableDataLock&) = delete;

 private:
  TQVNTableData& FTableData;
};

}  // namespace qvn
