// TQVNDatabase: whole-file maintenance -- compacting, repairing, changing
// the password, the cipher or the page settings, and truncating.
//
// A rebuild copies every table into a new database file through table
// components. The database file itself is only ever replaced by a new file
// that is complete and flushed, in one rename-over step, so a failure at any
// point (a full disk, a folder that cannot be written, a flush the device
// refused) leaves the original exactly as it was.

#include <exception>
#include <filesystem>
#include <memory>

#include "engine/components/components_errors.h"
#include "engine/components/database.h"
#include "engine/components/session.h"
#include "engine/components/table.h"
#include "engine/errors/exceptions.h"
#include "platform/data/ui_service.h"
#include "platform/os/guid.h"
#include "platform/os/os_file.h"

namespace qvn {

namespace {

constexpr const char* kRepairCaption = "Repairing Database...";
constexpr const char* kCompactCaption = "Compacting Database...";
constexpr const char* kChangePasswordCaption = "Changing Database Password...";
constexpr const char* kChangeSettingsCaption = "Changing Database Settings...";
constexpr const char* kTempSuffix = ".tmp";

// Puts a value back when the scope ends, whatever happens.
template <typename T>
class TRestore {
 public:
  TRestore(T& Value, T During) : FValue(Value), FOld(Value) { FValue = During; }
  ~TRestore() { FValue = FOld; }
  TRestore(const TRestore&) = delete;
  TRestore& operator=(const TRestore&) = delete;

 private:
  T& FValue;
  T FOld;
};

// Deletes a file the rebuild made unless it is kept; a delete that fails
// leaves only a stray new file, never a damaged original.
class TNewFileGuard {
 public:
  explicit TNewFileGuard(std::string FileName) : FFileName(std::move(FileName)) {}
  ~TNewFileGuard() {
    if (FKeep || !FCreated) return;
    int error = 0;
    platform::FileSystem().Delete(FFileName, error);
  }
  TNewFileGuard(const TNewFileGuard&) = delete;
  TNewFileGuard& operator=(const TNewFileGuard&) = delete;

  void Created() { FCreated = true; }
  void Keep() { FKeep = true; }

 private:
  std::string FFileName;
  bool FCreated = false;
  bool FKeep = false;
};

// The folder that will hold FileName (its free space is what counts).
std::string FolderOf(const std::string& FileName) {
  const std::filesystem::path folder = std::filesystem::path(FileName).parent_path();
  return folder.empty() ? std::string(".") : folder.string();
}

// Makes the new file's bytes durable before it may take the old one's place.
void FlushFile(const std::string& FileName) {
  platform::TOSFileSystem& files = platform::FileSystem();
  int error = 0;
  std::unique_ptr<platform::TOSFile> file =
      files.Open(FileName, platform::ofaReadWrite, platform::ofsDenyNone, error);
  if (file == nullptr)
    throw EQVNException(QVNErrFlushNewDatabaseFile, "Cannot flush the new database file '%s': %s",
                        {FileName, files.ErrorText(error)});
  if (!file->Flush()) {
    error = file->LastError();
    file->Close();
    throw EQVNException(QVNErrFlushNewDatabaseFile, "Cannot flush the new database file '%s': %s",
                        {FileName, files.ErrorText(error)});
  }
  if (!file->Close())
    throw EQVNException(QVNErrFlushNewDatabaseFile, "Cannot flush the new database file '%s': %s",
                        {FileName, files.ErrorText(file->LastError())});
}

}  // namespace

TQVNDatabase::TRebuildSettings TQVNDatabase::CurrentSettings() const {
  TRebuildSettings settings;
  settings.Password = FPassword;
  settings.CryptoAlgorithm = FCryptoAlgorithm;
  settings.PageSize = FPageSize;
  settings.PageCountInExtent = FPageCountInExtent;
  settings.MaxConnections = FMaxConnections;
  return settings;
}

void TQVNDatabase::PrepareRebuild() {
  CheckDatabaseName();
  AttachSession(true);
  CheckClosed();
  // The open reads the file's own settings into the component and proves
  // the password; a file that needs repair is not offered one here.
  TRestore<bool> noPrompt(FNoRequestAutoRepair, true);
  Open();
  Close();
}

void TQVNDatabase::CheckFreeSpaceFor(const std::string& NewFileName) {
  platform::TOSFileSystem& files = platform::FileSystem();
  const int64_t free = files.FreeDiskSpace(FolderOf(NewFileName));
  if (free < 0) return;  // the system cannot tell: the writes will
  int error = 0;
  std::unique_ptr<platform::TOSFile> file =
      files.Open(FDatabaseFileName, platform::ofaRead, platform::ofsDenyNone, error);
  int64_t size = 0;
  if (file == nullptr || !file->GetSize(size)) return;  // the open that follows reports it
  file->Close();
  if (free < size)
    throw EQVNException(QVNErrNotEnoughFreeSpace,
                        "There is not enough free space on drive to perform required operation with the "
                        "database file.");
}

bool TQVNDatabase::RebuildDatabase(const std::string& NewFileName, std::string& Log,
                                   const TRebuildSettings& Settings, const TRebuildEvents& Events) {
  CheckDatabaseName();
  AttachSession(true);
  CheckClosed();
  Log.clear();
  TRestore<bool> exclusive(FExclusive, FExclusive);
  TRestore<bool> silent(FSilentMode, FSilentMode);
  TRestore<bool> noPrompt(FNoRequestAutoRepair, true);
  const bool wasSilent = FSilentMode;

  std::unique_ptr<platform::TWaitDialog> dialog;
  if (Events.Before) {
    Events.Before(*this);
  } else if (!wasSilent) {
    dialog = platform::UIService().ShowWaitDialog("Please Wait...", Events.Caption);
    dialog->SetProgress(0);
  }
  // The after-step runs however the rebuild ends.
  struct TAfter {
    TQVNDatabase& Self;
    const TRebuildEvents& Events;
    std::unique_ptr<platform::TWaitDialog>& Dialog;
    ~TAfter() {
      try {
        if (Events.After) {
          Events.After(Self);
        } else if (Dialog != nullptr) {
          Dialog->Close();
        }
      } catch (...) {
        // The rebuild's own outcome is what the caller gets.
      }
    }
  } after{*this, Events, dialog};

  const TQVNDatabaseProgressEvent progress = [&](TQVNDatabase& Sender, int32_t Percent, bool& Continue) {
    if (Events.Progress) {
      Events.Progress(Sender, Percent, Continue);
    } else if (dialog != nullptr) {
      dialog->SetProgress(Percent);
      platform::UIService().ProcessMessages();
      Continue = !dialog->Terminated();
    }
  };

  CheckFreeSpaceFor(NewFileName);

  if (platform::FileSystem().Exists(NewFileName))
    throw EQVNException(QVNErrNewDatabaseFileExists,
                        "Cannot create database file '%s': the file already exists", {NewFileName});
  TNewFileGuard newFile(NewFileName);
  auto target = std::make_unique<TQVNDatabase>();
  target->SetSessionName(FSessionName);
  target->SetDatabaseName("TempDatabase" + platform::GUIDToString(platform::CreateGUID()));
  target->SetDatabaseFileName(NewFileName);
  target->SetPassword(Settings.Password);
  target->SetCryptoAlgorithm(Settings.CryptoAlgorithm);
  target->SetPageSize(Settings.PageSize);
  target->SetPageCountInExtent(Settings.PageCountInExtent);
  target->SetMaxConnections(Settings.MaxConnections);
  target->SetSilentMode(true);
  newFile.Created();
  target->CreateDatabase();
  target->Open();

  FExclusive = true;
  FSilentMode = true;
  Open();
  FSilentMode = wasSilent;
  bool proceed = true;
  try {
    FHandle->SetSuppressDBHeaderErrors(true);
    CopyTablesInto(*target, Log, proceed, Settings, progress);
    FHandle->SetSuppressDBHeaderErrors(false);
  } catch (...) {
    Close();
    throw;
  }
  Close();
  if (!proceed) return false;
  progress(*this, 100, proceed);
  target->Close();
  target->TruncateDatabase();
  target.reset();
  FlushFile(NewFileName);
  newFile.Keep();
  return Settings.IgnoreErrors || Log.empty();
}

namespace {

// The records of a table of an open database component.
int64_t RecordCountOf(TQVNDatabase& Database, const std::string& TableName) {
  TQVNTable table;
  table.SetSessionName(Database.SessionName());
  table.SetDatabaseName(Database.DatabaseName());
  table.SetTableName(TableName);
  table.Open();
  return table.RecordCount();
}

}  // namespace

void TQVNDatabase::CopyTablesInto(TQVNDatabase& Target, std::string& Log, bool& Continue,
                                  const TRebuildSettings& Settings,
                                  const TQVNDatabaseProgressEvent& Progress) {
  const std::string& newFileName = Target.DatabaseFileName();
  TQVNStringList tables;
  FHandle->GetTablesList(tables);
  const auto n = static_cast<int32_t>(tables.size());
  for (int32_t i = 0; i < n; ++i) {
    const std::string& name = tables[static_cast<size_t>(i)];
    TQVNTable table;
    table.SetSessionName(FSessionName);
    table.SetDatabaseName(FDatabaseName);
    table.SetTableName(name);
    if (Settings.IgnoreErrors) {
      // A record page index that does not add up is rebuilt from the pages;
      // when even that fails, the copy still takes what it can read.
      try {
        table.SetIsRepairing(true);
        table.Open();
        table.Close();
        if (table.RepairLostRecords() > 0)
          Log += "Table \"" + name + "\": " + std::to_string(table.RepairLostRecords()) + " of " +
                 std::to_string(table.RepairStoredRecords()) +
                 " records could not be read and were left out.\n";
      } catch (...) {
        table.SetIsRepairing(false);
        Log +=
            "Table \"" + name + "\" cannot be repaired: " + QVNExceptionText(std::current_exception()) + "\n";
      }
    }
    table.OnCopyProgress = [this, &Progress](TQVNTable&, int32_t Percent, bool& Go) {
      Progress(*this, Percent, Go);
    };
    table.BeforeCopy = [](platform::TDataSet&) {};
    table.AfterCopy = [](platform::TDataSet&) {};
    try {
      table.Open();
      const int64_t count = table.RecordCount();
      table.Close();
      table.CopyTable(name, Log, Continue, newFileName, Settings.Password, Settings.IgnoreErrors, false, true,
                      i * 100 / n, (i + 1) * 100 / n);
      // A damaged page can hide records without any read failing: the
      // table's own count tells.
      if (Settings.IgnoreErrors && Continue) {
        const int64_t copied = RecordCountOf(Target, name);
        if (copied < count)
          Log += "Table \"" + name + "\": " + std::to_string(count - copied) + " of " +
                 std::to_string(count) + " records could not be read and were left out.\n";
      }
    } catch (...) {
      if (!Settings.IgnoreErrors) throw;
      Log += "Table \"" + name +
             "\" was not copied due to error: " + QVNExceptionText(std::current_exception()) + "\n";
    }
    if (!Continue) return;
  }
}

bool TQVNDatabase::RebuildInPlace(std::string& Log, const TRebuildSettings& Settings,
                                  const TRebuildEvents& Events) {
  const std::string newFileName = FDatabaseFileName + kTempSuffix;
  platform::TOSFileSystem& files = platform::FileSystem();
  int error = 0;
  // The name is the rebuild's own: a file under it is what an earlier
  // rebuild left when the process died before it could clean up.
  if (files.Exists(newFileName) && !files.Delete(newFileName, error))
    throw EQVNException(QVNErrNewDatabaseFileExists,
                        "Cannot create database file '%s': the file already exists", {newFileName});
  if (!RebuildDatabase(newFileName, Log, Settings, Events)) {
    files.Delete(newFileName, error);
    return false;
  }
  if (!files.Replace(newFileName, FDatabaseFileName, error)) {
    const std::string why = files.ErrorText(error);
    int ignored = 0;
    files.Delete(newFileName, ignored);
    throw EQVNException(QVNErrReplaceDatabaseFile, "Cannot replace database file '%s' with '%s': %s",
                        {FDatabaseFileName, newFileName, why});
  }
  return true;
}

bool TQVNDatabase::CompactDatabase(const std::string& NewDatabaseFileName) {
  if (FDesigning) Close();
  PrepareRebuild();
  std::string log;
  const TRebuildEvents events{BeforeCompact, OnCompactProgress, AfterCompact, kCompactCaption};
  if (!RebuildDatabase(NewDatabaseFileName, log, CurrentSettings(), events)) {
    int error = 0;
    platform::FileSystem().Delete(NewDatabaseFileName, error);
    throw EQVNException(QVNErrOperationFailed, "Operation %s failed: %s", {"CompactDatabase", log});
  }
  return true;
}

bool TQVNDatabase::CompactDatabase() {
  if (FDesigning) Close();
  PrepareRebuild();
  std::string log;
  const TRebuildEvents events{BeforeCompact, OnCompactProgress, AfterCompact, kCompactCaption};
  if (!RebuildInPlace(log, CurrentSettings(), events))
    throw EQVNException(QVNErrOperationFailed, "Operation %s failed: %s", {"CompactDatabase", log});
  return true;
}

void TQVNDatabase::TruncateDatabase() {
  CheckDatabaseName();
  AttachSession(true);
  CheckClosed();
  TRestore<bool> noPrompt(FNoRequestAutoRepair, true);
  {
    TRestore<bool> exclusive(FExclusive, FExclusive);
    Open();
  }
  try {
    FHandle->TruncateDatabase();
  } catch (...) {
    Close();
    throw;
  }
  Close();
}

bool TQVNDatabase::RepairDatabase(const std::string& NewDatabaseFileName, std::string& Log) {
  PrepareRebuild();
  TRebuildSettings settings = CurrentSettings();
  settings.IgnoreErrors = true;
  const TRebuildEvents events{BeforeRepair, OnRepairProgress, AfterRepair, kRepairCaption};
  return RebuildDatabase(NewDatabaseFileName, Log, settings, events);
}

std::string TQVNDatabase::RepairDatabase() {
  PrepareRebuild();
  TRebuildSettings settings = CurrentSettings();
  settings.IgnoreErrors = true;
  const TRebuildEvents events{BeforeRepair, OnRepairProgress, AfterRepair, kRepairCaption};
  std::string log;
  if (!RebuildInPlace(log, settings, events)) return log.empty() ? std::string("Unknown error") : log;
  return log;
}

bool TQVNDatabase::ChangeDatabaseSettings(std::string& Log, bool IgnoreErrors, const std::string& NewPassword,
                                          TQVNCryptoAlgorithm NewCryptoAlgorithm, int32_t NewPageSize,
                                          int32_t NewPageCountInExtent, int32_t NewMaxConnections) {
  PrepareRebuild();
  if (NewMaxConnections <= 0)
    throw EQVNException(QVNErrMaxConnectionsNotPositive, "MaxConnections value must be positive ( >= 0)");
  TRebuildSettings settings;
  settings.Password = NewPassword;
  settings.CryptoAlgorithm = NewCryptoAlgorithm;
  settings.PageSize = NewPageSize;
  settings.PageCountInExtent = NewPageCountInExtent;
  settings.MaxConnections = NewMaxConnections;
  settings.IgnoreErrors = IgnoreErrors;
  const TRebuildEvents events{BeforeChangeDatabaseSettings, OnChangeDatabaseSettingsProgress,
                              AfterChangeDatabaseSettings, kChangeSettingsCaption};
  if (!RebuildInPlace(Log, settings, events)) return false;
  FPassword = NewPassword;
  FCryptoAlgorithm = NewCryptoAlgorithm;
  FPageSize = NewPageSize;
  FPageCountInExtent = NewPageCountInExtent;
  FMaxConnections = NewMaxConnections;
  return true;
}

std::string TQVNDatabase::ChangePassword(const std::string& NewPassword,
                                         TQVNCryptoAlgorithm NewCryptoAlgorithm) {
  PrepareRebuild();
  TRebuildSettings settings = CurrentSettings();
  settings.Password = NewPassword;
  settings.CryptoAlgorithm = NewCryptoAlgorithm;
  const TRebuildEvents events{BeforeChangePassword, OnChangePasswordProgress, AfterChangePassword,
                              kChangePasswordCaption};
  std::string log;
  if (RebuildInPlace(log, settings, events)) {
    FPassword = NewPassword;
    FCryptoAlgorithm = NewCryptoAlgorithm;
  }
  return log;
}

std::string TQVNDatabase::ChangePassword(const std::string& NewPassword) {
  // The cipher the file uses now (an open reads it back from the file).
  PrepareRebuild();
  return ChangePassword(NewPassword, FCryptoAlgorithm);
}

}  // namespace qvn
