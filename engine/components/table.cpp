/*
 * Implements the table dataset: opening a cursor with the table's settings, choosing the row order
 * by index name or field list, key searches and ranges on that order, and master-detail limits.
 * Searches and ranges work through key buffers (kiLookup for searches, kiRangeStart/kiRangeEnd for
 * edited bounds, kiCurRange* for the applied ones) that are copied into or compared against the
 * cursor. The stored FIndexName/FFieldsIndex take effect in AfterCursorOpened, which runs after
 * CreateCursorHandle has opened the cursor. The master link feeds its field values into both range
 * bounds, which limits the rows to equal index columns.
 */
#include "engine/components/table.h"

#include <cstring>

#include "engine/components/components_errors.h"
#include "engine/components/database.h"
#include "engine/errors/exceptions.h"
#include "engine/types/variant_platform.h"
#include "platform/data/database_error.h"
#include "platform/data/field_defs.h"
#include "platform/os/locale.h"

namespace qvn {

namespace {

// A shared table lock for the length of a key search, when it can be had.
class TSharedTableLock {
 public:
  // LockTable gets 900 tries with a 100 ms delay; when it fails, FLocked stays false, the caller's
  // search runs unlocked and the destructor releases nothing.
  explicit TSharedTableLock(TQVNLocalCursor& Cursor) : FCursor(Cursor) {
    FLocked = FCursor.LockTable(ltS, kTries, kDelayMS, false);
  }
  // Only a lock this object took is released, and an error from unlocking is swallowed because a
  // destructor must not throw, least of all while an exception unwinds.
  ~TSharedTableLock() {
    if (!FLocked) return;
    try {
      FCursor.UnlockTable(ltS, true);
    } catch (...) {
      // The lock goes with the session at the latest.
    }
  }
  // Not copyable, so the lock is released at most once.
  TSharedTableLock(const TSharedTableLock&) = delete;
  TSharedTableLock& operator=(const TSharedTableLock&) = delete;

 private:
  static constexpr int32_t kTries = 900;
  static constexpr int32_t kDelayMS = 100;
  TQVNLocalCursor& FCursor;
  bool FLocked = false;
};

// True for an empty string and for one of spaces and tabs only; " \t" is blank, " a" is not.
bool IsBlank(const std::string& Text) { return Text.find_first_not_of(" \t") == std::string::npos; }

}  // namespace

TQVNTable::TQVNTable(platform::TComponent* AOwner)
    : TQVNDataSet(AOwner), FMasterLink(std::make_unique<platform::TMasterDataLink>(this)) {
  FMasterLink->OnMasterChange = [this] { MasterChanged(); };
  FMasterLink->OnMasterDisable = [this] { MasterDisabled(); };
}

// The dataset is closed before the master link is detached.
TQVNTable::~TQVNTable() {
  SetActive(false);
  FMasterLink->SetDataSource(nullptr);
}

void TQVNTable::SetTableName(const std::string& Value) {
  // Setting the same name is a no-op even on an open table; a different name raises through
  // CheckInactive when open.
  if (Value == FTableName) return;
  CheckInactive();
  FTableName = Value;
}

void TQVNTable::SetExclusive(bool Value) {
  CheckInactive();
  FExclusive = Value;
}

// ---- opening ----

std::unique_ptr<TQVNLocalCursor> TQVNTable::CreateCursorHandle() {
  if (IsBlank(FTableName)) platform::DatabaseError("Missing TableName property", this);
  auto cursor = std::make_unique<TQVNLocalCursor>(EngineSession());
  cursor->FTableName = FTableName;
  cursor->FExclusive = FExclusive;
  // The cursor is read-only when the table or its database is.
  cursor->FReadOnly = ReadOnly() || (Database() != nullptr && Database()->ReadOnly());
  cursor->FInMemory = InMemory();
  cursor->FDisableTempFiles = InMemory() || (Database() != nullptr && Database()->DisableTempFiles());
  cursor->FIsRepairing = FIsRepairing;
  // The repair request is used once: only this open repairs, and the counters below report on it.
  FIsRepairing = false;
  cursor->OpenTable();
  FRepairStoredRecords = cursor->FRepairStoredRecords;
  FRepairLostRecords = cursor->FRepairLostRecords;
  // The engine may refuse changes (a read-only file); the table follows it.
  if (cursor->FReadOnly && !ReadOnly()) SetReadOnly(true);
  return cursor;
}

void TQVNTable::AfterCursorOpened() {
  // The name stored while closed is resolved only now, so an unknown index raises during the open.
  // MasterChanged runs while Active() is still false and takes its no-move path.
  SwitchToIndex(ResolveIndexName(FIndexName, FFieldsIndex));
  if (FMasterLink->Active() && !FMasterLink->Fields().empty()) MasterChanged();
}

// ---- index ----

std::string TQVNTable::ResolveIndexName(const std::string& Value, bool FieldsIndex) {
  // A blank value means the table's own order. A name is returned as the engine spells it, so case
  // differences in Value disappear.
  if (IsBlank(Value)) return std::string();
  const TQVNIndexDefs& indexes = Handle()->GetIndexDefs();
  if (!FieldsIndex) {
    const TQVNIndexDef* def = indexes.GetIndexDefByName(Value);
    if (def == nullptr) throw EQVNException(QVNErrCannotFindIndex, "Cannot find index %s", {Value});
    return def->Name();
  }
  // A field list names the first index whose columns are those fields.
  const std::vector<std::string> fields = platform::SplitFieldNames(Value);
  // The column count must match exactly and each column is compared by position, ignoring case:
  // "Id;Name" matches an index on ID,NAME but not one on ID,NAME,DATE or NAME,ID.
  for (int32_t i = 0; i < indexes.Count(); ++i) {
    const TQVNIndexDef& def = *indexes.GetIndexDef(i);
    if (def.ColumnCount() != static_cast<int32_t>(fields.size())) continue;
    bool same = true;
    for (int32_t c = 0; c < def.ColumnCount() && same; ++c)
      same = platform::SameText(def.GetIndexColumn(c).FieldName(), fields[static_cast<size_t>(c)]);
    if (same) return def.Name();
  }
  platform::DatabaseError("No index for fields '" + Value + "'", this);
}

void TQVNTable::SetIndexName(const std::string& Value) { SetIndex(Value, false); }

void TQVNTable::SetIndexFieldNames(const std::string& Value) { SetIndex(Value, true); }

void TQVNTable::SetIndex(const std::string& Value, bool FieldsIndex) {
  // On a closed table the value is only stored; AfterCursorOpened resolves it.
  if (!Active()) {
    FIndexName = Value;
    FFieldsIndex = FieldsIndex;
    return;
  }
  CheckBrowseMode();
  if (Value == FIndexName && FieldsIndex == FFieldsIndex) return;
  // An unknown name raises here and leaves the old order in place.
  const std::string engineName = ResolveIndexName(Value, FieldsIndex);
  // The position is saved before the order changes; Resync(0) then reloads the record buffers in
  // the new order.
  UpdateCursorPos();
  SwitchToIndex(engineName);
  FIndexName = Value;
  FFieldsIndex = FieldsIndex;
  // The master range is rebuilt, since its bounds are set on the new index's columns.
  if (FMasterLink->Active() && !FMasterLink->Fields().empty()) MasterChanged();
  Resync(0);
}

platform::TField* TQVNTable::IndexFields(int32_t Index) const {
  // The map holds 1-based field numbers, hence the -1 when the definition is looked up.
  const std::vector<int16_t>& map = IndexFieldMap();
  if (Index < 0 || Index >= static_cast<int32_t>(map.size()))
    platform::DatabaseError("Field index out of range", this);
  platform::TField* field = FieldByNumber(map[static_cast<size_t>(Index)]);
  if (field == nullptr) {
    const TQVNFieldDef* def = Handle()->FVisibleFieldDefs.GetFieldDef(map[static_cast<size_t>(Index)] - 1);
    platform::DatabaseError("Cannot access index field '" + (def ? def->Name() : std::string()) + "'", this);
  }
  return field;
}

// ---- key search ----

uint8_t* TQVNTable::CurrentKey() const {
  // KeyBuffer is not const, so the const method casts to reach it.
  if (State() == platform::dsSetKey && EditedKeyBuffer() != nullptr) return EditedKeyBuffer();
  return const_cast<TQVNTable*>(this)->KeyBuffer(kiLookup);
}

void TQVNTable::SetKey() { SetKeyBuffer(kiLookup, true); }

void TQVNTable::EditKey() { SetKeyBuffer(kiLookup, false); }

bool TQVNTable::KeyExclusive() const {
  CheckActive();
  return KeyExclusiveOf(CurrentKey());
}

void TQVNTable::SetKeyExclusive(bool Value) {
  CheckActive();
  SetKeyExclusiveOf(CurrentKey(), Value);
}

int32_t TQVNTable::KeyFieldCount() const {
  CheckActive();
  return KeyFieldCountOf(CurrentKey());
}

void TQVNTable::SetKeyFieldCount(int32_t Value) {
  CheckActive();
  SetKeyFieldCountOf(CurrentKey(), Value);
}

bool TQVNTable::SearchKey(TQVNSearchCondition Condition) {
  TQVNLocalCursor& cursor = *Handle();
  const uint8_t* key = KeyBuffer(kiLookup);
  // Copies no more than either buffer holds.
  std::memcpy(cursor.FKeyBuffer, key,
              static_cast<size_t>(std::min(cursor.FKeyBufferSize, cursor.FRecordSize)));
  const int32_t count = KeyFieldCountOf(key);
  // A key field count of zero, or above the index's columns, means all columns: 5 on a two-column
  // index becomes 2, while 1 matches on the leading column only.
  cursor.FKeyFieldCount = count > 0 && count <= IndexFieldCount() ? count : IndexFieldCount();
  cursor.FKeyPartialCompare = false;
  TSharedTableLock lock(cursor);
  return cursor.FindKey(Condition);
}

bool TQVNTable::GotoKey() {
  CheckBrowseMode();
  if (IndexFieldCount() == 0) platform::DatabaseError("No index currently active", this);
  // BeforeScroll fires even when the search finds nothing; AfterScroll and Resync only follow a
  // hit.
  DoEvent(BeforeScroll);
  UpdateCursorPos();
  CursorPosChanged();
  const bool found = SearchKey(scEqual);
  if (found) {
    Resync(platform::rmExact | platform::rmCenter);
    DoEvent(AfterScroll);
  }
  return found;
}

void TQVNTable::GotoNearest() {
  CheckBrowseMode();
  if (IndexFieldCount() == 0) platform::DatabaseError("No index currently active", this);
  DoEvent(BeforeScroll);
  UpdateCursorPos();
  CursorPosChanged();
  // With KeyExclusive the search wants a key strictly greater than the values.
  const bool exclusive = KeyExclusiveOf(KeyBuffer(kiLookup));
  if (SearchKey(exclusive ? scGreater : scGreaterEqual)) {
    Resync(platform::rmExact | platform::rmCenter);
    DoEvent(AfterScroll);
    return;
  }
  // No record at or after the key: the cursor goes to the last record.
  Last();
}

bool TQVNTable::FindKey(const std::vector<platform::TVariant>& KeyValues) {
  CheckBrowseMode();
  // The values go into the lookup key's index columns in order.
  SetKeyFields(kiLookup, KeyValues);
  return GotoKey();
}

void TQVNTable::FindNearest(const std::vector<platform::TVariant>& KeyValues) {
  CheckBrowseMode();
  SetKeyFields(kiLookup, KeyValues);
  GotoNearest();
}

// ---- ranges ----

void TQVNTable::SetRangeStart() { SetKeyBuffer(kiRangeStart, true); }

void TQVNTable::SetRangeEnd() { SetKeyBuffer(kiRangeEnd, true); }

void TQVNTable::EditRangeStart() { SetKeyBuffer(kiRangeStart, false); }

void TQVNTable::EditRangeEnd() { SetKeyBuffer(kiRangeEnd, false); }

void TQVNTable::SetRange(const std::vector<platform::TVariant>& StartValues,
                         const std::vector<platform::TVariant>& EndValues) {
  CheckBrowseMode();
  SetKeyFields(kiRangeStart, StartValues);
  SetKeyFields(kiRangeEnd, EndValues);
  ApplyRange();
}

bool TQVNTable::ApplyKeyRange() {
  TQVNLocalCursor& cursor = *Handle();
  const auto size = static_cast<size_t>(cursor.FRecordSize);
  uint8_t* start = KeyBuffer(kiRangeStart);
  uint8_t* end = KeyBuffer(kiRangeEnd);
  uint8_t* currentStart = KeyBuffer(kiCurRangeStart);
  uint8_t* currentEnd = KeyBuffer(kiCurRangeEnd);
  // Clearing the unused bytes of string fields makes the whole-buffer memcmp compare only
  // meaningful content.
  cursor.ClearStringFieldsGarbage(start);
  cursor.ClearStringFieldsGarbage(end);
  // An unchanged range is not applied again and the caller is told so.
  if (std::memcmp(start, currentStart, size) == 0 && std::memcmp(end, currentEnd, size) == 0) return false;
  std::memcpy(currentStart, start, size);
  std::memcpy(currentEnd, end, size);
  const auto count = [this](const uint8_t* Key) {
    const int32_t fields = KeyFieldCountOf(Key);
    return fields > 0 && fields <= IndexFieldCount() ? fields : IndexFieldCount();
  };
  // A bound never set leaves that side of the range open.
  cursor.ApplyRange(KeyModified(currentStart) ? currentStart : nullptr,
                    KeyModified(currentEnd) ? currentEnd : nullptr, count(currentStart), count(currentEnd),
                    KeyExclusiveOf(currentStart), KeyExclusiveOf(currentEnd));
  return true;
}

void TQVNTable::ApplyRange() {
  CheckBrowseMode();
  if (Handle() == nullptr) NoCursor();
  // The cursor moves to the first row only when the range changed, under a shared lock.
  if (!ApplyKeyRange()) return;
  TSharedTableLock lock(*Handle());
  First();
}

void TQVNTable::CancelRange() {
  CheckBrowseMode();
  if (Handle() == nullptr) NoCursor();
  UpdateCursorPos();
  // Both range buffers are cleared before the records are reloaded at the saved position.
  ResetKeyRange();
  Resync(0);
}

// ---- master-detail ----

void TQVNTable::SetMasterSource(platform::TDataSource* Value) {
  // A null source is allowed and detaches the master.
  if (Value != nullptr && IsLinkedTo(Value))
    platform::DatabaseError("Circular datalinks are not allowed", this);
  FMasterLink->SetDataSource(Value);
}

void TQVNTable::MasterChanged() {
  // While the table opens there is nothing to settle and no row to move to.
  const bool opening = !Active();
  if (!opening) CheckBrowseMode();
  const std::vector<platform::TField*>& masters = FMasterLink->Fields();
  std::vector<platform::TVariant> values;
  // Only as many master values as the index has columns are used: three master fields on a
  // two-column index give two values.
  for (size_t i = 0; i < masters.size() && i < IndexFieldMap().size(); ++i)
    values.push_back(masters[i]->Value());
  // Equal start and end make the range match those values exactly.
  SetKeyFields(kiRangeStart, values);
  SetKeyFields(kiRangeEnd, values);
  // While opening, the range is applied without CheckBrowseMode or a move to the first row.
  if (opening) {
    ApplyKeyRange();
  } else {
    ApplyRange();
  }
}

void TQVNTable::MasterDisabled() { CancelRange(); }

void TQVNTable::InternalInitRecord(platform::TRecordBuffer Buffer) {
  TQVNDataSet::InternalInitRecord(Buffer);
  // Without an active master link the record keeps only the dataset's initial values.
  if (!FMasterLink->Active()) return;
  const std::vector<platform::TField*>& masters = FMasterLink->Fields();
  const std::vector<int16_t>& map = IndexFieldMap();
  for (size_t i = 0; i < masters.size() && i < map.size(); ++i) {
    TQVNVariant value;
    SetAsVariant(value, masters[i]->Value());
    // Master value i goes into index column i's field, converted to the engine's variant; map[i] -
    // 1 is its zero-based field number.
    Handle()->SetFieldValue(value, map[i] - 1, false, Buffer);
  }
}

}  // namespace qvn
