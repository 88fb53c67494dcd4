#pragma once
// The temporary files of the temporary engine: created in the system's
// temporary folder with the prefix "QVN" and without a name from the moment
// they are open, so none is left behind after a close or a crash.

#include <cstdint>
#include <memory>

#include "platform/os/os_file.h"

namespace qvn {

// A new, empty temporary file of the current file system; fails with
// ErrorCode when none can be created.
std::unique_ptr<platform::TOSFile> QVNCreateTemporaryFile(int32_t ErrorCode);

// The memory share of a temporary table or its pages: a tenth of the free memory.
int64_t QVNDefaultTemporaryMemoryShare();

}  // namespace qvn
