#include "engine/storage/engines/memory_database_data.h"

#include <memory>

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
  return AddNewTableData(
      std::make_unique<TQVNMemoryTableData>(this, TQVNMemoryTableData::DefaultAllocRecordsBy), Cursor);
}

int32_t TQVNMemoryDatabaseData::GetNewObjectId() { return NextObjectId(FLastObjectID); }

}  // namespace qvn
