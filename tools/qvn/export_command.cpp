/*
 * Turns the export command's words into options, opens the database read-only and silently, and
 * picks the tables to export. It then streams each table's SQL script to Out through the engine's
 * SQL export. The tables are either the ones named, each checked to exist first, or every table
 * sorted by QVNNameKey. Any exception from these steps reaches QVNExportCommand, which prints
 * "Error: " and the message and returns 1. Words that cannot be parsed print the usage and return
 * 2.
 */
#include "tools/qvn/export_command.h"

#include <algorithm>
#include <filesystem>
#include <ostream>

#include "engine/base/name_compare.h"
#include "engine/components/database.h"
#include "engine/components/sql_export.h"
#include "engine/components/table.h"
#include "engine/errors/exceptions.h"
#include "tools/qvn/tool_errors.h"

namespace qvn {

namespace {

void PrintUsage(std::ostream& Err) {
  Err << "usage: qvn export DB [--tables T,...] [--data-only|--schema-only] [--portable] [--password P]\n";
}

struct TExportOptions {
  std::string Database;
  std::vector<std::string> Tables;
  bool DataOnly = false;
  bool SchemaOnly = false;
  bool Portable = false;
  std::string Password;
};

// Empty pieces are dropped: "a,,b," gives {a, b}, while "" or "," gives an empty list, which
// Export then treats as if no --tables had been given.
std::vector<std::string> SplitList(const std::string& Text) {
  std::vector<std::string> items;
  size_t start = 0;
  for (;;) {
    const size_t comma = Text.find(',', start);
    const std::string item =
        Text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (!item.empty()) items.push_back(item);
    if (comma == std::string::npos) return items;
    start = comma + 1;
  }
}

// Fails on an unknown word, on a second positional word, and on --tables or --password given last
// with no value: such a word falls through to the positional test, starts with '-', and so fails.
// Repeated --tables lists are appended, and giving both --data-only and --schema-only is refused.
bool ParseArgs(const std::vector<std::string>& Args, TExportOptions& Options) {
  for (size_t i = 0; i < Args.size(); ++i) {
    const std::string& arg = Args[i];
    const bool hasValue = i + 1 < Args.size();
    if (arg == "--tables" && hasValue) {
      for (std::string& name : SplitList(Args[++i])) Options.Tables.push_back(std::move(name));
    } else if (arg == "--password" && hasValue) {
      Options.Password = Args[++i];
    } else if (arg == "--data-only") {
      Options.DataOnly = true;
    } else if (arg == "--schema-only") {
      Options.SchemaOnly = true;
    } else if (arg == "--portable") {
      Options.Portable = true;
    } else if (Options.Database.empty() && !arg.starts_with("-")) {
      Options.Database = arg;
    } else {
      return false;
    }
  }
  return !Options.Database.empty() && !(Options.DataOnly && Options.SchemaOnly);
}

// An error from the existence check counts as a missing file, so either way QVNErrExportNoDatabase
// is raised before any component is set up.
void Export(const TExportOptions& Options, std::ostream& Out) {
  std::error_code ec;
  if (!std::filesystem::exists(Options.Database, ec))
    throw EQVNException(QVNErrExportNoDatabase, "Database file '%s' does not exist", {Options.Database});
  TQVNDatabase database;
  // Each TQVNTable below reaches this open database by the name "qvn_export", so the two names
  // must stay the same.
  database.SetDatabaseName("qvn_export");
  database.SetDatabaseFileName(Options.Database);
  database.SetPassword(Options.Password);
  database.SetSilentMode(true);
  database.SetReadOnly(true);
  database.Open();
  std::vector<std::string> tables = Options.Tables;
  if (tables.empty()) {
    TQVNStringList all;
    database.GetTablesList(all);
    tables.assign(all.begin(), all.end());
    // The order of the names, so that two exports of one database agree.
    std::sort(tables.begin(), tables.end(),
              [](const std::string& A, const std::string& B) { return QVNNameKey(A) < QVNNameKey(B); });
  } else {
    // Every named table is checked before the first one is written, so a wrong name produces no
    // partial script on Out.
    for (const std::string& name : tables)
      if (!database.TableExists(name))
        throw EQVNException(QVNErrExportNoTable, "Table '%s' does not exist", {name});
  }
  TQVNSQLExportSettings settings;
  // --data-only turns off both the create and drop statements, --schema-only turns off the rows;
  // with neither flag all three are written.
  settings.Structure = !Options.DataOnly;
  settings.AddDropTable = !Options.DataOnly;
  settings.Data = !Options.SchemaOnly;
  settings.FieldNamesInInserts = true;
  settings.BlobSettings = true;
  settings.Portable = Options.Portable;
  settings.LineBreak = "\n";
  for (const std::string& name : tables) {
    TQVNTable table;
    table.SetDatabaseName("qvn_export");
    table.SetTableName(name);
    // Each piece of text the export passes to the callback is written straight to Out.
    table.ExportToSQL(settings, [&Out](std::string_view Text) { Out << Text; });
  }
  Out.flush();
}

}  // namespace

// Parse failures return 2 before anything is opened; every std::exception from Export becomes one
// "Error: " line and 1.
int QVNExportCommand(const std::vector<std::string>& Args, std::ostream& Out, std::ostream& Err) {
  TExportOptions options;
  if (!ParseArgs(Args, options)) {
    PrintUsage(Err);
    return 2;
  }
  try {
    Export(options, Out);
    return 0;
  } catch (const std::exception& e) {
    Err << "Error: " << e.what() << '\n';
    return 1;
  }
}

}  // namespace qvn
