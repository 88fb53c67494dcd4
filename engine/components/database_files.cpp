// TQVNDatabase: deleting and renaming the database's file.

#include "engine/components/components_errors.h"
#include "engine/components/database.h"
#include "engine/errors/exceptions.h"
#include "platform/os/os_file.h"

namespace qvn {

void TQVNDatabase::DeleteDatabase() {
  CheckDatabaseName();
  AttachSession(true);
  CheckClosed();
  platform::TOSFileSystem& files = platform::FileSystem();
  int error = 0;
  if (!files.Delete(FDatabaseFileName, error))
    throw EQVNException(QVNErrDeleteDatabaseFile, "Cannot delete database file '%s': %s",
                        {FDatabaseFileName, files.ErrorText(error)});
}

void TQVNDatabase::RenameDatabase(const std::string& NewDatabaseFileName) {
  CheckDatabaseName();
  AttachSession(true);
  CheckClosed();
  platform::TOSFileSystem& files = platform::FileSystem();
  int error = 0;
  if (!files.Rename(FDatabaseFileName, NewDatabaseFileName, error))
    throw EQVNException(QVNErrRenameDatabaseFile, "Cannot rename database file '%s' to '%s': %s",
                        {FDatabaseFileName, NewDatabaseFileName, files.ErrorText(error)});
  FDatabaseFileName = NewDatabaseFileName;
}

}  // namespace qvn
