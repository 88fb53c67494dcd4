/*
 * Connects the engine's cursor, reached through FHandle, to the platform's TDataSet framework, so
 * that the framework's navigation, editing, filtering, searching and key calls run on the cursor.
 * OpenCursor attaches a database component or a private in-memory session, takes an external
 * cursor handle or creates one, and hands over to the framework, which then calls InternalOpen to
 * build field definitions, the index field map and the key buffers. Each framework record buffer
 * holds FRecordSize bytes of cursor record, the bookmark (a page item id followed by one flag
 * byte) at BookmarkOffset, and the calculated fields from FRecordSize onward. Before each cursor
 * operation on a record, LoadCursorBuffer copies the record into the cursor and moves the cursor
 * onto it; StoreCursorBuffer copies the cursor's bytes back into the record. After edit, post,
 * cancel and delete, CheckCursorError turns the cursor's error code into an exception.
 */
#include "engine/components/data_set.h"

#include <algorithm>
#include <cstring>

#include "engine/base/memory_manager.h"
#include "engine/components/blob_stream.h"
#include "engine/components/components_errors.h"
#include "engine/components/database.h"
#include "engine/components/session.h"
#include "engine/errors/exceptions.h"
#include "engine/types/field_types.h"
#include "engine/types/variant_platform.h"
#include "platform/data/blob_field.h"
#include "platform/data/database_error.h"
#include "platform/os/locale.h"

namespace qvn {

namespace {

// Compared with SameText, so a database name of "memory" in any letter case also sets FInMemory.
constexpr const char* kMemoryDatabase = "MEMORY";

// The cursor reads through another buffer for a while and gets its own back.
class TCurrentBufferSwap {
 public:
  // The destructor puts the saved pointer back even when a cursor call in between throws, so the
  // cursor never keeps pointing at a buffer that goes away, such as ReadBookmarkRecord's scratch
  // vector.
  TCurrentBufferSwap(TQVNCursorState& Cursor, const uint8_t* Buffer)
      : FCursor(Cursor), FSaved(Cursor.FCurrentRecordBuffer) {
    FCursor.FCurrentRecordBuffer = const_cast<uint8_t*>(Buffer);
  }
  ~TCurrentBufferSwap() { FCursor.FCurrentRecordBuffer = FSaved; }
  // Not copyable, so the saved pointer is restored exactly once.
  TCurrentBufferSwap(const TCurrentBufferSwap&) = delete;
  TCurrentBufferSwap& operator=(const TCurrentBufferSwap&) = delete;

 private:
  TQVNCursorState& FCursor;
  uint8_t* FSaved;
};

// The cursor's position comes back when the guard goes.
class TPositionKeeper {
 public:
  // GetRecNo and ReadBookmarkRecord move the cursor; the saved position comes back on every exit,
  // including by exception.
  explicit TPositionKeeper(TQVNCursorState& Cursor) : FCursor(Cursor), FSaved(Cursor.SavePosition()) {}
  ~TPositionKeeper() { FCursor.RestorePosition(FSaved); }
  TPositionKeeper(const TPositionKeeper&) = delete;
  TPositionKeeper& operator=(const TPositionKeeper&) = delete;

 private:
  TQVNCursorState& FCursor;
  TQVNCursorPosition FSaved;
};

// Only these types pass their FieldSize to the framework's field definitions; every other type is
// given size 0.
bool IsCharType(TQVNAdvancedFieldType Type) {
  return Type == aftChar || Type == aftString || Type == aftWideChar || Type == aftWideString ||
         Type == aftBytes || Type == aftVarBytes;
}

template <typename T>
void Put(void* Buffer, T Value) {
  // memcpy makes any byte offset usable, so a key buffer's count field needs no alignment.
  std::memcpy(Buffer, &Value, sizeof(T));
}

template <typename T>
T Take(const void* Buffer) {
  T value;
  std::memcpy(&value, Buffer, sizeof(T));
  return value;
}

}  // namespace

TQVNDataSet::TQVNDataSet(platform::TComponent* AOwner) : platform::TDataSet(AOwner) {}

// Closes first, then drops the handle and the database link; both of those calls do nothing when
// there is nothing left to drop, so they are harmless after a close.
TQVNDataSet::~TQVNDataSet() {
  SetActive(false);
  DestroyCursorHandle();
  DetachDatabase();
}

// ---- properties ----

void TQVNDataSet::SetDatabaseName(const std::string& Value) {
  // The name can change only while the dataset is closed and no database is attached.
  CheckInactive();
  if (FDatabase != nullptr)
    platform::DatabaseError("Cannot perform this operation on an open database", this);
  FDatabaseName = Value;
  // The in-memory flag follows the name, so naming any other database turns it off.
  FInMemory = platform::SameText(Value, kMemoryDatabase);
}

void TQVNDataSet::SetSessionName(const std::string& Value) {
  CheckInactive();
  FSessionName = Value;
}

// Switching on goes through SetDatabaseName and its checks; switching off clears only the flag and
// leaves the name as it is.
void TQVNDataSet::SetInMemory(bool Value) {
  if (Value) {
    SetDatabaseName(kMemoryDatabase);
  } else {
    FInMemory = false;
  }
}

void TQVNDataSet::SetReadOnly(bool Value) {
  CheckInactive();
  FReadOnly = Value;
}

// Returns only by throwing; every method that needs FHandle calls it when FHandle is null.
void TQVNDataSet::NoCursor() const { throw EQVNException(QVNErrNoCursor, SNilPointer); }

// ---- database and cursor ----

void TQVNDataSet::AttachDatabase() {
  // Already attached one way or the other: OpenCursor calls this on every open, and a second call
  // changes nothing.
  if (FDatabase != nullptr || FMemorySession) return;
  TQVNDatabase* database = QVNFindDatabase(FDatabaseName, FSessionName);
  // A database component found by name is used even for "MEMORY"; the private session is made only
  // when no component matches.
  if (database == nullptr && FInMemory) {
    // The in-memory database needs no component and no file.
    FMemorySession = std::make_shared<TQVNLocalSession>(kMemoryDatabase, "");
    FMemorySession->SetConnected(true);
    return;
  }
  if (database == nullptr) {
    platform::DatabaseError("Database '" + FDatabaseName + "' not found", this);
  }
  // Each attach opens the database once through the component's session; DetachDatabase closes it
  // once through the same session.
  FDatabase = &database->Session()->OpenDatabase(database->DatabaseName());
  // Registered so that closing the database closes this dataset first,
  // before its engine session goes away.
  FDatabase->AttachDataSet(*this);
}

void TQVNDataSet::DetachDatabase() {
  if (FDatabase != nullptr) {
    TQVNDatabase* database = FDatabase;
    // FDatabase is cleared before the database is told, so a call back into DetachDatabase on the
    // way finds nothing and does not close a second time.
    FDatabase = nullptr;
    database->DetachDataSet(*this);
    // A database whose session is already gone has nothing to close.
    if (database->Session() != nullptr) database->Session()->CloseDatabase(*database);
  }
  FMemorySession.reset();
}

TQVNLocalSession& TQVNDataSet::EngineSession() {
  // The private in-memory session comes first; otherwise the attached database's engine handle,
  // and NoCursor when there is neither.
  if (FMemorySession) return *FMemorySession;
  if (FDatabase == nullptr || FDatabase->Handle() == nullptr) NoCursor();
  return *FDatabase->Handle();
}

void TQVNDataSet::DestroyCursorHandle() {
  // FHandle only borrows: it points into FOwnedHandle or at the external handle, so both are let
  // go and the pointer cleared.
  FOwnedHandle.reset();
  FHandle = nullptr;
  ReleaseExternalCursorHandle();
}

void TQVNDataSet::OpenCursor(bool InfoQuery) {
  if (FDatabaseName.empty()) platform::DatabaseError("DatabaseName property is blank", this);
  AttachDatabase();
  // Any failure undoes the handle and the attachment before rethrowing, leaving the dataset as it
  // was before the open.
  try {
    // An external handle is taken before a new one is created, and a handle left from earlier is
    // reused.
    if (FHandle == nullptr) FHandle = ExternalCursorHandle();
    if (FHandle == nullptr) {
      FOwnedHandle = CreateCursorHandle();
      FHandle = FOwnedHandle.get();
    }
    if (FHandle == nullptr) throw EQVNException(QVNErrCreateCursorHandle, "Error creating table handle");
    platform::TDataSet::OpenCursor(InfoQuery);
  } catch (...) {
    DestroyCursorHandle();
    DetachDatabase();
    throw;
  }
  // A look at the definitions only leaves nothing open.
  if (InfoQuery) {
    DestroyCursorHandle();
    DetachDatabase();
  }
}

void TQVNDataSet::CloseCursor() {
  // The framework closes first, since InternalClose still uses FHandle; only afterwards do the
  // handle and database go.
  platform::TDataSet::CloseCursor();
  DestroyCursorHandle();
  DetachDatabase();
}

void TQVNDataSet::InternalOpen() {
  if (FHandle == nullptr) NoCursor();
  // Field definitions come first: BuildIndexFieldMap reads the visible field definitions that the
  // cursor refreshes here.
  InternalInitFieldDefs();
  BuildIndexFieldMap();
  FreeEditBuffer();
  if (DefaultFields()) CreateFields();
  BindFields(true);
  // The framework's buffers carry the calculated fields after the record.
  FHandle->FCalculatedFieldsOffset = FHandle->FRecordSize;
  FHandle->FRecordBufferSize = FHandle->FRecordSize + CalcFieldsSize();
  // The filter buffer has the framework's full size, calculated part included, because
  // FilterCallback clears that part in it.
  FFilterBuffer.assign(static_cast<size_t>(GetRecordSize()), 0);
  if (Filtered()) {
    ActivateFilters();
  } else {
    DeactivateFilters();
  }
  for (auto& key : FKeyBuffers) {
    // Key buffers hold only the cursor record; they have no calculated part, which is why
    // GetFieldData gives calculated fields no value in dsSetKey.
    key.assign(static_cast<size_t>(FHandle->FRecordSize), 0);
    InitKeyBuffer(key.data());
  }
  FKeyBuffer = nullptr;
  ResetKeyRange();
  AfterCursorOpened();
}

void TQVNDataSet::InternalClose() {
  // Open BLOB streams are cut loose first, so none of them reaches back into a closed dataset or
  // cursor.
  for (TQVNBLOBStream* stream : FBlobStreams) stream->Detach();
  FBlobStreams.clear();
  FreeEditBuffer();
  for (auto& key : FKeyBuffers) key.clear();
  FKeyBuffer = nullptr;
  BindFields(false);
  if (DefaultFields()) DestroyFields();
  FIndexFieldMap.clear();
  FKeySize = 0;
  if (FHandle != nullptr) {
    // The cursor's filter callback captures this dataset; it is dropped so that the cursor never
    // calls a closed dataset.
    FHandle->FilterRecord = nullptr;
    FHandle->ResetRange();
  }
}

bool TQVNDataSet::HasNotNullConstraint(const TQVNFieldDef& Field) const {
  // Field is a visible definition; FieldNoReference leads to the table column, whose name is what
  // a constraint carries.
  const TQVNFieldDef& column = *FHandle->FFieldDefs.GetFieldDef(Field.FieldNoReference());
  const TQVNConstraintDefs& constraints = FHandle->FConstraintDefs;
  for (int32_t i = 0; i < constraints.Count(); ++i) {
    const TQVNConstraintDef* def = constraints.GetConstraintDef(i);
    // Only NOT NULL constraints count, null entries are skipped, and names match regardless of
    // letter case.
    if (def == nullptr || def->ConstraintType() != ctNotNull) continue;
    if (platform::SameText(static_cast<const TQVNColumnConstraintDef*>(def)->ColumnName(), column.Name()))
      return true;
  }
  return false;
}

void TQVNDataSet::InternalInitFieldDefs() {
  if (FHandle == nullptr) NoCursor();
  FHandle->InternalInitFieldDefs();
  platform::TFieldDefs& defs = FieldDefs();
  // Rebuilt in visible order, so framework field number i+1 is visible field i; every FieldNo() -
  // 1 in this class relies on that.
  defs.Clear();
  const TQVNFieldDefs& visible = FHandle->FVisibleFieldDefs;
  for (int32_t i = 0; i < visible.Count(); ++i) {
    const TQVNFieldDef& def = *visible.GetFieldDef(i);
    const TQVNAdvancedFieldType type = def.AdvancedFieldType();
    defs.Add(def.Name(), AdvancedTypeToFieldType(type), IsCharType(type) ? def.FieldSize() : 0,
             !IsAutoIncAdvancedType(type) && HasNotNullConstraint(def));
  }
  defs.SetUpdated(true);
}

// ---- record buffers ----

int32_t TQVNDataSet::GetRecordSize() const {
  // Without a handle the size is 0.
  return FHandle != nullptr ? FHandle->FRecordSize + CalcFieldsSize() : 0;
}

platform::TRecordBuffer TQVNDataSet::AllocRecordBuffer() {
  if (FHandle == nullptr) NoCursor();
  return FHandle->AllocateRecordBuffer();
}

void TQVNDataSet::FreeRecordBuffer(platform::TRecordBuffer& Buffer) {
  // Buffers freed after the handle is gone go back to the memory manager directly.
  if (FHandle != nullptr) {
    FHandle->FreeRecordBuffer(Buffer);
  } else {
    QVNMemoryManager().FreeAndNillMem(Buffer);
  }
}

void TQVNDataSet::InternalInitRecord(platform::TRecordBuffer Buffer) {
  if (FHandle == nullptr) NoCursor();
  FHandle->InternalInitRecord(Buffer, true);
  // A new record has no id yet: all bits set.
  std::memset(Buffer + FHandle->BookmarkOffset(), 0xFF, QVNPageItemIDSize);
  Buffer[FHandle->BookmarkOffset() + QVNPageItemIDSize] = platform::bfInserted;
}

void TQVNDataSet::ClearCalcFields(platform::TRecordBuffer Buffer) {
  // Nothing to clear without a handle or when there are no calculated fields.
  if (FHandle == nullptr || CalcFieldsSize() == 0) return;
  std::memset(Buffer + FHandle->FRecordSize, 0, static_cast<size_t>(CalcFieldsSize()));
}

platform::TGetResult TQVNDataSet::GetRecord(platform::TRecordBuffer Buffer, platform::TGetMode GetMode,
                                            bool DoCheck) {
  if (FHandle == nullptr) NoCursor();
  // Any mode other than next or prior, gmCurrent included, reads the current record.
  const TQVNGetRecordMode mode = GetMode == platform::gmNext    ? grmNext
                                 : GetMode == platform::gmPrior ? grmPrior
                                                                : grmCurrent;
  switch (FHandle->GetRecordBuffer(mode)) {
    case grrOK:
      break;
    case grrBOF:
      return platform::grBOF;
    case grrEOF:
      return platform::grEOF;
    case grrError:
      // With DoCheck false a failed read is reported as grError instead of throwing.
      if (DoCheck) throw EQVNException(QVNErrCannotRetrieveRecord, "Cannot retrieve record");
      return platform::grError;
  }
  // The record bytes come from the cursor; the bookmark id is written from the cursor's current id
  // and flagged bfCurrent, so LoadCursorBuffer can find the record again later.
  std::memcpy(Buffer, FHandle->FCurrentRecordBuffer, static_cast<size_t>(FHandle->FRecordSize));
  TQVNCursorState::WriteBookmarkRecordID(Buffer, FHandle->BookmarkOffset(), FHandle->FCurrentRecordID);
  Buffer[FHandle->BookmarkOffset() + QVNPageItemIDSize] = platform::bfCurrent;
  // Calculated fields are cleared before they are computed, so a handler that sets no value leaves
  // zeros rather than the old contents.
  ClearCalcFields(Buffer);
  GetCalcFields(Buffer);
  return platform::grOK;
}

platform::TRecordBuffer TQVNDataSet::GetActiveRecordBuffer() const {
  // In dsSetKey every field read and write goes to the key being edited instead of a record.
  if (State() == platform::dsSetKey) return FKeyBuffer;
  return platform::TDataSet::GetActiveRecordBuffer();
}

// ---- navigation and bookmarks ----

void TQVNDataSet::InternalFirst() {
  if (FHandle == nullptr) NoCursor();
  FHandle->InternalFirst();
}

void TQVNDataSet::InternalLast() {
  if (FHandle == nullptr) NoCursor();
  FHandle->InternalLast();
}

void TQVNDataSet::InternalSetToRecord(platform::TRecordBuffer Buffer) {
  if (FHandle == nullptr) NoCursor();
  // The cursor is placed by the bookmark stored in the buffer.
  FHandle->GotoBookmark(Buffer);
}

void TQVNDataSet::InternalGotoBookmark(const platform::TBookmark& Bookmark) {
  if (FHandle == nullptr) NoCursor();
  // A bookmark shorter than an id is ignored and the cursor stays where it is.
  if (Bookmark.size() < QVNPageItemIDSize) return;
  // Only the id is set and the first and last flags cleared; the record itself is read by the next
  // current-mode read, as ReadBookmarkRecord does.
  FHandle->FCurrentRecordID =
      DecodePageItemID(std::span<const uint8_t, QVNPageItemIDSize>(Bookmark.data(), QVNPageItemIDSize));
  FHandle->FFirstPosition = false;
  FHandle->FLastPosition = false;
}

platform::TBookmark TQVNDataSet::GetBookmarkData(platform::TRecordBuffer Buffer) const {
  const uint8_t* id = Buffer + FHandle->BookmarkOffset();
  // The bookmark is the id bytes alone, without the flag byte behind them.
  return platform::TBookmark(id, id + QVNPageItemIDSize);
}

void TQVNDataSet::SetBookmarkData(platform::TRecordBuffer Buffer, const platform::TBookmark& Data) {
  if (Data.size() < QVNPageItemIDSize) return;
  std::memcpy(Buffer + FHandle->BookmarkOffset(), Data.data(), QVNPageItemIDSize);
}

platform::TBookmarkFlag TQVNDataSet::GetBookmarkFlag(platform::TRecordBuffer Buffer) const {
  return static_cast<platform::TBookmarkFlag>(Buffer[FHandle->BookmarkOffset() + QVNPageItemIDSize]);
}

void TQVNDataSet::SetBookmarkFlag(platform::TRecordBuffer Buffer, platform::TBookmarkFlag Value) {
  Buffer[FHandle->BookmarkOffset() + QVNPageItemIDSize] = Value;
}

int32_t TQVNDataSet::CompareBookmarks(const platform::TBookmark& Bookmark1,
                                      const platform::TBookmark& Bookmark2) {
  // Empty or short bookmarks, or no handle, fall back to the framework's comparison.
  if (Bookmark1.empty() || Bookmark2.empty() || FHandle == nullptr)
    return platform::TDataSet::CompareBookmarks(Bookmark1, Bookmark2);
  if (Bookmark1.size() < QVNPageItemIDSize || Bookmark2.size() < QVNPageItemIDSize)
    return platform::TDataSet::CompareBookmarks(Bookmark1, Bookmark2);
  const TQVNPageItemID first =
      DecodePageItemID(std::span<const uint8_t, QVNPageItemIDSize>(Bookmark1.data(), QVNPageItemIDSize));
  const TQVNPageItemID second =
      DecodePageItemID(std::span<const uint8_t, QVNPageItemIDSize>(Bookmark2.data(), QVNPageItemIDSize));
  // Equal ids are equal without asking the cursor; others are ordered by the cursor's record
  // order.
  if (first == second) return 0;
  return FHandle->CompareRecordsOrder(first, second);
}

bool TQVNDataSet::ReadBookmarkRecord(const TQVNPageItemID& ID) {
  std::vector<uint8_t> scratch(
      static_cast<size_t>(std::max(FHandle->FRecordBufferSize, FHandle->FRecordSize)));
  TPositionKeeper position(*FHandle);
  // The guards end in reverse order: the cursor gets its own buffer back first, then its position.
  TCurrentBufferSwap swap(*FHandle, scratch.data());
  FHandle->FCurrentRecordID = ID;
  FHandle->FFirstPosition = false;
  FHandle->FLastPosition = false;
  // A read that succeeds but lands on another id counts as a missing record.
  return FHandle->GetRecordBuffer(grmCurrent) == grrOK && FHandle->FCurrentRecordID == ID;
}

bool TQVNDataSet::BookmarkValid(const platform::TBookmark& Value) {
  if (FHandle == nullptr || Value.size() < QVNPageItemIDSize) return false;
  try {
    return ReadBookmarkRecord(
        DecodePageItemID(std::span<const uint8_t, QVNPageItemIDSize>(Value.data(), QVNPageItemIDSize)));
  } catch (const EQVNException&) {
    return false;
  }
}

// ---- record numbers ----

int32_t TQVNDataSet::GetRecNo() const {
  // -1 while inserting, with no buffer, on an empty dataset, or for a buffer whose flag is not
  // bfCurrent.
  if (FHandle == nullptr || State() == platform::dsInsert) return -1;
  const platform::TRecordBuffer buffer = State() == platform::dsCalcFields ? CalcBuffer() : ActiveBuffer();
  if (buffer == nullptr || IsEmpty() || GetBookmarkFlag(buffer) != platform::bfCurrent) return -1;
  TPositionKeeper position(*FHandle);
  // The number comes from the cursor placed on the buffer's record; TPositionKeeper then puts the
  // cursor back.
  FHandle->GotoBookmark(buffer);
  return static_cast<int32_t>(FHandle->GetRecNo());
}

void TQVNDataSet::SetRecNoValue(int32_t Value) {
  CheckBrowseMode();
  if (FHandle == nullptr) NoCursor();
  // Scroll events surround the move, and Resync centres the new record in the framework's buffers.
  DoEvent(BeforeScroll);
  FHandle->SetRecNo(Value);
  Resync(platform::rmCenter);
  DoEvent(AfterScroll);
}

int32_t TQVNDataSet::GetRecordCount() const {
  if (!Active() || FHandle == nullptr) return 0;
  return static_cast<int32_t>(FHandle->GetRecordCount());
}

// ---- field data ----

bool TQVNDataSet::GetFieldData(platform::TField* Field, void* Buffer) {
  if (FHandle == nullptr || !IsCursorOpen()) return false;
  const platform::TRecordBuffer record = GetActiveRecordBuffer();
  if (record == nullptr) return false;
  // Calculated and lookup fields are read from the part after FRecordSize; key buffers have no
  // such part, so in dsSetKey they have no value.
  if (Field->FieldKind() != platform::fkData) {
    if (State() == platform::dsSetKey) return false;
    return GetCalcFieldData(record + FHandle->FRecordSize, Field, Buffer);
  }
  // A BLOB field passes no buffer: its contents go through CreateBlobStream.
  return FHandle->GetFieldData(Field->FieldNo() - 1, Field->IsBlob() ? nullptr : Buffer, record);
}

void TQVNDataSet::SetFieldData(platform::TField* Field, const void* Buffer) {
  const platform::TDataSetState state = State();
  // Also allowed in dsCalcFields, dsFilter and dsNewValue, the states in which the framework
  // writes calculated, filter or new values.
  if (state != platform::dsEdit && state != platform::dsInsert && state != platform::dsSetKey &&
      state != platform::dsCalcFields && state != platform::dsFilter && state != platform::dsNewValue) {
    throw EQVNException(QVNErrSetFieldDataState, "Dataset not in edit or insert mode");
  }
  if (FHandle == nullptr) NoCursor();
  // While a key is edited, only data fields of the current index may be set.
  if (state == platform::dsSetKey &&
      (Field->FieldKind() != platform::fkData || !IsIndexField(Field->FieldNo())))
    throw EQVNException(QVNErrFieldNotInIndex, "Field %s is not in the current index",
                        {Field->DisplayName()});
  const platform::TRecordBuffer record = GetActiveRecordBuffer();
  if (Field->FieldKind() != platform::fkData) {
    SetCalcFieldData(record + FHandle->FRecordSize, Field, Buffer);
  } else {
    // Validation runs for user edits only, not for values the framework writes while computing,
    // filtering or setting new values.
    if (state != platform::dsCalcFields && state != platform::dsFilter && state != platform::dsNewValue)
      Field->Validate(Buffer);
    FHandle->SetFieldData(Field->FieldNo() - 1, Buffer, record);
  }
  // FieldStored is reached only when the write went through.
  FieldStored(Field);
}

// ---- column values ----

platform::TRecordBuffer TQVNDataSet::EditableRecordBuffer() {
  if (FHandle == nullptr) NoCursor();
  const platform::TDataSetState state = State();
  // Only edit and insert have a record buffer that may be changed.
  if (state != platform::dsEdit && state != platform::dsInsert)
    throw EQVNException(QVNErrSetFieldDataState, "Dataset not in edit or insert mode");
  return ActiveBuffer();
}

void TQVNDataSet::StoreCursorBuffer(platform::TRecordBuffer Record) {
  // Copies only up to BookmarkOffset, so the record keeps its own bookmark id and flag.
  std::memcpy(Record, FHandle->FCurrentRecordBuffer, static_cast<size_t>(FHandle->BookmarkOffset()));
}

void TQVNDataSet::GetFieldValue(TQVNVariant& Value, int32_t FieldNo, bool DirectAccess) {
  if (FHandle == nullptr) NoCursor();
  const platform::TRecordBuffer record = GetActiveRecordBuffer();
  // With no active record the value is null.
  if (record == nullptr) {
    Value.SetNull();
    return;
  }
  {
    // The cursor reads from the active record, which may differ from the record the cursor holds.
    TCurrentBufferSwap swap(*FHandle, record);
    FHandle->GetFieldValue(Value, FieldNo, DirectAccess);
  }
  if (Value.IsNull() || !Value.IsBlobDataType()) return;
  // A BLOB column holds a reference: the value is the whole stream.
  const TQVNBaseFieldType type = Value.DataType();
  int32_t visibleNo = FieldNo;
  // With DirectAccess, FieldNo is a table field number; it must be turned into a visible index for
  // the BLOB stream, and a column with no visible field keeps the value the cursor gave.
  if (DirectAccess) {
    visibleNo = -1;
    for (int32_t i = 0; i < FHandle->FVisibleFieldDefs.Count(); ++i)
      if (FHandle->FVisibleFieldDefs.GetFieldDef(i)->FieldNoReference() == FieldNo) visibleNo = i;
    if (visibleNo < 0) return;
  }
  // The stream is opened on the cursor's current record, so the cursor first takes this record.
  LoadCursorBuffer(record);
  TQVNStream* stream = FHandle->InternalCreateBlobStream(
      State() == platform::dsInsert, State() == platform::dsEdit, visibleNo, bomRead, true);
  std::string bytes;
  if (stream != nullptr) {
    try {
      stream->Seek(0, platform::soBeginning);
      bytes = stream->ReadAll();
    } catch (...) {
      // The BLOB is closed in the cursor on both paths, so a failed read leaves none open.
      FHandle->InternalCloseBLOB(visibleNo);
      throw;
    }
    FHandle->InternalCloseBLOB(visibleNo);
  }
  Value.SetAsBlob(bytes);
  // Memo-like BLOB types are cast back from the raw bytes to their own type.
  if (type != bftBlob) Value.Cast(type);
}

void TQVNDataSet::SetFieldValue(const TQVNVariant& Value, int32_t FieldNo, bool DirectAccess) {
  const platform::TRecordBuffer record = EditableRecordBuffer();
  TQVNVariant current;
  {
    TCurrentBufferSwap swap(*FHandle, record);
    // The current value is read only for its type, which decides between a plain write and a
    // stream write.
    FHandle->GetFieldValue(current, FieldNo, DirectAccess);
  }
  int32_t visibleNo = DirectAccess ? -1 : FieldNo;
  for (int32_t i = 0; DirectAccess && i < FHandle->FVisibleFieldDefs.Count(); ++i)
    if (FHandle->FVisibleFieldDefs.GetFieldDef(i)->FieldNoReference() == FieldNo) visibleNo = i;
  // Non-BLOB columns, null values and columns with no visible field go straight to the cursor.
  if (!IsBlobBaseType(current.DataType()) || Value.IsNull() || visibleNo < 0) {
    FHandle->SetFieldValue(Value, FieldNo, DirectAccess, record);
  } else {
    LoadCursorBuffer(record);
    TQVNStream* stream = FHandle->InternalCreateBlobStream(
        State() == platform::dsInsert, State() == platform::dsEdit, visibleNo, bomWrite, true);
    if (stream == nullptr)
      throw EQVNException(QVNErrBlobUnavailable, "Cannot reach the BLOB value of field %s",
                          {FHandle->FVisibleFieldDefs.GetFieldDef(visibleNo)->Name()});
    TQVNVariant bytes;
    bytes.Assign(Value, true);
    // A value that is not BLOB data yet is cast to the column's type to get its bytes.
    if (!bytes.IsBlobDataType()) bytes.Cast(current.DataType());
    // A BLOB value's data ends in one zero byte that is no part of the contents.
    stream->Write(bytes.pData(), std::max(bytes.DataSize() - 1, 0));
    FHandle->InternalCloseBLOB(visibleNo);
    // Closing the BLOB leaves the new reference in the cursor's buffer; the record takes it from
    // there.
    StoreCursorBuffer(record);
  }
  if (visibleNo >= 0)
    if (platform::TField* field = FieldByNumber(visibleNo + 1)) FieldStored(field);
}

void TQVNDataSet::CopyFieldValue(int32_t SrcFieldNo, bool UseDirectFieldAccess, int32_t DestFieldNo,
                                 TQVNDataSet& DestDataSet) {
  if (FHandle == nullptr) NoCursor();
  const platform::TRecordBuffer source = GetActiveRecordBuffer();
  // The destination must be in edit or insert even when the source has no record.
  const platform::TRecordBuffer target = DestDataSet.EditableRecordBuffer();
  if (source == nullptr) {
    DestDataSet.SetFieldValue(TQVNVariant(), DestFieldNo, UseDirectFieldAccess);
    return;
  }
  LoadCursorBuffer(source);
  // Both cursors must hold their records: the copy runs from cursor to cursor, and only the
  // destination is copied back.
  DestDataSet.LoadCursorBuffer(target);
  FHandle->CopyFieldValue(SrcFieldNo, UseDirectFieldAccess, DestFieldNo, *DestDataSet.FHandle);
  DestDataSet.StoreCursorBuffer(target);
  // With direct access DestFieldNo is not a visible index, so no field is notified.
  if (!UseDirectFieldAccess)
    if (platform::TField* field = DestDataSet.FieldByNumber(DestFieldNo + 1)) DestDataSet.FieldStored(field);
}

// ---- BLOBs ----

std::unique_ptr<platform::TStream> TQVNDataSet::CreateBlobStream(platform::TField* Field,
                                                                 platform::TBlobStreamMode Mode) {
  // Read-only datasets refuse every mode but read.
  if (Mode != platform::bmRead && FReadOnly)
    throw EQVNException(QVNErrBlobReadOnly, "Dataset is in read only mode");
  if (FHandle == nullptr) NoCursor();
  auto stream = std::make_unique<TQVNBLOBStream>(*Field, Mode);
  // Only in browse state and only once: FIsRefreshing stops the recursive call from refreshing
  // again, so a stream still unreachable after one refresh is returned as it is.
  if (stream->Unreachable() && State() == platform::dsBrowse && !FIsRefreshing) {
    // The record changed under the buffer: read it again, once.
    stream.reset();
    FIsRefreshing = true;
    try {
      Refresh();
    } catch (...) {
      // The flag is reset on failure too, or no later stream could ever refresh.
      FIsRefreshing = false;
      throw;
    }
    FIsRefreshing = false;
    return CreateBlobStream(Field, Mode);
  }
  return stream;
}

void TQVNDataSet::BlobStreamClosed(TQVNBLOBStream& Stream) noexcept {
  // Removed first, so nothing loops back over this stream while it is being closed.
  std::erase(FBlobStreams, &Stream);
  TQVNStream* engineStream = Stream.FBLOBStream;
  // Modified is read from the engine stream before Detach cuts the wrapper loose from it.
  Stream.FModified = engineStream != nullptr && engineStream->Modified();
  Stream.Detach();
  if (FHandle == nullptr || engineStream == nullptr) return;
  try {
    // A reading stream changes nothing in the record: it is just closed in the cursor.
    if (!Stream.Writes()) {
      FHandle->InternalCloseBLOBStream(engineStream);
      return;
    }
    const platform::TRecordBuffer record = GetActiveRecordBuffer();
    // The cursor stores the written value in its buffer; the record takes it.
    const TQVNCursorPosition saved = FHandle->SavePosition();
    if (record != nullptr) LoadCursorBuffer(record);
    FHandle->InternalCloseBLOBStream(engineStream);
    FHandle->RestorePosition(saved);
    if (record == nullptr) return;
    StoreCursorBuffer(record);
    // The field is marked and notified only when the stream actually changed data.
    if (!Stream.FModified) return;
    if (auto* blob = dynamic_cast<platform::TBlobField*>(&Stream.Field())) blob->SetModified(true);
    FieldStored(&Stream.Field());
  } catch (const std::exception& error) {
    // Errors go to the framework's handler, since this function must not throw.
    InternalHandleException(error);
  }
}

void TQVNDataSet::CloseWritingBlobStreams() {
  // Iterates over a copy, because each BlobStreamClosed erases its stream from FBlobStreams.
  for (TQVNBLOBStream* stream : std::vector<TQVNBLOBStream*>(FBlobStreams))
    if (stream->Writes()) BlobStreamClosed(*stream);
}

void TQVNDataSet::DropWritingBlobStreams() {
  // Writing streams are cut loose without closing them in the cursor, so their data never reaches
  // the record; reading streams stay open.
  std::erase_if(FBlobStreams, [](TQVNBLOBStream* Stream) {
    if (!Stream->Writes()) return false;
    Stream->FModified = Stream->FBLOBStream != nullptr && Stream->FBLOBStream->Modified();
    Stream->Detach();
    return true;
  });
}

void TQVNDataSet::ClearBlobFieldsModified() {
  for (int32_t i = 0; i < FieldCount(); ++i)
    if (auto* blob = dynamic_cast<platform::TBlobField*>(Fields()[i])) blob->SetModified(false);
}

void TQVNDataSet::CloseBlob(platform::TField* Field) {
  if (FHandle == nullptr || Field == nullptr || Field->FieldKind() != platform::fkData) return;
  // FieldNo() - 1 is the field's visible index.
  FHandle->InternalCloseBLOB(Field->FieldNo() - 1);
}

// ---- editing ----

void TQVNDataSet::CheckCursorError() {
  if (FHandle == nullptr || FHandle->FErrorCode == QVNCursorOK) return;
  const int32_t code = FHandle->FErrorCode;
  const std::string text = FHandle->ErrorText();
  // Cleared before throwing, so the next check does not raise the same error again.
  FHandle->FErrorCode = QVNCursorOK;
  throw EQVNEngineError(code, text);
}

void TQVNDataSet::LoadCursorBuffer(const uint8_t* Buffer) {
  std::memcpy(FHandle->FCurrentRecordBuffer, Buffer, static_cast<size_t>(FHandle->FRecordSize));
  // A new record has no place yet: the cursor stays where it is.
  if (Buffer[FHandle->BookmarkOffset() + QVNPageItemIDSize] == platform::bfCurrent)
    FHandle->GotoBookmark(Buffer);
}

void TQVNDataSet::InternalEdit() {
  // With FReadOnly nothing is prepared in the cursor; InternalPost and InternalDelete refuse the
  // change later.
  if (FReadOnly) return;
  if (FHandle == nullptr) NoCursor();
  const platform::TRecordBuffer active = ActiveBuffer();
  // The dataset keeps its own copy of the record as editing began, for post, cancel and delete.
  FEditRecordBuffer.assign(active, active + FHandle->FRecordSize);
  LoadCursorBuffer(active);
  // The cursor's edit buffer also receives the original record, before the cursor starts its edit.
  std::memcpy(FHandle->FEditRecordBuffer, active, static_cast<size_t>(FHandle->FRecordSize));
  FHandle->InternalEdit();
  // A failed edit drops the saved copy before the error is thrown.
  if (FHandle->FErrorCode != QVNCursorOK) FreeEditBuffer();
  CheckCursorError();
}

void TQVNDataSet::InternalPost() {
  platform::TDataSet::InternalPost();
  if (FHandle == nullptr || !IsCursorOpen()) throw EQVNException(QVNErrPostClosed, "Dataset is not opened");
  const platform::TDataSetState state = State();
  if (state != platform::dsEdit && state != platform::dsInsert)
    throw EQVNException(QVNErrPostState, "Dataset is not in insert or edit mode");
  if (FReadOnly) throw EQVNException(QVNErrPostReadOnly, "Dataset is in read only mode");
  const bool toInsert = state == platform::dsInsert;
  // Open writing streams are closed first, so their BLOB references are in the active buffer
  // before it is copied.
  CloseWritingBlobStreams();
  std::memcpy(FHandle->FCurrentRecordBuffer, ActiveBuffer(), static_cast<size_t>(FHandle->FRecordSize));
  if (!toInsert) {
    // An update places the cursor on the stored record and gives it the record as editing began.
    FHandle->GotoBookmark(ActiveBuffer());
    if (!FEditRecordBuffer.empty())
      std::memcpy(FHandle->FEditRecordBuffer, FEditRecordBuffer.data(), FEditRecordBuffer.size());
  }
  FHandle->InternalPost(toInsert);
  if (FHandle->FErrorCode == QVNCursorOK) {
    // Only an update owns an edit copy to free.
    if (!toInsert) FreeEditBuffer();
    ClearBlobFieldsModified();
    // The stored record is where the re-read after the post starts from.
    FHandle->FFirstPosition = false;
    FHandle->FLastPosition = false;
  }
  // A failed post keeps the edit copy, so the edit can be posted again or cancelled.
  CheckCursorError();
}

void TQVNDataSet::InternalCancel() {
  if (FHandle == nullptr) NoCursor();
  const bool toInsert = State() == platform::dsInsert;
  if (!toInsert) {
    // The cursor lets go of the locks of the record editing began with.
    if (!FEditRecordBuffer.empty()) {
      // The cursor takes the record as editing began; the active buffer serves when no copy was
      // kept.
      LoadCursorBuffer(FEditRecordBuffer.data());
    } else {
      LoadCursorBuffer(ActiveBuffer());
    }
  } else {
    // A new record has no place yet: the cursor only receives its bytes.
    std::memcpy(FHandle->FCurrentRecordBuffer, ActiveBuffer(), static_cast<size_t>(FHandle->FRecordSize));
  }
  FreeEditBuffer();
  ClearBlobFieldsModified();
  // Streams written during the edit are dropped, so nothing written is stored.
  DropWritingBlobStreams();
  FHandle->InternalCancel(toInsert);
  CheckCursorError();
}

void TQVNDataSet::InternalDelete() {
  if (FHandle == nullptr || !IsCursorOpen()) throw EQVNException(QVNErrDeleteClosed, "Dataset is not opened");
  if (FReadOnly) throw EQVNException(QVNErrDeleteReadOnly, "Dataset is in read only mode");
  if (State() == platform::dsEdit) {
    // Deleting the record being edited: the edit ends first, giving back its
    // buffer and its locks; the record deleted is the one that is stored.
    if (!FEditRecordBuffer.empty()) LoadCursorBuffer(FEditRecordBuffer.data());
    FreeEditBuffer();
    FHandle->InternalCancel(false);
    CheckCursorError();
  } else {
    // Outside edit the active record is the one deleted.
    LoadCursorBuffer(ActiveBuffer());
  }
  FHandle->InternalDelete();
  CheckCursorError();
}

void TQVNDataSet::InternalAddRecord(platform::TRecordBuffer Buffer, bool) {
  if (FHandle == nullptr || !IsCursorOpen())
    throw EQVNException(QVNErrAddRecordClosed, "Dataset is not opened");
  if (State() != platform::dsInsert && State() != platform::dsEdit)
    throw EQVNException(QVNErrAddRecordState, "Dataset is not in insert or edit mode");
  if (FReadOnly) throw EQVNException(QVNErrAddRecordReadOnly, "Dataset is in read only mode");
  // The append flag is not used: the record is posted as an insert in both cases.
  std::memcpy(FHandle->FCurrentRecordBuffer, Buffer, static_cast<size_t>(FHandle->FRecordSize));
  FHandle->InternalPost(true);
  CheckCursorError();
}

void TQVNDataSet::InternalRefresh() {
  // A handler's answers may have changed: it is asked again.
  if (FHandle != nullptr && Filtered() && OnFilterRecord()) FHandle->DisableRecordBitmap();
}

void TQVNDataSet::Post() {
  if (State() != platform::dsSetKey) {
    platform::TDataSet::Post();
    return;
  }
  // In dsSetKey, Post writes the fields into the key buffer and marks it changed; no record is
  // posted.
  UpdateRecord();
  if (FKeyBuffer != nullptr) SetKeyModified(FKeyBuffer, true);
  SetState(platform::dsBrowse);
  DataEvent(platform::deDataSetChange);
}

void TQVNDataSet::Cancel() {
  if (State() == platform::dsSetKey && FKeyBuffer != nullptr) {
    // The key as it was before the edit.
    const std::vector<uint8_t>& saved = FKeyBuffers[kiSave];
    // The kiSave copy is taken by SetKeyBuffer before the key is edited.
    std::memcpy(FKeyBuffer, saved.data(), saved.size());
  }
  platform::TDataSet::Cancel();
}

// ---- filters ----

bool TQVNDataSet::FilterCallback(const uint8_t* RecordBuffer) {
  // The handler sees the record in a separate buffer whose calculated part is zeroed, not
  // computed.
  std::memcpy(FFilterBuffer.data(), RecordBuffer, static_cast<size_t>(FHandle->FRecordSize));
  ClearCalcFields(FFilterBuffer.data());
  return RecordFilterAccepts(FFilterBuffer.data());
}

void TQVNDataSet::ActivateFilters() {
  if (FHandle == nullptr) NoCursor();
  if (!Filter().empty()) {
    // Partial comparison is on unless foNoPartialCompare is set; an empty filter text switches the
    // text filter off.
    FHandle->ActivateFilters(Filter(), (FilterOptions() & platform::foCaseInsensitive) != 0,
                             (FilterOptions() & platform::foNoPartialCompare) == 0);
  } else {
    FHandle->DeactivateFilters();
  }
  if (OnFilterRecord()) {
    FHandle->FilterRecord = [this](const uint8_t* Record) { return FilterCallback(Record); };
  } else {
    FHandle->FilterRecord = nullptr;
  }
  // The set of accepted records may have changed, so any earlier bitmap is dropped.
  FHandle->DisableRecordBitmap();
}

void TQVNDataSet::DeactivateFilters() {
  if (FHandle == nullptr) NoCursor();
  FHandle->DeactivateFilters();
  FHandle->FilterRecord = nullptr;
  FHandle->DisableRecordBitmap();
}

void TQVNDataSet::SetFilterData(const std::string& Text, platform::TFilterOptions Options) {
  // While the dataset is open it first goes back to browse.
  if (Active()) CheckBrowseMode();
  const std::string oldText = Filter();
  const platform::TFilterOptions oldOptions = FilterOptions();
  platform::TDataSet::SetFilterText(Text);
  platform::TDataSet::SetFilterOptions(Options);
  // Closed or unfiltered datasets only store the text and options, to be applied later.
  if (!Active() || !Filtered()) return;
  try {
    ActivateFilters();
  } catch (...) {
    // A text the engine cannot use leaves the filter as it was.
    platform::TDataSet::SetFilterText(oldText);
    platform::TDataSet::SetFilterOptions(oldOptions);
    // The old filter is applied again, so the cursor and the properties agree.
    ActivateFilters();
    throw;
  }
  // After a new filter the dataset starts again from the first accepted record.
  First();
}

void TQVNDataSet::SetFilterText(const std::string& Value) { SetFilterData(Value, FilterOptions()); }

void TQVNDataSet::SetFilterOptions(platform::TFilterOptions Value) { SetFilterData(Filter(), Value); }

void TQVNDataSet::SetFiltered(bool Value) {
  if (!Active()) {
    // A closed dataset only stores the flag.
    platform::TDataSet::SetFiltered(Value);
    return;
  }
  CheckBrowseMode();
  if (Filtered() != Value) {
    // The dataset's own flag first: the filter callback reads it.
    platform::TDataSet::SetFiltered(Value);
    try {
      if (Value) {
        ActivateFilters();
      } else {
        DeactivateFilters();
      }
    } catch (...) {
      // A failed switch puts the flag back before rethrowing.
      platform::TDataSet::SetFiltered(!Value);
      throw;
    }
  }
  // Repositions even when the flag did not change.
  if (Value) {
    First();
  } else {
    Refresh();
  }
}

void TQVNDataSet::SetOnFilterRecord(TFilterRecordEvent Value) {
  const bool hadHandler = static_cast<bool>(OnFilterRecord());
  const bool hasHandler = static_cast<bool>(Value);
  platform::TDataSet::SetOnFilterRecord(std::move(Value));
  if (!Active()) return;
  // Only gaining or losing a handler changes the cursor's callback; a replaced handler is reached
  // through the same callback.
  if (hadHandler != hasHandler) {
    if (Filtered()) {
      ActivateFilters();
    } else {
      DeactivateFilters();
    }
  }
  if (Filtered()) First();
}

bool TQVNDataSet::FindRecord(bool Restart, bool GoForward) {
  CheckBrowseMode();
  if (FHandle == nullptr) NoCursor();
  // Without Filtered the filter is the search condition for this search only.
  const bool temporary = !Filtered();
  // The filter is switched off on both the normal and the failing path.
  if (temporary) ActivateFilters();
  bool found = false;
  try {
    found = platform::TDataSet::FindRecord(Restart, GoForward);
  } catch (...) {
    if (temporary) DeactivateFilters();
    throw;
  }
  if (temporary) DeactivateFilters();
  return found;
}

// ---- searching ----

bool TQVNDataSet::LocateRecord(const std::string& KeyFields, const platform::TVariant& KeyValues,
                               platform::TLocateOptions Options) {
  if (FHandle == nullptr || !IsCursorOpen())
    throw EQVNException(QVNErrLocateClosed, "Cannot perform LOCATE on a closed dataset");
  CheckBrowseMode();
  CursorPosChanged();
  const std::vector<platform::TField*> fields = GetFieldList(KeyFields);
  std::vector<TQVNVariant> values;
  for (size_t i = 0; i < fields.size(); ++i) {
    // With several key fields each takes the matching array element; with one field the whole
    // value is its key.
    const platform::TVariant& key = KeyValues.IsArray() ? KeyValues.Element(i) : KeyValues;
    TQVNVariant value;
    SetAsVariant(value, key);
    values.push_back(std::move(value));
  }
  const platform::TRecordBuffer buffer = TempBuffer();
  const bool found = FHandle->Locate(KeyFields, values, (Options & platform::loCaseInsensitive) != 0,
                                     (Options & platform::loPartialKey) != 0);
  if (found) {
    // The found record goes into TempBuffer with its bookmark and bfCurrent, as in GetRecord;
    // calculated fields are only cleared, not computed.
    std::memcpy(buffer, FHandle->FCurrentRecordBuffer, static_cast<size_t>(FHandle->FRecordSize));
    TQVNCursorState::WriteBookmarkRecordID(buffer, FHandle->BookmarkOffset(), FHandle->FCurrentRecordID);
    buffer[FHandle->BookmarkOffset() + QVNPageItemIDSize] = platform::bfCurrent;
    ClearCalcFields(buffer);
  }
  return found;
}

// ---- index and keys ----

void TQVNDataSet::BuildIndexFieldMap() {
  FIndexFieldMap.clear();
  FKeySize = 0;
  // No map without an applied, named index.
  if (FHandle == nullptr || FHandle->IndexName().empty() || !FHandle->IsIndexApplied()) return;
  const TQVNIndexDef* index = FHandle->GetIndexDefs().GetIndexDefByName(FHandle->IndexName());
  if (index == nullptr)
    throw EQVNException(QVNErrCannotFindIndex, "Cannot find index %s", {FHandle->IndexName()});
  const TQVNFieldDefs& visible = FHandle->FVisibleFieldDefs;
  // Example: index columns Name and City over visible fields ID, Name, City give the map {2, 3};
  // an index column with no visible field is left out, so the map can be shorter than the index.
  for (int32_t c = 0; c < index->ColumnCount(); ++c) {
    const std::string& name = index->GetIndexColumn(c).FieldName();
    for (int32_t f = 0; f < visible.Count(); ++f) {
      const TQVNFieldDef& def = *visible.GetFieldDef(f);
      const TQVNFieldDef& column = *FHandle->FFieldDefs.GetFieldDef(def.FieldNoReference());
      if (!platform::SameText(column.Name(), name)) continue;
      FIndexFieldMap.push_back(static_cast<int16_t>(f + 1));
      // The key size adds the in-memory size of each mapped field.
      FKeySize += def.MemoryDataSize();
      break;
    }
  }
}

bool TQVNDataSet::IsIndexField(int32_t FieldNo) const {
  // FieldNo is a framework field number, starting at 1, like the map's entries.
  return std::find(FIndexFieldMap.begin(), FIndexFieldMap.end(), FieldNo) != FIndexFieldMap.end();
}

void TQVNDataSet::SwitchToIndex(const std::string& EngineIndexName) {
  if (FHandle == nullptr) NoCursor();
  // The old range belongs to the old index, so it is reset before the switch.
  ResetKeyRange();
  FHandle->SetIndexName(EngineIndexName);
  BuildIndexFieldMap();
}

int32_t TQVNDataSet::KeyFieldCountOf(const uint8_t* Key) const {
  // The key's field count is an int32 two bytes after FKeyOffset in the key buffer.
  return Take<int32_t>(Key + FHandle->FKeyOffset + 2);
}

void TQVNDataSet::SetKeyFieldCountOf(uint8_t* Key, int32_t Value) {
  Put<int32_t>(Key + FHandle->FKeyOffset + 2, Value);
}

void TQVNDataSet::InitKeyBuffer(uint8_t* Key) {
  std::memset(Key, 0, static_cast<size_t>(FHandle->FRecordSize));
  FHandle->InternalInitRecord(Key, false);
}

void TQVNDataSet::SetKeyBuffer(TKeyIndex Index, bool Clear) {
  CheckBrowseMode();
  if (FHandle == nullptr) NoCursor();
  FKeyIndex = Index;
  FKeyBuffer = KeyBuffer(Index);
  // The key is saved before any clearing, so Cancel can put it back as it was.
  FKeyBuffers[kiSave] = FKeyBuffers[Index];
  if (Clear) InitKeyBuffer(FKeyBuffer);
  SetState(platform::dsSetKey);
  DataEvent(platform::deDataSetChange);
}

void TQVNDataSet::SetKeyFields(TKeyIndex Index, const std::vector<platform::TVariant>& Values) {
  if (FIndexFieldMap.empty()) platform::DatabaseError("No index currently active", this);
  // The temporary dsSetKey state makes SetValue write into the key buffer through
  // GetActiveRecordBuffer.
  const platform::TDataSetState saved = SetTempState(platform::dsSetKey);
  uint8_t* const savedKey = FKeyBuffer;
  FKeyBuffer = KeyBuffer(Index);
  try {
    InitKeyBuffer(FKeyBuffer);
    // Extra values are ignored; example: three values against a two-field map set two fields and a
    // field count of 2.
    const size_t count = std::min(Values.size(), FIndexFieldMap.size());
    for (size_t i = 0; i < count; ++i) {
      platform::TField* field = FieldByNumber(FIndexFieldMap[i]);
      if (field != nullptr) field->SetValue(Values[i]);
    }
    SetKeyFieldCountOf(FKeyBuffer, static_cast<int32_t>(count));
    SetKeyModified(FKeyBuffer, true);
  } catch (...) {
    // The key pointer and the state are restored on both the failing and the normal path.
    FKeyBuffer = savedKey;
    RestoreState(saved);
    throw;
  }
  FKeyBuffer = savedKey;
  RestoreState(saved);
}

void TQVNDataSet::ResetKeyRange() {
  if (FHandle == nullptr) return;
  FHandle->ResetRange();
  // Key buffers are empty before InternalOpen and after InternalClose, and then are skipped.
  for (TKeyIndex index : {kiCurRangeStart, kiCurRangeEnd})
    if (!FKeyBuffers[index].empty()) InitKeyBuffer(FKeyBuffers[index].data());
}

}  // namespace qvn
