/*
 * Holds the per-session store of named objects and the local session's life cycle. Named objects
 * sit in one list that is searched linearly, and sequence values are the objects keyed by an
 * object id. Connecting, disconnecting, creating a database and one-off lookups all run under the
 * registry's lock. Each finds or adds its database data there and, through FreeIfUnused, gives
 * back a disk database data that no session holds any more. A transaction ends by telling the
 * registered listeners first and only then committing or rolling back in the database data.
 */
#include "engine/session/local_session.h"

#include <algorithm>

#include "engine/errors/exceptions.h"
#include "engine/session/database_registry.h"
#include "engine/session/session_errors.h"
#include "engine/storage/engines/disk_database_data.h"
#include "platform/os/locale.h"

namespace qvn {

// ---- named objects ---------------------------------------------------------------

TQVNSessionNamedObject::TQVNSessionNamedObject(std::string_view Name)
    : FName(Name.substr(0, std::min(Name.size(), MaxNameLength))) {}

// An object made by id keeps an empty name.
TQVNSessionNamedObject::TQVNSessionNamedObject(int32_t ObjectID) : FObjectID(ObjectID) {}

// ---- base session ----------------------------------------------------------------

TQVNBaseSession::TQVNBaseSession(std::string_view DatabaseName, std::string_view DatabaseFileName)
    : FDatabaseName(DatabaseName), FDatabaseFileName(DatabaseFileName) {}

TQVNBaseSession::~TQVNBaseSession() = default;

void TQVNBaseSession::SetObject(std::unique_ptr<TQVNSessionNamedObject> Value) {
  // Identity is by exact name when Value has object id -1, and by id otherwise; names compare
  // exactly here, unlike in GetObjectByName. Only the first match is removed, and Value goes to
  // the end. For example, SetSequenceValue(42, 7) followed by SetSequenceValue(42, 9) leaves one
  // object for id 42, with value 9.
  const auto sameIdentity = [&Value](const std::unique_ptr<TQVNSessionNamedObject>& Object) {
    if (Value->ObjectID() == -1) return Object->Name() == Value->Name();
    return Object->ObjectID() == Value->ObjectID();
  };
  const auto it = std::find_if(FSessionNamedObjectList.begin(), FSessionNamedObjectList.end(), sameIdentity);
  if (it != FSessionNamedObjectList.end()) FSessionNamedObjectList.erase(it);
  FSessionNamedObjectList.push_back(std::move(Value));
}

TQVNSessionNamedObject* TQVNBaseSession::GetObjectByName(std::string_view ObjectName) const {
  // Both sides are upper-cased on each call, and the first match in list order is returned.
  const std::string wanted = platform::Utf8UpperCase(ObjectName);
  for (const auto& object : FSessionNamedObjectList)
    if (platform::Utf8UpperCase(object->Name()) == wanted) return object.get();
  return nullptr;
}

TQVNSessionNamedObject* TQVNBaseSession::GetObjectByID(int32_t ID) const {
  for (const auto& object : FSessionNamedObjectList)
    if (object->ObjectID() == ID) return object.get();
  return nullptr;
}

void TQVNBaseSession::DeleteObject(int32_t ID) {
  // Removes only the first object with that id; an unknown id changes nothing.
  const auto it = std::find_if(FSessionNamedObjectList.begin(), FSessionNamedObjectList.end(),
                               [ID](const auto& Object) { return Object->ObjectID() == ID; });
  if (it != FSessionNamedObjectList.end()) FSessionNamedObjectList.erase(it);
}

bool TQVNBaseSession::GetSequenceValue(int32_t ObjectID, int64_t& Value) const {
  // An object with that id that is not a sequence value counts as absent.
  const auto* sequence = dynamic_cast<const TQVNSessionNamedObjectSequenceValue*>(GetObjectByID(ObjectID));
  if (sequence == nullptr) return false;
  Value = sequence->Value();
  return true;
}

void TQVNBaseSession::SetSequenceValue(int32_t ObjectID, int64_t Value) {
  SetObject(std::make_unique<TQVNSessionNamedObjectSequenceValue>(ObjectID, Value));
}

// ---- local session ---------------------------------------------------------------

namespace {

// Returns nullptr for the memory and temporary databases, which makes the disk-only calls below do
// nothing there.
TQVNDiskDatabaseData* AsDisk(TQVNDatabaseData* Data) { return dynamic_cast<TQVNDiskDatabaseData*>(Data); }

}  // namespace

TQVNLocalSession::TQVNLocalSession(std::string_view DatabaseName, std::string_view DatabaseFileName)
    : TQVNBaseSession(DatabaseName, DatabaseFileName) {}

TQVNLocalSession::~TQVNLocalSession() {
  // Only EQVNException is swallowed here.
  try {
    SetConnected(false);
  } catch (const EQVNException&) {
    // The session goes either way; SetConnected(false) is the call that reports.
  }
}

void TQVNLocalSession::SetConnected(bool Value) {
  // Does nothing when the session is already in the wanted state. The registry lock is held over
  // the whole connect or disconnect, so no other session can find or free the same database data
  // midway.
  if (Value == Connected()) return;
  TQVNDatabaseRegistry& registry = TQVNDatabaseRegistry::Instance();
  platform::TCriticalSectionGuard guard(registry.CriticalSection());
  if (Value) {
    Connect(registry);
  } else {
    Disconnect(registry);
  }
}

void TQVNLocalSession::Connect(TQVNDatabaseRegistry& Registry) {
  TQVNDatabaseData* data = Registry.FindOrCreate(*this);
  // The disk database hands the session its own password record while
  // connecting; the check needs the one the session came with.
  const TQVNPassword offered = FPassword;
  try {
    data->ConnectSession(*this);
    FDatabaseData = data;
    FReadOnly = data->ReadOnly();
    if (TQVNDiskDatabaseData* disk = AsDisk(data)) {
      // The password is checked only for an encrypted database whose stored password is not empty,
      // and only after ConnectSession. For example, a stored "abc" and an offered "xyz" raise the
      // error, which the catch below turns into a full disconnect.
      if (disk->Encrypted() && !disk->Password().Password.empty() &&
          offered.Password != disk->Password().Password)
        throw EQVNException(QVNErrInvalidDatabasePassword, "Database password is invalid.");
      // On success the session takes the database's own password, page size, extent page count and
      // session limit in place of the values it asked for.
      FPassword = disk->Password();
      FPageSize = disk->PageSize();
      FPageCountInExtent = disk->PageCountInExtent();
      FMaxSessionCount = disk->MaxSessionCount();
    }
  } catch (...) {
    // A half-made connection holds a slot (and, as the only session, the
    // file and its locks): it goes before the error does, so that nothing
    // stays behind for a later connect to trip over.
    FPassword = offered;
    try {
      // DisconnectSession runs even when ConnectSession was the call that failed.
      data->DisconnectSession(*this);
    } catch (const EQVNException&) {
      // The connect's own error is the one to report.
    }
    FDatabaseData = nullptr;
    FSessionID = -1;
    // FreeIfUnused returns false and keeps the data for the memory and temporary databases, and
    // for a disk database that other sessions still use.
    Registry.FreeIfUnused(data);
    throw;
  }
}

void TQVNLocalSession::Disconnect(TQVNDatabaseRegistry& Registry) {
  // Listeners hear of the end while the session is still connected.
  TellTransactionEnded();
  TQVNDatabaseData* data = FDatabaseData;
  try {
    data->DisconnectSession(*this);
  } catch (...) {
    // Both paths leave the session disconnected and out of any transaction before the registry may
    // free the data; on this path the error is then rethrown.
    FDatabaseData = nullptr;
    FSessionID = -1;
    FInTransaction = false;
    Registry.FreeIfUnused(data);
    throw;
  }
  FDatabaseData = nullptr;
  FSessionID = -1;
  FInTransaction = false;
  Registry.FreeIfUnused(data);
}

bool TQVNLocalSession::GetSuppressDBHeaderErrors() {
  TQVNDiskDatabaseData* disk = AsDisk(FDatabaseData);
  return disk != nullptr && disk->GetSuppressDBHeaderErrors();
}

void TQVNLocalSession::SetSuppressDBHeaderErrors(bool Value) {
  if (TQVNDiskDatabaseData* disk = AsDisk(FDatabaseData)) disk->SetSuppressDBHeaderErrors(Value);
}

void TQVNLocalSession::CreateDatabase() {
  TQVNDatabaseRegistry& registry = TQVNDatabaseRegistry::Instance();
  platform::TCriticalSectionGuard guard(registry.CriticalSection());
  // Uses the same match rule as connecting. A file already open under this session name counts as
  // open; under another session name it does not.
  if (registry.Find(*this) != nullptr)
    throw EQVNException(QVNErrDatabaseAlreadyOpen, "Cannot create database. Database is already open");
  TQVNDiskDatabaseSettings settings;
  settings.Password = FPassword;
  settings.MaxSessionCount = FMaxSessionCount;
  settings.PageSize = static_cast<uint16_t>(FPageSize);
  settings.PageCountInExtent = static_cast<uint16_t>(FPageCountInExtent);
  settings.SessionName = FSessionName;
  settings.FileSystem = FFileSystem;
  // A disk database data made for this call only: it is never added to the registry and is
  // destroyed at the end of the statement.
  TQVNDiskDatabaseData(FDatabaseFileName, settings).CreateDatabase();
}

void TQVNLocalSession::GetTablesList(TQVNStringList& List) {
  WithDatabaseData([&List](TQVNDatabaseData& Data) { Data.GetTablesList(List); });
}

bool TQVNLocalSession::TableExists(std::string_view TableName) {
  bool exists = false;
  // Works whether or not the session is connected, since WithDatabaseData finds or makes the
  // database data itself.
  WithDatabaseData([&](TQVNDatabaseData& Data) { exists = Data.TableExists(TableName); });
  return exists;
}

void TQVNLocalSession::WithDatabaseData(const std::function<void(TQVNDatabaseData&)>& Action) {
  TQVNDatabaseRegistry& registry = TQVNDatabaseRegistry::Instance();
  platform::TCriticalSectionGuard guard(registry.CriticalSection());
  // When no database data matches, this adds a disk one just for Action, and FreeIfUnused on
  // either path removes it again if no session holds it.
  TQVNDatabaseData* data = registry.FindOrCreate(*this);
  try {
    Action(*data);
  } catch (...) {
    registry.FreeIfUnused(data);
    throw;
  }
  // A database data made only for the look holds nothing worth keeping.
  registry.FreeIfUnused(data);
}

void TQVNLocalSession::Commit(bool DoFlushBuffers) {
  // Raises 20229 outside a transaction or when disconnected.
  CheckInTransaction();
  // The cursors kept for the transaction close while it still holds its
  // locks, as a statement's own cursor would have.
  TellTransactionEnded();
  // FInTransaction is cleared only after Commit returns. A failing commit leaves the session in
  // the transaction, though the listeners have already been told.
  FDatabaseData->Commit(FSessionID, DoFlushBuffers);
  FInTransaction = false;
}

void TQVNLocalSession::Rollback() {
  CheckInTransaction();
  TellTransactionEnded();
  FDatabaseData->Rollback(FSessionID);
  FInTransaction = false;
}

void TQVNLocalSession::AddTransactionEndListener(TQVNTransactionEndListener* Listener) {
  // There is no duplicate check: a listener added twice is told twice, and
  // RemoveTransactionEndListener drops every copy.
  FTransactionEndListeners.push_back(Listener);
}

void TQVNLocalSession::RemoveTransactionEndListener(TQVNTransactionEndListener* Listener) {
  auto& list = FTransactionEndListeners;
  list.erase(std::remove(list.begin(), list.end(), Listener), list.end());
}

void TQVNLocalSession::TellTransactionEnded() {
  std::vector<TQVNTransactionEndListener*> listeners;
  // The list is swapped out before the calls, so listeners that add or remove themselves during a
  // call change the fresh list. Each listener in the old list is told once, and the kept list
  // starts empty again.
  listeners.swap(FTransactionEndListeners);
  for (TQVNTransactionEndListener* listener : listeners) listener->TransactionEnded();
}

void TQVNLocalSession::CheckInTransaction() const {
  // Also fails when disconnected, since FDatabaseData is then nullptr.
  if (!FInTransaction || FDatabaseData == nullptr)
    throw EQVNException(QVNErrNotInTransaction,
                        "Database is not within a transaction. Cannot perform operation");
}

void TQVNLocalSession::FlushBuffers() {
  // Does nothing when disconnected.
  if (FDatabaseData != nullptr) FDatabaseData->FlushBuffers();
}

void TQVNLocalSession::TruncateDatabase() {
  if (TQVNDiskDatabaseData* disk = AsDisk(FDatabaseData)) disk->TruncateDatabase();
}

int32_t TQVNLocalSession::GetDBFileConnectionsCount() {
  TQVNDiskDatabaseData* disk = AsDisk(FDatabaseData);
  return disk != nullptr ? disk->GetDBFileConnectionsCount() : 0;
}

}  // namespace qvn
