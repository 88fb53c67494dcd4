// TQVNTable: copying its rows into another table or database, importing
// from and exporting to any platform dataset, and restructuring.

#include <exception>
#include <memory>

#include "engine/base/scope_guard.h"
#include "engine/components/components_errors.h"
#include "engine/components/database.h"
#include "engine/components/record_copier.h"
#include "engine/components/table.h"
#include "engine/components/wait_progress.h"
#include "engine/errors/exceptions.h"
#include "engine/session/local_session.h"
#include "engine/sql/query/query_errors.h"
#include "platform/data/database_error.h"
#include "platform/data/field.h"
#include "platform/os/guid.h"
#include "platform/os/locale.h"

namespace qvn {

namespace {

// Moves rows between this table and other datasets: CopyTable copies into a new table in the same
// database, the in-memory database or another database file, ImportTable and ExportTable transfer
// to and from any platform dataset, and RestructureTable rebuilds the table under its current
// definitions. Each reads a structure, creates the target, then runs a TQVNRecordCopier between a
// wait object's Begin and End, with the user's progress event adapted by ProgressOf. Import and
// export report success by having added nothing to the log.
constexpr const char* kMemoryDatabase = "MEMORY";

// An unset event gives an empty handler; otherwise the callback captures Table and Event by
// reference, so both must outlive its use.
TQVNRecordCopier::TProgress ProgressOf(TQVNTable& Table, const TQVNTable::TQVNProgressEvent& Event) {
  if (!Event) return {};
  return [&Table, &Event](int32_t Percent, bool& Continue) { Event(Table, Percent, Continue); };
}

// A database component for a copy into another file, closed and forgotten
// when the copy is done.
std::unique_ptr<TQVNDatabase> OpenDestinationDatabase(const std::string& FileName,
                                                      const std::string& Password) {
  auto database = std::make_unique<TQVNDatabase>();
  // A fresh GUID gives a new registered name for each copy, and CopyTable uses that name as the
  // destination's DatabaseName.
  database->SetDatabaseName("TempDb" + platform::GUIDToString(platform::CreateGUID()));
  database->SetDatabaseFileName(FileName);
  database->SetPassword(Password);
  database->SetSilentMode(true);
  database->Open();
  return database;
}

}  // namespace

// Uses a throwaway log and continue flag; the remaining options take their declared defaults.
bool TQVNTable::CopyTable(const std::string& NewTableName, const std::string& DestDatabaseFileName,
                          const std::string& DestDatabasePassword) {
  std::string log;
  bool proceed = true;
  return CopyTable(NewTableName, log, proceed, DestDatabaseFileName, DestDatabasePassword);
}

bool TQVNTable::CopyTable(const std::string& NewTableName, std::string& Log, bool& Continue,
                          const std::string& DestDatabaseFileName, const std::string& DestDatabasePassword,
                          bool IgnoreErrors, bool OverwriteExistingTable, bool CopyIndexes,
                          int32_t MinProgress, int32_t MaxProgress) {
  // With IgnoreErrors off the error is rethrown unchanged; otherwise its text is logged as one
  // line and CopyTable returns false.
  const auto fail = [&](std::exception_ptr Error) {
    if (!IgnoreErrors) std::rethrow_exception(Error);
    Log += QVNExceptionText(Error) + "\n";
    return false;
  };
  // An active table is closed and reopened after its position is saved; an inactive one is opened
  // for the copy.
  const bool wasActive = Active();
  platform::TBookmark position;
  if (wasActive) {
    CheckBrowseMode();
    position = Bookmark();
  }
  Close();
  Open();
  // The table ends as it began: closed, or open on the same record.
  TQVNScopeGuard restore([&] {
    if (wasActive) {
      GotoBookmark(position);
    } else {
      Close();
    }
  });

  std::unique_ptr<TQVNDatabase> otherDatabase;
  std::string destName = DatabaseName();
  // The destination is the MEMORY database when named so, a temporary database component over the
  // given file, or, with no file name, this table's own database.
  if (platform::SameText(DestDatabaseFileName, kMemoryDatabase)) {
    destName = kMemoryDatabase;
  } else if (!DestDatabaseFileName.empty()) {
    try {
      otherDatabase = OpenDestinationDatabase(DestDatabaseFileName, DestDatabasePassword);
    } catch (...) {
      return fail(std::current_exception());
    }
    destName = otherDatabase->DatabaseName();
  }
  // It is a copy into itself only when both database and table names match case-insensitively,
  // e.g. NewTableName "orders" for table "Orders" with no file name.
  const bool sameDatabase = DestDatabaseFileName.empty() || platform::SameText(destName, DatabaseName());
  if (sameDatabase && platform::SameText(NewTableName, FTableName)) {
    // Throwing and catching at once hands the error to fail as an exception_ptr, so it is logged
    // or rethrown like the others.
    try {
      throw EQVNException(QVNErrCopyIntoItself, "Cannot copy table '%s.%s' into it self",
                          {DatabaseName(), FTableName});
    } catch (...) {
      return fail(std::current_exception());
    }
  }
  // Every field definition needs a field object; this check throws even with IgnoreErrors set.
  for (int32_t i = 0; i < FieldDefs().Count(); ++i) {
    if (FindField(FieldDefs()[i].Name()) == nullptr)
      throw EQVNException(QVNErrCopyFieldObjectMissing,
                          "Cannot copy table \"%s\". Field object for field \"%s\" is not created.",
                          {FTableName, FieldDefs()[i].Name()});
  }

  TQVNWaitProgress wait(*this, BeforeCopy, ProgressOf(*this, OnCopyProgress), AfterCopy, "Copy Table...");
  wait.Begin();
  TQVNTable destination;
  destination.SetDatabaseName(destName);
  destination.SetTableName(NewTableName);
  TQVNAdvIndexDefs indexes;
  // The destination takes this table's field definitions as read from the engine, and its indexes
  // only when CopyIndexes is set.
  ReadStructure(destination.AdvFieldDefs(), indexes);
  if (CopyIndexes) destination.AdvIndexDefs().Assign(indexes, true);
  try {
    // An existing destination is an error unless OverwriteExistingTable is set, in which case it
    // is dropped first; the in-memory case differs only in its error code.
    if (destination.Exists()) {
      if (!OverwriteExistingTable) {
        if (destination.InMemory())
          throw EQVNException(QVNErrCopyMemoryTableExists, "Table '%s.%s' already exists",
                              {destName, NewTableName});
        throw EQVNException(QVNErrCopyTableExists, "Table '%s.%s' already exists", {destName, NewTableName});
      }
      destination.DeleteTable();
    }
    try {
      destination.CreateTable();
    } catch (const std::exception& e) {
      throw EQVNException(QVNErrCopyCreateTable, "Create table '%s.%s' error: '%s'",
                          {destName, NewTableName, std::string(e.what())});
    }
  } catch (...) {
    return fail(std::current_exception());
  }

  // Exceptions from here on are not passed to fail, and Run's result is not used, so a call that
  // reaches the end returns true.
  destination.Open();
  TQVNRecordCopier copier(*this, destination, FTableName);
  copier.MinProgress = MinProgress;
  copier.MaxProgress = MaxProgress;
  copier.IgnoreErrors = IgnoreErrors;
  copier.OnProgress = wait.Handler();
  copier.Run(Log, Continue);
  destination.Close();
  wait.End();
  return true;
}

// Fills the advanced definitions directly from another engine table, or else from a dataset's
// FieldDefs and the given IndexDefs, which may be null for no indexes. Expression and
// non-maintained indexes are skipped with a log line, and a primary index is renamed
// idxPrimaryKey.
void TQVNTable::TakeStructureOf(platform::TDataSet& Source, std::string& Log,
                                const platform::TIndexDefs* IndexDefs) {
  if (auto* table = dynamic_cast<TQVNTable*>(&Source)) {
    table->ReadStructure(FAdvFieldDefs, FAdvIndexDefs);
  } else {
    Source.FieldDefs().Update();
    FAdvFieldDefs.Clear();
    FAdvIndexDefs.Clear();
    for (int32_t i = 0; i < Source.FieldDefs().Count(); ++i) {
      const platform::TFieldDef& def = Source.FieldDefs()[i];
      FAdvFieldDefs.Add(def.Name(), FieldTypeToAdvancedType(def.DataType()), def.Size(), def.Required());
    }
    for (int32_t i = 0; IndexDefs != nullptr && i < IndexDefs->Count(); ++i) {
      const platform::TIndexDef& def = (*IndexDefs)[i];
      if ((def.Options() & (platform::ixExpression | platform::ixNonMaintained)) != 0) {
        Log += "Cannot import index '" + def.Name() + "'. Index type is not supported, index skipped\n";
        continue;
      }
      const bool primary = (def.Options() & platform::ixPrimary) != 0;
      FAdvIndexDefs.Add(primary ? "idxPrimaryKey" : def.Name(), def.Fields(), def.Options(), false,
                        def.DescFields(), def.CaseInsFields());
    }
  }
}

bool TQVNTable::ImportTable(platform::TDataSet& Source) {
  std::string log;
  return ImportTable(Source, log, nullptr);
}

// Requires an inactive table and creates it from the source's structure; a creation failure
// returns false before progress starts. Copy errors are collected rather than thrown, and the
// source is closed again only if it was not active on entry. Because logSize is taken first, a
// skipped-index note from TakeStructureOf also makes the result false.
bool TQVNTable::ImportTable(platform::TDataSet& Source, std::string& Log,
                            const platform::TIndexDefs* IndexDefs) {
  CheckInactive();
  const size_t logSize = Log.size();
  const bool sourceWasActive = Source.Active();
  TakeStructureOf(Source, Log, IndexDefs);
  try {
    CreateTable();
  } catch (const std::exception& e) {
    Log += "Error importing table. Cannot create table due to error: " + std::string(e.what()) + "\n";
    return false;
  }
  TQVNWaitProgress wait(*this, BeforeImport, ProgressOf(*this, OnImportProgress), AfterImport,
                        "Import Table...");
  wait.Begin();
  try {
    Open();
    Source.Open();
    TQVNRecordCopier copier(Source, *this, FTableName);
    copier.IgnoreErrors = true;
    copier.OnProgress = wait.Handler();
    bool proceed = true;
    copier.Run(Log, proceed);
  } catch (const std::exception& e) {
    Log += "Error importing table. Cannot copy data due to error: " + std::string(e.what()) + "\n";
  }
  Close();
  if (!sourceWasActive) Source.Close();
  wait.End();
  return Log.size() == logSize;
}

// Rebuilds the destination's FieldDefs from this table's engine structure, lets the optional
// CreateTable make the physical table, opens the destination, then copies rows; a creation or open
// failure returns false before progress starts.
bool TQVNTable::ExportTable(platform::TDataSet& Destination,
                            const std::function<void(platform::TDataSet&)>& CreateTable, std::string& Log) {
  const size_t logSize = Log.size();
  TQVNAdvFieldDefs fields;
  TQVNAdvIndexDefs indexes;
  ReadStructure(fields, indexes);
  Destination.Close();
  Destination.FieldDefs().Clear();
  for (int32_t i = 0; i < fields.Count(); ++i) {
    const TQVNAdvFieldDef& def = fields.Items(i);
    const int32_t size = IsSizedAdvancedType(def.DataType()) ? def.Size() : 0;
    Destination.FieldDefs().Add(def.Name(), AdvancedTypeToFieldType(def.DataType()), size, def.Required());
  }
  try {
    if (CreateTable) CreateTable(Destination);
  } catch (const std::exception& e) {
    Log += "Error exporting table. Cannot create table due to error: " + std::string(e.what()) + "\n";
    return false;
  }
  try {
    Destination.Open();
    // FieldDefs kept Required, but each opened field is set not required before copying.
    for (int32_t i = 0; i < Destination.FieldCount(); ++i) Destination.Fields()[i]->SetRequired(false);
  } catch (const std::exception& e) {
    Log +=
        "Error exporting table. Cannot open destination table due to error: " + std::string(e.what()) + "\n";
    return false;
  }
  TQVNWaitProgress wait(*this, BeforeExport, ProgressOf(*this, OnExportProgress), AfterExport,
                        "Export Table...");
  wait.Begin();
  // The table stays open afterwards only if it was active before.
  const bool wasActive = Active();
  try {
    Open();
    TQVNRecordCopier copier(*this, Destination, FTableName);
    copier.OnProgress = wait.Handler();
    bool proceed = true;
    copier.Run(Log, proceed);
  } catch (const std::exception& e) {
    Log += "Error exporting table. Cannot copy data due to error: " + std::string(e.what()) + "\n";
  }
  if (!wasActive) Close();
  wait.End();
  return Log.size() == logSize;
}

bool TQVNTable::RestructureTable() {
  std::string log;
  return RestructureTable(log);
}

// Renames the table to OLD_<name>_<GUID>, creates it anew under the current definitions, copies
// the rows with progress capped at 99, then drops the old table on success. If the copy fails the
// new table is dropped; on either failure the old one is renamed back.
bool TQVNTable::RestructureTable(std::string& Log) {
  CheckInactive();
  CheckTableName();
  if (DatabaseInTransaction())
    throw EQVNException(QVNErrRestructureInTransaction,
                        "Cannot perform '%s' operation on a database in a transaction", {"RestructureTable"});
  const std::string tableName = FTableName;
  const std::string oldName = "OLD_" + tableName + "_" + platform::GUIDToString(platform::CreateGUID());
  RenameTable(oldName);
  // RenameTable left the temporary name in FTableName; restoring it makes CreateTable build under
  // the original name.
  FTableName = tableName;
  // Renames through a separate component because this one's FTableName already holds the original
  // name.
  const auto restoreOld = [&] {
    TQVNTable old;
    old.SetDatabaseName(DatabaseName());
    old.SetSessionName(SessionName());
    old.SetTableName(oldName);
    old.RenameTable(tableName);
  };
  try {
    CreateTable();
  } catch (const std::exception& e) {
    Log += "Error restructuring table. Cannot create table due to error: " + std::string(e.what()) + "\n";
    restoreOld();
    return false;
  }

  TQVNWaitProgress wait(*this, BeforeRestructure, ProgressOf(*this, OnRestructureProgress), AfterRestructure,
                        "Restructure Table...");
  wait.Begin();
  TQVNTable old;
  old.SetDatabaseName(DatabaseName());
  old.SetSessionName(SessionName());
  old.SetTableName(oldName);
  bool copied = false;
  try {
    old.Open();
    // Filtering is turned off so every row of the old table is copied.
    old.SetFiltered(false);
    Open();
    TQVNRecordCopier copier(old, *this, tableName);
    copier.MaxProgress = 99;
    copier.OnProgress = wait.Handler();
    bool proceed = true;
    copied = copier.Run(Log, proceed);
  } catch (const std::exception& e) {
    Log += "Error restructuring table. Cannot copy data due to error: " + std::string(e.what()) + "\n";
  }
  Close();
  old.Close();
  if (copied) {
    try {
      old.DeleteTable();
    } catch (const std::exception& e) {
      Log += "Error restructuring table. Cannot delete table due to error: " + std::string(e.what()) + "\n";
    }
  } else {
    // DeleteTable closes this table itself; then the old table takes back the original name.
    DeleteTable();
    restoreOld();
  }
  wait.End();
  return copied;
}

}  // namespace qvn
