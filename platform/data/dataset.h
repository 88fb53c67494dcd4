#pragma once
// The dataset: a cursor over records that data-aware controls browse and
// edit, with the platform's states, events and record-buffer protocol.
//
// A subclass supplies the records through the protected Internal... and
// record-buffer operations (allocate and fill buffers, move its own cursor,
// bookmarks, post and delete). The dataset keeps a window of BufferCount()
// record buffers around the active record for its data links (a grid shows
// several rows), one more spare buffer, and the states and events.
//
// Contracts for a subclass:
// - InternalOpen leaves its cursor before the first record; GetRecord with
//   gmNext then reads the first one.
// - GetRecord(Buffer, gmNext/gmPrior) moves the cursor one record and fills
//   the buffer (with bookmark data and flag bfCurrent, and calculated fields
//   through GetCalcFields); gmCurrent re-reads the record under the cursor.
//   It answers grBOF / grEOF at the ends (the cursor then stays before the
//   first / after the last record) and grError when the record cannot be
//   read; with DoCheck an error raises.
// - InternalSetToRecord(Buffer) and InternalGotoBookmark(Bookmark) put the
//   cursor on that record.
// - InternalPost in insert state stores the new record where the active
//   buffer's bookmark flag says (bfEOF: after the last record; bfBOF: before
//   the first; otherwise before the record whose bookmark data the buffer
//   holds) and leaves the cursor on the stored record; an update leaves it on
//   the updated record. InternalDelete leaves it on the record that followed
//   the deleted one (or on the one before when it was the last).
// - GetFieldData / SetFieldData move one field's native data (field.h)
//   between the record buffer of the current state (GetActiveRecordBuffer)
//   and the caller.
// - The subclass's destructor closes the dataset (SetActive(false)): the base
//   destructor can no longer reach the subclass's cursor and buffers.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/data/component.h"
#include "platform/data/field.h"
#include "platform/data/field_defs.h"
#include "platform/data/variant.h"

namespace qvn::platform {

class TDataSource;
class TDataLink;

enum TDataSetState : uint8_t {
  dsInactive,
  dsBrowse,
  dsEdit,
  dsInsert,
  dsSetKey,
  dsCalcFields,
  dsFilter,
  dsNewValue,
  dsOldValue,
  dsCurValue,
  dsBlockRead,
  dsInternalCalc,
  dsOpening,
};

enum TGetMode : uint8_t { gmCurrent, gmNext, gmPrior };
enum TGetResult : uint8_t { grOK, grBOF, grEOF, grError };
enum TBookmarkFlag : uint8_t { bfCurrent, bfBOF, bfEOF, bfInserted };
enum TDataAction : uint8_t { daFail, daAbort, daRetry };

// Notifications from a dataset to its data sources and links.
enum TDataEvent : uint8_t {
  deFieldChange,      // Info: the TField* changed
  deRecordChange,     // the active record changed as a whole (Info: nullptr)
  deDataSetChange,    // the window of records changed
  deDataSetScroll,    // Info: buffers the window moved (positive: forward)
  deLayoutChange,     // fields or their display properties changed
  deUpdateRecord,     // controls are to write pending edits into the fields
  deUpdateState,      // State changed
  deCheckBrowseMode,  // the dataset is about to leave edit or insert state
  dePropertyChange,
  deFieldListChange,
  deFocusControl,  // Info: TField** whose control is to take the focus
  deDisabledStateChange,
};

enum TResyncModeFlag : uint8_t { rmExact = 1 << 0, rmCenter = 1 << 1 };
using TResyncMode = uint8_t;
enum TLocateOption : uint8_t { loCaseInsensitive = 1 << 0, loPartialKey = 1 << 1 };
using TLocateOptions = uint8_t;
enum TFilterOption : uint8_t { foCaseInsensitive = 1 << 0, foNoPartialCompare = 1 << 1 };
using TFilterOptions = uint8_t;

using TRecordBuffer = uint8_t*;
// A bookmark's bytes; empty means "no bookmark".
using TBookmark = std::vector<uint8_t>;

class TDataSet : public TComponent {
 public:
  using TDataSetNotifyEvent = std::function<void(TDataSet& DataSet)>;
  using TDataSetErrorEvent =
      std::function<void(TDataSet& DataSet, const std::exception& E, TDataAction& Action)>;
  using TFilterRecordEvent = std::function<void(TDataSet& DataSet, bool& Accept)>;

  explicit TDataSet(TComponent* AOwner = nullptr);
  ~TDataSet() override;

  // Opening and state.
  bool Active() const { return FState != dsInactive; }
  // Closing a dataset in edit or insert state cancels the pending change.
  virtual void SetActive(bool Value);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  TDataSetState State() const { return FState; }
  bool Modified() const { return FModified; }
  void SetModified(bool Value) { FModified = Value; }
  bool BOF() const { return FBOF; }
  bool Eof() const { return FEOF; }
  bool IsEmpty() const;
  bool CanModify() const { return GetCanModify(); }
  bool AutoCalcFields() const { return FAutoCalcFields; }
  void SetAutoCalcFields(bool Value) { FAutoCalcFields = Value; }

  // Navigation.
  void First();
  void Last();
  void Next() { MoveBy(1); }
  void Prior() { MoveBy(-1); }
  // Answers how many records were actually moved.
  int32_t MoveBy(int32_t Distance);
  // 1-based number of the active record, -1 when unknown or inserting.
  int32_t RecNo() const { return GetRecNo(); }
  void SetRecNo(int32_t Value) { SetRecNoValue(Value); }
  // -1 when the dataset cannot tell.
  int32_t RecordCount() const { return GetRecordCount(); }
  // Re-reads the records around the active one.
  void Resync(TResyncMode Mode);
  void Refresh();

  // Bookmarks.
  TBookmark Bookmark() const;
  void SetBookmark(const TBookmark& Value) { GotoBookmark(Value); }
  TBookmark GetBookmark() const { return Bookmark(); }
  void GotoBookmark(const TBookmark& Value);
  bool BookmarkAvailable() const;
  // Order of two bookmarks in the current order: both empty 0, only the first
  // empty -1, only the second empty 1, else the subclass decides.
  virtual int32_t CompareBookmarks(const TBookmark& Bookmark1, const TBookmark& Bookmark2);
  virtual bool BookmarkValid(const TBookmark& Value);

  // Editing.
  void Insert();
  void Append();
  void Edit();
  virtual void Post();
  virtual void Cancel();
  void Delete();
  // Inserts (or appends) a record with the given values in field order and
  // posts it.
  void InsertRecord(const std::vector<TVariant>& Values);
  void AppendRecord(const std::vector<TVariant>& Values);
  // Leaves edit or insert state: posts when modified, cancels otherwise.
  void CheckBrowseMode();
  // Asks the data links to write pending control edits into the fields.
  void UpdateRecord();

  // Searching. KeyFields is a ";"-separated field list; KeyValues one value or
  // an array of values in that order.
  virtual bool Locate(const std::string& KeyFields, const TVariant& KeyValues, TLocateOptions Options);
  // The values of ResultFields (one value or an array) of the first record
  // whose KeyFields equal KeyValues, null when there is none; the active
  // record does not change.
  virtual TVariant Lookup(const std::string& KeyFields, const TVariant& KeyValues,
                          const std::string& ResultFields);
  // Search with the filter as condition (see FindRecord); answer Found().
  bool FindFirst() { return FindRecord(true, true); }
  bool FindLast() { return FindRecord(true, false); }
  bool FindNext() { return FindRecord(false, true); }
  bool FindPrior() { return FindRecord(false, false); }
  bool Found() const { return FFound; }

  // Filtering. Subclasses override the setters to apply the filter.
  const std::string& Filter() const { return FFilterText; }
  void SetFilter(const std::string& Value) { SetFilterText(Value); }
  bool Filtered() const { return FFiltered; }
  virtual void SetFiltered(bool Value);
  TFilterOptions FilterOptions() const { return FFilterOptions; }
  virtual void SetFilterOptions(TFilterOptions Value);
  // The record filter handler: an event with side effects, hence a property.
  const TFilterRecordEvent& OnFilterRecord() const { return FOnFilterRecord; }
  virtual void SetOnFilterRecord(TFilterRecordEvent Value);

  // Controls.
  void DisableControls();
  void EnableControls();
  bool ControlsDisabled() const { return FDisableCount != 0; }

  // Fields and definitions.
  TFields& Fields() { return *FFields; }
  const TFields& Fields() const { return *FFields; }
  int32_t FieldCount() const { return FFields->Count(); }
  TField* FindField(const std::string& FieldName) const { return FFields->FindField(FieldName); }
  // "Field '%s' not found" (naming the dataset) for an unknown name.
  TField* FieldByName(const std::string& FieldName) const;
  TField* FieldByNumber(int32_t FieldNo) const { return FFields->FieldByNumber(FieldNo); }
  // The fields of a ";"-separated list, in order; an unknown name raises.
  std::vector<TField*> GetFieldList(const std::string& FieldNames) const;
  // One value for one name, an array for several.
  TVariant FieldValues(const std::string& FieldNames) const;
  void SetFieldValues(const std::string& FieldNames, const TVariant& Values);
  // Takes a persistent field (only while closed).
  TField* AddField(std::unique_ptr<TField> Field);
  TFieldDefs& FieldDefs() { return FFieldDefs; }
  TIndexDefs& IndexDefs() { return FIndexDefs; }
  // Makes the field definitions current without opening the dataset.
  void InitFieldDefs();
  bool DefaultFields() const { return FDefaultFields; }

  // Field data in the native form (field.h). GetFieldData with Buffer nullptr
  // only answers whether the field has a value.
  virtual bool GetFieldData(TField* Field, void* Buffer) = 0;
  virtual void SetFieldData(TField* Field, const void* Buffer) = 0;
  // The BLOB of a field in the active record; the default has none.
  virtual std::unique_ptr<TStream> CreateBlobStream(TField* Field, TBlobStreamMode Mode);
  virtual void CloseBlob(TField*) {}

  // The master source of a detail dataset (nullptr when none): lets data
  // sources find circular links.
  virtual TDataSource* GetDataSource() const { return nullptr; }
  // Does following `DataSource` and its datasets' master sources lead back to
  // this dataset? (Making it this dataset's master would then make a circle.)
  bool IsLinkedTo(const TDataSource* DataSource) const;

  // Sends an event to the data sources (unless controls are disabled).
  void DataEvent(TDataEvent Event, intptr_t Info = 0);

  // Events.
  TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose;
  TDataSetNotifyEvent BeforeInsert, AfterInsert, BeforeEdit, AfterEdit;
  TDataSetNotifyEvent BeforePost, AfterPost, BeforeCancel, AfterCancel;
  TDataSetNotifyEvent BeforeDelete, AfterDelete, BeforeScroll, AfterScroll;
  TDataSetNotifyEvent BeforeRefresh, AfterRefresh;
  TDataSetNotifyEvent OnCalcFields, OnNewRecord;
  TDataSetErrorEvent OnPostError, OnDeleteError, OnEditError;

  // Checks that raise the platform's errors.
  void CheckActive() const;    // "Cannot perform this operation on a closed dataset"
  void CheckInactive() const;  // "Cannot perform this operation on an open dataset"

  // The buffer of the active record, or nullptr.
  TRecordBuffer ActiveBuffer() const;
  // The window, for data links: buffer count, records in the window, index of
  // the active one. SetActiveRecord moves the active index inside the window
  // only (a grid drawing its rows); it does not move the cursor.
  int32_t BufferCount() const { return FBufferCount; }
  int32_t WindowRecordCount() const { return FRecordCount; }
  int32_t ActiveRecord() const { return FActiveRecord; }
  void SetActiveRecord(int32_t Value);

 protected:
  // Record buffers.
  virtual TRecordBuffer AllocRecordBuffer() = 0;
  virtual void FreeRecordBuffer(TRecordBuffer& Buffer) = 0;
  virtual void InternalInitRecord(TRecordBuffer Buffer) = 0;
  virtual TGetResult GetRecord(TRecordBuffer Buffer, TGetMode GetMode, bool DoCheck) = 0;
  virtual int32_t GetRecordSize() const = 0;
  // Cursor.
  virtual void InternalOpen() = 0;
  virtual void InternalClose() = 0;
  virtual bool IsCursorOpen() const = 0;
  virtual void InternalInitFieldDefs() = 0;
  virtual void InternalFirst() = 0;
  virtual void InternalLast() = 0;
  virtual void InternalSetToRecord(TRecordBuffer Buffer) = 0;
  virtual void InternalGotoBookmark(const TBookmark& Bookmark) = 0;
  // Bookmarks in buffers.
  virtual int32_t BookmarkSize() const = 0;
  virtual TBookmark GetBookmarkData(TRecordBuffer Buffer) const = 0;
  virtual void SetBookmarkData(TRecordBuffer Buffer, const TBookmark& Data) = 0;
  virtual TBookmarkFlag GetBookmarkFlag(TRecordBuffer Buffer) const = 0;
  virtual void SetBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Value) = 0;
  // Changes.
  virtual void InternalInsert() {}
  virtual void InternalEdit() {}
  // Checks the required fields; subclasses store the record after calling it.
  virtual void InternalPost();
  virtual void InternalCancel() {}
  virtual void InternalDelete() = 0;
  virtual void InternalAddRecord(TRecordBuffer Buffer, bool Append) = 0;
  virtual void InternalRefresh() {}
  // The application's handler of an exception caught inside the framework.
  virtual void InternalHandleException(const std::exception& E);
  // Open and close steps; subclasses that attach to something else first
  // override them and call the base.
  virtual void OpenCursor(bool InfoQuery);
  virtual void CloseCursor();
  virtual bool GetCanModify() const { return true; }
  virtual int32_t GetRecNo() const { return -1; }
  virtual void SetRecNoValue(int32_t) {}
  virtual int32_t GetRecordCount() const { return -1; }
  // Filter hooks: the text and options setters store, subclasses apply.
  virtual void SetFilterText(const std::string& Value);
  // The search of FindFirst..FindLast: the default walks the records and
  // takes the first that the record filter (OnFilterRecord) accepts.
  virtual bool FindRecord(bool Restart, bool GoForward);
  // Calculated fields: ClearCalcFields empties their area in a buffer,
  // CalculateFields fills lookups and runs OnCalcFields.
  virtual void ClearCalcFields(TRecordBuffer) {}
  virtual void CalculateFields(TRecordBuffer Buffer);
  // Which buffer the fields read in the current state: the active record in
  // browse/edit/insert, the calculation buffer while calculating, the filter
  // buffer while filtering; subclasses add the key buffer of dsSetKey.
  virtual TRecordBuffer GetActiveRecordBuffer() const;
  // Events of the data links (a master link re-ranges its detail here).
  virtual void DataEventHook(TDataEvent, intptr_t) {}

  // Helpers for subclasses.
  void DoEvent(const TDataSetNotifyEvent& Event) {
    if (Event) Event(*this);
  }
  // InternalOpen makes the field definitions current, then (when there are
  // no persistent fields: DefaultFields()) creates one field per definition,
  // then binds the fields (field numbers, type checks, calculated-fields
  // layout). InternalClose unbinds them and destroys the default ones.
  void CreateFields();
  void BindFields(bool Binding);
  void DestroyFields();
  // Computes calculated and lookup fields of Buffer in dsCalcFields state.
  void GetCalcFields(TRecordBuffer Buffer);
  // Asks OnFilterRecord whether the record in Buffer is accepted (true
  // without a handler); the handler reads the record through the fields in
  // dsFilter state. An exception in it goes to InternalHandleException.
  bool RecordFilterAccepts(TRecordBuffer Buffer);
  // Enters a temporary state (dsFilter, dsCalcFields, dsNewValue ...) and
  // answers the state to give back to RestoreState.
  TDataSetState SetTempState(TDataSetState Value);
  void RestoreState(TDataSetState Value);
  void SetState(TDataSetState Value);
  void CheckRequiredFields();
  void CursorPosChanged() { FCurrentRecord = -1; }
  // Positions the subclass's cursor on the active record.
  void UpdateCursorPos();
  void ClearBuffers();
  // The size of the calculated-fields area and the access to it (each field
  // a presence byte and its value at the field's Offset).
  int32_t CalcFieldsSize() const { return FCalcFieldsSize; }
  static bool GetCalcFieldData(const uint8_t* CalcArea, const TField* Field, void* Buffer);
  static void SetCalcFieldData(uint8_t* CalcArea, const TField* Field, const void* Buffer);
  // SetFieldData of a subclass runs Field->Validate(Buffer) before storing a
  // data field's value (unless calculating, filtering or setting a new value)
  // and FieldStored(Field) after: the field-change event, which is not sent
  // while calculating, filtering or setting a new value.
  void FieldStored(TField* Field);
  // The spare buffer outside the window (a scratch record for searches).
  TRecordBuffer TempBuffer() const { return FBuffers[FBufferCount]; }
  TRecordBuffer CalcBuffer() const { return FCalcBuffer; }
  TRecordBuffer FilterRecordBuffer() const { return FFilterRecordBuffer; }
  // The record search behind Locate and Lookup: on success the found record
  // is in TempBuffer() and the answer is true; the cursor position is lost
  // (CursorPosChanged) either way.
  virtual bool LocateRecord(const std::string& KeyFields, const TVariant& KeyValues, TLocateOptions Options);
  // Does the record of the current read buffer (dsFilter) match the keys?
  bool RecordMatches(const std::vector<TField*>& Fields, const TVariant& KeyValues, TLocateOptions Options);

 private:
  friend class TDataSource;
  friend class TDataLink;
  friend class TField;

  void DoInternalOpen();
  void DoInternalClose();
  void SetBufferCount(int32_t Value);
  void UpdateBufferCount();
  void MoveBuffer(int32_t CurIndex, int32_t NewIndex);
  void ActivateBuffers();
  void SetCurrentRecord(int32_t Index);
  // GetRecord, forgetting the cursor position when it raises.
  TGetResult ReadRecord(TRecordBuffer Buffer, TGetMode GetMode, bool DoCheck);
  // The hook and the data sources' part of DataEvent.
  void NotifyDataSources(TDataEvent Event, intptr_t Info);
  bool GetNextRecord();
  bool GetPriorRecord();
  int32_t GetNextRecords();
  int32_t GetPriorRecords();
  void InitRecord(TRecordBuffer Buffer);
  void BeginInsertAppend();
  void EndInsertAppend();
  void UpdateCalcFields();
  void FreeFieldBuffers() {}
  // Runs a change operation, offering its failure to the error event.
  void CheckOperation(void (TDataSet::*Operation)(), const TDataSetErrorEvent& ErrorEvent);
  void AddDataSource(TDataSource* DataSource);
  void RemoveDataSource(TDataSource* DataSource);

  TDataSetState FState = dsInactive;
  TDataSetState FDisableState = dsInactive;
  TDataEvent FEnableEvent = deDataSetChange;
  int32_t FDisableCount = 0;
  bool FModified = false;
  bool FBOF = true;
  bool FEOF = true;
  bool FFound = false;
  bool FAutoCalcFields = true;
  bool FDefaultFields = false;
  bool FInternalOpenComplete = false;
  bool FDestroying = false;  // the subclass part is gone: no virtual calls
  bool FFiltered = false;
  std::string FFilterText;
  TFilterOptions FFilterOptions = 0;
  TFilterRecordEvent FOnFilterRecord;

  std::unique_ptr<TFields> FFields;
  TFieldDefs FFieldDefs;
  TIndexDefs FIndexDefs;
  int32_t FCalcFieldsSize = 0;

  std::vector<TRecordBuffer> FBuffers;  // FBufferCount window buffers + 1 spare
  int32_t FBufferCount = 0;
  int32_t FRecordCount = 0;     // valid buffers in the window
  int32_t FActiveRecord = 0;    // index of the active buffer
  int32_t FCurrentRecord = -1;  // buffer the subclass's cursor is on, -1 unknown
  TRecordBuffer FCalcBuffer = nullptr;
  TRecordBuffer FFilterRecordBuffer = nullptr;

  std::vector<TDataSource*> FDataSources;
};

}  // namespace qvn::platform
