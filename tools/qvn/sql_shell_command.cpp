/*
 * Runs `qvn sql`: reads the arguments into a database path, an optional SQL text, a password and
 * the shell settings, then opens a local session on the database, creating the file when it does
 * not exist. The SQL runs through TQVNSQLShell, either the -c text or statements read from In.
 * Afterwards any transaction still open is rolled back and the session disconnected. The result is
 * 2 for bad usage, 1 when a statement failed or an exception escaped, and 0 otherwise.
 */
#include "tools/qvn/sql_shell_command.h"

#include <unistd.h>

#include <filesystem>
#include <iostream>

#include "engine/errors/exceptions.h"
#include "engine/session/local_session.h"
#include "tools/qvn/sql_shell.h"

namespace qvn {

namespace {

void PrintUsage(std::ostream& Err) {
  Err << "usage: qvn sql DB [-c SQL] [--separator S] [--null TEXT] [--header] [--password P] [--bail]\n";
}

}  // namespace

int QVNSqlCommand(const std::vector<std::string>& Args, std::istream& In, std::ostream& Out,
                  std::ostream& Err) {
  std::string database;
  std::string sql;
  bool haveSQL = false;
  std::string password;
  TQVNSQLShellSettings settings;
  for (size_t i = 0; i < Args.size(); ++i) {
    const std::string& arg = Args[i];
    // An option that takes a value matches only when another argument follows it. A trailing "-c"
    // therefore falls through to the usage branch and gives 2.
    const bool hasValue = i + 1 < Args.size();
    if (arg == "-c" && hasValue) {
      sql = Args[++i];
      haveSQL = true;
    } else if (arg == "--separator" && hasValue) {
      settings.Separator = Args[++i];
    } else if (arg == "--null" && hasValue) {
      settings.NullText = Args[++i];
    } else if (arg == "--password" && hasValue) {
      password = Args[++i];
    } else if (arg == "--header") {
      settings.Header = true;
    } else if (arg == "--bail") {
      settings.Bail = true;
    } else if (database.empty() && !arg.starts_with("-")) {
      database = arg;
    } else {
      PrintUsage(Err);
      return 2;
    }
  }
  if (database.empty()) {
    PrintUsage(Err);
    return 2;
  }
  try {
    TQVNLocalSession session("DB", database);
    TQVNPassword key;
    key.Password = password;
    session.SetPassword(key);
    std::error_code ec;
    // With the error_code overload, exists does not throw. A failed check reads as a missing file,
    // so CreateDatabase is tried.
    if (!std::filesystem::exists(database, ec)) session.CreateDatabase();
    session.SetConnected(true);
    bool failed = false;
    {
      TQVNSQLShell shell(session, settings, Out, Err);
      // Prompts are written only when reading the process's own standard input and that input is a
      // terminal.
      if (haveSQL)
        shell.RunText(sql);
      else
        shell.RunStream(In, &In == &std::cin && isatty(STDIN_FILENO));
      // The shell holds a reference to the session, so the inner scope ends it before the session
      // is rolled back and disconnected.
      failed = shell.Failed();
    }
    // A transaction the script left open is discarded, not committed.
    if (session.InTransaction()) session.Rollback();
    session.SetConnected(false);
    return failed ? 1 : 0;
  } catch (const std::exception& e) {
    Err << "Error: " << e.what() << '\n';
    return 1;
  }
}

}  // namespace qvn
