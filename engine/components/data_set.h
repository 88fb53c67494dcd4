#pragma once
// TQVNDataSet: the common base of the table and query components.
//
// It names the database it reads through (DatabaseName, "MEMORY" for the
// in-memory database) and works through an engine cursor that its subclass
// makes (CreateCursorHandle). Opening finds the database component of that
// name, connects it, and asks the subclass for the cursor; while no cursor
// can be made the open fails with "Error creating table handle" and the
// dataset stays closed.
//
// Record buffers have the cursor's layout: the memory record, the 7-byte
// bookmark area (record id, then the bookmark flag) and, after the cursor's
// record, the calculated-fields area of the framework. Reads go through the
// cursor's own buffer and are copied into the framework's buffers; a change
// copies the active buffer back into the cursor before the cursor stores it.
//
// Key buffers (the lookup key and the ranges of a table) have the cursor's
// record layout too; at the cursor's key offset each carries a modified byte,
// an exclusive byte and the 32-bit count of key fields (0: all fields of the
// index).

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/session/cursor.h"
#include "platform/data/dataset.h"

namespace qvn {

class TQVNDatabase;
class TQVNLocalSession;
class TQVNBLOBStream;

class TQVNDataSet : public platform::TDataSet {
 public:
  explicit TQVNDataSet(platform::TComponent* AOwner = nullptr);
  ~TQVNDataSet() override;

  const std::string& DatabaseName() const { return FDatabaseName; }
  // Only while closed; "MEMORY" (any case) makes the dataset an in-memory one.
  void SetDatabaseName(const std::string& Value);
  const std::string& SessionName() const { return FSessionName; }
  void SetSessionName(const std::string& Value);
  bool InMemory() const { return FInMemory; }
  void SetInMemory(bool Value);
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value);
  // The database component held while the dataset is open.
  TQVNDatabase* Database() const { return FDatabase; }
  // The engine cursor while open, else nullptr.
  TQVNLocalCursor* Handle() const { return FHandle; }

  bool GetFieldData(platform::TField* Field, void* Buffer) override;
  void SetFieldData(platform::TField* Field, const void* Buffer) override;

  // A TQVNBLOBStream on the field's BLOB in the active record (10107 for a
  // writing mode on a read-only dataset). A stream that writes stores its
  // bytes in the record when it goes; the change is posted with the record.
  // When the cursor could not reach the value (the record changed under the
  // buffer) the dataset refreshes itself once and asks again. A stream
  // lives no longer than the dataset stays open.
  std::unique_ptr<platform::TStream> CreateBlobStream(platform::TField* Field,
                                                      platform::TBlobStreamMode Mode) override;
  void CloseBlob(platform::TField* Field) override;

  int32_t CompareBookmarks(const platform::TBookmark& Bookmark1,
                           const platform::TBookmark& Bookmark2) override;
  bool BookmarkValid(const platform::TBookmark& Value) override;

  void SetFiltered(bool Value) override;
  void SetFilterOptions(platform::TFilterOptions Value) override;
  void SetOnFilterRecord(TFilterRecordEvent Value) override;

  // The set-key state keeps its edit on Post and drops it on Cancel.
  void Post() override;
  void Cancel() override;

  // One column's value (a visible column number from 0, or a table column
  // number with DirectAccess) of the record the fields show; BLOB values
  // travel whole through the cursor's BLOB streams. Setting needs the edit
  // or insert state.
  void GetFieldValue(TQVNVariant& Value, int32_t FieldNo, bool DirectAccess);
  void SetFieldValue(const TQVNVariant& Value, int32_t FieldNo, bool DirectAccess);
  // Copies a column of this dataset's record into DestDataSet's record
  // (which must be in edit or insert state).
  void CopyFieldValue(int32_t SrcFieldNo, bool UseDirectFieldAccess, int32_t DestFieldNo,
                      TQVNDataSet& DestDataSet);
  bool IsDistinctApplied() const { return FHandle != nullptr && FHandle->IsDistinctApplied(); }

  // Is the field (1-based field number) a column of the current index?
  bool IsIndexField(int32_t FieldNo) const;
  int32_t IndexFieldCount() const { return static_cast<int32_t>(FIndexFieldMap.size()); }

 protected:
  // The subclass's cursor, opened on its table, or nullptr when it cannot
  // make one.
  virtual std::unique_ptr<TQVNLocalCursor> CreateCursorHandle() { return nullptr; }
  // A cursor someone else owns (a query's result), asked for before
  // CreateCursorHandle; it must stay open until InternalClose has run.
  virtual TQVNLocalCursor* ExternalCursorHandle() { return nullptr; }
  // The dataset is done with the external cursor: its owner lets it go now,
  // while the database it rests on is still held.
  virtual void ReleaseExternalCursorHandle() {}
  virtual void AfterCursorOpened() {}
  // The engine session the subclass makes its cursor in: the database
  // component's, or a private one on the in-memory database.
  TQVNLocalSession& EngineSession();

  void OpenCursor(bool InfoQuery) override;
  void CloseCursor() override;
  bool GetCanModify() const override { return !FReadOnly; }

  platform::TRecordBuffer AllocRecordBuffer() override;
  void FreeRecordBuffer(platform::TRecordBuffer& Buffer) override;
  void InternalInitRecord(platform::TRecordBuffer Buffer) override;
  platform::TGetResult GetRecord(platform::TRecordBuffer Buffer, platform::TGetMode GetMode,
                                 bool DoCheck) override;
  int32_t GetRecordSize() const override;
  void InternalOpen() override;
  void InternalClose() override;
  bool IsCursorOpen() const override { return FHandle != nullptr && FHandle->IsOpen(); }
  void InternalInitFieldDefs() override;
  void InternalFirst() override;
  void InternalLast() override;
  void InternalSetToRecord(platform::TRecordBuffer Buffer) override;
  void InternalGotoBookmark(const platform::TBookmark& Bookmark) override;
  int32_t BookmarkSize() const override { return TQVNCursorState::BookmarkSize; }
  platform::TBookmark GetBookmarkData(platform::TRecordBuffer Buffer) const override;
  void SetBookmarkData(platform::TRecordBuffer Buffer, const platform::TBookmark& Data) override;
  platform::TBookmarkFlag GetBookmarkFlag(platform::TRecordBuffer Buffer) const override;
  void SetBookmarkFlag(platform::TRecordBuffer Buffer, platform::TBookmarkFlag Value) override;
  void InternalInsert() override {}
  void InternalEdit() override;
  void InternalPost() override;
  void InternalCancel() override;
  void InternalDelete() override;
  void InternalAddRecord(platform::TRecordBuffer Buffer, bool Append) override;
  void InternalRefresh() override;
  int32_t GetRecNo() const override;
  void SetRecNoValue(int32_t Value) override;
  int32_t GetRecordCount() const override;
  void SetFilterText(const std::string& Value) override;
  bool FindRecord(bool Restart, bool GoForward) override;
  bool LocateRecord(const std::string& KeyFields, const platform::TVariant& KeyValues,
                    platform::TLocateOptions Options) override;
  void ClearCalcFields(platform::TRecordBuffer Buffer) override;
  platform::TRecordBuffer GetActiveRecordBuffer() const override;

  // The filter steps: hand the filter text and the record callback to the
  // cursor, or take them away.
  void ActivateFilters();
  void DeactivateFilters();
  void SetFilterData(const std::string& Text, platform::TFilterOptions Options);

  // The cursor switches to the index of that engine name (empty: the
  // table's order); the saved range is dropped and the position kept.
  void SwitchToIndex(const std::string& EngineIndexName);
  // The index field map of the cursor's current index ("Cannot find index
  // %s" when the cursor names one it does not have).
  void BuildIndexFieldMap();
  const std::vector<int16_t>& IndexFieldMap() const { return FIndexFieldMap; }

  // Key buffers, in this order.
  enum TKeyIndex : uint8_t { kiLookup, kiRangeStart, kiRangeEnd, kiCurRangeStart, kiCurRangeEnd, kiSave };
  static constexpr int32_t KeyIndexCount = 6;
  uint8_t* KeyBuffer(TKeyIndex Index) { return FKeyBuffers[Index].data(); }
  // The key area of a key buffer.
  bool KeyModified(const uint8_t* Key) const { return Key[FHandle->FKeyOffset] != 0; }
  void SetKeyModified(uint8_t* Key, bool Value) { Key[FHandle->FKeyOffset] = Value ? 1 : 0; }
  bool KeyExclusiveOf(const uint8_t* Key) const { return Key[FHandle->FKeyOffset + 1] != 0; }
  void SetKeyExclusiveOf(uint8_t* Key, bool Value) { Key[FHandle->FKeyOffset + 1] = Value ? 1 : 0; }
  int32_t KeyFieldCountOf(const uint8_t* Key) const;
  void SetKeyFieldCountOf(uint8_t* Key, int32_t Value);
  // Empties a key buffer: every column NULL, not modified, inclusive, all fields.
  void InitKeyBuffer(uint8_t* Key);
  // Enters the set-key state on a key buffer (cleared first when Clear).
  void SetKeyBuffer(TKeyIndex Index, bool Clear);
  uint8_t* EditedKeyBuffer() const { return FKeyBuffer; }
  // Puts the values into the edited key, one per index column in order; the
  // key's field count becomes the number of values.
  void SetKeyFields(TKeyIndex Index, const std::vector<platform::TVariant>& Values);
  // Resets the applied range (the buffers and the cursor's).
  void ResetKeyRange();

  // Raises the error a cursor record operation left, as an engine error.
  void CheckCursorError();
  // The cursor stands on the record of the active buffer, with that buffer
  // as its current one (a change's starting point).
  void LoadCursorBuffer(const uint8_t* Buffer);

  [[noreturn]] void NoCursor() const;

  // Finds and connects the database component (or the private in-memory
  // session); DetachDatabase lets it go.
  void AttachDatabase();
  void DetachDatabase();

 private:
  friend class TQVNBLOBStream;

  void DestroyCursorHandle();
  // The record buffer a change of a column value goes into ("Dataset not in
  // edit or insert mode" outside those states).
  platform::TRecordBuffer EditableRecordBuffer();
  // Takes back what the cursor wrote into its buffer for the record.
  void StoreCursorBuffer(platform::TRecordBuffer Record);
  // Does a NOT NULL constraint of the table name the column of a visible field?
  bool HasNotNullConstraint(const TQVNFieldDef& Field) const;
  // A BLOB stream of the dataset went: the cursor closes its stream, a
  // written value goes into the active record, and a changed value marks
  // the field modified and sends the field-change event. Raises nothing:
  // a failure goes to the application's exception handler.
  void BlobStreamClosed(TQVNBLOBStream& Stream) noexcept;
  // A post or a cancel ended the change: no BLOB field stays modified.
  void ClearBlobFieldsModified();
  // Before a post: the streams still writing are closed as if they went, so
  // their values are posted; the streams live on, doing nothing.
  void CloseWritingBlobStreams();
  // Before a cancel: the streams still writing are let go without storing.
  void DropWritingBlobStreams();
  void FreeEditBuffer() { FEditRecordBuffer.clear(); }
  // The cursor's per-record callback: the OnFilterRecord handler.
  bool FilterCallback(const uint8_t* RecordBuffer);
  // The cursor reads the record of a bookmark into its own buffer.
  bool ReadBookmarkRecord(const TQVNPageItemID& ID);

  std::string FDatabaseName;
  std::string FSessionName;
  bool FInMemory = false;
  bool FReadOnly = false;
  TQVNDatabase* FDatabase = nullptr;
  std::shared_ptr<TQVNLocalSession> FMemorySession;
  std::unique_ptr<TQVNLocalCursor> FOwnedHandle;
  TQVNLocalCursor* FHandle = nullptr;
  // The record as it was when editing began (empty while not editing).
  std::vector<uint8_t> FEditRecordBuffer;
  // Record handed to the OnFilterRecord handler.
  std::vector<uint8_t> FFilterBuffer;
  std::vector<int16_t> FIndexFieldMap;
  int32_t FKeySize = 0;
  std::array<std::vector<uint8_t>, KeyIndexCount> FKeyBuffers;
  uint8_t* FKeyBuffer = nullptr;
  TKeyIndex FKeyIndex = kiLookup;
  std::vector<TQVNBLOBStream*> FBlobStreams;
  bool FIsRefreshing = false;
};

}  // namespace qvn
