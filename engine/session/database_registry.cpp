/*
 * Keeps the process's single list of database data objects. Slot 0 holds the memory database and
 * slot 1 the temporary database, both made in the constructor; every later slot holds a disk
 * database data that FindOrCreate appends and FreeIfUnused removes. Sessions look up their
 * database through Find or FindOrCreate and hand it back through FreeIfUnused once they leave.
 * Each public method takes FCSect, and nested calls take it again while it is held: FindOrCreate
 * calls Find, and sessions call in with the lock already taken.
 */
#include "engine/session/database_registry.h"

#include <algorithm>

#include "engine/session/local_session.h"
#include "engine/storage/engines/disk_database_data.h"
#include "engine/storage/engines/memory_database_data.h"
#include "engine/storage/engines/temporary_database_data.h"
#include "platform/os/locale.h"

namespace qvn {

namespace {

// Index of the first disk entry; the two entries before it are the memory and temporary databases.
constexpr size_t FirstDiskEntry = 2;

// Compares without regard to case by upper-casing both UTF-8 strings.
bool SameUpperCase(std::string_view Left, std::string_view Right) {
  return platform::Utf8UpperCase(Left) == platform::Utf8UpperCase(Right);
}

}  // namespace

TQVNDatabaseRegistry& TQVNDatabaseRegistry::Instance() {
  // A function-local static built on the first call; C++ makes that construction happen once even
  // with concurrent callers.
  static TQVNDatabaseRegistry registry;
  return registry;
}

TQVNDatabaseRegistry::TQVNDatabaseRegistry() {
  FList.push_back(std::make_unique<TQVNMemoryDatabaseData>());
  FList.push_back(std::make_unique<TQVNTemporaryDatabaseData>());
}

TQVNDatabaseRegistry::~TQVNDatabaseRegistry() = default;

TQVNDatabaseData* TQVNDatabaseRegistry::Find(const TQVNLocalSession& Session) {
  platform::TCriticalSectionGuard guard(FCSect);
  // The memory and temporary databases are chosen by the session's database
  // name alone (compared exactly: "memory" names a file); a file never
  // reaches them, whatever it is called.
  if (Session.DatabaseName() == "MEMORY") return &MemoryDatabase();
  if (Session.DatabaseName() == "TEMP") return &TemporaryDatabase();
  // Disk entries match when both the file name and the session name agree, ignoring case, and the
  // first match wins. Sessions with different session names on one file therefore get separate
  // database data.
  for (size_t i = FirstDiskEntry; i < FList.size(); ++i) {
    TQVNDatabaseData& data = *FList[i];
    if (SameUpperCase(data.DatabaseName(), Session.DatabaseFileName()) &&
        SameUpperCase(data.SessionName(), Session.SessionName()))
      return &data;
  }
  return nullptr;
}

TQVNDatabaseData* TQVNDatabaseRegistry::FindOrCreate(const TQVNLocalSession& Session) {
  platform::TCriticalSectionGuard guard(FCSect);
  if (TQVNDatabaseData* data = Find(Session)) return data;
  // The new entry is not connected here; the caller does that. Its settings are copied from the
  // session that asked for it first.
  TQVNDiskDatabaseSettings settings;
  settings.Password = Session.Password();
  settings.ReadOnly = Session.ReadOnly();
  settings.MaxSessionCount = Session.MaxSessionCount();
  settings.PageSize = static_cast<uint16_t>(Session.PageSize());
  settings.PageCountInExtent = static_cast<uint16_t>(Session.PageCountInExtent());
  settings.SessionName = Session.SessionName();
  settings.FileSystem = Session.FileSystem();
  FList.push_back(std::make_unique<TQVNDiskDatabaseData>(Session.DatabaseFileName(), settings));
  return FList.back().get();
}

bool TQVNDatabaseRegistry::FreeIfUnused(TQVNDatabaseData* Data) {
  platform::TCriticalSectionGuard guard(FCSect);
  // Only disk entries are searched, so the memory and temporary databases and unknown pointers
  // give false and stay in the list.
  const auto it = std::find_if(FList.begin() + FirstDiskEntry, FList.end(),
                               [Data](const auto& Entry) { return Entry.get() == Data; });
  if (it == FList.end()) return false;
  // Every entry from FirstDiskEntry on was pushed by FindOrCreate as a disk database data, which
  // this static_cast relies on.
  auto* disk = static_cast<TQVNDiskDatabaseData*>(Data);
  if (!disk->FreeIfNoSessionsConnected()) return false;
  // Erasing destroys the object, so Data must not be used after a true result.
  FList.erase(it);
  return true;
}

size_t TQVNDatabaseRegistry::DiskDatabaseCount() {
  platform::TCriticalSectionGuard guard(FCSect);
  return FList.size() - FirstDiskEntry;
}

}  // namespace qvn
