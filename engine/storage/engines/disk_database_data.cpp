#include "engine/storage/engines/disk_database_data.h"

#include "engine/storage/file/active_sessions_file.h"
#include "engine/storage/file/disk_page_manager.h"
#include "engine/storage/file/system_directory.h"
#include "engine/storage/file/table_list_file.h"
#include "engine/storage/file/table_lock_manager.h"

namespace qvn {

TQVNDiskDatabaseData::TQVNDiskDatabaseData(std::string_view DatabaseFileName,
                                           const TQVNDiskDatabaseSettings& Settings)
    : TQVNDatabaseData(DatabaseFileName),
      FSettings(Settings),
      FPassword(Settings.Password),
      FMaxSessionCount(Settings.MaxSessionCount),
      FPageSize(Settings.PageSize),
      FPageCountInExtent(Settings.PageCountInExtent) {
  FReadOnly = Settings.ReadOnly;
  SetSessionName(Settings.SessionName);
}

TQVNDiskDatabaseData::~TQVNDiskDatabaseData() = default;

}  // namespace qvn
