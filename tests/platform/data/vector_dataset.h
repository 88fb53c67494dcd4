/*
 * Implements TDataSet's storage hooks over a vector of records, so the base class's buffering,
 * navigation, editing and filtering run against in-memory data. Stored records keep only the field
 * area: FillBuffer copies one into a base buffer with its id, while InternalPost and
 * InternalAddRecord copy the area back. FCurrent is the cursor that the base class moves through
 * InternalFirst, InternalLast, GetRecord and GotoId. Records are identified by id, not position,
 * so each position is found by a linear search. Field offsets are computed only in InternalOpen,
 * and TVectorBlobStream writes BLOB handles back through SetFieldData.
 */
#pragma once
// A dataset over records kept in a vector: the smallest complete subclass of
// TDataSet, used to test the framework and the data-aware controls.
//
//   TVectorDataSet data;
//   data.DefineField("Name", ftString, 20);
//   data.DefineField("Amount", ftFloat);
//   data.Open();
//   data.AppendRecord({TVariant("Ana"), TVariant(12.5)});
//
// Record buffer layout: record id (int32), bookmark flag (1 byte), then per
// field a presence byte and its native data (a BLOB keeps an int32 handle of
// its contents in FBlobPool), then the calculated-fields area. The bookmark is
// the 4-byte record id. OnFilterRecord filters while Filtered is set.

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/data/database_error.h"
#include "platform/data/dataset.h"
#include "platform/data/stream.h"

namespace qvn::platform::test {

class TVectorDataSet : public TDataSet {
 public:
  explicit TVectorDataSet(TComponent* AOwner = nullptr) : TDataSet(AOwner) {}
  ~TVectorDataSet() override {
    // Closing here, while virtual calls still reach this class's overrides, runs InternalClose
    // before FScratch is freed.
    SetActive(false);
    delete[] FScratch;
  }

  // Declares a field (while closed).
  void DefineField(const std::string& Name, TFieldType DataType, int32_t Size = 0, bool Required = false) {
    // Fields must be declared while closed, because slot offsets and FScratch are sized only in
    // InternalOpen.
    CheckInactive();
    FDefs.push_back({Name, DataType, Size, Required});
  }
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value) { FReadOnly = Value; }
  // The next `Count` posts (or deletes, or edits) fail with an EDatabaseError.
  int32_t FFailPosts = 0;
  int32_t FFailDeletes = 0;
  int32_t FFailEdits = 0;
  // Stored records, in order.
  int32_t StoredCount() const { return static_cast<int32_t>(FRecords.size()); }
  // How many times GetRecord ran (to see that a window was not re-read).
  int32_t FGetRecordCalls = 0;

  void SetFiltered(bool Value) override {
    // Changing the filter needs browse mode. First then reloads from the start, so the buffers
    // hold only records the new filter accepts.
    if (Active()) CheckBrowseMode();
    TDataSet::SetFiltered(Value);
    if (Active()) First();
  }
  void SetOnFilterRecord(TFilterRecordEvent Value) override {
    TDataSet::SetOnFilterRecord(std::move(Value));
    // A new handler only matters while filtering is on, and then the records are reloaded from the
    // first one.
    if (Active() && Filtered()) First();
  }

  int32_t CompareBookmarks(const TBookmark& Bookmark1, const TBookmark& Bookmark2) override {
    // Order follows the stored positions of the ids, not the id values. A record inserted at index
    // 0 after two appends has id 3 but sorts first.
    if (Bookmark1.empty() || Bookmark2.empty()) return TDataSet::CompareBookmarks(Bookmark1, Bookmark2);
    const int32_t a = IndexOfId(IdOf(Bookmark1));
    const int32_t b = IndexOfId(IdOf(Bookmark2));
    return a < b ? -1 : (a > b ? 1 : 0);
  }
  bool BookmarkValid(const TBookmark& Value) override {
    // A bookmark stays valid only while a record with its id exists; ids of deleted records are
    // never given out again.
    return Value.size() == 4 && IndexOfId(IdOf(Value)) >= 0;
  }

  bool GetFieldData(TField* Field, void* Buffer) override {
    TRecordBuffer record = GetActiveRecordBuffer();
    if (record == nullptr) return false;
    // Calculated fields live after FCalcOffset and go through the base class helpers.
    if (Field->FieldKind() != fkData) return GetCalcFieldData(record + FCalcOffset, Field, Buffer);
    const uint8_t* slot = record + FOffsets.at(static_cast<size_t>(Field->FieldNo() - 1));
    // A presence byte of 0 means null. A null Buffer only asks whether a value exists. For a BLOB
    // no bytes are copied, because CreateBlobStream reads the handle from the slot itself.
    if (slot[0] == 0) return false;
    if (Buffer != nullptr && !Field->IsBlob())
      std::memcpy(Buffer, slot + 1, static_cast<size_t>(Field->DataSize()));
    return true;
  }

  void SetFieldData(TField* Field, const void* Buffer) override {
    const TDataSetState state = State();
    if (state != dsEdit && state != dsInsert && state != dsSetKey && state != dsCalcFields &&
        state != dsFilter && state != dsNewValue) {
      DatabaseError("Dataset not in edit or insert mode", this);
    }
    TRecordBuffer record = GetActiveRecordBuffer();
    if (Field->FieldKind() != fkData) {
      SetCalcFieldData(record + FCalcOffset, Field, Buffer);
    } else {
      // Validation runs only for writes in edit, insert and set-key states.
      if (state != dsCalcFields && state != dsFilter && state != dsNewValue) Field->Validate(Buffer);
      uint8_t* slot = record + FOffsets.at(static_cast<size_t>(Field->FieldNo() - 1));
      const size_t size = SlotSize(Field->FieldNo() - 1);
      // A null Buffer clears the presence byte and zeroes the slot, so stale bytes never stay in a
      // stored field area.
      slot[0] = Buffer != nullptr ? 1 : 0;
      if (Buffer != nullptr) {
        std::memcpy(slot + 1, Buffer, size);
      } else {
        std::memset(slot + 1, 0, size);
      }
    }
    // The base class is notified after every write, calculated fields included.
    FieldStored(Field);
  }

  std::unique_ptr<TStream> CreateBlobStream(TField* Field, TBlobStreamMode Mode) override;

 protected:
  struct TDef {
    std::string Name;
    TFieldType DataType;
    int32_t Size;
    bool Required;
  };
  struct TStoredRecord {
    int32_t Id;
    std::vector<uint8_t> Data;  // the field area of a buffer
  };

  // 4-byte record id plus 1-byte bookmark flag.
  static constexpr int32_t kHeaderSize = 5;

  // The trailing () value-initializes the array, so a new buffer starts zeroed.
  TRecordBuffer AllocRecordBuffer() override { return new uint8_t[static_cast<size_t>(GetRecordSize())](); }
  void FreeRecordBuffer(TRecordBuffer& Buffer) override {
    delete[] Buffer;
    Buffer = nullptr;
  }
  // Valid only after InternalOpen has set FCalcOffset.
  int32_t GetRecordSize() const override { return FCalcOffset + CalcFieldsSize(); }
  void InternalInitRecord(TRecordBuffer Buffer) override {
    std::memset(Buffer, 0, static_cast<size_t>(GetRecordSize()));
    // Id -1 marks a buffer that is not stored yet. Ids start at 1, so IndexOfId never finds it.
    SetId(Buffer, -1);
  }

  TGetResult GetRecord(TRecordBuffer Buffer, TGetMode GetMode, bool) override {
    ++FGetRecordCalls;
    const int32_t count = StoredCount();
    for (;;) {
      if (GetMode == gmNext) {
        // At the end the cursor stays put. Otherwise it advances, and reaching count means EOF:
        // with 3 records, FCurrent 2 becomes 3 and the call returns grEOF.
        if (FCurrent >= count) return grEOF;
        if (++FCurrent >= count) return grEOF;
      } else if (GetMode == gmPrior) {
        if (FCurrent < 0) return grBOF;
        if (--FCurrent < 0) return grBOF;
      } else if (FCurrent < 0 || FCurrent >= count) {
        return grError;
      }
      FillBuffer(Buffer, FRecords[static_cast<size_t>(FCurrent)]);
      // gmNext and gmPrior keep stepping past rejected records. gmCurrent cannot move, so a
      // rejected current record is grError.
      if (!Filtered() || RecordFilterAccepts(Buffer)) break;
      if (GetMode == gmCurrent) return grError;
    }
    // Calculated fields are filled only for the record that was accepted.
    GetCalcFields(Buffer);
    return grOK;
  }

  void InternalOpen() override {
    InternalInitFieldDefs();
    // Offsets come after field creation, because SlotSize looks each field up by name. Fields with
    // data sizes 8 and 4 get offsets 5 and 14, and FCalcOffset becomes 19.
    if (DefaultFields()) CreateFields();
    BindFields(true);
    FOffsets.clear();
    int32_t offset = kHeaderSize;
    for (size_t i = 0; i < FDefs.size(); ++i) {
      FOffsets.push_back(offset);
      offset += 1 + static_cast<int32_t>(SlotSize(static_cast<int32_t>(i)));
    }
    FCalcOffset = offset;
    FCurrent = -1;
    FOpen = true;
    // Reallocated on every open, because the record size can change between opens.
    delete[] FScratch;
    FScratch = new uint8_t[static_cast<size_t>(GetRecordSize())]();
  }
  void InternalClose() override {
    BindFields(false);
    // Fields are destroyed only when they were created automatically at open.
    if (DefaultFields()) DestroyFields();
    FOpen = false;
  }
  bool IsCursorOpen() const override { return FOpen; }
  void InternalInitFieldDefs() override {
    FieldDefs().Clear();
    for (const TDef& def : FDefs) FieldDefs().Add(def.Name, def.DataType, def.Size, def.Required);
    FieldDefs().SetUpdated(true);
  }
  // The next gmNext call then lands on index 0. InternalLast below likewise lets gmPrior land on
  // the last record.
  void InternalFirst() override { FCurrent = -1; }
  void InternalLast() override { FCurrent = StoredCount(); }
  void InternalSetToRecord(TRecordBuffer Buffer) override { GotoId(IdOf(Buffer)); }
  void InternalGotoBookmark(const TBookmark& Bookmark) override { GotoId(IdOf(Bookmark)); }
  int32_t BookmarkSize() const override { return 4; }
  TBookmark GetBookmarkData(TRecordBuffer Buffer) const override { return TBookmark(Buffer, Buffer + 4); }
  void SetBookmarkData(TRecordBuffer Buffer, const TBookmark& Data) override {
    // At most 4 bytes are copied; a shorter bookmark leaves the remaining id bytes as they were.
    std::memcpy(Buffer, Data.data(), std::min<size_t>(Data.size(), 4));
  }
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer Buffer) const override {
    return static_cast<TBookmarkFlag>(Buffer[4]);
  }
  void SetBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Value) override { Buffer[4] = Value; }

  void InternalEdit() override {
    if (FFailEdits > 0) {
      --FFailEdits;
      DatabaseError("Record is locked", this);
    }
  }

  void InternalPost() override {
    // The base InternalPost runs before the failure injection is checked.
    TDataSet::InternalPost();
    if (FFailPosts > 0) {
      --FFailPosts;
      DatabaseError("Post failed", this);
    }
    TRecordBuffer buffer = ActiveBuffer();
    // An edit replaces the field area of the record with the same id, and its position does not
    // change.
    if (State() == dsEdit) {
      const int32_t index = IndexOfId(IdOf(buffer));
      if (index < 0) DatabaseError("Record not found", this);
      FRecords[static_cast<size_t>(index)].Data = FieldArea(buffer);
      FCurrent = index;
      return;
    }
    int32_t index = StoredCount();
    // An insert's position comes from the bookmark flag. bfEOF appends and bfBOF inserts at 0.
    // Otherwise the record goes at the buffer id's position or at the clamped cursor: FCurrent -1
    // with 3 records gives index 0.
    switch (GetBookmarkFlag(buffer)) {
      case bfEOF:
        break;
      case bfBOF:
        index = 0;
        break;
      default: {
        const int32_t before = IndexOfId(IdOf(buffer));
        index = before >= 0 ? before : std::clamp(FCurrent, 0, StoredCount());
      }
    }
    // Ids come from FNextId and are never reused.
    FRecords.insert(FRecords.begin() + index, TStoredRecord{FNextId++, FieldArea(buffer)});
    FCurrent = index;
  }

  void InternalDelete() override {
    if (FFailDeletes > 0) {
      --FFailDeletes;
      DatabaseError("Delete failed", this);
    }
    const int32_t index = IndexOfId(IdOf(ActiveBuffer()));
    if (index < 0) DatabaseError("Record not found", this);
    FRecords.erase(FRecords.begin() + index);
    // The cursor keeps its index, which now holds the next record. If the last record was deleted,
    // the cursor moves to the new last one, and an emptied list leaves it at -1.
    FCurrent = index < StoredCount() ? index : StoredCount() - 1;
  }

  void InternalAddRecord(TRecordBuffer Buffer, bool Append) override {
    // Append ignores the cursor; otherwise the record goes at the cursor, clamped to 0 through
    // StoredCount().
    const int32_t index = Append ? StoredCount() : std::clamp(FCurrent, 0, StoredCount());
    FRecords.insert(FRecords.begin() + index, TStoredRecord{FNextId++, FieldArea(Buffer)});
    FCurrent = index;
  }

  bool GetCanModify() const override { return !FReadOnly; }

  int32_t GetRecordCount() const override {
    if (!Active()) return 0;
    if (!Filtered()) return StoredCount();
    int32_t count = 0;
    // A filtered count runs the filter over every stored record through FScratch on each call.
    for (int32_t i = 0; i < StoredCount(); ++i) count += Accepted(i) ? 1 : 0;
    return count;
  }

  int32_t GetRecNo() const override {
    // A record being inserted has no number.
    if (State() == dsInsert) return -1;
    const TRecordBuffer buffer = State() == dsCalcFields ? CalcBuffer() : ActiveBuffer();
    // In dsCalcFields the number is that of the record whose fields are being calculated.
    if (buffer == nullptr || IsEmpty()) return -1;
    const int32_t index = IndexOfId(IdOf(buffer));
    if (index < 0) return -1;
    int32_t number = 0;
    // Counts the accepted records up to and including this one. With records 0 to 3 and record 1
    // rejected, index 3 gives 3.
    for (int32_t i = 0; i <= index; ++i) number += (!Filtered() || Accepted(i)) ? 1 : 0;
    return number;
  }

  void SetRecNoValue(int32_t Value) override {
    CheckBrowseMode();
    // BeforeScroll fires before the search. If no record has number Value, the cursor stays put
    // and AfterScroll does not fire.
    DoEvent(BeforeScroll);
    int32_t number = 0;
    for (int32_t i = 0; i < StoredCount(); ++i) {
      if (Filtered() && !Accepted(i)) continue;
      if (++number == Value) {
        FCurrent = i;
        // Reloads the buffer window around the new cursor position.
        Resync(rmCenter);
        DoEvent(AfterScroll);
        return;
      }
    }
  }

 private:
  friend class TVectorBlobStream;

  static int32_t IdOf(const TBookmark& Bookmark) {
    int32_t id = -1;
    // A bookmark shorter than 4 bytes yields -1, which matches no stored record.
    if (Bookmark.size() >= 4) std::memcpy(&id, Bookmark.data(), 4);
    return id;
  }
  static int32_t IdOf(const uint8_t* Buffer) {
    int32_t id;
    std::memcpy(&id, Buffer, 4);
    return id;
  }
  static void SetId(uint8_t* Buffer, int32_t Id) { std::memcpy(Buffer, &Id, 4); }

  size_t SlotSize(int32_t FieldIndex) const {
    const TDef& def = FDefs.at(static_cast<size_t>(FieldIndex));
    TField* field = FindField(def.Name);
    if (field == nullptr) return 0;
    // A BLOB slot holds an int32 handle into FBlobPool; a field that cannot be found takes 0
    // bytes.
    return field->IsBlob() ? 4 : static_cast<size_t>(field->DataSize());
  }
  int32_t IndexOfId(int32_t Id) const {
    for (size_t i = 0; i < FRecords.size(); ++i) {
      if (FRecords[i].Id == Id) return static_cast<int32_t>(i);
    }
    return -1;
  }
  void GotoId(int32_t Id) {
    const int32_t index = IndexOfId(Id);
    // Raises when no stored record has the id, so a stale buffer or bookmark cannot move the
    // cursor.
    if (index < 0) DatabaseError("Record not found", this);
    FCurrent = index;
  }
  std::vector<uint8_t> FieldArea(const uint8_t* Buffer) const {
    // Calculated values after FCalcOffset are not stored; GetRecord recomputes them.
    return std::vector<uint8_t>(Buffer + kHeaderSize, Buffer + FCalcOffset);
  }
  void FillBuffer(TRecordBuffer Buffer, const TStoredRecord& Record) {
    SetId(Buffer, Record.Id);
    Buffer[4] = bfCurrent;
    // Only the stored field area is overwritten; the calculated-fields area keeps its earlier
    // bytes.
    std::memcpy(Buffer + kHeaderSize, Record.Data.data(), Record.Data.size());
  }
  // Does the filter accept stored record `Index`? (Read through a scratch buffer.)
  bool Accepted(int32_t Index) const {
    // The filter call needs a non-const dataset. It writes into the shared FScratch, so two
    // Accepted calls must not overlap.
    auto* self = const_cast<TVectorDataSet*>(this);
    self->FillBuffer(FScratch, FRecords[static_cast<size_t>(Index)]);
    return self->RecordFilterAccepts(FScratch);
  }

  std::vector<TDef> FDefs;
  std::vector<TStoredRecord> FRecords;
  // Built in FDefs order and indexed by FieldNo() - 1 in both GetFieldData and SetFieldData.
  std::vector<int32_t> FOffsets;  // of each field's slot in a buffer
  int32_t FCalcOffset = kHeaderSize;
  int32_t FCurrent = -1;  // -1 before the first record, StoredCount() after the last
  // Starts at 1 so that the -1 set by InternalInitRecord never matches a stored id.
  int32_t FNextId = 1;
  bool FOpen = false;
  bool FReadOnly = false;
  uint8_t* FScratch = nullptr;

 public:
  // BLOB contents by handle (handles are never reused).
  std::vector<std::string> FBlobPool;
};

// A BLOB of the active record: reads its contents, or collects written bytes
// and stores them in the record when destroyed.
class TVectorBlobStream : public TMemoryStream {
 public:
  TVectorBlobStream(TVectorDataSet& DataSet, TField& Field, TBlobStreamMode Mode, std::string Initial)
      : TMemoryStream(std::move(Initial)), FDataSet(DataSet), FField(Field), FMode(Mode) {}
  ~TVectorBlobStream() override {
    // Read streams leave the record untouched.
    if (FMode == bmRead) return;
    // Every write appends new contents, and older entries stay in the pool under their old
    // handles.
    FDataSet.FBlobPool.push_back(Data());
    const int32_t handle = static_cast<int32_t>(FDataSet.FBlobPool.size() - 1);
    // The record receives the new handle only when the stream is destroyed, through the same
    // SetFieldData path as other fields.
    FDataSet.SetFieldData(&FField, &handle);
  }

 private:
  TVectorDataSet& FDataSet;
  TField& FField;
  TBlobStreamMode FMode;
};

inline std::unique_ptr<TStream> TVectorDataSet::CreateBlobStream(TField* Field, TBlobStreamMode Mode) {
  // Reading is allowed in any state; the write modes need edit or insert.
  if (Mode != bmRead && State() != dsEdit && State() != dsInsert) {
    DatabaseError("Dataset not in edit or insert mode", this);
  }
  std::string contents;
  int32_t handle = -1;
  // bmWrite starts empty. Other modes load the current contents when the field is not null,
  // reading the handle that follows the presence byte.
  if (Mode != bmWrite && GetFieldData(Field, nullptr)) {
    TRecordBuffer record = GetActiveRecordBuffer();
    std::memcpy(&handle, record + FOffsets.at(static_cast<size_t>(Field->FieldNo() - 1)) + 1, 4);
    contents = FBlobPool.at(static_cast<size_t>(handle));
  }
  return std::make_unique<TVectorBlobStream>(*this, *Field, Mode, std::move(contents));
}

}  // namespace qvn::platform::test
