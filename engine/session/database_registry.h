#pragma once
// The process-wide list of open database data objects: the memory database
// ("MEMORY") and the temporary database ("TEMP") from the first use on, and
// a disk database data for each (file, session name) that sessions of this
// process have connected to. Connecting, disconnecting and creating a
// database hold the registry's lock throughout.

#include <memory>
#include <string_view>
#include <vector>

#include "engine/core/table/database_data.h"
#include "platform/os/critical_section.h"

namespace qvn {

class TQVNLocalSession;

class TQVNDatabaseRegistry {
 public:
  // The process's registry, made on first use with the memory and
  // temporary databases.
  static TQVNDatabaseRegistry& Instance();

  TQVNDatabaseRegistry();
  ~TQVNDatabaseRegistry();
  TQVNDatabaseRegistry(const TQVNDatabaseRegistry&) = delete;
  TQVNDatabaseRegistry& operator=(const TQVNDatabaseRegistry&) = delete;

  platform::TCriticalSection& CriticalSection() { return FCSect; }

  // Under the lock: the database data the session uses (the match rule),
  // or nullptr.
  TQVNDatabaseData* Find(const TQVNLocalSession& Session);
  // Under the lock: the matching database data, or a new disk database data
  // made with the session's settings and added.
  TQVNDatabaseData* FindOrCreate(const TQVNLocalSession& Session);
  // Under the lock: frees a disk database data that no session uses any
  // more and drops it from the list; true when it was freed.
  bool FreeIfUnused(TQVNDatabaseData* Data);
  // The number of disk database data objects open (for checks).
  size_t DiskDatabaseCount();

  TQVNDatabaseData& MemoryDatabase() const { return *FList[0]; }
  TQVNDatabaseData& TemporaryDatabase() const { return *FList[1]; }

 private:
  platform::TCriticalSection FCSect;
  // The memory and temporary databases first, then the disk ones.
  std::vector<std::unique_ptr<TQVNDatabaseData>> FList;
};

}  // namespace qvn
