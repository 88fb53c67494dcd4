#pragma once
// The database "MEMORY": its tables keep everything in memory
// (TQVNMemoryTableData). Every session connected to it has the id 0.

#include <cstdint>

#include "engine/core/table/database_data.h"

namespace qvn {

class TQVNMemoryDatabaseData : public TQVNDatabaseData {
 public:
  static constexpr std::string_view MemoryDatabaseName = "MEMORY";

  TQVNMemoryDatabaseData();
  // Every table data goes first, while the database is whole.
  ~TQVNMemoryDatabaseData() override;

  void ConnectSession(TQVNDatabaseSession& Session) override;
  // A TQVNMemoryTableData named after the cursor's table, growing by 1000 records.
  TQVNTableData* CreateTableData(TQVNCursorState& Cursor) override;
  // Under the lock: the next of a counter starting at 1.
  int32_t GetNewObjectId() override;

 private:
  int32_t FLastObjectID = 0;
};

}  // namespace qvn
