#pragma once
// Session components. A TQVNSession groups database components under a
// session name; TQVNSessionList holds every session of the process, the
// first of which ("Default", made with the list) takes every component that
// names no session. One process-wide critical section (the session lock)
// serialises activating sessions, looking databases up, opening them and
// checking their names.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/core/meta/index_defs.h"
#include "engine/session/local_session.h"
#include "platform/data/component.h"
#include "platform/os/critical_section.h"

namespace qvn {

class TQVNDatabase;
class TQVNSession;

enum TQVNDatabaseEvent : uint8_t { dbOpen, dbClose, dbAdd, dbRemove };

using TQVNDatabaseNotifyEvent = std::function<void(TQVNDatabaseEvent Event, TQVNDatabase& Database)>;
using TQVNNotifyEvent = std::function<void(TQVNSession& Sender)>;

class TQVNSessionList {
 public:
  // The process's list, made on first use together with the session
  // "Default" and the session lock.
  static TQVNSessionList& Instance();

  TQVNSessionList();
  ~TQVNSessionList();
  TQVNSessionList(const TQVNSessionList&) = delete;
  TQVNSessionList& operator=(const TQVNSessionList&) = delete;

  // Case-insensitive; an empty name gives the default session; nullptr when
  // unknown.
  TQVNSession* FindSession(const std::string& SessionName);
  // As FindSession; an unknown name raises 20002.
  TQVNSession& GetSessionByName(const std::string& SessionName);
  // The session of that name (made, and owned by the list, when there is
  // none), active.
  TQVNSession& OpenSession(const std::string& SessionName);
  TQVNSession& GetSession(int32_t Index);
  int32_t Count();
  // The names in list order (the list is cleared first).
  void GetSessionNames(TQVNStringList& List);
  // The session whose engine manager is the current one.
  TQVNSession* CurrentSession();
  TQVNSession& DefaultSession() { return *FDefaultSession; }

  platform::TCriticalSection& SessionLock() { return FSessionLock; }

 private:
  friend class TQVNSession;

  void Add(TQVNSession* Session);
  void Remove(TQVNSession* Session);
  // The lowest number free for an automatic session name, now taken.
  int32_t TakeSessionNumber();
  void ReleaseSessionNumber(int32_t Number);

  platform::TCriticalSection FSessionLock;
  std::recursive_mutex FListLock;
  std::vector<TQVNSession*> FSessions;
  std::vector<bool> FSessionNumbers;
  // The process's single engine manager (of the default session) and the
  // current one.
  std::unique_ptr<TQVNSessionComponentManager> FDefaultManager;
  TQVNSessionComponentManager* FCurrentManager = nullptr;
  // Sessions this list made (OpenSession) and the default one.
  std::vector<std::unique_ptr<TQVNSession>> FOwnedSessions;
  TQVNSession* FDefaultSession = nullptr;
};

// The process's session list.
inline TQVNSessionList& QVNSessions() { return TQVNSessionList::Instance(); }

class TQVNSession : public platform::TComponent {
 public:
  // 'Cannot add a session to the form or data-module while session '%s' has
  // AutoSessionName enabled' when another session of the owner names itself.
  explicit TQVNSession(platform::TComponent* AOwner = nullptr);
  // Deactivates, closes and detaches its database components, leaves the list.
  ~TQVNSession() override;

  bool Active() const { return FHandle != nullptr; }
  void SetActive(bool Value);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }

  const std::string& SessionName() const { return FSessionName; }
  void SetSessionName(const std::string& Value);
  bool AutoSessionName() const { return FAutoSessionName; }
  void SetAutoSessionName(bool Value);
  bool KeepConnections() const { return FKeepConnections; }
  void SetKeepConnections(bool Value) { FKeepConnections = Value; }
  bool IsDefault() const { return FDefault; }
  void SetName(const std::string& Value) override;

  // Enter and leave the session lock; entering activates the session (or
  // makes its engine manager current), and releases the lock again if that
  // fails.
  void LockSession();
  void UnlockSession();

  // The first database component of the session named DatabaseName
  // (case-insensitive; a temporary one with an empty name matches too).
  TQVNDatabase* FindDatabase(const std::string& DatabaseName);
  // For a dataset of Owner: a shared-handle database of Owner with that
  // name, else FindDatabase, else a new temporary database of the session;
  // opened, its reference count raised.
  TQVNDatabase& OpenDatabase(const std::string& DatabaseName, platform::TComponent* Owner = nullptr);
  // Lowers the reference count; at 0 a database that does not keep its
  // connection is closed (a temporary one freed).
  void CloseDatabase(TQVNDatabase& Database);
  // Frees every temporary database that no dataset holds.
  void DropConnections();
  // Every database component's DatabaseName, sorted.
  void GetDatabaseNames(TQVNStringList& List);
  void GetTableNames(const std::string& DatabaseName, TQVNStringList& List);
  TQVNDatabase& GetDatabase(int32_t Index);
  int32_t DatabaseCount() const { return static_cast<int32_t>(FDatabases.size()); }

  TQVNSessionComponentManager* Handle() const { return FHandle; }

  TQVNDatabaseNotifyEvent OnDBNotify;
  TQVNNotifyEvent OnStartup;

 private:
  friend class TQVNDatabase;
  friend class TQVNSessionList;

  // The default session, made by the list's constructor.
  explicit TQVNSession(TQVNSessionList& List);
  // Database components join and leave their session's list.
  void AddDatabase(TQVNDatabase& Database);
  void RemoveDatabase(TQVNDatabase& Database);
  void DBNotify(TQVNDatabaseEvent Event, TQVNDatabase& Database);
  void Activate();
  void Deactivate();
  // The automatic name "<component name>_<number + 1>", handed to the
  // datasets and database components of the same owner.
  void UpdateAutoSessionName();
  void FreeTemporaryDatabase(TQVNDatabase& Database);

  TQVNSessionComponentManager* FHandle = nullptr;
  std::vector<TQVNDatabase*> FDatabases;
  bool FKeepConnections = true;
  bool FDefault = false;
  bool FAutoSessionName = false;
  bool FUpdatingAutoSessionName = false;
  std::string FSessionName;
  int32_t FSessionNumber = -1;
  // This session's own engine manager (the default session uses the list's).
  std::unique_ptr<TQVNSessionComponentManager> FOwnManager;
  // The temporary databases this session made.
  std::vector<std::unique_ptr<TQVNDatabase>> FTemporaryDatabases;
  bool FDestroying = false;
};

}  // namespace qvn
