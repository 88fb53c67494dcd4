#include "engine/core/table/index_manager.h"
#include "engine/core/table/table_data.h"
#include "engine/errors/exceptions.h"

// Navigation, record bitmaps, record numbers and the record search of a table.

namespace qvn {

namespace {
[[noreturn]] void NotYet() { throw EQVNException(1, "not built yet"); }
}  // namespace

int64_t TQVNTableData::IndexPositionToBitNo(int32_t, const TQVNKeyPath&) { NotYet(); }
void TQVNTableData::BitNoToIndexPosition(int32_t, int64_t, TQVNKeyPath&) { NotYet(); }
int32_t TQVNTableData::CurrentTableState() { return FRecordManager->TableState(); }
TQVNGetRecordResult TQVNTableData::GetRecordBuffer(TQVNCursorState&, TQVNGetRecordMode) { NotYet(); }
bool TQVNTableData::Locate(TQVNCursorState&, TQVNExpression*) { NotYet(); }
bool TQVNTableData::FindKey(TQVNCursorState&, TQVNSearchCondition) { NotYet(); }
int64_t TQVNTableData::GetRecordCount(TQVNCursorState&) { NotYet(); }
int64_t TQVNTableData::GetRecNo(TQVNCursorState&) { NotYet(); }
void TQVNTableData::SetRecNo(TQVNCursorState&, int64_t) { NotYet(); }
void TQVNTableData::RefreshRecordBitmap(TQVNCursorState&) { NotYet(); }

}  // namespace qvn
