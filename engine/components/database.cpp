#include "engine/components/database.h"

#include <filesystem>

#include "engine/components/components_errors.h"
#include "engine/components/session.h"
#include "engine/errors/exceptions.h"
#include "engine/errors/format.h"
#include "engine/storage/file/file_errors.h"
#include "platform/data/database_error.h"
#include "platform/data/ui_service.h"
#include "platform/os/locale.h"

namespace qvn {

namespace {

// Holds a session component's lock (LockSession) for its lifetime.
class TSessionLock {
 public:
  explicit TSessionLock(TQVNSession& Session) : FSession(Session) { FSession.LockSession(); }
  ~TSessionLock() { FSession.UnlockSession(); }
  TSessionLock(const TSessionLock&) = delete;
  TSessionLock& operator=(const TSessionLock&) = delete;

 private:
  TQVNSession& FSession;
};

}  // namespace

TQVNDatabase* QVNFindDatabase(const std::string& DatabaseName, const std::string& SessionName) {
  TQVNSession* session = QVNSessions().FindSession(SessionName);
  if (session == nullptr || DatabaseName.empty()) return nullptr;
  TQVNDatabase* database = session->FindDatabase(DatabaseName);
  return database != nullptr && !database->DatabaseName().empty() ? database : nullptr;
}

TQVNDatabase::TQVNDatabase(platform::TComponent* AOwner) : platform::TComponent(AOwner) {
  auto* session = dynamic_cast<TQVNSession*>(AOwner);
  FSession = session != nullptr ? session : &QVNSessions().DefaultSession();
  FSessionName = FSession->SessionName();
  FSession->AddDatabase(*this);
}

TQVNDatabase::~TQVNDatabase() {
  try {
    Close();
  } catch (...) {
    // The handle is gone either way; Close() is the call that reports a failure to close.
  }
  if (FSession != nullptr) FSession->RemoveDatabase(*this);
}

void TQVNDatabase::SetConnected(bool Value) {
  if (Value == Connected()) return;
  if (Value) {
    Open();
  } else {
    Close();
  }
}

void TQVNDatabase::SetDatabaseFileName(const std::string& Value) {
  if (Value == FDatabaseFileName) return;
  Close();
  FDatabaseFileName = Value;
}

void TQVNDatabase::SetDatabaseName(const std::string& Value) {
  if (Value == FDatabaseName) return;
  if (Connected()) platform::DatabaseError("Cannot perform this operation on an open database", this);
  ValidateName(Value);
  FDatabaseName = Value;
}

void TQVNDatabase::ValidateName(const std::string& Name) {
  if (Name.empty() || FSession == nullptr) return;
  TSessionLock lock(*FSession);
  for (int32_t i = 0; i < FSession->DatabaseCount(); ++i) {
    TQVNDatabase& other = FSession->GetDatabase(i);
    if (&other == this || !platform::SameText(other.DatabaseName(), Name)) continue;
    if (other.HandleShared() && FHandleShared) continue;
    if (!other.Temporary() || other.FRefCount > 0)
      platform::DatabaseError(FormatText("Duplicate database name '%s'", {Name}), this);
    // An unused temporary database gives way.
    FSession->FreeTemporaryDatabase(other);
    return;
  }
}

void TQVNDatabase::SetSessionName(const std::string& Value) {
  if (Value == FSessionName) return;
  if (Connected()) platform::DatabaseError("Cannot perform this operation on an open database", this);
  FSessionName = Value;
  AttachSession(false);
}

// Moves the component to the session named by SessionName (empty: the
// default one). With Activate an unknown name raises 20002 and the session
// is made active; without it an unknown name leaves the component where it is.
void TQVNDatabase::AttachSession(bool Activate) {
  TQVNSession* session = QVNSessions().FindSession(FSessionName);
  if (session == nullptr) {
    if (Activate) throw EQVNException(QVNErrInvalidSessionName, "Invalid session name '%s'", {FSessionName});
    return;
  }
  if (session != FSession) {
    if (FSession != nullptr) FSession->RemoveDatabase(*this);
    FSession = session;
    FSession->AddDatabase(*this);
    try {
      ValidateName(FDatabaseName);
    } catch (...) {
      FDatabaseName.clear();
      throw;
    }
  }
  if (Activate) FSession->SetActive(true);
}

void TQVNDatabase::SessionRemoved(bool WasDefault) {
  try {
    Close();
  } catch (...) {
    // The session is going; the connection goes with it.
  }
  FSession = nullptr;
  if (!WasDefault) FSessionName.clear();
}

bool TQVNDatabase::Exists() const {
  std::error_code error;
  return !FDatabaseFileName.empty() && std::filesystem::is_regular_file(FDatabaseFileName, error);
}

void TQVNDatabase::CheckDatabaseName() {
  if (FDatabaseName.empty() && !FTemporary) platform::DatabaseError("Database name missing", this);
}

void TQVNDatabase::CheckClosed() {
  if (Connected()) platform::DatabaseError("Cannot perform this operation on an open database", this);
}

void TQVNDatabase::CheckOpen() {
  if (!Connected()) platform::DatabaseError("Cannot perform this operation on a closed database", this);
}

TQVNDatabase* TQVNDatabase::FindSharedHandle() const {
  if (!FHandleShared || FSession == nullptr) return nullptr;
  for (int32_t i = 0; i < FSession->DatabaseCount(); ++i) {
    TQVNDatabase& other = FSession->GetDatabase(i);
    if (&other != this && other.Connected() && other.HandleShared() &&
        platform::SameText(other.DatabaseName(), FDatabaseName))
      return &other;
  }
  return nullptr;
}

void TQVNDatabase::Open() {
  if (Connected()) return;
  CheckDatabaseName();
  AttachSession(true);
  if (TQVNDatabase* shared = FindSharedHandle()) {
    // One more holder of the other component's engine session.
    FHandle = shared->FHandle;
    FAcquiredHandle = false;
    return;
  }
  TSessionLock lock(*FSession);
  if (!FTemporary && !Exists()) {
    platform::DatabaseError(FormatText("Database file '%s' does not exist", {FDatabaseFileName}));
  }
  for (;;) {
    try {
      OpenHandle();
      break;
    } catch (const EQVNException& error) {
      if (error.NativeError != QVNErrIncorrectPassword || !AskPassword()) throw;
    }
  }
  FSession->DBNotify(dbOpen, *this);
}

std::shared_ptr<TQVNLocalSession> TQVNDatabase::NewEngineSession() const {
  auto handle = std::make_shared<TQVNLocalSession>(FDatabaseName, FDatabaseFileName);
  handle->SetPassword(TQVNPassword{FPassword, FCryptoAlgorithm});
  handle->SetPageSize(FPageSize);
  handle->SetPageCountInExtent(FPageCountInExtent);
  handle->SetMaxSessionCount(FMaxConnections);
  handle->SetReadOnly(FReadOnly);
  handle->SetExclusive(FExclusive);
  handle->SetMultiUser(FMultiUser);
  if (FMultiUser) handle->SetSessionName(FSessionName);
  handle->SetSessionHandle(FSession != nullptr ? FSession->Handle() : nullptr);
  return handle;
}

// Connects a new engine session with the stored wishes and reads back what
// was granted. A failed connect leaves nothing connected.
void TQVNDatabase::OpenHandle() {
  std::shared_ptr<TQVNLocalSession> handle = NewEngineSession();
  handle->SetConnected(true);
  FAcquiredHandle = false;
  FReadOnly = handle->ReadOnly();
  FCryptoAlgorithm = handle->Password().CryptoAlgorithm;
  FPageSize = handle->PageSize();
  FPageCountInExtent = handle->PageCountInExtent();
  FMaxConnections = handle->MaxSessionCount();
  FHandle = std::move(handle);
}

// A refused password: the OnPassword handler decides, else the user (unless silent).
bool TQVNDatabase::AskPassword() {
  if (OnPassword) {
    bool proceed = false;
    OnPassword(*this, proceed);
    return proceed;
  }
  if (FSilentMode) return false;
  return platform::UIService().PasswordDialog("", FPassword);
}

void TQVNDatabase::Close() {
  if (!FHandle) return;
  if (FSession != nullptr) FSession->DBNotify(dbClose, *this);
  std::shared_ptr<TQVNLocalSession> handle = std::move(FHandle);
  FHandle = nullptr;
  FRefCount = 0;
  if (FAcquiredHandle) {
    FAcquiredHandle = false;
    return;
  }
  // Only the last holder of a shared engine session disconnects it.
  if (handle.use_count() == 1) handle->SetConnected(false);
}

void TQVNDatabase::SetHandle(std::shared_ptr<TQVNLocalSession> Value) {
  Close();
  if (!Value) return;
  CheckDatabaseName();
  AttachSession(true);
  if (Value->SessionHandle() != FSession->Handle())
    platform::DatabaseError("Database handle owned by a different session", this);
  FHandle = std::move(Value);
  FAcquiredHandle = true;
  FSession->DBNotify(dbOpen, *this);
}

void TQVNDatabase::CreateDatabase() {
  CheckDatabaseName();
  AttachSession(true);
  CheckClosed();
  TSessionLock lock(*FSession);
  NewEngineSession()->CreateDatabase();
}

void TQVNDatabase::StartTransaction() {
  CheckOpen();
  if (FHandle->InTransaction()) platform::DatabaseError("Database is already within a transaction", this);
  FHandle->StartTransaction();
}

void TQVNDatabase::Commit(bool DoFlushBuffers) {
  CheckOpen();
  FHandle->Commit(DoFlushBuffers);
}

void TQVNDatabase::Rollback() {
  CheckOpen();
  FHandle->Rollback();
}

}  // namespace qvn
