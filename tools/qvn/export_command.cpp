#include "tools/qvn/export_command.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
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

// A line on a terminal that tells which table is being written; nothing when
// the error stream is not a terminal.
class TProgressLine {
 public:
  explicit TProgressLine(std::ostream& Err)
      : FErr(Err), FShown(&Err == &std::cerr && isatty(STDERR_FILENO)) {}
  ~TProgressLine() {
    if (FShown && FWidth > 0) FErr << '\r' << std::string(FWidth, ' ') << '\r' << std::flush;
  }
  void Show(size_t Number, size_t Count, const std::string& Name) {
    if (!FShown) return;
    std::string line =
        "Exporting table " + std::to_string(Number) + "/" + std::to_string(Count) + ": " + Name;
    const size_t width = line.size();
    if (width < FWidth) line += std::string(FWidth - width, ' ');
    FWidth = std::max(FWidth, width);
    FErr << '\r' << line << std::flush;
  }

 private:
  std::ostream& FErr;
  bool FShown;
  size_t FWidth = 0;
};

void Export(const TExportOptions& Options, std::ostream& Out, std::ostream& Err) {
  std::error_code ec;
  if (!std::filesystem::exists(Options.Database, ec))
    throw EQVNException(QVNErrExportNoDatabase, "Database file '%s' does not exist", {Options.Database});
  TQVNDatabase database;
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
    for (const std::string& name : tables)
      if (!database.TableExists(name))
        throw EQVNException(QVNErrExportNoTable, "Table '%s' does not exist", {name});
  }
  TQVNSQLExportSettings settings;
  settings.Structure = !Options.DataOnly;
  settings.AddDropTable = !Options.DataOnly;
  settings.Data = !Options.SchemaOnly;
  settings.FieldNamesInInserts = true;
  settings.BlobSettings = true;
  settings.Portable = Options.Portable;
  settings.RowsInTransaction = true;
  settings.LineBreak = "\n";
  TProgressLine progress(Err);
  for (size_t i = 0; i < tables.size(); ++i) {
    const std::string& name = tables[i];
    progress.Show(i + 1, tables.size(), name);
    TQVNTable table;
    table.SetDatabaseName("qvn_export");
    table.SetTableName(name);
    table.ExportToSQL(settings, [&Out](std::string_view Text) { Out << Text; });
  }
  Out.flush();
}

}  // namespace

int QVNExportCommand(const std::vector<std::string>& Args, std::ostream& Out, std::ostream& Err) {
  TExportOptions options;
  if (!ParseArgs(Args, options)) {
    PrintUsage(Err);
    return 2;
  }
  try {
    Export(options, Out, Err);
    return 0;
  } catch (const std::exception& e) {
    Err << "Error: " << e.what() << '\n';
    return 1;
  }
}

}  // namespace qvn
