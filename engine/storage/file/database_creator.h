#pragma once
// Writing a new, empty database file: the prologue, then the system directory
// (page 2), the active-sessions file and the empty table list, allocated in
// that order. With the defaults (4096-byte pages, 8 pages per extent, 500
// connections) the file is 380 + 6 x 4096 = 24 956 bytes: pages 0 PFS, 1 EAM,
// 2 system directory, 3 active sessions, 4 table list, 5 free.

#include <cstdint>
#include <string>

#include "engine/codec/encryption.h"

namespace qvn::platform {
class TOSFileSystem;
}

namespace qvn {

struct TQVNDatabaseCreateOptions {
  uint16_t PageSize = 4096;
  uint16_t PageCountInExtent = 8;
  // The number of connection slots: the size of the active-sessions file.
  int32_t MaxSessionCount = 500;
  // An empty password makes a plain file.
  TQVNPassword Password;
};

// Creates (replacing any file of that name) and closes the database.
// FileSystem nullptr means the process's file system.
void QVNCreateDatabaseFile(const std::string& FileName, const TQVNDatabaseCreateOptions& Options,
                           platform::TOSFileSystem* FileSystem = nullptr);

}  // namespace qvn
