#include "engine/storage/engines/temporary_database_data.h"

#include <memory>

#include "engine/core/table/cursor_state.h"
#include "engine/storage/engines/temporary_table_data.h"

namespace qvn {

TQVNTemporaryDatabaseData::TQVNTemporaryDatabaseData() : TQVNDatabaseData(TemporaryDatabaseName) {}

TQVNTemporaryDatabaseData::~TQVNTemporaryDatabaseData() { FreeAllTableData(); }

TQVNTableData* TQVNTemporaryDatabaseData::CreateTableData(TQVNCursorState& Cursor) {
  return AddNewTableData(std::make_unique<TQVNTemporaryTableData>(
                             this, TQVNTemporaryTableData::DefaultRecordsPerPage,
                             TQVNTemporaryTableData::DefaultAllocRecordsBy, FTableMemoryShare),
                         Cursor);
}

int32_t TQVNTemporaryDatabaseData::GetNewObjectId() { return NextObjectId(FLastObjectID); }

}  // namespace qvn
