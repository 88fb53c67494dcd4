/*
 * Creates a new database file in one pass. The page manager makes and opens the file. In the
 * system session, a system directory, an active sessions file sized to the connection limit and an
 * empty tables file are created, then registered in the directory by their start pages, saved and
 * applied. Any failure cancels the system session's changes and passes the first exception on.
 */
#include "engine/storage/file/database_creator.h"

#include "engine/errors/exceptions.h"
#include "engine/storage/file/disk_page_manager.h"
#include "engine/storage/file/file_errors.h"
#include "engine/storage/file/internal_direct_file.h"
#include "engine/storage/file/internal_transacted_file.h"
#include "engine/storage/file/system_directory.h"

namespace qvn {
namespace {}  // namespace

void QVNCreateDatabaseFile(const std::string& FileName, const TQVNDatabaseCreateOptions& Options,
                           platform::TOSFileSystem* FileSystem) {
  // Each connection has one byte of every table-locks file (12 x N bytes).
  if (Options.MaxSessionCount < 1 || Options.MaxSessionCount > INT32_MAX / 12)
    throw EQVNException(QVNErrInvalidMaxSessionCount, "Invalid maximum connection count: %d",
                        {Options.MaxSessionCount});
  TQVNDiskPageManager pm(FileSystem);
  pm.CreateAndOpenDatabase(FileName, Options.Password, Options.PageSize, Options.PageCountInExtent);
  try {
    TQVNSystemDirectory directory(pm);
    directory.CreateDirectory();
    TQVNInternalDBDirectAccessFile sessions(pm, ptActiveSessionList);
    sessions.CreateFile(Options.MaxSessionCount);
    TQVNInternalDBTransactedAccessFile tables(pm, ptTableList);
    tables.CreateFile(QVNSystemSessionID);
    // Registered only after both files exist, so the directory records their real start pages.
    directory.CreateFile(dbftActiveSessionsList, sessions.StartPageNo());
    directory.CreateFile(dbftTablesList, tables.StartPageNo());
    directory.SaveDirectory();
    pm.ApplyChanges(QVNSystemSessionID, true);
  } catch (...) {
    try {
      pm.CancelChanges(QVNSystemSessionID);
    } catch (const EQVNException&) {
      // The first failure is the one to report.
    }
    throw;
  }
  // Reached only on success; after a failure the page manager is not closed here.
  pm.CloseDatabase();
}

}  // namespace qvn
