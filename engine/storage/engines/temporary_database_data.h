#pragma once
// The database "TEMP": its tables are the append-only result tables of
// queries (TQVNTemporaryTableData).

#include <cstdint>
#include <string_view>

#include "engine/core/table/database_data.h"

namespace qvn {

class TQVNTemporaryDatabaseData : public TQVNDatabaseData {
 public:
  static constexpr std::string_view TemporaryDatabaseName = "TEMP";

  TQVNTemporaryDatabaseData();
  // Every table data goes first, while the database is whole.
  ~TQVNTemporaryDatabaseData() override;

  // A TQVNTemporaryTableData named after the cursor's table: 10 records per
  // write unit of its file, a cache growing by 1000 records.
  TQVNTableData* CreateTableData(TQVNCursorState& Cursor) override;
  // Under the lock: the next of a counter starting at 1.
  int32_t GetNewObjectId() override;

  // The memory share of the tables made from now on (below 0: a tenth of
  // the free memory, the default).
  void SetTableMemoryShare(int64_t Value) { FTableMemoryShare = Value; }

 private:
  int32_t FLastObjectID = 0;
  int64_t FTableMemoryShare = -1;
};

}  // namespace qvn
