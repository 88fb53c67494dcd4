#pragma once
// The SQL shell behind `qvn sql`: runs statements and dot commands against
// one database and prints each result row on a line of its own.
//
// Statements are gathered line by line until a line ends a statement (a ';'
// at its end, outside quotes and comments) and then run in the order given;
// a line that starts with '.' outside a statement is a dot command. Values
// print in a form that does not depend on the locale: dates, times and
// timestamps in ISO 8601, floats with up to 15 significant digits, memo
// columns as their text, binary values as hex digits.

#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

namespace qvn {

class TQVNLocalSession;
class TQVNLocalCursor;
class TQVNLocalSQLQueryContext;
class TQVNSQLProcessor;

struct TQVNSQLShellSettings {
  std::string Separator = "|";
  std::string NullText;
  bool Header = false;
  bool Bail = false;
};

class TQVNSQLShell {
 public:
  // Session is connected and outlives the shell.
  TQVNSQLShell(TQVNLocalSession& Session, TQVNSQLShellSettings Settings, std::ostream& Out,
               std::ostream& Err);
  ~TQVNSQLShell();

  // Runs an SQL text (the -c argument) as one script.
  void RunText(std::string_view SQL);
  // Reads statements and dot commands until the end of In or .quit;
  // Prompt: the input is a terminal, so prompts are written.
  void RunStream(std::istream& In, bool Prompt);

  bool Failed() const { return FFailed; }
  bool Stopped() const { return FStopped; }

 private:
  // Runs SQL whose first line is line FirstLine of its source (0: a text
  // given whole, not read from a script).
  void RunSQL(std::string_view SQL, int32_t FirstLine);
  void DotCommand(std::string_view Line);
  void PrintResult(TQVNLocalCursor& Cursor);
  void PrintTables();
  void PrintSchema(std::string_view TableName);
  void PrintIndexes(std::string_view TableName);
  void ReportError(std::string_view Message);

  TQVNLocalSession& FSession;
  TQVNSQLShellSettings FSettings;
  std::ostream& FOut;
  std::ostream& FErr;
  std::unique_ptr<TQVNLocalSQLQueryContext> FContext;
  bool FFailed = false;
  bool FStopped = false;
  int32_t FReadDepth = 0;
};

// The text of one column value of the cursor's current record (visible
// column FieldNo), as the shell prints it; NullText for NULL.
std::string QVNShellValueText(TQVNLocalCursor& Cursor, int32_t FieldNo, const std::string& NullText);

}  // namespace qvn
