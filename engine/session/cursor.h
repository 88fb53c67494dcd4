#pragma once
// A cursor: one session's handle on one open table for a dataset or for an
// operator of a query plan. It owns the current record buffer, the position,
// the current index, the range, the filters, the DISTINCT restriction and
// the projection (the columns its owner sees), and it carries out inserts,
// edits and deletes for its owner.
//
// TQVNCursor keeps the state and the parts that need no table engine;
// TQVNLocalCursor works on the in-process table data of a database.
//
// Record operations (InternalEdit, InternalPost, InternalDelete, ...) do not
// raise for the failures an owner expects (a record changed or locked by
// another process, a constraint violated): they leave a code in FErrorCode
// (and the message of a failed check in FErrorMessage) that the owner turns
// into an EQVNEngineError. Every other failure raises EQVNException.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/meta/constraint_defs.h"
#include "engine/core/meta/field_defs.h"
#include "engine/core/meta/index_defs.h"
#include "engine/core/meta/navigation_info.h"
#include "engine/core/meta/scan_search_condition.h"
#include "engine/core/table/cursor_state.h"
#include "engine/core/table/table_data.h"
#include "engine/session/local_session.h"
#include "engine/session/sql_filter_source.h"
#include "engine/sql/expr/data_operator.h"
#include "engine/storage/engines/disk_table_data.h"
#include "engine/storage/file/lock_type.h"

namespace qvn {

class TQVNDatabaseData;

// Result codes of a cursor's record operations (FErrorCode).
enum : int32_t {
  QVNCursorOK = 0,
  QVNCursorErrAdd = -1,
  QVNCursorErrUpdate = -2,
  QVNCursorErrDelete = -3,
  QVNCursorErrUpdateModified = -4,
  QVNCursorErrDeleteModified = -5,
  QVNCursorErrUpdateDeleted = -6,
  QVNCursorErrDeleteDeleted = -7,
  QVNCursorErrCheck = -8,
  QVNCursorErrUpdateTemporary = -9,
  QVNCursorErrDeleteTemporary = -10,
  QVNCursorErrCancelTemporary = -11,
  QVNCursorErrRecordLocked = -12,
  QVNCursorErrTableLocked = -13,
};

// Bookmark flags: a record read from the table, one the cursor has just inserted.
inline constexpr uint8_t QVNBookmarkFlagCurrent = 0;
inline constexpr uint8_t QVNBookmarkFlagInserted = 3;

class TQVNCursor : public TQVNCursorState {
 public:
  TQVNCursor() = default;
  ~TQVNCursor() override = default;

  // --- structure and opening --------------------------------------------
  virtual void OpenTableByFieldDefs(const TQVNFieldDefs& FieldDefs, const TQVNIndexDefs& IndexDefs,
                                    const TQVNConstraintDefs& ConstraintDefs) = 0;
  void OpenTable();
  virtual void CloseTable() = 0;
  virtual void InternalInitFieldDefs() = 0;
  virtual const TQVNIndexDefs& GetIndexDefs() = 0;
  bool IsOpen() const { return FIsOpen; }

  // The index of that name (ignoring case) becomes current; an unknown name
  // gives physical order.
  void SetIndexName(std::string_view Value);
  const std::string& IndexName() const { return FIndexName; }

  // --- view ---------------------------------------------------------------
  // The owner sees the named table columns in this order, under the aliases
  // (an empty alias keeps the column's name; a taken one gets "_1", "_2", ...).
  void ApplyProjection(const TQVNStringList& FieldNamesList, const TQVNStringList& AliasList);
  // The buffers stay the caller's.
  void ApplyRange(const uint8_t* StartBuffer, const uint8_t* EndBuffer, int32_t StartKeyFieldCount,
                  int32_t EndKeyFieldCount, bool StartExclusive, bool EndExclusive);
  void ResetRange();
  virtual void ApplyDistinct(const TQVNStringList& FieldNamesList, const TQVNStringList& AscDescList,
                             const TQVNStringList& CaseSensitivityList) = 0;
  virtual void ActivateFilters(std::string_view FilterText, bool CaseInsensitive, bool PartialKey) = 0;
  virtual void DeactivateFilters() = 0;
  // A query plan's condition on this cursor's records (not owned; null
  // removes it), bound here: a column reference names a column of the table
  // (unqualified, or qualified by the table's name or TableAlias), or else a
  // column of the enclosing query's current row, looked for in ParentQueryAO,
  // then ParentCursor (either may be null). Record searches evaluate it per
  // record and read index ranges for the conjuncts that compare a table
  // column with a constant. An enclosing row that moves changes which records
  // are visible: its owner then calls DisableRecordBitmap. On a failure to
  // bind, the filter in force stays.
  void SetSQLFilter(TQVNExpression* FilterExpr, TQVNRecordSource* ParentQueryAO,
                    TQVNRecordSource* ParentCursor, std::string_view TableAlias = {});
  void DisableRecordBitmap();
  bool IsIndexApplied() const { return FIndexID != -1; }
  bool IsDistinctApplied() const { return FDistinctFieldCount > 0; }
  bool IsFilterApplied() const { return FFilterExpression || FSQLFilterExpression || FilterRecord; }
  bool IsRangeApplied() const { return FRangeStartBuffer || FRangeEndBuffer; }
  bool IsViewRestricted() const { return IsFilterApplied() || IsRangeApplied() || IsDistinctApplied(); }

  // --- navigation and search ----------------------------------------------
  virtual TQVNGetRecordResult GetRecordBuffer(TQVNGetRecordMode GetRecordMode) = 0;
  virtual int64_t GetRecordCount() = 0;
  virtual void SetRecNo(int64_t Value) = 0;
  virtual int64_t GetRecNo() = 0;
  virtual int32_t CompareRecordsOrder(const TQVNPageItemID& RecordID1, const TQVNPageItemID& RecordID2) = 0;
  void InternalFirst() { SetFirstPosition(); }
  void InternalLast() { SetLastPosition(); }
  virtual bool Locate(std::string_view KeyFields, const std::vector<TQVNVariant>& KeyValues,
                      bool CaseInsensitive, bool PartialKey) = 0;
  virtual bool FindKey(TQVNSearchCondition SearchCondition) = 0;
  // The record id a cursor record buffer's bookmark holds.
  TQVNPageItemID BookmarkRecordID(const uint8_t* RecordBuffer) const;
  uint8_t BookmarkFlag(const uint8_t* RecordBuffer) const {
    return RecordBuffer[FBookmarkOffset + QVNPageItemIDSize];
  }
  // Stands on the record of the bookmark. A buffer that holds a record read
  // from the table (QVNBookmarkFlagCurrent) also becomes the current buffer, so that the next step in index
  // order starts from its key; for any other the owner reads grmCurrent.
  void GotoBookmark(const uint8_t* RecordBuffer);

  // --- record operations (results in FErrorCode) --------------------------
  virtual void InternalInitRecord(uint8_t* RecordBuffer, bool InsertMode) = 0;
  void InternalInsert() {}
  virtual void InternalEdit() = 0;
  virtual void InternalCancel(bool ToInsert) = 0;
  virtual void InternalPost(bool ToInsert) = 0;
  virtual void InternalDelete() = 0;
  virtual bool IsRecordLocked() = 0;
  virtual int64_t LastAutoincValue(int32_t FieldNo) = 0;

  // --- column values --------------------------------------------------------
  // FieldNo is a visible column number, or a table column number with
  // DirectAccess. NULL reads as a NULL value; a NULL value sets the NULL flag.
  void GetFieldValue(TQVNVariant& Value, int32_t FieldNo, bool DirectAccess) const;
  // Writes into RecordBuffer, or the current buffer when it is null.
  void SetFieldValue(const TQVNVariant& Value, int32_t FieldNo, bool DirectAccess,
                     uint8_t* RecordBuffer = nullptr);
  // What an expression bound to the cursor reads: the record's values, with
  // a BLOB, memo or graphic column's contents rather than where they are
  // stored, so a condition or a new value compares and uses the contents.
  void GetFieldValue(int32_t FieldNo, TQVNVariant& Value) const override;

  // NULL string columns become all zero, others zero after their end, so
  // that record buffers compare byte by byte.
  void ClearStringFieldsGarbage(uint8_t* RecordBuffer) const;

  // --- column values in the dataset framework's field-data form -------------
  // FieldNo is a visible column number (10005 / 10006 when out of range);
  // RecordBuffer a cursor record buffer (the current one when null). Buffer
  // holds what platform::TField reads and writes (platform/data/field.h) for
  // the platform type the column's declared type maps to (AdvancedTypeToFieldType):
  // texts NUL-terminated (UTF-8 or UTF-16), integers widened or narrowed to
  // the platform's width, single and extended reals as doubles, dates, times
  // and date-times as the platform's double date-time, bytes as stored, var
  // bytes after a 16-bit length.
  // GetFieldData answers false for NULL and copies nothing; with a null
  // Buffer, and always for a BLOB column, it only answers whether a value is
  // present (BLOB contents travel through BLOB streams).
  bool GetFieldData(int32_t FieldNo, void* Buffer, const uint8_t* RecordBuffer = nullptr) const;
  // A null Buffer, an empty text or an empty wide text stores NULL. A BLOB
  // column only takes NULL here.
  void SetFieldData(int32_t FieldNo, const void* Buffer, uint8_t* RecordBuffer = nullptr);

  // --- record buffers and saved positions ------------------------------------
  // Buffers of the engine memory manager: a record buffer of FRecordBufferSize
  // bytes, zeroed (the owner may have enlarged the size for its calculated
  // values); a key buffer of FKeyBufferSize bytes, not zeroed.
  uint8_t* AllocateRecordBuffer() const;
  uint8_t* AllocateKeyRecordBuffer() const;
  // Zeroes a key buffer and gives it the NULL flags of a new record, without
  // default values.
  void InternalInitKeyBuffer(uint8_t* RecordBuffer);
  // The open table lets go of the BLOB values the buffer holds; the buffer is
  // freed and Buffer becomes null (a null Buffer is allowed).
  void FreeRecordBuffer(uint8_t*& Buffer) const;
  // The position as a heap record that an owner keeps across calls; put it
  // back with RestorePosition, give it back with FreePosition (null allowed).
  TQVNCursorPosition* SaveHeapPosition() const;
  using TQVNCursorState::RestorePosition;
  void RestorePosition(const TQVNCursorPosition* Position);
  static void FreePosition(TQVNCursorPosition*& Position);

  // The message of a result code (FErrorMessage for -8).
  std::string ErrorText() const;

  // The table and index name of the open table.
  bool FReadOnly = false;
  bool FPhysicalOrder = false;
  bool FIsOpen = false;
  bool FSettingProjection = false;
  bool FTableLockedByCursor = false;
  int32_t FErrorCode = QVNCursorOK;
  std::string FErrorMessage;
  int32_t FKeyOffset = 0;
  int32_t FCalculatedFieldsOffset = 0;

  TQVNFieldDefs FFieldDefs;
  TQVNFieldDefs FVisibleFieldDefs;
  TQVNIndexDefs FIndexDefs;
  TQVNConstraintDefs FConstraintDefs;

 protected:
  // What the SQL filter's references are bound to.
  std::unique_ptr<TQVNSQLFilterSource> FSQLFilterSource;

  // The table column a visible (or, with DirectAccess, table) column number
  // stands for; raises Code when out of range.
  int32_t TableFieldNo(int32_t FieldNo, bool DirectAccess, int32_t Code) const;
};

class TQVNLocalCursor : public TQVNCursor {
 public:
  // The cursor works in Session, on the database data it is connected to
  // (31521 when it is not connected).
  explicit TQVNLocalCursor(TQVNLocalSession& Session);
  ~TQVNLocalCursor() override;

  TQVNSessionSequenceStore* SequenceStore() const override { return &FSession; }
  TQVNLocalSession& Session() const { return FSession; }
  bool InTransaction() const override;

  void OpenTableByFieldDefs(const TQVNFieldDefs& FieldDefs, const TQVNIndexDefs& IndexDefs,
                            const TQVNConstraintDefs& ConstraintDefs) override;
  void CloseTable() override;
  void InternalInitFieldDefs() override;
  const TQVNIndexDefs& GetIndexDefs() override;
  void CreateTable(const TQVNFieldDefs& FieldDefs, const TQVNIndexDefs& IndexDefs,
                   const TQVNConstraintDefs& ConstraintDefs);
  // Under the database lock the cursor closes first. Deleting and emptying
  // also drop the session's last values of the table's counters.
  void DeleteTable();
  void EmptyTable();
  void RenameTable(std::string_view NewTableName);
  void RenameField(std::string_view FieldName, std::string_view NewFieldName);
  void AddIndex(const TQVNIndexDef& IndexDef);
  void DeleteIndex(std::string_view Name);
  void DeleteAllIndexes();
  // Visible names that are aliases stand for their table columns.
  std::string FindOrCreateIndex(const TQVNStringList& FieldNamesList, const TQVNStringList& AscDescList,
                                const TQVNStringList& CaseSensitivityList, bool& IsCreated);
  bool IndexExists(const TQVNStringList& FieldNamesList, const TQVNStringList& AscDescList,
                   const TQVNStringList& CaseSensitivityList);
  void LockTableData();
  void UnlockTableData();
  // Outside a transaction: the changes of a batch are applied (or
  // cancelled) together at its end.
  void BeginBatchUpdate();
  void EndBatchUpdate();
  void CancelBatchUpdate();
  // The checks a post makes of the current buffer, without raising.
  bool CheckConstraints(bool ToInsert);
  bool IsAnyRecordMatchCondition(std::string_view FieldName, TQVNDataOperator Operator,
                                 const TQVNVariant& Value);
  // Limits the view to the index range its record searches would walk (its
  // filters stay in force): the range's index becomes current and the range
  // the cursor's own, so each step reads the next entry of the range and the
  // view ends where the range does. False, leaving the cursor as it was, when
  // no index range serves the view. The view's order becomes the index's.
  bool NarrowViewToIndexRange();
  bool LockTable(TQVNLockType LockType, int32_t TryCount, int32_t Delay, bool AllowXIRWAfterSIRW);
  bool UnlockTable(TQVNLockType LockType, bool IgnoreIfNoLock);

  void ApplyDistinct(const TQVNStringList& FieldNamesList, const TQVNStringList& AscDescList,
                     const TQVNStringList& CaseSensitivityList) override;
  void ActivateFilters(std::string_view FilterText, bool CaseInsensitive, bool PartialKey) override;
  void DeactivateFilters() override;

  TQVNGetRecordResult GetRecordBuffer(TQVNGetRecordMode GetRecordMode) override;
  int64_t GetRecordCount() override;
  void SetRecNo(int64_t Value) override;
  int64_t GetRecNo() override;
  int32_t CompareRecordsOrder(const TQVNPageItemID& RecordID1, const TQVNPageItemID& RecordID2) override;
  bool Locate(std::string_view KeyFields, const std::vector<TQVNVariant>& KeyValues, bool CaseInsensitive,
              bool PartialKey) override;
  bool FindKey(TQVNSearchCondition SearchCondition) override;

  void InternalInitRecord(uint8_t* RecordBuffer, bool InsertMode) override;
  void InternalEdit() override;
  void InternalCancel(bool ToInsert) override;
  void InternalPost(bool ToInsert) override;
  void InternalDelete() override;
  bool IsRecordLocked() override;
  int64_t LastAutoincValue(int32_t FieldNo) override;

  // --- record changes of a statement that holds the table exclusively ------
  // While this session holds the table's exclusive lock no other session can
  // lock, change or read its records, so these change records as the cursor
  // read them: without record locks and without reading the stored record
  // again to see whether it changed meanwhile. The result code is FErrorCode,
  // as for InternalPost and InternalDelete.
  // Takes the table lock a change keeps until the end of the transaction
  // (nothing outside one); once, before the first change of the statement.
  void LockHeldTableForChanges();
  // Posts the current buffer over the record it was read from; the edit
  // buffer holds the record as read.
  void PostHeldUpdate();
  // Lets go of what an update begun for PostHeldUpdate put in the buffer.
  void CancelHeldUpdate();
  // Deletes the records (ascending ids), all in one go where the table data
  // can; the count deleted.
  int64_t DeleteHeldRecords(const std::vector<TQVNPageItemID>& RecordIDs);

  // --- BLOB streams ---------------------------------------------------------
  // A stream on a BLOB column (visible number) of the current record, owned
  // by the cursor until InternalCloseBLOB or ClearBLOBStreams. Null when a
  // shared table's lock cannot be had or the record cannot be read again.
  TQVNStream* InternalCreateBlobStream(bool ToInsert, bool ToEdit, int32_t FieldNo, TQVNBlobOpenMode OpenMode,
                                       bool CanDoGetRecordBuffer);
  // Streams opened for writing store their bytes in the current buffer first.
  void InternalCloseBLOB(int32_t FieldNo);
  // The same for one stream of a column, leaving the column's other streams open.
  void InternalCloseBLOBStream(const TQVNStream* Stream);
  // Frees the streams (only those opened for writing when WriteOnly) without
  // storing anything.
  void ClearBLOBStreams(bool WriteOnly);
  size_t BLOBStreamCount() const { return FBLOBStreams.size(); }
  // Copies one column value of the current record into DestCursor's current
  // buffer (visible numbers, or table column numbers with DirectAccess).
  void CopyFieldValue(int32_t SrcFieldNo, bool DirectAccess, int32_t DestFieldNo,
                      TQVNLocalCursor& DestCursor);

  TQVNDatabaseData& DatabaseData() const { return FDatabaseData; }
  TQVNTableData& TableData() const;

  // How long record operations wait for the table and record locks of a
  // shared table: attempts and the delay between them in milliseconds.
  // An owner that must not wait that long (or a test) may lower them.
  struct TLockWaits {
    int32_t EditTableTries = 900;
    int32_t EditDelayMS = 100;
    int32_t RecordTries = 15;
    int32_t PostTableTries = 2250;
    int32_t PostTableDelayMS = 40;
    int32_t DeleteTableTries = 900;
  };
  TLockWaits LockWaits;

 private:
  // The bounds NarrowViewToIndexRange set (the range's buffers).
  TQVNViewIndexRange FViewRange;
  // The open table when it is a disk table whose record changes this
  // session must lock (another process or another session of this process
  // may change it); null otherwise.
  TQVNDiskTableData* LockingDiskTable() const;
  bool IsTemporaryTable() const;
  // Takes the table lock one try at a time, leaving the table data lock
  // while it sleeps between tries.
  bool TakeTableLockPolitely(TQVNLockType LockType, int32_t Tries, int32_t DelayMS);
  void ReleaseEditLocks(TQVNDiskTableData& Table);
  void ReleasePostLocks(TQVNDiskTableData& Table, bool ToInsert, TQVNLockType WriteLock);
  // What became of the record of the current buffer's bookmark since the
  // cursor read it as ReadRecordBuffer (the cursor then stands on it).
  TQVNStoredRecordCheck CheckStoredRecord(const uint8_t* ReadRecordBuffer);
  // -8 with the message of the check's exception when a check fails.
  bool CheckBeforeStore(bool ToInsert);
  void PostInsert();
  void PostUpdate();
  // The table lock a change takes outside and inside a transaction.
  TQVNLockType WriteLockType() const { return InTransaction() ? ltXIRW : ltRW; }

  TQVNDatabaseData& FDatabaseData;
  // Closes the cursor and finds the table data of its table for a change of
  // structure: UnknownCode when the database has no such table, NoDataCode
  // when no table data can be had.
  TQVNTableData* TableDataForStructureChange(int32_t UnknownCode, int32_t NoDataCode);
  void RefreshDefinitionCopies();
  // The session forgets the last values of the table's counters.
  std::vector<int32_t> ColumnObjectIDs() const;
  void ForgetCounters(TQVNTableData& Table, std::vector<int32_t> ColumnIDs);
  TQVNStringList TableColumnNames(const TQVNStringList& FieldNamesList) const;
  // Closes the streams opened for writing, storing them (before a post).
  void CloseWriteStreams();

  struct TBLOBStream {
    int32_t FieldNo;  // visible number
    TQVNBlobOpenMode OpenMode;
    std::unique_ptr<TQVNStream> Stream;
    bool ForWriting() const { return OpenMode != bomRead; }
  };
  // Closes the listed streams that Matches accepts.
  template <typename TMatch>
  void CloseBLOBStreams(TMatch Matches);

  TQVNLocalSession& FSession;
  std::vector<uint8_t> FScratch;
  std::vector<TBLOBStream> FBLOBStreams;
};

}  // namespace qvn
