/*
 * Implements the dataset base: opening and closing, a sliding window of record buffers filled from
 * a subclass's cursor, navigation, the edit and insert states, searches, calculated fields and
 * delivery of events to data sources. Records enter the window only through GetNextRecord and
 * GetPriorRecord, which read into the spare buffer FBuffers[FRecordCount] and rotate it into
 * place. FActiveRecord indexes the active buffer, while FCurrentRecord remembers which buffer the
 * subclass's cursor stands on; -1 makes the next UpdateCursorPos place the cursor again before a
 * change or search. State and window changes go to the data sources through DataEvent unless
 * DisableControls is counting. Temporary states such as dsCalcFields and dsFilter redirect field
 * reads to other buffers through GetActiveRecordBuffer.
 */
#include "platform/data/dataset.h"

#include <algorithm>
#include <cstring>

#include "platform/data/data_source.h"
#include "platform/data/database_error.h"
#include "platform/data/stream.h"
#include "platform/data/ui_service.h"
#include "platform/os/locale.h"

namespace qvn::platform {

namespace {

// Puts a state back when a temporary one ends, on every path.
class TStateGuard {
 public:
  // Restore is meant to be RestoreState, so the destructor also takes back the FDisableCount that
  // SetTempState raised; copies are deleted so the restore runs exactly once.
  TStateGuard(TDataSet& DataSet, TDataSetState Saved, void (TDataSet::*Restore)(TDataSetState))
      : FDataSet(DataSet), FSaved(Saved), FRestore(Restore) {}
  ~TStateGuard() { (FDataSet.*FRestore)(FSaved); }
  TStateGuard(const TStateGuard&) = delete;
  TStateGuard& operator=(const TStateGuard&) = delete;

 private:
  TDataSet& FDataSet;
  TDataSetState FSaved;
  void (TDataSet::*FRestore)(TDataSetState);
};

// Only these types get case folding and partial matching in FieldMatches.
bool IsTextField(const TField& Field) {
  switch (Field.DataType()) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftGuid:
    case ftMemo:
    case ftFmtMemo:
    case ftWideMemo:
      return true;
    default:
      return false;
  }
}

// Numeric fields compare as doubles in FieldMatches, so an integer field holding 3 matches a key
// of 3.0.
bool IsNumericField(const TField& Field) {
  switch (Field.DataType()) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftAutoInc:
    case ftLargeint:
      return true;
    default:
      return false;
  }
}

bool IsDateTimeField(const TField& Field) {
  return Field.DataType() == ftDate || Field.DataType() == ftTime || Field.DataType() == ftDateTime ||
         Field.DataType() == ftTimeStamp;
}

// Does one field's value equal one key value?
bool FieldMatches(const TField& Field, const TVariant& Key, TLocateOptions Options) {
  // A null key matches only a null field, and a null field matches no non-null key.
  if (Key.IsNull()) return Field.IsNull();
  if (Field.IsNull()) return false;
  if (IsNumericField(Field)) return Field.AsFloat() == Key.AsDouble();
  if (IsDateTimeField(Field)) return Field.AsDateTime() == Key.AsDateTime();
  if (Field.DataType() == ftBoolean) return Field.AsBoolean() == Key.AsBoolean();
  std::string value = Field.AsString();
  std::string key = Key.AsString();
  // With loPartialKey and key "ab", the value "abc" matches because compare(0, 2, "ab") is 0;
  // non-text fields always need an exact string match.
  if (IsTextField(Field) && (Options & loCaseInsensitive) != 0) {
    value = Utf8FoldCase(value);
    key = Utf8FoldCase(key);
  }
  if ((Options & loPartialKey) != 0 && IsTextField(Field)) return value.compare(0, key.size(), key) == 0;
  return value == key;
}

}  // namespace

TDataSet::TDataSet(TComponent* AOwner)
    : TComponent(AOwner), FFields(std::make_unique<TFields>(this)), FFieldDefs(this), FIndexDefs(this) {}

TDataSet::~TDataSet() {
  // A subclass closes in its own destructor (its cursor is gone by now); this
  // only lets go of what the base holds.
  FDestroying = true;
  // Iterates a copy so the loop stays valid if a source leaves FDataSources while detaching;
  // FDestroying, set first, makes UpdateBufferCount return before it reaches the virtual
  // IsCursorOpen.
  for (TDataSource* source : std::vector<TDataSource*>(FDataSources)) source->SetDataSet(nullptr);
  FFields->Clear();
}

// ---- opening and closing ----

void TDataSet::SetActive(bool Value) {
  // Setting the current value sends no events.
  if (Active() == Value) return;
  if (Value) {
    DoEvent(BeforeOpen);
    FInternalOpenComplete = false;
    try {
      // FInternalOpenComplete, cleared above, tells the handler below whether InternalOpen
      // returned.
      OpenCursor(false);
    } catch (...) {
      // A failed open closes whatever was opened and forces the state back to inactive;
      // SetState(dsBrowse) has not run yet, so links never saw an open state.
      if (FInternalOpenComplete || IsCursorOpen()) CloseCursor();
      // Default fields made before the failure would pass for persistent
      // ones at the next open.
      if (FDefaultFields) DestroyFields();
      FState = dsInactive;
      throw;
    }
    // The state turns to browse only after the window is filled, so links reacting to
    // deUpdateState find records.
    SetState(dsBrowse);
    DoEvent(AfterOpen);
    // AfterScroll fires only when a first record was read.
    if (!IsEmpty()) DoEvent(AfterScroll);
    return;
  }
  // A pending edit or insert is discarded, not posted, on close.
  if (FState == dsEdit || FState == dsInsert) Cancel();
  DoEvent(BeforeClose);
  // The state goes inactive before CloseCursor frees the buffers, so links stop reading them
  // first.
  SetState(dsInactive);
  CloseCursor();
  DoEvent(AfterClose);
}

// An info query only reads field definitions and leaves no cursor open.
void TDataSet::OpenCursor(bool InfoQuery) {
  if (InfoQuery) {
    InternalInitFieldDefs();
    return;
  }
  DoInternalOpen();
}

void TDataSet::CloseCursor() { DoInternalClose(); }

void TDataSet::DoInternalOpen() {
  // Decided before InternalOpen: with no persistent fields the subclass creates default ones
  // (CreateFields), and DestroyFields later removes only those.
  FDefaultFields = FFields->Count() == 0;
  InternalOpen();
  FInternalOpenComplete = true;
  // With FInternalOpenComplete set, SetBufferCount fills the window. Example: one link asking for
  // 10 buffers gives 11 allocated buffers and up to 10 records read forward.
  ClearBuffers();
  UpdateBufferCount();
  FBOF = true;
}

void TDataSet::DoInternalClose() {
  // SetBufferCount(0) frees every buffer, the spare included, through FreeRecordBuffer before the
  // subclass's InternalClose.
  FreeFieldBuffers();
  ClearBuffers();
  SetBufferCount(0);
  if (IsCursorOpen()) InternalClose();
  FInternalOpenComplete = false;
}

void TDataSet::InitFieldDefs() {
  if (IsCursorOpen()) {
    InternalInitFieldDefs();
    return;
  }
  // With the cursor closed, OpenCursor(true) runs only InternalInitFieldDefs.
  OpenCursor(true);
}

// Default fields come from the field definitions, one per definition.
void TDataSet::CreateFields() {
  for (int32_t i = 0; i < FFieldDefs.Count(); ++i) FFieldDefs[i].CreateField(*this);
}

void TDataSet::DestroyFields() {
  // Persistent fields added with AddField are never removed here.
  if (!FDefaultFields) return;
  FFields->Clear();
  FDefaultFields = false;
}

// Resolves every data field to its definition (field number, type check) and
// lays out the calculated-fields area.
void TDataSet::BindFields(bool Binding) {
  // The calculated-fields area is laid out again from zero on every bind.
  FCalcFieldsSize = 0;
  for (int32_t i = 0; i < FFields->Count(); ++i) {
    TField* field = FFields->Fields(i);
    if (!Binding) {
      field->FFieldNo = 0;
      continue;
    }
    if (field->FieldKind() == fkData) {
      TFieldDef* def = FFieldDefs.Find(field->FieldName());
      if (def == nullptr) DatabaseError("Field '" + field->DisplayName() + "' not found", this);
      // String and fixed-char count as one type in either direction; any other difference raises.
      // DatabaseError never returns, so def is non-null from here.
      if (def->DataType() != field->DataType() &&
          !(field->DataType() == ftString && def->DataType() == ftFixedChar) &&
          !(field->DataType() == ftFixedChar && def->DataType() == ftString)) {
        DatabaseError("Type mismatch for field '" + field->DisplayName() + "', expecting: " +
                          FieldTypeName(field->DataType()) + " actual: " + FieldTypeName(def->DataType()),
                      this);
      }
      field->FFieldNo = def->FieldNo();
    } else {
      field->FFieldNo = 0;
      // Each calculated or lookup field takes one presence byte plus its DataSize bytes, in field
      // order. Example: sizes 4 and 8 give offsets 0 and 5 and FCalcFieldsSize 14; a negative
      // DataSize still takes its presence byte.
      field->FOffset = FCalcFieldsSize;
      FCalcFieldsSize += 1 + std::max(field->DataSize(), 0);
    }
  }
}

void TDataSet::CheckActive() const {
  if (FState == dsInactive) DatabaseError("Cannot perform this operation on a closed dataset", this);
}

void TDataSet::CheckInactive() const {
  if (FState != dsInactive) DatabaseError("Cannot perform this operation on an open dataset", this);
}

// ---- buffers ----

TRecordBuffer TDataSet::ActiveBuffer() const {
  // Gives nullptr before buffers exist or for an index outside them.
  if (FBuffers.empty() || FActiveRecord < 0 || FActiveRecord > FBufferCount) return nullptr;
  return FBuffers[FActiveRecord];
}

void TDataSet::SetActiveRecord(int32_t Value) {
  // The window counts as at least one slot, so index 0 is accepted even before buffers are sized;
  // other values outside it are ignored, not raised.
  if (Value < 0 || Value >= std::max(FBufferCount, 1)) return;
  FActiveRecord = Value;
}

// With FRecordCount 0 every index counts as empty.
bool TDataSet::IsEmpty() const { return FActiveRecord >= FRecordCount; }

// Resets only the counters; the buffers stay allocated.
void TDataSet::ClearBuffers() {
  FRecordCount = 0;
  FActiveRecord = 0;
  FCurrentRecord = -1;
  FBOF = true;
  FEOF = true;
}

// Used right after a first record was read into, or moved to, FBuffers[0]: a window of one with
// the cursor on it.
void TDataSet::ActivateBuffers() {
  FRecordCount = 1;
  FActiveRecord = 0;
  FCurrentRecord = 0;
  FBOF = false;
  FEOF = false;
}

// Rotates one buffer pointer from CurIndex to NewIndex and shifts those between by one; no record
// data is copied. Example: ABCD with MoveBuffer(0, 3) gives BCDA, with MoveBuffer(3, 0) gives
// DABC.
void TDataSet::MoveBuffer(int32_t CurIndex, int32_t NewIndex) {
  if (CurIndex == NewIndex) return;
  TRecordBuffer buffer = FBuffers[CurIndex];
  if (CurIndex < NewIndex) {
    std::move(FBuffers.begin() + CurIndex + 1, FBuffers.begin() + NewIndex + 1, FBuffers.begin() + CurIndex);
  } else {
    std::move_backward(FBuffers.begin() + NewIndex, FBuffers.begin() + CurIndex,
                       FBuffers.begin() + CurIndex + 1);
  }
  FBuffers[NewIndex] = buffer;
}

void TDataSet::UpdateBufferCount() {
  if (FDestroying || !IsCursorOpen()) return;
  // At least one buffer, otherwise the largest count any link of any source asks for.
  int32_t wanted = 1;
  for (TDataSource* source : FDataSources) {
    for (TDataLink* link : source->FDataLinks) wanted = std::max(wanted, link->BufferCount());
  }
  SetBufferCount(wanted);
}

void TDataSet::SetBufferCount(int32_t Value) {
  // Skips only when the count is unchanged and, for a nonzero count, buffers already exist.
  if (Value == FBufferCount && (Value == 0 || !FBuffers.empty())) return;
  // Shrinking below the records held rotates leading buffers to the end so the active record
  // stays. Example: Value 3, FRecordCount 5, FActiveRecord 4: drop 2, active becomes 2, count
  // min(3, 3) = 3; the cursor's buffer index no longer holds, hence CursorPosChanged.
  if (Value > 0 && FRecordCount > Value) {
    // Keep the active record inside the smaller window.
    const int32_t drop = std::max(0, FActiveRecord + 1 - Value);
    for (int32_t i = 0; i < drop; ++i) MoveBuffer(0, FBufferCount);
    FActiveRecord -= drop;
    FRecordCount = std::min(FRecordCount - drop, Value);
    CursorPosChanged();
  }
  // The one extra buffer is the spare: TempBuffer and the read target of GetNextRecord and
  // GetPriorRecord.
  const size_t wanted = Value > 0 ? static_cast<size_t>(Value) + 1 : 0;
  while (FBuffers.size() > wanted) {
    FreeRecordBuffer(FBuffers.back());
    FBuffers.pop_back();
  }
  while (FBuffers.size() < wanted) FBuffers.push_back(AllocRecordBuffer());
  FBufferCount = Value;
  // Filling waits until the open is complete.
  if (Value == 0 || !IsCursorOpen() || !FInternalOpenComplete) return;
  // Reads forward until the window is full or data ends, then backward into any slots still free.
  const int32_t added = GetNextRecords() + GetPriorRecords();
  // Links hear of it only when records arrived in an open dataset.
  if (added > 0 && FState != dsInactive) DataEvent(deDataSetChange);
}

void TDataSet::SetCurrentRecord(int32_t Index) {
  if (FCurrentRecord == Index) return;
  // The buffer's bookmark flag decides how the subclass's cursor is placed on that record.
  switch (GetBookmarkFlag(FBuffers[Index])) {
    // A record being inserted carries the bookmark of the record it goes
    // before: the cursor stands there.
    case bfCurrent:
    case bfInserted:
      InternalSetToRecord(FBuffers[Index]);
      break;
    // bfBOF and bfEOF mark an insert position at an end of the data rather than a stored record.
    case bfBOF:
      InternalFirst();
      break;
    case bfEOF:
      InternalLast();
      break;
  }
  FCurrentRecord = Index;
}

// A read that raises may have moved the subclass's cursor anyway: the next
// move must place it again rather than trust the old position.
TGetResult TDataSet::ReadRecord(TRecordBuffer Buffer, TGetMode GetMode, bool DoCheck) {
  try {
    return GetRecord(Buffer, GetMode, DoCheck);
  } catch (...) {
    CursorPosChanged();
    throw;
  }
}

void TDataSet::UpdateCursorPos() {
  // With no records in the window there is nothing to stand on.
  if (FRecordCount > 0) SetCurrentRecord(FActiveRecord);
}

// Reads the record after the window's last into the spare and adds it at the end.
bool TDataSet::GetNextRecord() {
  TGetMode mode = gmNext;
  if (FRecordCount > 0) {
    // The cursor goes to the last window record so that gmNext reads the one after it.
    SetCurrentRecord(FRecordCount - 1);
    // The inserted record is not stored yet: the cursor is on the record it
    // goes before, which is the next one to show.
    if (FState == dsInsert && FCurrentRecord == FActiveRecord &&
        GetBookmarkFlag(ActiveBuffer()) == bfInserted) {
      mode = gmCurrent;
    }
  }
  // On end of data the window is unchanged, but the cursor may stand past the end, so its position
  // is forgotten.
  if (ReadRecord(FBuffers[FRecordCount], mode, true) != grOK) {
    CursorPosChanged();
    return false;
  }
  if (FRecordCount == 0) {
    ActivateBuffers();
  } else if (FRecordCount < FBufferCount) {
    ++FRecordCount;
  } else {
    // A full window rotates the oldest buffer out to the spare slot. Example: BufferCount 3, [A,
    // B, C, X] after reading X gives [B, C, X, A]. FActiveRecord keeps its index, so an active
    // record at index 2 now names X; MoveBy relies on that.
    MoveBuffer(0, FRecordCount);
  }
  FCurrentRecord = FRecordCount - 1;
  return true;
}

bool TDataSet::GetPriorRecord() {
  if (FRecordCount > 0) SetCurrentRecord(0);
  if (ReadRecord(FBuffers[FRecordCount], gmPrior, true) != grOK) {
    CursorPosChanged();
    return false;
  }
  if (FRecordCount == 0) {
    ActivateBuffers();
  } else {
    // The spare with the new record goes to the front. When full, the last buffer falls to the
    // spare slot and the active index stays, naming a neighbour; otherwise the active index moves
    // up with its record.
    MoveBuffer(FRecordCount, 0);
    if (FRecordCount < FBufferCount) {
      ++FRecordCount;
      ++FActiveRecord;
    }
  }
  FCurrentRecord = 0;
  return true;
}

int32_t TDataSet::GetNextRecords() {
  int32_t count = 0;
  while (FRecordCount < FBufferCount && GetNextRecord()) ++count;
  return count;
}

int32_t TDataSet::GetPriorRecords() {
  int32_t count = 0;
  while (FRecordCount < FBufferCount && GetPriorRecord()) ++count;
  return count;
}

// ---- navigation ----

void TDataSet::First() {
  // A pending edit or insert is posted or cancelled before moving.
  CheckBrowseMode();
  DoEvent(BeforeScroll);
  // The window is emptied and the cursor goes before the first record, so forward reads refill it
  // from the top.
  ClearBuffers();
  try {
    InternalFirst();
    GetNextRecord();
    GetNextRecords();
  } catch (...) {
    // Even on failure the links hear of the change, since the window was already cleared.
    FBOF = true;
    DataEvent(deDataSetChange);
    throw;
  }
  FBOF = true;
  DataEvent(deDataSetChange);
  DoEvent(AfterScroll);
}

void TDataSet::Last() {
  CheckBrowseMode();
  DoEvent(BeforeScroll);
  ClearBuffers();
  try {
    // Reading backward from after the last record fills the window; while there is room
    // GetPriorRecord raises FActiveRecord, so the active record stays on the last one.
    InternalLast();
    GetPriorRecord();
    GetPriorRecords();
  } catch (...) {
    FEOF = true;
    DataEvent(deDataSetChange);
    throw;
  }
  FEOF = true;
  DataEvent(deDataSetChange);
  DoEvent(AfterScroll);
}

int32_t TDataSet::MoveBy(int32_t Distance) {
  CheckBrowseMode();
  int32_t moved = 0;
  DoEvent(BeforeScroll);
  // Only moves toward an end not yet reached; at EOF, MoveBy(1) moves nothing, though BeforeScroll
  // has already fired.
  if ((Distance > 0 && !FEOF) || (Distance < 0 && !FBOF)) {
    FBOF = false;
    FEOF = false;
    int32_t shifted = 0;  // buffers the window moved
    // The old flags are taken after clearing, so reaching an end, which sets a flag, counts as a
    // change.
    const int32_t oldActive = FActiveRecord;
    const bool oldBOF = FBOF;
    const bool oldEOF = FEOF;
    try {
      while (Distance > 0) {
        if (FActiveRecord < FRecordCount - 1) {
          ++FActiveRecord;
        } else {
          // A full window shifts and the active index stays on the new last slot; otherwise the
          // window grows and the index follows. Example: BufferCount 3, 3 records, active 2,
          // MoveBy(2) reads two records, shifted 2.
          const bool full = FRecordCount >= FBufferCount;
          if (!GetNextRecord()) {
            FEOF = true;
            break;
          }
          if (full) {
            ++shifted;
          } else {
            ++FActiveRecord;
          }
        }
        --Distance;
        ++moved;
      }
      while (Distance < 0) {
        if (FActiveRecord > 0) {
          --FActiveRecord;
        } else {
          const bool full = FRecordCount >= FBufferCount;
          if (!GetPriorRecord()) {
            FBOF = true;
            break;
          }
          if (full) {
            --shifted;
          } else {
            // GetPriorRecord raised FActiveRecord with its old record; 0 puts it back on the newly
            // read front record.
            FActiveRecord = 0;
          }
        }
        ++Distance;
        --moved;
      }
    } catch (...) {
      // The links hear of any partial move before the error goes on; AfterScroll does not fire.
      DataEvent(deDataSetChange);
      throw;
    }
    // Reaching an end changes only the flags, yet the links offer moves by
    // them (a navigator's next and last buttons): they hear of it too.
    if (shifted != 0 || FActiveRecord != oldActive || FBOF != oldBOF || FEOF != oldEOF) {
      // Info carries the signed shift: positive for forward.
      DataEvent(deDataSetScroll, shifted);
    }
    DoEvent(AfterScroll);
  }
  // Negative for backward moves. Example: MoveBy(-5) with only two records before the active one
  // answers -2.
  return moved;
}

void TDataSet::Resync(TResyncMode Mode) {
  // The record to rebuild around is read into the spare buffer first.
  TRecordBuffer spare = FBuffers[FRecordCount];
  // rmExact requires the record under the cursor to be readable and raises otherwise.
  if ((Mode & rmExact) != 0) {
    CursorPosChanged();
    if (ReadRecord(spare, gmCurrent, true) != grOK)
      DatabaseError("Record not found or changed by another user", this);
  } else if (ReadRecord(spare, gmCurrent, false) != grOK && ReadRecord(spare, gmNext, false) != grOK &&
             ReadRecord(spare, gmPrior, false) != grOK) {
    // Without rmExact the current, then next, then prior record is tried; none leaves an empty
    // window.
    ClearBuffers();
    DataEvent(deDataSetChange);
    return;
  }
  // Records to place before the found one: rmCenter centres it (BufferCount 5 gives 2), otherwise
  // it keeps its former window index.
  int32_t count = (Mode & rmCenter) != 0 ? (FBufferCount - 1) / 2 : FActiveRecord;
  // The found record moves to index 0 as a window of one; each prior read pushes it down while
  // FActiveRecord follows it.
  MoveBuffer(FRecordCount, 0);
  ActivateBuffers();
  try {
    while (count > 0 && GetPriorRecord()) --count;
    GetNextRecords();
    GetPriorRecords();
  } catch (...) {
    DataEvent(deDataSetChange);
    throw;
  }
  DataEvent(deDataSetChange);
}

void TDataSet::Refresh() {
  CheckBrowseMode();
  DoEvent(BeforeRefresh);
  // The cursor is placed on the active record before InternalRefresh, so Resync(0) finds that
  // record again or a neighbour.
  UpdateCursorPos();
  InternalRefresh();
  Resync(0);
  DoEvent(AfterRefresh);
}

// ---- bookmarks ----

bool TDataSet::BookmarkAvailable() const {
  // An inserted buffer's flag is not bfCurrent, so a record not yet stored has no bookmark.
  return (FState == dsBrowse || FState == dsEdit || FState == dsInsert) && !IsEmpty() &&
         GetBookmarkFlag(ActiveBuffer()) == bfCurrent;
}

TBookmark TDataSet::Bookmark() const {
  if (!BookmarkAvailable()) return {};
  return GetBookmarkData(ActiveBuffer());
}

void TDataSet::GotoBookmark(const TBookmark& Value) {
  // An empty bookmark is ignored, with no events.
  if (Value.empty()) return;
  CheckBrowseMode();
  DoEvent(BeforeScroll);
  InternalGotoBookmark(Value);
  Resync(rmExact | rmCenter);
  DoEvent(AfterScroll);
}

int32_t TDataSet::CompareBookmarks(const TBookmark& Bookmark1, const TBookmark& Bookmark2) {
  if (Bookmark1.empty() && Bookmark2.empty()) return 0;
  if (Bookmark1.empty()) return -1;
  if (Bookmark2.empty()) return 1;
  return 0;
}

bool TDataSet::BookmarkValid(const TBookmark&) { return false; }

// ---- states ----

void TDataSet::SetState(TDataSetState Value) {
  // Every real change clears Modified and sends deUpdateState; the same state does neither.
  if (FState == Value) return;
  FState = Value;
  FModified = false;
  DataEvent(deUpdateState);
}

// Raising FDisableCount keeps events from the links during the temporary state; pair with
// RestoreState, as TStateGuard does.
TDataSetState TDataSet::SetTempState(TDataSetState Value) {
  const TDataSetState saved = FState;
  FState = Value;
  ++FDisableCount;
  return saved;
}

void TDataSet::RestoreState(TDataSetState Value) {
  FState = Value;
  --FDisableCount;
}

TRecordBuffer TDataSet::GetActiveRecordBuffer() const {
  switch (FState) {
    case dsBrowse:
      // Browse reads nothing from an empty window, while edit and insert read the active buffer
      // even then, since Insert fills it. Other states, dsSetKey included, give nullptr here.
      return IsEmpty() ? nullptr : ActiveBuffer();
    case dsEdit:
    case dsInsert:
    case dsNewValue:
      return ActiveBuffer();
    case dsCalcFields:
    case dsInternalCalc:
      return FCalcBuffer;
    case dsFilter:
      return FFilterRecordBuffer;
    default:
      return nullptr;
  }
}

// ---- editing ----

void TDataSet::CheckBrowseMode() {
  CheckActive();
  // Controls hear deCheckBrowseMode before UpdateRecord pulls their pending edits.
  DataEvent(deCheckBrowseMode);
  switch (FState) {
    case dsEdit:
    case dsInsert:
      UpdateRecord();
      // FModified is read after UpdateRecord, so edits still in controls count.
      if (FModified) {
        Post();
      } else {
        Cancel();
      }
      break;
    case dsSetKey:
      Post();
      break;
    default:
      break;
  }
}

void TDataSet::UpdateRecord() {
  // dsSetKey passes as well, so Post and CheckBrowseMode can use it there.
  if (FState != dsEdit && FState != dsInsert && FState != dsSetKey) {
    DatabaseError("Dataset not in edit or insert mode", this);
  }
  DataEvent(deUpdateRecord);
}

// A new record: the subclass empties it, the calculated area is cleared and the flag stays
// bfInserted unless Insert or Append sets an end flag.
void TDataSet::InitRecord(TRecordBuffer Buffer) {
  InternalInitRecord(Buffer);
  ClearCalcFields(Buffer);
  SetBookmarkFlag(Buffer, bfInserted);
}

void TDataSet::BeginInsertAppend() {
  CheckBrowseMode();
  if (!CanModify()) DatabaseError("Cannot modify a read-only dataset", this);
  DoEvent(BeforeInsert);
  DoEvent(BeforeScroll);
}

void TDataSet::EndInsertAppend() {
  // Insert state is set before OnNewRecord so the handler can assign field values.
  SetState(dsInsert);
  try {
    DoEvent(OnNewRecord);
  } catch (...) {
    // If OnNewRecord raises, the insert is undone: cursor back on the active record, browse state,
    // and Resync(0) drops the new buffer.
    UpdateCursorPos();
    FreeFieldBuffers();
    SetState(dsBrowse);
    Resync(0);
    throw;
  }
  // Values set by OnNewRecord do not count as changes, so CheckBrowseMode cancels an untouched new
  // record.
  FModified = false;
  DataEvent(deDataSetChange);
  DoEvent(AfterInsert);
  DoEvent(AfterScroll);
}

void TDataSet::Insert() {
  BeginInsertAppend();
  UpdateCursorPos();
  // With the cursor on the active record, this is the bookmark of the record the new one goes
  // before.
  const TBookmark current = Bookmark();
  // The spare moves into the active slot and the records from there shift down. Example: [A, B, C,
  // S], active 1, gives [A, S, B, C]; when full, C's buffer becomes the spare.
  MoveBuffer(FRecordCount, FActiveRecord);
  TRecordBuffer buffer = ActiveBuffer();
  InitRecord(buffer);
  // An empty dataset flags bfBOF; otherwise the bookmark of the following record is kept. Without
  // one the flag stays bfInserted.
  if (FRecordCount == 0) {
    SetBookmarkFlag(buffer, bfBOF);
  } else if (!current.empty()) {
    SetBookmarkData(buffer, current);
  }
  if (FRecordCount < FBufferCount) ++FRecordCount;
  // The cursor stays on the record the new one goes before; the window shifted.
  CursorPosChanged();
  InternalInsert();
  EndInsertAppend();
}

void TDataSet::Append() {
  BeginInsertAppend();
  ClearBuffers();
  TRecordBuffer buffer = FBuffers[0];
  InitRecord(buffer);
  // Trace: with the cursor forgotten, GetPriorRecord sees bfEOF and calls InternalLast, then each
  // prior read pushes the new record down while FActiveRecord follows it, so it ends at the
  // bottom.
  SetBookmarkFlag(buffer, bfEOF);
  FRecordCount = 1;
  FBOF = false;
  GetPriorRecords();
  InternalInsert();
  EndInsertAppend();
}

void TDataSet::Edit() {
  // Already editing or inserting: nothing happens.
  if (FState == dsEdit || FState == dsInsert) return;
  // An empty window turns Edit into Insert.
  if (FRecordCount == 0) {
    Insert();
    return;
  }
  CheckBrowseMode();
  if (!CanModify()) DatabaseError("Cannot modify a read-only dataset", this);
  DoEvent(BeforeEdit);
  // CheckOperation places the cursor on the active record first, and OnEditError may retry or
  // abort.
  CheckOperation(&TDataSet::InternalEdit, OnEditError);
  GetCalcFields(ActiveBuffer());
  SetState(dsEdit);
  DataEvent(deRecordChange);
  DoEvent(AfterEdit);
}

void TDataSet::Post() {
  // UpdateRecord raises outside edit, insert and set-key states, so Post in browse raises.
  UpdateRecord();
  if (FState != dsEdit && FState != dsInsert) return;
  DataEvent(deCheckBrowseMode);
  DoEvent(BeforePost);
  CheckOperation(&TDataSet::InternalPost, OnPostError);
  FreeFieldBuffers();
  SetState(dsBrowse);
  // The window is rebuilt around where InternalPost left the cursor, keeping the record's window
  // index.
  Resync(0);
  DoEvent(AfterPost);
}

void TDataSet::InternalPost() { CheckRequiredFields(); }

void TDataSet::CheckRequiredFields() {
  for (int32_t i = 0; i < FFields->Count(); ++i) {
    TField* field = FFields->Fields(i);
    // Only data fields the user can set are checked; the first empty one takes the focus and
    // raises, so later fields are not checked.
    if (field->Required() && !field->ReadOnly() && field->FieldKind() == fkData && field->IsNull()) {
      field->FocusControl();
      DatabaseError("Field '" + field->DisplayName() + "' must have a value", this);
    }
  }
}

void TDataSet::Cancel() {
  if (FState == dsSetKey) {
    SetState(dsBrowse);
    DataEvent(deDataSetChange);
    return;
  }
  if (FState != dsEdit && FState != dsInsert) return;
  DataEvent(deCheckBrowseMode);
  DoEvent(BeforeCancel);
  // For an insert the cursor goes to the record the new one went before, which Resync(0) then
  // shows in its slot.
  UpdateCursorPos();
  InternalCancel();
  FreeFieldBuffers();
  SetState(dsBrowse);
  Resync(0);
  DoEvent(AfterCancel);
}

void TDataSet::Delete() {
  CheckActive();
  // An unsaved new record is cancelled rather than deleted.
  if (FState == dsInsert || FState == dsSetKey) {
    Cancel();
    return;
  }
  if (FRecordCount == 0) DatabaseError("Cannot perform this operation on an empty dataset", this);
  DataEvent(deCheckBrowseMode);
  DoEvent(BeforeDelete);
  DoEvent(BeforeScroll);
  CheckOperation(&TDataSet::InternalDelete, OnDeleteError);
  FreeFieldBuffers();
  SetState(dsBrowse);
  // Resync(0) rebuilds the window on the record InternalDelete left the cursor on.
  Resync(0);
  DoEvent(AfterDelete);
  DoEvent(AfterScroll);
}

void TDataSet::InsertRecord(const std::vector<TVariant>& Values) {
  Insert();
  // Values beyond the field count are ignored; an empty variant leaves the field as Insert and
  // OnNewRecord made it, while a null is stored.
  for (size_t i = 0; i < Values.size() && i < static_cast<size_t>(FFields->Count()); ++i) {
    if (!Values[i].IsEmpty()) FFields->Fields(static_cast<int32_t>(i))->SetValue(Values[i]);
  }
  Post();
}

void TDataSet::AppendRecord(const std::vector<TVariant>& Values) {
  Append();
  for (size_t i = 0; i < Values.size() && i < static_cast<size_t>(FFields->Count()); ++i) {
    if (!Values[i].IsEmpty()) FFields->Fields(static_cast<int32_t>(i))->SetValue(Values[i]);
  }
  Post();
}

void TDataSet::CheckOperation(void (TDataSet::*Operation)(), const TDataSetErrorEvent& ErrorEvent) {
  // Retries for any action other than daFail and daAbort: daFail rethrows the original error,
  // daAbort ends silently through EAbort. Exceptions not derived from std::exception pass without
  // the handler.
  for (;;) {
    try {
      UpdateCursorPos();
      (this->*Operation)();
      return;
    } catch (const EAbort&) {
      // EAbort derives from std::runtime_error, so it must be caught before std::exception to pass
      // without the handler.
      throw;
    } catch (const std::exception& error) {
      TDataAction action = daFail;
      if (ErrorEvent) ErrorEvent(*this, error, action);
      if (action == daFail) throw;
      if (action == daAbort) Abort();
    }
  }
}

void TDataSet::InternalHandleException(const std::exception& E) { UIService().HandleException(E); }

// ---- fields ----

TField* TDataSet::FieldByName(const std::string& FieldName) const {
  // FindField answers nullptr for an unknown name; here that raises.
  TField* field = FFields->FindField(FieldName);
  if (field == nullptr) DatabaseError("Field '" + FieldName + "' not found", this);
  return field;
}

std::vector<TField*> TDataSet::GetFieldList(const std::string& FieldNames) const {
  std::vector<TField*> fields;
  for (const std::string& name : SplitFieldNames(FieldNames)) fields.push_back(FieldByName(name));
  return fields;
}

TVariant TDataSet::FieldValues(const std::string& FieldNames) const {
  const std::vector<TField*> fields = GetFieldList(FieldNames);
  // A single field gives its plain value; any other count, zero included, gives an array.
  if (fields.size() == 1) return fields[0]->Value();
  std::vector<TVariant> values;
  for (TField* field : fields) values.push_back(field->Value());
  return TVariant(std::move(values));
}

void TDataSet::SetFieldValues(const std::string& FieldNames, const TVariant& Values) {
  const std::vector<TField*> fields = GetFieldList(FieldNames);
  for (size_t i = 0; i < fields.size(); ++i) fields[i]->SetValue(Values.Element(i));
}

TField* TDataSet::AddField(std::unique_ptr<TField> Field) {
  // Only while closed; links hear deFieldListChange.
  CheckInactive();
  TField* field = FFields->Add(std::move(Field));
  DataEvent(deFieldListChange);
  return field;
}

std::unique_ptr<TStream> TDataSet::CreateBlobStream(TField* Field, TBlobStreamMode) {
  DatabaseError("Cannot access field '" + Field->DisplayName() + "' as type Blob", this);
}

void TDataSet::GetCalcFields(TRecordBuffer Buffer) {
  // Nothing to calculate: no calculated-fields area and no handler.
  if (FCalcFieldsSize == 0 && !OnCalcFields) return;
  const TDataSetState saved = SetTempState(dsCalcFields);
  TStateGuard guard(*this, saved, &TDataSet::RestoreState);
  FCalcBuffer = Buffer;
  CalculateFields(Buffer);
}

void TDataSet::CalculateFields(TRecordBuffer Buffer) {
  FCalcBuffer = Buffer;
  // dsInternalCalc skips clearing and lookups; only the handler runs.
  if (FState != dsInternalCalc) {
    ClearCalcFields(Buffer);
    for (int32_t i = 0; i < FFields->Count(); ++i) {
      TField* field = FFields->Fields(i);
      // Lookup fields without an open lookup dataset stay cleared.
      if (field->FieldKind() != fkLookup || field->LookupDataSet() == nullptr) continue;
      if (!field->LookupDataSet()->Active()) continue;
      // In dsCalcFields the key fields read from FCalcBuffer, the record being calculated.
      const TVariant keys = FieldValues(field->KeyFields());
      // Lookup answers null when no record matches, and that null is stored.
      field->SetValue(
          field->LookupDataSet()->Lookup(field->LookupKeyFields(), keys, field->LookupResultField()));
    }
  }
  if (OnCalcFields) OnCalcFields(*this);
}

void TDataSet::UpdateCalcFields() {
  // In dsSetKey, or with AutoCalcFields off, a field change does not recalculate.
  if (FState == dsSetKey || !FAutoCalcFields) return;
  if (FCalcFieldsSize == 0 && !OnCalcFields) return;
  if (ActiveBuffer() != nullptr) GetCalcFields(ActiveBuffer());
}

bool TDataSet::GetCalcFieldData(const uint8_t* CalcArea, const TField* Field, void* Buffer) {
  const uint8_t* slot = CalcArea + Field->Offset();
  // slot[0] is the presence byte; a null Buffer only asks for presence.
  if (slot[0] == 0) return false;
  if (Buffer != nullptr) std::memcpy(Buffer, slot + 1, static_cast<size_t>(Field->DataSize()));
  return true;
}

void TDataSet::SetCalcFieldData(uint8_t* CalcArea, const TField* Field, const void* Buffer) {
  uint8_t* slot = CalcArea + Field->Offset();
  // Clearing also zeroes the value bytes.
  slot[0] = Buffer != nullptr ? 1 : 0;
  if (Buffer != nullptr) {
    std::memcpy(slot + 1, Buffer, static_cast<size_t>(Field->DataSize()));
  } else {
    std::memset(slot + 1, 0, static_cast<size_t>(Field->DataSize()));
  }
}

void TDataSet::FieldStored(TField* Field) {
  // No event in these states, so a calculation or filter handler setting fields does not start
  // another recalculation.
  if (FState == dsCalcFields || FState == dsFilter || FState == dsNewValue || FState == dsInternalCalc)
    return;
  // Info carries the field pointer as an integer; DataEvent casts it back.
  DataEvent(deFieldChange, reinterpret_cast<intptr_t>(Field));
}

// ---- filters and searches ----

void TDataSet::SetFiltered(bool Value) { FFiltered = Value; }

void TDataSet::SetFilterText(const std::string& Value) { FFilterText = Value; }

void TDataSet::SetFilterOptions(TFilterOptions Value) { FFilterOptions = Value; }

void TDataSet::SetOnFilterRecord(TFilterRecordEvent Value) { FOnFilterRecord = std::move(Value); }

bool TDataSet::RecordFilterAccepts(TRecordBuffer Buffer) {
  // Without a handler every record is accepted.
  if (!FOnFilterRecord) return true;
  bool accept = true;
  const TDataSetState saved = SetTempState(dsFilter);
  TStateGuard guard(*this, saved, &TDataSet::RestoreState);
  TRecordBuffer savedBuffer = FFilterRecordBuffer;
  FFilterRecordBuffer = Buffer;
  // Handler exceptions do not escape; accept keeps what the handler set before raising, true by
  // default.
  try {
    FOnFilterRecord(*this, accept);
  } catch (const std::exception& error) {
    InternalHandleException(error);
  }
  // The previous filter buffer returns, so filtering can nest inside LocateRecord's dsFilter.
  FFilterRecordBuffer = savedBuffer;
  return accept;
}

bool TDataSet::RecordMatches(const std::vector<TField*>& Fields, const TVariant& KeyValues,
                             TLocateOptions Options) {
  // Fewer key values than fields raises; extra values are ignored.
  if (KeyValues.ElementCount() < Fields.size()) {
    DatabaseError("Number of key values does not match number of key fields", this);
  }
  for (size_t i = 0; i < Fields.size(); ++i) {
    // With one field and a scalar key, element 0 is asked; otherwise element i matches field i.
    if (!FieldMatches(*Fields[i], KeyValues.Element(Fields.size() == 1 && !KeyValues.IsArray() ? 0 : i),
                      Options)) {
      return false;
    }
  }
  return true;
}

bool TDataSet::LocateRecord(const std::string& KeyFields, const TVariant& KeyValues, TLocateOptions Options) {
  CheckBrowseMode();
  const std::vector<TField*> fields = GetFieldList(KeyFields);
  TRecordBuffer buffer = TempBuffer();
  // The search moves the cursor away from the window, so its position is forgotten.
  CursorPosChanged();
  InternalFirst();
  const TDataSetState saved = SetTempState(dsFilter);
  TStateGuard guard(*this, saved, &TDataSet::RestoreState);
  TRecordBuffer savedBuffer = FFilterRecordBuffer;
  FFilterRecordBuffer = buffer;
  bool found = false;
  try {
    // Walks from the first record each time; the first match wins and stays in TempBuffer.
    while (GetRecord(buffer, gmNext, true) == grOK) {
      if (RecordMatches(fields, KeyValues, Options)) {
        found = true;
        break;
      }
    }
  } catch (...) {
    FFilterRecordBuffer = savedBuffer;
    throw;
  }
  FFilterRecordBuffer = savedBuffer;
  return found;
}

bool TDataSet::Locate(const std::string& KeyFields, const TVariant& KeyValues, TLocateOptions Options) {
  DoEvent(BeforeScroll);
  const bool found = LocateRecord(KeyFields, KeyValues, Options);
  if (found) {
    // The found record is centred; on a miss the window stays, and the next UpdateCursorPos puts
    // the cursor back on it.
    InternalGotoBookmark(GetBookmarkData(TempBuffer()));
    Resync(rmExact | rmCenter);
    DoEvent(AfterScroll);
  }
  return found;
}

TVariant TDataSet::Lookup(const std::string& KeyFields, const TVariant& KeyValues,
                          const std::string& ResultFields) {
  // Options 0: exact, case-sensitive match.
  if (!LocateRecord(KeyFields, KeyValues, 0)) return TVariant::Null();
  const TDataSetState saved = SetTempState(dsCalcFields);
  TStateGuard guard(*this, saved, &TDataSet::RestoreState);
  FCalcBuffer = TempBuffer();
  // Fills the found record's calculated and lookup fields so FieldValues can read them from
  // TempBuffer while the active record stays.
  CalculateFields(TempBuffer());
  return FieldValues(ResultFields);
}

bool TDataSet::FindRecord(bool Restart, bool GoForward) {
  CheckBrowseMode();
  DoEvent(BeforeScroll);
  FFound = false;
  // The cursor starts at the active record, so FindNext and FindPrior without restart continue
  // from it.
  UpdateCursorPos();
  CursorPosChanged();
  if (Restart) {
    if (GoForward) {
      InternalFirst();
    } else {
      InternalLast();
    }
  }
  TRecordBuffer buffer = TempBuffer();
  // Reads go into the spare, so rejected records never touch the window.
  while (GetRecord(buffer, GoForward ? gmNext : gmPrior, true) == grOK) {
    if (RecordFilterAccepts(buffer)) {
      FFound = true;
      break;
    }
  }
  if (FFound) {
    InternalGotoBookmark(GetBookmarkData(buffer));
    Resync(rmExact | rmCenter);
    DoEvent(AfterScroll);
  } else {
    // Back to the active record, so the cursor and the window agree again.
    CursorPosChanged();
    UpdateCursorPos();
  }
  return FFound;
}

// ---- controls and data sources ----

void TDataSet::DisableControls() {
  // Only the first disable remembers the state; nested calls only count.
  if (FDisableCount == 0) {
    FDisableState = FState;
    FEnableEvent = deDataSetChange;
  }
  ++FDisableCount;
}

void TDataSet::EnableControls() {
  // An unbalanced EnableControls is ignored.
  if (FDisableCount == 0) return;
  if (--FDisableCount != 0) return;
  if (FDisableState != FState) DataEvent(deUpdateState);
  // A state change is reported first, then one catch-up event. Example: many Next calls while
  // disabled in browse give one deDataSetChange and no deUpdateState.
  if (FDisableState != dsInactive && FState != dsInactive) DataEvent(FEnableEvent);
}

void TDataSet::DataEvent(TDataEvent Event, intptr_t Info) {
  switch (Event) {
    case deFieldChange: {
      TField* field = reinterpret_cast<TField*>(Info);
      // Data and internal-calc fields mark the record modified; calculated and lookup fields do
      // not.
      if (field->FieldKind() == fkData || field->FieldKind() == fkInternalCalc) FModified = true;
      UpdateCalcFields();
      // The value is stored even when the field's handler refuses it: the
      // links still show what the record holds, then the error goes on.
      try {
        field->Change();
      } catch (...) {
        // The links still hear of the stored value before the handler's error goes on.
        NotifyDataSources(Event, Info);
        throw;
      }
      break;
    }
    case deFieldListChange:
    case dePropertyChange:
      break;
    default:
      break;
  }
  NotifyDataSources(Event, Info);
}

void TDataSet::NotifyDataSources(TDataEvent Event, intptr_t Info) {
  // The hook runs even while controls are disabled.
  DataEventHook(Event, Info);
  if (FDisableCount == 0) {
    for (TDataSource* source : std::vector<TDataSource*>(FDataSources)) source->DataEvent(Event, Info);
  } else if ((Event == deUpdateState && FState == dsInactive) || Event == deLayoutChange) {
    FEnableEvent = deLayoutChange;
  }
}

bool TDataSet::IsLinkedTo(const TDataSource* DataSource) const {
  // Example: if B's master source shows A, then A.IsLinkedTo(a source showing B) goes B, then A,
  // and answers true.
  while (DataSource != nullptr) {
    const TDataSet* dataSet = DataSource->DataSet();
    if (dataSet == nullptr) return false;
    if (dataSet == this) return true;
    DataSource = dataSet->GetDataSource();
  }
  return false;
}

void TDataSet::AddDataSource(TDataSource* DataSource) {
  FDataSources.push_back(DataSource);
  // The window is resized to the largest buffer count any link now needs.
  UpdateBufferCount();
}

void TDataSet::RemoveDataSource(TDataSource* DataSource) {
  // Every occurrence of the source is removed before the window is resized.
  FDataSources.erase(std::remove(FDataSources.begin(), FDataSources.end(), DataSource), FDataSources.end());
  UpdateBufferCount();
}

}  // namespace qvn::platform
