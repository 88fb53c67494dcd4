#include "engine/core/table/table_data.h"

#include "engine/core/table/constraint_manager.h"
#include "engine/core/table/database_data.h"
#include "engine/core/table/index_manager.h"
#include "engine/errors/exceptions.h"

// Structure and bookkeeping of a table; navigation and search live in
// table_data_navigation.cpp.

namespace qvn {

namespace {
[[noreturn]] void NotYet() { throw EQVNException(1, "not built yet"); }
}  // namespace

TQVNTableData::TQVNTableData(TQVNDatabaseData* DatabaseData) : FDatabaseData(DatabaseData) {}
TQVNTableData::~TQVNTableData() = default;
void TQVNTableData::Lock() { FDatabaseData->Lock(); }
void TQVNTableData::Unlock() { FDatabaseData->Unlock(); }
void TQVNTableData::InitFieldDefs(const TQVNFieldDefs&) { NotYet(); }
void TQVNTableData::InitIndexDefs(const TQVNIndexDefs&) { NotYet(); }
void TQVNTableData::InitConstraintDefs(const TQVNConstraintDefs&) { NotYet(); }
void TQVNTableData::InitCursorRecordLayout(TQVNCursorState&) { NotYet(); }
void TQVNTableData::ApplyChanges(int32_t, bool) { NotYet(); }
void TQVNTableData::CancelChanges(int32_t, bool) { NotYet(); }
void TQVNTableData::DeleteTable(TQVNCursorState*, bool) { NotYet(); }
void TQVNTableData::EmptyTable(TQVNCursorState*) { NotYet(); }
void TQVNTableData::RenameTable(std::string_view, TQVNCursorState*) { NotYet(); }
void TQVNTableData::OpenTable(TQVNCursorState&) { NotYet(); }
void TQVNTableData::CloseTable(TQVNCursorState&) { NotYet(); }
void TQVNTableData::RenameField(std::string_view, std::string_view) { NotYet(); }
void TQVNTableData::AddIndex(const TQVNIndexDef&, TQVNCursorState*) { NotYet(); }
void TQVNTableData::DeleteIndex(int32_t, TQVNCursorState*) { NotYet(); }
int64_t TQVNTableData::LastAutoincValue(int32_t, TQVNSessionSequenceStore*) { return 0; }
void TQVNTableData::Rollback(int32_t) { NotYet(); }
void TQVNTableData::ClearBlobsCacheInRecordBuffer(uint8_t*) {}
void TQVNTableData::WriteBLOBFieldToRecordBuffer(TQVNCursorState&, int32_t, TQVNStream&) { NotYet(); }
void TQVNTableData::ClearBLOBFieldInRecordBuffer(uint8_t*, int32_t) {}
void TQVNTableData::ClearBLOBFieldsInRecordBuffer(uint8_t*) { NotYet(); }
void TQVNTableData::EmptyIndex(int32_t, int32_t) { NotYet(); }
void TQVNTableData::EmptyAllIndexes(int32_t) { NotYet(); }
void TQVNTableData::DeleteAllIndexes(TQVNCursorState*) { NotYet(); }
std::string TQVNTableData::FindOrCreateIndex(TQVNCursorState&, const TQVNStringList&, const TQVNStringList&,
                                             const TQVNStringList&, bool&) {
  NotYet();
}
bool TQVNTableData::IndexExists(TQVNCursorState&, const TQVNStringList&, const TQVNStringList&,
                                const TQVNStringList&) {
  NotYet();
}
bool TQVNTableData::IsUniqueConstraintFailed(int32_t, int32_t, const uint8_t*, const uint8_t*, bool,
                                             const TQVNPageItemID&) {
  NotYet();
}
void TQVNTableData::RebuildTemporaryIndexes(int32_t) { NotYet(); }

}  // namespace qvn
