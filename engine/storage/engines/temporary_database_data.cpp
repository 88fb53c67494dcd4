/*
 * Creates the tables of the TEMP database and hands out its object ids, both under the database
 * lock.
 */
#include "engine/storage/engines/temporary_database_data.h"

#include <memory>

#include "engine/base/checked_arith.h"
#include "engine/core/table/cursor_state.h"
#include "engine/storage/engines/temporary_table_data.h"

namespace qvn {

TQVNTemporaryDatabaseData::TQVNTemporaryDatabaseData() : TQVNDatabaseData(TemporaryDatabaseName) {}

TQVNTemporaryDatabaseData::~TQVNTemporaryDatabaseData() { FreeAllTableData(); }

TQVNTableData* TQVNTemporaryDatabaseData::CreateTableData(TQVNCursorState& Cursor) {
  Lock();
  try {
    auto table = std::make_unique<TQVNTemporaryTableData>(this, TQVNTemporaryTableData::DefaultRecordsPerPage,
                                                          TQVNTemporaryTableData::DefaultAllocRecordsBy,
                                                          FTableMemoryShare);
    table->SetTableName(Cursor.FTableName);
    // The raw pointer is taken before ownership moves into the database's table list.
    TQVNTableData* result = table.get();
    AddTableData(std::move(table));
    // The lock is released on both the normal and the failing path, so a failed construction
    // leaves the database usable.
    Unlock();
    return result;
  } catch (...) {
    Unlock();
    throw;
  }
}

int32_t TQVNTemporaryDatabaseData::GetNewObjectId() {
  Lock();
  try {
    // The checked add raises on overflow instead of wrapping. The id is read before Unlock, so
    // concurrent callers each get their own.
    FLastObjectID = QVNCheckedAdd(FLastObjectID, 1);
  } catch (...) {
    Unlock();
    throw;
  }
  const int32_t id = FLastObjectID;
  Unlock();
  return id;
}

}  // namespace qvn
