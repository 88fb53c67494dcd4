// The table component's SQL export (the script itself is written by
// TQVNSQLScriptWriter, engine/components/sql_export.cpp).

#include "engine/base/scope_guard.h"
#include "engine/codec/file_stream.h"
#include "engine/components/components_errors.h"
#include "engine/components/table.h"
#include "engine/errors/exceptions.h"
#include "engine/session/cursor.h"

namespace qvn {

namespace {

// Exports the table as an SQL script: the core overload calls CheckInactive, opens the table,
// hands its name and cursor to the script writer and closes it again. The stream, file and string
// overloads turn the component's export options into writer settings and supply the sink that
// receives each piece of text.
TQVNSQLExportSettings SettingsOf(const TQVNExportToSqlOptions& Options) {
  TQVNSQLExportSettings settings;
  settings.Structure = Options.Structure();
  settings.AddDropTable = Options.AddDropTable();
  settings.BlobSettings = Options.BlobSettings();
  settings.Data = Options.Data();
  settings.FieldNamesInInserts = Options.FieldNamesInInserts();
  return settings;
}

}  // namespace

void TQVNTable::ExportToSQL(const TQVNSQLExportSettings& Settings,
                            const std::function<void(std::string_view)>& Sink) {
  CheckInactive();
  Open();
  // The guard closes the table even when the writer throws, so the component ends closed, as it
  // had to be on entry.
  TQVNScopeGuard close([this] { Close(); });
  TQVNSQLScriptWriter writer(Settings, Sink);
  writer.WriteTable(FTableName, *Handle());
  writer.WriteEnd();
}

void TQVNTable::ExportToSQL(platform::TStream& Stream) {
  ExportToSQL(SettingsOf(FExportToSqlOptions), [&Stream](std::string_view Text) {
    const auto size = static_cast<int64_t>(Text.size());
    // A short write throws rather than letting the script end up truncated.
    if (Stream.Write(Text.data(), size) != size)
      throw EQVNException(QVNErrExportWriteFailed, "Cannot write SQL script");
  });
}

void TQVNTable::ExportToSQL(const std::string& FileName) {
  TQVNFileStream file(FileName, fmCreate, false);
  ExportToSQL(file);
}

std::string TQVNTable::ExportToSQL() {
  std::string script;
  ExportToSQL(SettingsOf(FExportToSqlOptions), [&script](std::string_view Text) { script += Text; });
  return script;
}

}  // namespace qvn
