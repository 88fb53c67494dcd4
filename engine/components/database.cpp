#include "engine/components/database.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <limits>

#include "engine/components/components_errors.h"
#include "engine/components/query.h"
#include "engine/components/session.h"
#include "engine/errors/exceptions.h"
#include "engine/errors/format.h"
#include "engine/storage/engines/disk_database_data.h"
#include "engine/storage/file/database_file.h"
#include "engine/storage/file/database_format.h"
#include "engine/storage/file/disk_page_manager.h"
#include "engine/storage/file/file_errors.h"
#include "platform/data/database_error.h"
#include "platform/data/dataset.h"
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

constexpr const char* kOldFormatText =
    "Database file you are opening is of old format. It will be converted to the current Quorvane "
    "Database format now. It is recommended to make a backup of the database before continuing.";
constexpr const char* kNeedRepairText =
    "Database file was not correctly closed last time. Do you want to repair it?";

// Sets a flag for its lifetime and puts the old value back, whatever happens.
class TFlagScope {
 public:
  explicit TFlagScope(bool& Flag) : FFlag(Flag), FOld(Flag) { FFlag = true; }
  ~TFlagScope() { FFlag = FOld; }
  TFlagScope(const TFlagScope&) = delete;
  TFlagScope& operator=(const TFlagScope&) = delete;

 private:
  bool& FFlag;
  bool FOld;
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
  if (FLoading) {
    FStreamedConnected = Value;
    return;
  }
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

void TQVNDatabase::Loaded() {
  FLoading = false;
  if (FStreamedConnected) {
    SetConnected(true);
  } else {
    AttachSession(false);
  }
}

void TQVNDatabase::SetDesigning(bool Value) {
  FDesigning = Value;
  if (Value) SetQVNDesignTime(true);
}

std::string TQVNDatabase::CurrentVersion() const {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f ", QVNCurrentVersion);
  return text;
}

void TQVNDatabase::SetKeepConnection(bool Value) {
  FKeepConnection = Value;
  if (!Value && FRefCount == 0) Close();
}

// A name may not change under an open connection; a designer closes it instead.
void TQVNDatabase::CheckNameChangeAllowed() {
  if (!Connected()) return;
  if (FDesigning) {
    Close();
  } else {
    platform::DatabaseError("Cannot perform this operation on an open database", this);
  }
}

void TQVNDatabase::SetDatabaseName(const std::string& Value) {
  if (Value == FDatabaseName) return;
  CheckNameChangeAllowed();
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
  CheckNameChangeAllowed();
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
  if (!FDesigning) {
    OpenConnection();
    return;
  }
  try {
    OpenConnection();
  } catch (const std::exception& error) {
    // A designer sees the failure; there is no program to hand it to.
    platform::UIService().MessageDlg(error.what(), platform::mtError, platform::mbOK);
  }
}

void TQVNDatabase::OpenConnection() {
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
  ConnectWithPasswordRetry();
  try {
    OfferRepair();
  } catch (...) {
    // A prompt or a repair that failed leaves the component closed, as any failed open does.
    DiscardHandle();
    throw;
  }
  FSession->DBNotify(dbOpen, *this);
}

void TQVNDatabase::DiscardHandle() noexcept {
  std::shared_ptr<TQVNLocalSession> handle = std::move(FHandle);
  FHandle = nullptr;
  if (!handle) return;
  try {
    handle->SetConnected(false);
  } catch (...) {
    // The open's own error is the one the caller needs.
  }
}

void TQVNDatabase::ConnectWithPasswordRetry() {
  for (;;) {
    try {
      OpenHandle();
      return;
    } catch (const EQVNException& error) {
      if (error.NativeError != QVNErrIncorrectPassword || !AskPassword()) throw;
    }
  }
}

void TQVNDatabase::OfferRepair() {
  if (!FHandle->RepairNeeded() || FSilentMode || QVNDesignTime() || FNoRequestAutoRepair) return;
  const double version = FileVersion();
  const bool oldFormat = !(version >= QVNMinimumVersion);
  if (!RepairAgreed(oldFormat)) return;  // declined: the database stays open unrepaired
  RepairAndReconnect();
}

bool TQVNDatabase::RepairAgreed(bool OldFormat) {
  if (OldFormat) {
    // An old file cannot be used as it is: the user is told, not asked.
    platform::UIService().MessageDlg(kOldFormatText, platform::mtInformation, platform::mbOK);
    return true;
  }
  if (OnNeedRepair) {
    bool doRepair = false;
    OnNeedRepair(*this, doRepair);
    return doRepair;
  }
  return platform::UIService().MessageDlg(kNeedRepairText, platform::mtConfirmation,
                                          platform::mbYes | platform::mbNo) == platform::mrYes;
}

// The repair works on the closed file; the component connects afresh after it.
void TQVNDatabase::RepairAndReconnect() {
  std::shared_ptr<TQVNLocalSession> handle = std::move(FHandle);
  FHandle = nullptr;
  handle->SetConnected(false);
  handle.reset();
  {
    TFlagScope noPrompt(FNoRequestAutoRepair);
    std::string log;
    try {
      log = RepairDatabase();
    } catch (const EQVNException& error) {
      throw EQVNException(QVNErrCannotConvertDatabase, "Cannot convert database to the new format. %s",
                          {error.Text()});
    } catch (const std::exception& error) {
      throw EQVNException(QVNErrCannotConvertDatabase, "Cannot convert database to the new format. %s",
                          {std::string(error.what())});
    }
    if (!log.empty()) platform::UIService().MessageDlg(log, platform::mtWarning, platform::mbOK);
  }
  ConnectWithPasswordRetry();
}

double TQVNDatabase::FileVersion() const {
  auto* disk = dynamic_cast<TQVNDiskDatabaseData*>(FHandle->DatabaseData());
  if (disk == nullptr || disk->DiskPageManager() == nullptr) return std::numeric_limits<double>::quiet_NaN();
  return disk->DiskPageManager()->DBHeader().Version;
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
  if (!FDesigning) FReadOnly = handle->ReadOnly();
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
  // A dataset closed here may hand the database back to its session, which
  // closes it again: the outer call does the work.
  if (!FHandle || FClosing) return;
  TFlagScope closing(FClosing);
  if (FSession != nullptr) FSession->DBNotify(dbClose, *this);
  CloseDataSets();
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

int32_t TQVNDatabase::GetDBFileConnectionsCount() {
  CheckDatabaseName();
  AttachSession(true);
  CheckOpen();
  return FHandle->GetDBFileConnectionsCount();
}

void TQVNDatabase::FlushBuffers() {
  CheckDatabaseName();
  AttachSession(true);
  CheckOpen();
  FHandle->FlushBuffers();
}

void TQVNDatabase::GetTablesList(TQVNStringList& List) {
  const bool wasConnected = Connected();
  try {
    Open();
    FHandle->GetTablesList(List);
  } catch (...) {
    // The list is what the engine left in it.
  }
  if (wasConnected) return;
  try {
    Close();
  } catch (...) {
    // Only the table names were asked for.
  }
}

bool TQVNDatabase::TableExists(const std::string& TableName) {
  Open();
  return Connected() && FHandle->TableExists(TableName);
}

void TQVNDatabase::AttachDataSet(platform::TDataSet& DataSet) {
  if (std::find(FDataSets.begin(), FDataSets.end(), &DataSet) == FDataSets.end())
    FDataSets.push_back(&DataSet);
}

void TQVNDatabase::DetachDataSet(platform::TDataSet& DataSet) { std::erase(FDataSets, &DataSet); }

void TQVNDatabase::CloseDataSets() {
  // Queries first: a query's result may rest on the tables of the others.
  for (size_t i = 0; i < FDataSets.size();) {
    platform::TDataSet* dataSet = FDataSets[i];
    auto* query = dynamic_cast<TQVNQuery*>(dataSet);
    if (query == nullptr) {
      ++i;
      continue;
    }
    // A query closed for its database keeps no prepared statement either.
    query->Close();
    query->UnPrepare();
    DetachDataSet(*dataSet);
    i = 0;  // closing may have detached others too
  }
  while (!FDataSets.empty()) {
    platform::TDataSet* dataSet = FDataSets.back();
    dataSet->Close();
    DetachDataSet(*dataSet);
  }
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
