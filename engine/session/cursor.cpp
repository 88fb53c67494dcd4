// TQVNCursor: the parts of a cursor that need no table engine (index name,
// projection, range, column values, bookmarks, result texts).

#include "engine/session/cursor.h"

#include <algorithm>
#include <cstring>

#include "engine/codec/stream.h"
#include "engine/core/meta/record_buffer.h"
#include "engine/core/table/table_data.h"
#include "engine/errors/exceptions.h"
#include "engine/session/cursor_errors.h"
#include "engine/types/variant.h"

namespace qvn {

// Opens the table from the cursor's own field, index and constraint definitions.
void TQVNCursor::OpenTable() { OpenTableByFieldDefs(FFieldDefs, FIndexDefs, FConstraintDefs); }

// An empty or unknown name leaves FIndexID at -1. Like the range and filter setters, this ends by
// clearing the record bitmap, as the records it marked were chosen under the previous settings.
void TQVNCursor::SetIndexName(std::string_view Value) {
  FIndexName = Value;
  const TQVNIndexDef* def = Value.empty() ? nullptr : FIndexDefs.GetIndexDefByName(Value);
  FIndexID = def ? def->ObjectID() : -1;
  DisableRecordBitmap();
}

// Rebuilds the visible columns from scratch: both lists must be equally long and not empty, and
// every name must be a table field. Each visible definition is a copy of the table definition that
// remembers its table field number for later lookups.
void TQVNCursor::ApplyProjection(const TQVNStringList& FieldNamesList, const TQVNStringList& AliasList) {
  if (FieldNamesList.size() != AliasList.size())
    throw EQVNException(
        QVNErrProjectionListLengths, "Error - different list lengths. L1 = %d, L2 = %d",
        {static_cast<int32_t>(FieldNamesList.size()), static_cast<int32_t>(AliasList.size())});
  if (FieldNamesList.empty())
    throw EQVNException(QVNErrProjectionEmpty, "No fields were specified while setting projection");
  FVisibleFieldDefs.Clear();
  for (size_t i = 0; i < FieldNamesList.size(); ++i) {
    const int32_t no = FFieldDefs.GetDefNumberByName(FieldNamesList[i]);
    if (no < 0)
      throw EQVNException(QVNErrProjectionFieldNotFound, "Cannot find field %s", {FieldNamesList[i]});
    TQVNFieldDef* def = FVisibleFieldDefs.AddCreated();
    def->Assign(*FFieldDefs.GetFieldDef(no));
    def->SetFieldNoReference(no);
    if (AliasList[i].empty()) continue;
    // The alias is made unique among the columns already visible (the new
    // column itself, still under its own name, is no clash).
    const int32_t self = FVisibleFieldDefs.Count() - 1;
    const auto taken = [&](const std::string& Name) {
      const int32_t at = FVisibleFieldDefs.GetDefNumberByName(Name);
      return at >= 0 && at != self;
    };
    std::string name = AliasList[i];
    // Clashing aliases get a numbered suffix: a second alias "A" becomes "A_1", or "A_2" if "A_1"
    // is already taken.
    for (int32_t n = 1; taken(name); ++n) name = AliasList[i] + "_" + std::to_string(n);
    def->SetName(name);
  }
}

void TQVNCursor::ApplyRange(const uint8_t* StartBuffer, const uint8_t* EndBuffer, int32_t StartKeyFieldCount,
                            int32_t EndKeyFieldCount, bool StartExclusive, bool EndExclusive) {
  // The start and end buffers are stored as passed, not copied, so the caller keeps them valid
  // while the range applies; ResetRange returns every bound to none.
  FRangeStartBuffer = StartBuffer;
  FRangeEndBuffer = EndBuffer;
  FRangeStartKeyFieldCount = StartKeyFieldCount;
  FRangeEndKeyFieldCount = EndKeyFieldCount;
  FRangeStartExclusive = StartExclusive;
  FRangeEndExclusive = EndExclusive;
  DisableRecordBitmap();
}

void TQVNCursor::ResetRange() {
  FRangeStartBuffer = nullptr;
  FRangeEndBuffer = nullptr;
  FRangeStartKeyFieldCount = 0;
  FRangeEndKeyFieldCount = 0;
  FRangeStartExclusive = false;
  FRangeEndExclusive = false;
  DisableRecordBitmap();
}

// A null FilterExpr clears the filter. Otherwise a new source is built and bound before any field
// changes, so a failing bind leaves the cursor's filter as it was.
void TQVNCursor::SetSQLFilter(TQVNExpression* FilterExpr, TQVNRecordSource* ParentQueryAO,
                              TQVNRecordSource* ParentCursor, std::string_view TableAlias) {
  std::unique_ptr<TQVNSQLFilterSource> source;
  if (FilterExpr != nullptr) {
    source = std::make_unique<TQVNSQLFilterSource>(*this, FTableName, std::string(TableAlias), ParentQueryAO,
                                                   ParentCursor);
    try {
      FilterExpr->AssignRecordSource(source.get());
    } catch (...) {
      // The expression must not keep pointing at the source about to go.
      FilterExpr->AssignRecordSource(FilterExpr == FSQLFilterExpression ? FSQLFilterSource.get() : nullptr);
      throw;
    }
  }
  FSQLFilterExpression = FilterExpr;
  // Replacing the source destroys the previous one only after the new expression has taken over.
  FSQLFilterSource = std::move(source);
  DisableRecordBitmap();
}

void TQVNCursor::DisableRecordBitmap() {
  // With no bitmap there is nothing to clear.
  if (FRecordBitmap) FRecordBitmap->Clear();
}

TQVNPageItemID TQVNCursor::BookmarkRecordID(const uint8_t* RecordBuffer) const {
  // The record ID sits in the record buffer at FBookmarkOffset, QVNPageItemIDSize bytes long.
  return DecodePageItemID(
      std::span<const uint8_t, QVNPageItemIDSize>(RecordBuffer + FBookmarkOffset, QVNPageItemIDSize));
}

// Positions the cursor on the bookmarked record ID and clears both end flags.
void TQVNCursor::GotoBookmark(const uint8_t* RecordBuffer) {
  FCurrentRecordID = BookmarkRecordID(RecordBuffer);
  // A step in index order starts from the key of the current buffer, so the
  // buffer must hold the record stood on. A buffer read from the table
  // carries that record; any other leaves the buffer to the caller's read.
  if (RecordBuffer != FCurrentRecordBuffer && FCurrentRecordBuffer != nullptr &&
      BookmarkFlag(RecordBuffer) == QVNBookmarkFlagCurrent)
    std::memcpy(FCurrentRecordBuffer, RecordBuffer, static_cast<size_t>(FRecordSize));
  FFirstPosition = false;
  FLastPosition = false;
}

// DirectAccess numbers are table field numbers and are checked against the table; other numbers
// index the projection and are mapped back, so with visible columns built from table fields 3 and
// 0, visible number 1 gives table field 0. Code is the native error raised when the number is out
// of range.
int32_t TQVNCursor::TableFieldNo(int32_t FieldNo, bool DirectAccess, int32_t Code) const {
  const TQVNFieldDefs& defs = DirectAccess ? FFieldDefs : FVisibleFieldDefs;
  if (FieldNo < 0 || FieldNo >= defs.Count())
    throw EQVNException(Code, "Invalid field number - FieldNo = %d, FieldCount = %d",
                        {FieldNo, defs.Count()});
  return DirectAccess ? FieldNo : defs.GetFieldDef(FieldNo)->FieldNoReference();
}

void TQVNCursor::GetFieldValue(TQVNVariant& Value, int32_t FieldNo, bool DirectAccess) const {
  const int32_t no =
      TableFieldNo(FieldNo, DirectAccess, DirectAccess ? QVNErrGetFieldValueDirectNo : QVNErrGetFieldValueNo);
  TQVNCursorState::GetFieldValue(no, Value);
}

// Takes a table field number. Non-null values of a BLOB base type are replaced by the bytes read
// through a BLOB stream for the current record; a null stream yields an empty value, and without
// table data the stored value is returned as read.
void TQVNCursor::GetFieldValue(int32_t FieldNo, TQVNVariant& Value) const {
  TQVNCursorState::GetFieldValue(FieldNo, Value);
  if (Value.IsNull() || !IsBlobBaseType(Value.DataType()) || FTableData == nullptr) return;
  const TQVNBaseFieldType type = Value.DataType();
  // The record under test is read where it stands; the cursor does not move.
  std::unique_ptr<TQVNStream> stream =
      FTableData->InternalCreateBlobStream(const_cast<TQVNCursor&>(*this), false, FieldNo, bomRead);
  std::string bytes;
  if (stream != nullptr) {
    bytes.resize(static_cast<size_t>(stream->Size()));
    stream->Seek(0, platform::soBeginning);
    if (!bytes.empty()) stream->Read(bytes.data(), static_cast<int64_t>(bytes.size()));
  }
  if (type == bftClob) {
    // Memo text is text to the expressions that read it.
    Value.Clear(bftVarchar);
    Value.SetAsAnsiString(bytes);
  } else if (type == bftBlob) {
    Value.Clear(type);
    Value.SetAsBlob(bytes);
  } else {
    Value.Clear(type);
    Value.SetData(bytes.data(), static_cast<int32_t>(bytes.size()), type, true);
  }
}

// RecordBuffer defaults to the current record buffer when null. The value is first cast to the
// column's base type; a null value, or one whose cast gives null, only sets the null flag.
void TQVNCursor::SetFieldValue(const TQVNVariant& Value, int32_t FieldNo, bool DirectAccess,
                               uint8_t* RecordBuffer) {
  const int32_t no =
      TableFieldNo(FieldNo, DirectAccess, DirectAccess ? QVNErrSetFieldValueDirectNo : QVNErrSetFieldValueNo);
  uint8_t* buffer = RecordBuffer ? RecordBuffer : FCurrentRecordBuffer;
  const TQVNFieldDef& def = *FFieldDefs.GetFieldDef(no);
  if (Value.IsNull()) {
    SetFieldNull(buffer, no, true);
    return;
  }
  TQVNVariant cast;
  cast.Assign(Value, true);
  cast.Cast(def.BaseFieldType());
  uint8_t* data = buffer + def.MemoryOffset();
  // The slot is zeroed first, so a shorter value leaves zero bytes after it and no bytes of the
  // previous value remain.
  std::memset(data, 0, static_cast<size_t>(def.MemoryDataSize()));
  if (cast.IsNull()) {
    SetFieldNull(buffer, no, true);
    return;
  }
  // A text may be shorter than the column; it is never longer than its room.
  std::memcpy(data, cast.pData(), static_cast<size_t>(std::min(cast.DataSize(), def.MemoryDataSize())));
  SetFieldNull(buffer, no, false);
}

// A check failure reports its stored message; other codes give the fixed engine text, empty for
// unknown codes.
std::string TQVNCursor::ErrorText() const {
  if (FErrorCode == QVNCursorErrCheck) return FErrorMessage;
  return std::string(EQVNEngineError::TextOfCode(FErrorCode));
}

}  // namespace qvn
