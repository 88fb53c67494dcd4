#include "engine/storage/engines/disk_table_data.h"

#include "engine/storage/engines/disk_database_data.h"
#include "engine/storage/engines/temporary_page_manager.h"
#include "engine/storage/file/internal_transacted_file.h"
#include "engine/storage/file/table_locks_file.h"

namespace qvn {

TQVNDiskTableData::TQVNDiskTableData(TQVNDiskDatabaseData* DatabaseData)
    : TQVNTableData(DatabaseData), FDiskDatabase(DatabaseData) {}

TQVNDiskTableData::~TQVNDiskTableData() = default;

}  // namespace qvn
