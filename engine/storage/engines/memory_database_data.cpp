/*
 * Names the in-memory database, gives each connecting session id 0, and creates table data and
 * object ids under the database lock, unlocking by hand on every path.
 */
#include "engine/storage/engines/memory_database_data.h"

#include <memory>

#include "engine/base/checked_arith.h"
#include "engine/core/table/cursor_state.h"
#include "engine/storage/engines/memory_table_data.h"

namespace qvn {

TQVNMemoryDatabaseData::TQVNMemoryDatabaseData() : TQVNDatabaseData(MemoryDatabaseName) {}

TQVNMemoryDatabaseData::~TQVNMemoryDatabaseData() { FreeAllTableData(); }

void TQVNMemoryDatabaseData::ConnectSession(TQVNDatabaseSession& Session) {
  TQVNDatabaseData::ConnectSession(Session);
  Session.SetSessionID(0);
}

TQVNTableData* TQVNMemoryDatabaseData::CreateTableData(TQVNCursorState& Cursor) {
  Lock();
  try {
    auto table = std::make_unique<TQVNMemoryTableData>(this, TQVNMemoryTableData::DefaultAllocRecordsBy);
    table->SetTableName(Cursor.FTableName);
    TQVNTableData* result = table.get();
    AddTableData(std::move(table));
    Unlock();
    return result;
  } catch (...) {
    Unlock();
    throw;
  }
}

int32_t TQVNMemoryDatabaseData::GetNewObjectId() {
  Lock();
  try {
    FLastObjectID = QVNCheckedAdd(FLastObjectID, 1);
  } catch (...) {
    Unlock();
    throw;
  }
  // Copied while still locked, so another caller's increment cannot change the id returned.
  const int32_t id = FLastObjectID;
  Unlock();
  return id;
}

}  // namespace qvn
