/*
 * Keeps the process's sessions and the database components that each session groups.
 * TQVNSessionList is a function-local singleton. Its constructor makes the default session; it
 * then tracks every live session under its list mutex, hands out numbers for automatic session
 * names and owns the default engine manager. Sessions add themselves to the list when constructed
 * and remove themselves when destroyed. A session counts as active while it holds an engine
 * manager handle: the list's shared manager for the default session, its own manager otherwise.
 * Datasets reach databases through OpenDatabase and CloseDatabase, which count references and make
 * or free the temporary databases that the session owns.
 */
#include "engine/components/session.h"

#include <algorithm>

#include "engine/components/components_errors.h"
#include "engine/components/data_set.h"
#include "engine/components/database.h"
#include "engine/errors/exceptions.h"
#include "engine/errors/format.h"
#include "engine/session/database_registry.h"
#include "platform/data/database_error.h"
#include "platform/os/locale.h"

namespace qvn {

namespace {

// Name given to the session that the list's constructor makes.
constexpr const char* kDefaultSessionName = "Default";

// Holds the session lock for its lifetime.
using TSessionLockGuard = platform::TCriticalSectionGuard;

}  // namespace

// ---- session list -----------------------------------------------------------------

TQVNSessionList& TQVNSessionList::Instance() {
  // A function-local static is built on the first call, and C++ runs that initialisation once even
  // when several threads make the first call together.
  static TQVNSessionList list;
  return list;
}

TQVNSessionList::TQVNSessionList() {
  // The registry of open databases is made first, so that it outlives the
  // sessions whose databases still disconnect while the process ends.
  TQVNDatabaseRegistry::Instance();
  // The private constructor calls Add while FSessions is still empty, so Add marks this session
  // FDefault; the list keeps ownership through FOwnedSessions.
  FOwnedSessions.push_back(std::unique_ptr<TQVNSession>(new TQVNSession(*this)));
  FDefaultSession = FOwnedSessions.back().get();
  FDefaultSession->FSessionName = kDefaultSessionName;
}

TQVNSessionList::~TQVNSessionList() {
  // The sessions this list made go newest first, the default one last.
  while (!FOwnedSessions.empty()) FOwnedSessions.pop_back();
}

void TQVNSessionList::Add(TQVNSession* Session) {
  std::lock_guard<std::recursive_mutex> guard(FListLock);
  // Adding the first session marks it as the default.
  if (FSessions.empty()) Session->FDefault = true;
  FSessions.push_back(Session);
}

void TQVNSessionList::Remove(TQVNSession* Session) {
  std::lock_guard<std::recursive_mutex> guard(FListLock);
  FSessions.erase(std::remove(FSessions.begin(), FSessions.end(), Session), FSessions.end());
  // Once the default session has left, FindSession with an empty name returns nullptr.
  if (Session == FDefaultSession) FDefaultSession = nullptr;
}

TQVNSession* TQVNSessionList::FindSession(const std::string& SessionName) {
  std::lock_guard<std::recursive_mutex> guard(FListLock);
  // An empty name skips the scan and gives the default session.
  if (SessionName.empty()) return FDefaultSession;
  // The first case-insensitive match wins; SetSessionName refuses duplicate names, so at most one
  // session should match.
  for (TQVNSession* session : FSessions)
    if (platform::SameText(session->SessionName(), SessionName)) return session;
  return nullptr;
}

TQVNSession& TQVNSessionList::GetSessionByName(const std::string& SessionName) {
  TQVNSession* session = FindSession(SessionName);
  // This is FindSession with a throw added: EQVNException is raised in place of a nullptr result.
  if (session == nullptr)
    throw EQVNException(QVNErrInvalidSessionName, "Invalid session name '%s'", {SessionName});
  return *session;
}

TQVNSession& TQVNSessionList::OpenSession(const std::string& SessionName) {
  // The session lock covers both the lookup and the creation, so two callers asking for the same
  // unknown name cannot each make a session.
  TSessionLockGuard lock(FSessionLock);
  TQVNSession* session = FindSession(SessionName);
  if (session == nullptr) {
    // Built through the public constructor with no owner, so it joins FSessions through Add, while
    // FOwnedSessions keeps it alive. SetSessionName still runs its duplicate check.
    auto made = std::make_unique<TQVNSession>(nullptr);
    made->SetSessionName(SessionName);
    session = made.get();
    FOwnedSessions.push_back(std::move(made));
  }
  // Activates the session if it is inactive; a session that is already active is left as it is.
  session->SetActive(true);
  return *session;
}

TQVNSession& TQVNSessionList::GetSession(int32_t Index) {
  std::lock_guard<std::recursive_mutex> guard(FListLock);
  // at() rejects a bad index; a negative one turns into a huge size_t and is rejected too.
  return *FSessions.at(static_cast<size_t>(Index));
}

int32_t TQVNSessionList::Count() {
  std::lock_guard<std::recursive_mutex> guard(FListLock);
  return static_cast<int32_t>(FSessions.size());
}

void TQVNSessionList::GetSessionNames(TQVNStringList& List) {
  std::lock_guard<std::recursive_mutex> guard(FListLock);
  List.clear();
  for (TQVNSession* session : FSessions) List.push_back(session->SessionName());
}

TQVNSession* TQVNSessionList::CurrentSession() {
  std::lock_guard<std::recursive_mutex> guard(FListLock);
  // Only an active session has a non-null Handle, so this finds the session whose manager was last
  // made current.
  if (FCurrentManager == nullptr) return nullptr;
  for (TQVNSession* session : FSessions)
    if (session->Handle() == FCurrentManager) return session;
  return nullptr;
}

int32_t TQVNSessionList::TakeSessionNumber() {
  std::lock_guard<std::recursive_mutex> guard(FListLock);
  // Takes the lowest free slot. With flags [true, false, true], slot 1 is found and marked, giving
  // 1. With [true, true], no slot is free, so the number is 2 (the size) and a new flag is
  // appended.
  const auto free = std::find(FSessionNumbers.begin(), FSessionNumbers.end(), false);
  const auto number = static_cast<int32_t>(free - FSessionNumbers.begin());
  if (free == FSessionNumbers.end())
    FSessionNumbers.push_back(true);
  else
    *free = true;
  return number;
}

void TQVNSessionList::ReleaseSessionNumber(int32_t Number) {
  std::lock_guard<std::recursive_mutex> guard(FListLock);
  // Out-of-range numbers are ignored, including the -1 that a session without an automatic name
  // holds.
  if (Number >= 0 && Number < static_cast<int32_t>(FSessionNumbers.size()))
    FSessionNumbers[static_cast<size_t>(Number)] = false;
}

// ---- session ------------------------------------------------------------------------

TQVNSession::TQVNSession(platform::TComponent* AOwner) : platform::TComponent(AOwner) {
  // Enforces from the other side the rule in SetAutoSessionName: a session that names itself
  // automatically must be the only session of its owner.
  if (AOwner != nullptr) {
    for (int32_t i = 0; i < AOwner->ComponentCount(); ++i) {
      auto* other = dynamic_cast<TQVNSession*>(AOwner->Components(i));
      if (other != nullptr && other != this && other->AutoSessionName())
        platform::DatabaseError(
            FormatText("Cannot add a session to the form or data-module while session "
                       "'%s' has AutoSessionName enabled",
                       {other->SessionName()}));
    }
  }
  // QVNSessions() builds the list, and the default session with it, before this call, so this
  // session joins after the default one.
  QVNSessions().Add(this);
}

TQVNSession::TQVNSession(TQVNSessionList& List) : platform::TComponent(nullptr) { List.Add(this); }

TQVNSession::~TQVNSession() {
  // Tells CloseDatabase not to free temporary databases during teardown; FTemporaryDatabases is
  // cleared in one step below.
  FDestroying = true;
  try {
    // Exceptions are swallowed because an exception escaping a destructor would terminate the
    // process.
    Deactivate();
  } catch (...) {
    // The session goes either way; Close() is the call that reports.
  }
  // The temporary databases go with the session; the others stay, detached.
  FTemporaryDatabases.clear();
  // Walks a copy, so the loop stays valid if a database leaves FDatabases during SessionRemoved.
  for (TQVNDatabase* database : std::vector<TQVNDatabase*>(FDatabases)) database->SessionRemoved(FDefault);
  FDatabases.clear();
  if (FAutoSessionName) QVNSessions().ReleaseSessionNumber(FSessionNumber);
  QVNSessions().Remove(this);
}

void TQVNSession::SetActive(bool Value) {
  // Asking for the current state does nothing and takes no lock.
  if (Value == Active()) return;
  TSessionLockGuard lock(QVNSessions().SessionLock());
  if (Value)
    Activate();
  else
    Deactivate();
}

void TQVNSession::Activate() {
  // OnStartup runs before the name check while the session is still inactive, so the handler can
  // still set SessionName.
  if (OnStartup) OnStartup(*this);
  if (FSessionName.empty()) platform::DatabaseError("Session name missing", this);
  TQVNSessionList& list = QVNSessions();
  // A non-default session first activates the default one, so the shared manager exists. This
  // session's manager is assigned after that, so it ends up as the current one.
  if (!FDefault && list.FDefaultSession != nullptr) list.FDefaultSession->SetActive(true);
  if (FDefault) {
    // The default session uses the process's single engine manager.
    if (!list.FDefaultManager) list.FDefaultManager = std::make_unique<TQVNSessionComponentManager>();
    FHandle = list.FDefaultManager.get();
  } else {
    FOwnManager = std::make_unique<TQVNSessionComponentManager>();
    FHandle = FOwnManager.get();
  }
  // From here CurrentSession returns this session.
  list.FCurrentManager = FHandle;
}

void TQVNSession::Deactivate() {
  if (!Active()) return;
  TSessionLockGuard lock(QVNSessions().SessionLock());
  // Last to first: temporary databases are freed, the others closed.
  for (size_t i = FDatabases.size(); i-- > 0;) {
    // Freeing or closing can shrink FDatabases by more than one entry, so an index past its new
    // end is skipped.
    if (i >= FDatabases.size()) continue;
    TQVNDatabase* database = FDatabases[i];
    if (database->Temporary())
      FreeTemporaryDatabase(*database);
    else
      database->Close();
  }
  TQVNSessionList& list = QVNSessions();
  FHandle = nullptr;
  if (!FDefault) {
    // Only the session's own manager is destroyed. The list's default manager stays for the next
    // activation of the default session.
    FOwnManager.reset();
    // The default session's manager becomes the current one again.
    list.FCurrentManager = list.FDefaultManager.get();
  } else {
    // Deactivating the default session leaves no current manager, but the manager object itself is
    // kept.
    list.FCurrentManager = nullptr;
  }
}

void TQVNSession::SetSessionName(const std::string& Value) {
  // FUpdatingAutoSessionName is set only inside UpdateAutoSessionName, which is how that method
  // gets past this guard.
  if (FAutoSessionName && !FUpdatingAutoSessionName)
    platform::DatabaseError("Cannot modify SessionName while AutoSessionName is enabled", this);
  // Re-setting the current name is checked before the active test, so it also succeeds on an
  // active session.
  if (Value == FSessionName) return;
  if (Active()) platform::DatabaseError("Cannot perform this operation on an active session", this);
  TSessionLockGuard lock(QVNSessions().SessionLock());
  // An empty name skips the duplicate check, because FindSession would return the default session
  // for it.
  if (!Value.empty()) {
    TQVNSession* other = QVNSessions().FindSession(Value);
    if (other != nullptr && other != this)
      platform::DatabaseError(FormatText("Duplicate session name '%s'", {Value}), this);
  }
  FSessionName = Value;
}

void TQVNSession::SetAutoSessionName(bool Value) {
  if (Value == FAutoSessionName) return;
  if (Active()) platform::DatabaseError("Cannot perform this operation on an active session", this);
  // An automatic name is allowed only for a session that is the only session component of its
  // owner.
  if (Value && Owner() != nullptr) {
    for (int32_t i = 0; i < Owner()->ComponentCount(); ++i) {
      auto* other = dynamic_cast<TQVNSession*>(Owner()->Components(i));
      if (other != nullptr && other != this)
        platform::DatabaseError(
            "Cannot enable AutoSessionName property with more than one session on a form or data-module",
            this);
    }
  }
  FAutoSessionName = Value;
  if (Value) {
    // Example: a component named Session1 that takes number 0 becomes "Session1_1".
    FSessionNumber = QVNSessions().TakeSessionNumber();
    UpdateAutoSessionName();
  } else {
    QVNSessions().ReleaseSessionNumber(FSessionNumber);
    FSessionNumber = -1;
  }
}

void TQVNSession::SetName(const std::string& Value) {
  platform::TComponent::SetName(Value);
  // Renaming the component renews the automatic name.
  if (FAutoSessionName) UpdateAutoSessionName();
}

void TQVNSession::UpdateAutoSessionName() {
  FUpdatingAutoSessionName = true;
  try {
    // The session number is shown counted from 1: number 2 gives "<Name>_3".
    SetSessionName(FormatText("%s_%d", {Name(), FSessionNumber + 1}));
  } catch (...) {
    // Clears the flag before rethrowing, so later SetSessionName calls are still guarded.
    FUpdatingAutoSessionName = false;
    throw;
  }
  FUpdatingAutoSessionName = false;
  if (Owner() == nullptr) return;
  // Gives the new name to every dataset and database of the same owner whose session name differs,
  // so they stay attached to this session.
  for (int32_t i = 0; i < Owner()->ComponentCount(); ++i) {
    platform::TComponent* component = Owner()->Components(i);
    if (auto* dataSet = dynamic_cast<TQVNDataSet*>(component);
        dataSet != nullptr && dataSet->SessionName() != FSessionName)
      dataSet->SetSessionName(FSessionName);
    if (auto* database = dynamic_cast<TQVNDatabase*>(component);
        database != nullptr && database->SessionName() != FSessionName)
      database->SetSessionName(FSessionName);
  }
}

// On success the lock stays held, and each LockSession needs a matching UnlockSession. On failure
// the lock is released before the exception propagates.
void TQVNSession::LockSession() {
  platform::TCriticalSection& lock = QVNSessions().SessionLock();
  lock.Enter();
  try {
    if (!Active())
      SetActive(true);
    else
      QVNSessions().FCurrentManager = FHandle;
  } catch (...) {
    lock.Leave();
    throw;
  }
}

void TQVNSession::UnlockSession() { QVNSessions().SessionLock().Leave(); }

TQVNDatabase* TQVNSession::FindDatabase(const std::string& DatabaseName) {
  LockSession();
  TQVNDatabase* found = nullptr;
  for (TQVNDatabase* database : FDatabases) {
    // A temporary database with an empty name matches any requested name, and the scan stops at
    // the first match.
    if (platform::SameText(database->DatabaseName(), DatabaseName) ||
        (database->Temporary() && database->DatabaseName().empty())) {
      found = database;
      break;
    }
  }
  UnlockSession();
  return found;
}

TQVNDatabase& TQVNSession::OpenDatabase(const std::string& DatabaseName, platform::TComponent* Owner) {
  LockSession();
  TQVNDatabase* database = nullptr;
  std::unique_ptr<TQVNDatabase> made;
  try {
    if (Owner != nullptr) {
      for (int32_t i = 0; i < Owner->ComponentCount() && database == nullptr; ++i) {
        auto* candidate = dynamic_cast<TQVNDatabase*>(Owner->Components(i));
        // Databases of Owner that share their handle take precedence over the session's own
        // databases.
        if (candidate != nullptr && candidate->HandleShared() &&
            platform::SameText(candidate->DatabaseName(), DatabaseName))
          database = candidate;
      }
    }
    if (database == nullptr) database = FindDatabase(DatabaseName);
    if (database == nullptr) {
      // New temporary database: it takes the session's KeepConnections value and belongs to this
      // session only once Open has succeeded.
      made = std::make_unique<TQVNDatabase>(this);
      made->SetDatabaseName(DatabaseName);
      made->SetKeepConnection(FKeepConnections);
      made->SetTemporary(true);
      made->SetSilentMode(true);
      database = made.get();
    }
    database->Open();
    // The count is raised only after Open succeeds, so a failed open leaves the count unchanged.
    ++database->FRefCount;
  } catch (...) {
    // A temporary database made for this call goes with the failure.
    UnlockSession();
    throw;
  }
  // Moving the database into FTemporaryDatabases only now is what lets a failed call destroy it
  // during unwinding.
  if (made) FTemporaryDatabases.push_back(std::move(made));
  UnlockSession();
  return *database;
}

void TQVNSession::CloseDatabase(TQVNDatabase& Database) {
  // The count stops at 0, so an extra CloseDatabase call never makes it negative.
  if (Database.FRefCount > 0) --Database.FRefCount;
  // A database still referenced, or one set to keep its connection, stays open.
  if (Database.FRefCount != 0 || Database.KeepConnection()) return;
  if (Database.Temporary()) {
    // During destruction, temporary databases are left for the destructor to clear.
    if (!FDestroying) FreeTemporaryDatabase(Database);
  } else {
    Database.Close();
  }
}

void TQVNSession::DropConnections() {
  // Goes in reverse so erasing does not shift the entries not yet visited; only databases with a
  // zero count are destroyed.
  for (size_t i = FTemporaryDatabases.size(); i-- > 0;)
    if (FTemporaryDatabases[i]->FRefCount == 0) FTemporaryDatabases.erase(FTemporaryDatabases.begin() + i);
}

void TQVNSession::FreeTemporaryDatabase(TQVNDatabase& Database) {
  const auto it = std::find_if(FTemporaryDatabases.begin(), FTemporaryDatabases.end(),
                               [&Database](const auto& Made) { return Made.get() == &Database; });
  // A temporary database made by this session is destroyed through its unique_ptr; any other one
  // is only closed.
  if (it != FTemporaryDatabases.end()) {
    FTemporaryDatabases.erase(it);
  } else {
    Database.Close();
  }
}

void TQVNSession::GetDatabaseNames(TQVNStringList& List) {
  LockSession();
  List.clear();
  for (TQVNDatabase* database : FDatabases) List.push_back(database->DatabaseName());
  UnlockSession();
  // Sorted outside the lock by plain std::string comparison, which is case-sensitive.
  std::sort(List.begin(), List.end());
}

void TQVNSession::GetTableNames(const std::string& DatabaseName, TQVNStringList& List) {
  List.clear();
  // An empty database name returns an empty list without opening anything.
  if (DatabaseName.empty()) return;
  TQVNDatabase& database = OpenDatabase(DatabaseName);
  try {
    database.Handle()->GetTablesList(List);
  } catch (...) {
    // CloseDatabase runs on both paths, so the reference count taken by OpenDatabase is given
    // back.
    CloseDatabase(database);
    throw;
  }
  CloseDatabase(database);
}

// at() rejects an index outside FDatabases.
TQVNDatabase& TQVNSession::GetDatabase(int32_t Index) { return *FDatabases.at(static_cast<size_t>(Index)); }

void TQVNSession::AddDatabase(TQVNDatabase& Database) {
  FDatabases.push_back(&Database);
  // Listeners are told only after the database has been added to the list.
  DBNotify(dbAdd, Database);
}

void TQVNSession::RemoveDatabase(TQVNDatabase& Database) {
  const auto it = std::find(FDatabases.begin(), FDatabases.end(), &Database);
  // A database that is not in the list is ignored, and dbRemove is not sent.
  if (it == FDatabases.end()) return;
  FDatabases.erase(it);
  DBNotify(dbRemove, Database);
}

void TQVNSession::DBNotify(TQVNDatabaseEvent Event, TQVNDatabase& Database) {
  if (OnDBNotify) OnDBNotify(Event, Database);
}

}  // namespace qvn
