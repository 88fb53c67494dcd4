/*
 * Creates the nameless temporary files of the temporary engine and works out their default memory
 * share.
 */
#include "engine/storage/engines/temporary_file.h"

#include "engine/base/memory_manager.h"
#include "engine/errors/exceptions.h"

namespace qvn {

std::unique_ptr<platform::TOSFile> QVNCreateTemporaryFile(int32_t ErrorCode) {
  int error = 0;
  std::unique_ptr<platform::TOSFile> file = platform::FileSystem().CreateTempFile("QVN", error);
  if (!file)
    throw EQVNException(ErrorCode, "Cannot create temporary file. %s",
                        {platform::FileSystem().ErrorText(error)});
  return file;
}

// For example, 800 MB of free memory gives a share of 80 MB.
int64_t QVNDefaultTemporaryMemoryShare() { return QVNMemoryManager().GetFreeMemorySize() / 10; }

}  // namespace qvn
