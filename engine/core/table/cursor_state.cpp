/*
 * Holds a cursor's view of one open table: the record buffers it reads and edits, its position
 * flags and its record bitmap. InitRecordLayout must run first, because it binds the table data
 * and sizes and allocates every buffer. The field accessors then read definitions through the
 * table data and values out of the current record buffer.
 */
#include "engine/core/table/cursor_state.h"

#include <cstring>
#include <string>

#include "engine/core/meta/record_buffer.h"
#include "engine/core/table/table_data.h"
#include "engine/errors/exceptions.h"
#include "engine/types/variant.h"
#include "platform/os/locale.h"

namespace qvn {

namespace {

const TQVNFieldDefs& TableFieldDefs(const TQVNTableData* TableData) {
  return TableData->FieldManager().FieldDefs();
}

// A text column holds its characters up to a terminating NUL (bytes after it
// mean nothing); a value of full width has none, so it is copied with one added.
void SetTextValue(const uint8_t* Data, int32_t Size, TQVNBaseFieldType Type, TQVNVariant& Value) {
  const int32_t unit = IsWideStringBaseType(Type) ? 2 : 1;
  int32_t length = 0;
  while (length + unit <= Size && (Data[length] != 0 || (unit == 2 && Data[length + 1] != 0))) length += unit;
  // Example: Size 4 holding "ab\0x" gives length 2, and 3 bytes including the NUL are passed on.
  // "abcd" gives length 4, has no room for a NUL, and takes the copying path.
  if (length + unit <= Size) {
    Value.SetData(Data, length + unit, Type, false);
    return;
  }
  std::string terminated(reinterpret_cast<const char*>(Data), static_cast<size_t>(length));
  terminated.append(static_cast<size_t>(unit), '\0');
  Value.SetData(terminated.data(), static_cast<int32_t>(terminated.size()), Type, true);
}

}  // namespace

TQVNCursorState::TQVNCursorState() = default;
TQVNCursorState::~TQVNCursorState() = default;

// The first argument is not used; a cursor without table data finds nothing.
int32_t TQVNCursorState::FindField(std::string_view, std::string_view FieldName) const {
  if (FTableData == nullptr) return -1;
  const TQVNFieldDefs& defs = TableFieldDefs(FTableData);
  for (int32_t i = 0; i < defs.Count(); ++i)
    if (platform::SameText(defs.GetFieldDef(i)->Name(), FieldName)) return i;
  return -1;
}

TQVNAdvancedFieldType TQVNCursorState::GetFieldType(int32_t FieldNo) const {
  return TableFieldDefs(FTableData).GetFieldDef(FieldNo)->AdvancedFieldType();
}

int32_t TQVNCursorState::GetFieldSize(int32_t FieldNo) const {
  return TableFieldDefs(FTableData).GetFieldDef(FieldNo)->FieldSize();
}

void TQVNCursorState::GetFieldValue(int32_t FieldNo, TQVNVariant& Value) const {
  const TQVNFieldDef& def = *TableFieldDefs(FTableData).GetFieldDef(FieldNo);
  const TQVNBaseFieldType type = def.BaseFieldType();
  // No current record, or a NULL flag, gives an empty value that still carries the column's type.
  if (FCurrentRecordBuffer == nullptr || IsFieldNull(FCurrentRecordBuffer, FieldNo)) {
    Value.Clear(type);
    return;
  }
  const uint8_t* data = FCurrentRecordBuffer + def.MemoryOffset();
  if (IsStringBaseType(type)) {
    SetTextValue(data, def.MemoryDataSize(), type, Value);
    return;
  }
  // Non-text columns are passed on as their full memory bytes.
  Value.SetData(data, def.MemoryDataSize(), type, false);
}

bool TQVNCursorState::IsRestricted() const {
  // Any filter, either range bound or a distinct column count makes the cursor restricted.
  return FFilterExpression || FSQLFilterExpression || FilterRecord || FRangeStartBuffer || FRangeEndBuffer ||
         FDistinctFieldCount > 0;
}

// Holds only the record id and the first and last flags; the record buffers are not part of it.
TQVNCursorPosition TQVNCursorState::SavePosition() const {
  return {FCurrentRecordID, FFirstPosition, FLastPosition};
}

void TQVNCursorState::RestorePosition(const TQVNCursorPosition& Position) {
  FCurrentRecordID = Position.RecordID;
  FFirstPosition = Position.FirstPosition;
  FLastPosition = Position.LastPosition;
}

void TQVNCursorState::SetFirstPosition() {
  // The first and last flags are kept exclusive of each other.
  FFirstPosition = true;
  FLastPosition = false;
}

void TQVNCursorState::SetLastPosition() {
  FFirstPosition = false;
  FLastPosition = true;
}

void TQVNCursorState::InitRecordLayout(TQVNTableData& TableData) {
  FTableData = &TableData;
  TableData.InitCursorRecordLayout(*this);
  // The bookmark follows the memory record, whatever the table data left in
  // the record size.
  FBookmarkOffset = TableData.FieldManager().MemoryRecordSize();
  // Example: a 100-byte memory record puts the bookmark at 100, and the record size becomes 100
  // plus BookmarkSize.
  FRecordSize = FBookmarkOffset + BookmarkSize;
  // The buffer size only grows, so a larger size set by the table data is kept.
  if (FRecordBufferSize < FRecordSize) FRecordBufferSize = FRecordSize;
  FKeyBufferSize = FRecordBufferSize;
  FOwnedCurrent = TQVNMemoryBuffer(FRecordBufferSize);
  FOwnedEdit = TQVNMemoryBuffer(FRecordBufferSize);
  FOwnedDistinct = TQVNMemoryBuffer(FRecordBufferSize);
  FOwnedKey = TQVNMemoryBuffer(FKeyBufferSize);
  // Each raw pointer is set to its newly made buffer after that buffer is created.
  FCurrentRecordBuffer = FOwnedCurrent.Data();
  FEditRecordBuffer = FOwnedEdit.Data();
  FDistinctRecordBuffer = FOwnedDistinct.Data();
  FKeyBuffer = FOwnedKey.Data();
  FRecordBitmap = std::make_unique<TQVNRecordBitmap>(&TableData);
}

void TQVNCursorState::WriteBookmarkRecordID(uint8_t* RecordBuffer, int32_t BookmarkOffset,
                                            const TQVNPageItemID& ID) {
  // Writes exactly QVNPageItemIDSize bytes at the offset, so the buffer needs that much room
  // there.
  EncodePageItemID(ID,
                   std::span<uint8_t, QVNPageItemIDSize>(RecordBuffer + BookmarkOffset, QVNPageItemIDSize));
}

}  // namespace qvn
