#include "engine/components/database.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <vector>

#include "engine/errors/exceptions.h"
#include "engine/errors/format.h"
#include "engine/storage/file/database_format.h"
#include "engine/storage/file/disk_page_manager.h"
#include "engine/storage/file/file_errors.h"
#include "platform/data/database_error.h"
#include "platform/data/ui_service.h"
#include "platform/os/locale.h"

namespace qvn {

namespace {

// Every database component of the process (the stand-in of the session's list).
struct TDatabaseList {
  std::recursive_mutex Lock;
  std::vector<TQVNDatabase*> Items;
};

TDatabaseList& Databases() {
  static TDatabaseList list;
  return list;
}

}  // namespace

TQVNDatabase* QVNFindDatabase(const std::string& DatabaseName) {
  TDatabaseList& list = Databases();
  std::lock_guard<std::recursive_mutex> guard(list.Lock);
  for (TQVNDatabase* db : list.Items) {
    if (!DatabaseName.empty() && platform::SameText(db->DatabaseName(), DatabaseName)) return db;
  }
  return nullptr;
}

TQVNDatabase::TQVNDatabase(platform::TComponent* AOwner) : platform::TComponent(AOwner) {
  TDatabaseList& list = Databases();
  std::lock_guard<std::recursive_mutex> guard(list.Lock);
  list.Items.push_back(this);
}

TQVNDatabase::~TQVNDatabase() {
  try {
    Close();
  } catch (...) {
    // The handle is gone either way; Close() is the call that reports a failure to close.
  }
  TDatabaseList& list = Databases();
  std::lock_guard<std::recursive_mutex> guard(list.Lock);
  list.Items.erase(std::remove(list.Items.begin(), list.Items.end(), this), list.Items.end());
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
  if (TQVNDatabase* other = QVNFindDatabase(Value);
      other != nullptr && other != this && !(other->HandleShared() && FHandleShared)) {
    platform::DatabaseError(FormatText("Duplicate database name '%s'", {Value}), this);
  }
  FDatabaseName = Value;
}

void TQVNDatabase::SetSessionName(const std::string& Value) {
  if (Value == FSessionName) return;
  if (Connected()) platform::DatabaseError("Cannot perform this operation on an open database", this);
  FSessionName = Value;
}

bool TQVNDatabase::Exists() const {
  std::error_code error;
  return !FDatabaseFileName.empty() && std::filesystem::is_regular_file(FDatabaseFileName, error);
}

void TQVNDatabase::Open() {
  if (Connected()) return;
  if (FDatabaseName.empty() && !FTemporary) platform::DatabaseError("Database name missing", this);
  if (!FTemporary && !Exists()) {
    platform::DatabaseError(FormatText("Database file '%s' does not exist", {FDatabaseFileName}));
  }
  for (;;) {
    try {
      OpenHandle();
      return;
    } catch (const EQVNException& error) {
      if (error.NativeError != QVNErrIncorrectPassword || !AskPassword()) throw;
    }
  }
}

// Opens the file with the stored wishes and reads back what was granted.
void TQVNDatabase::OpenHandle() {
  auto handle = std::make_unique<TQVNDiskPageManager>();
  bool readOnly = FReadOnly;
  bool repairNeeded = false;
  bool multiUser = FMultiUser;
  handle->OpenDatabase(FDatabaseFileName, TQVNPassword{FPassword, FCryptoAlgorithm}, readOnly, repairNeeded,
                       FExclusive, multiUser);
  FReadOnly = readOnly;
  FPageSize = handle->DBHeader().PageSize;
  FPageCountInExtent = handle->DBHeader().PageCountInExtent;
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
  std::unique_ptr<TQVNDiskPageManager> handle = std::move(FHandle);
  handle->CloseDatabase();
}

}  // namespace qvn
