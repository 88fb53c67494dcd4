#include "engine/core/table/cursor_state.h"

#include "engine/core/table/table_data.h"
#include "engine/errors/exceptions.h"

namespace qvn {

namespace {
[[noreturn]] void NotYet() { throw EQVNException(1, "not built yet"); }
}  // namespace

TQVNCursorState::TQVNCursorState() = default;
TQVNCursorState::~TQVNCursorState() = default;
int32_t TQVNCursorState::FindField(std::string_view, std::string_view) const { NotYet(); }
TQVNAdvancedFieldType TQVNCursorState::GetFieldType(int32_t) const { NotYet(); }
int32_t TQVNCursorState::GetFieldSize(int32_t) const { NotYet(); }
void TQVNCursorState::GetFieldValue(int32_t, TQVNVariant&) const { NotYet(); }
bool TQVNCursorState::IsRestricted() const {
  return FFilterExpression || FSQLFilterExpression || FilterRecord || FRangeStartBuffer || FRangeEndBuffer ||
         FDistinctFieldCount > 0;
}
TQVNCursorPosition TQVNCursorState::SavePosition() const {
  return {FCurrentRecordID, FFirstPosition, FLastPosition};
}
void TQVNCursorState::RestorePosition(const TQVNCursorPosition& Position) {
  FCurrentRecordID = Position.RecordID;
  FFirstPosition = Position.FirstPosition;
  FLastPosition = Position.LastPosition;
}
void TQVNCursorState::SetFirstPosition() {
  FFirstPosition = true;
  FLastPosition = false;
}
void TQVNCursorState::SetLastPosition() {
  FFirstPosition = false;
  FLastPosition = true;
}
void TQVNCursorState::InitRecordLayout(TQVNTableData&) { NotYet(); }
void TQVNCursorState::WriteBookmarkRecordID(uint8_t*, int32_t, const TQVNPageItemID&) { NotYet(); }

}  // namespace qvn
