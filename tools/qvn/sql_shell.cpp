/*
 * Runs SQL against a local session, either from a terminal or from a script. RunStream reads lines
 * and groups them into statements with TStatementEnd, hands statements to RunSQL, which uses the
 * engine's SQL processor, and hands dot commands to DotCommand. PrintResult writes each result
 * cursor with QVNShellValueText formatting every value. FFailed records that any error happened;
 * FStopped ends reading and is set by .quit or by an error under Bail. Dot commands change
 * FSettings, which shapes all later output, and FReadDepth bounds nested .read files.
 */
#include "tools/qvn/sql_shell.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <istream>
#include <ostream>

#include "engine/base/name_compare.h"
#include "engine/errors/exceptions.h"
#include "engine/session/cursor.h"
#include "engine/session/local_session.h"
#include "engine/sql/query/field_value_assignment.h"
#include "engine/sql/query/local_query_context.h"
#include "engine/sql/query/query_errors.h"
#include "engine/sql/query/sql_processor.h"
#include "engine/types/variant.h"

namespace qvn {

namespace {

// Scans SQL text line by line and tells whether the text so far ends a
// statement: a ';' last on a line, outside quotes, brackets and comments.
class TStatementEnd {
 public:
  // Quote and comment state is kept in members, so a quote or block comment opened on one line
  // stays open on the next. "SELECT 1; -- done" gives true, because "--" ends the scan with ';' as
  // the last character seen. "SELECT 'a;'" gives false, because the ';' is inside the quote.
  bool LineEndsStatement(std::string_view Line) {
    char last = 0;
    for (size_t i = 0; i < Line.size(); ++i) {
      const char c = Line[i];
      if (FInBlockComment) {
        if (c == '*' && i + 1 < Line.size() && Line[i + 1] == '/') {
          FInBlockComment = false;
          ++i;
        }
        continue;
      }
      if (FCloser != 0) {
        // A doubled closer ('', ]]) stands for one and keeps the text open.
        if (c == FCloser && i + 1 < Line.size() && Line[i + 1] == FCloser)
          ++i;
        else if (c == FCloser)
          FCloser = 0;
        continue;
      }
      // A line comment ends only this line's scan; unlike a block comment it carries nothing over
      // to the next line.
      if (c == '-' && i + 1 < Line.size() && Line[i + 1] == '-') break;
      if (c == '/' && i + 1 < Line.size() && Line[i + 1] == '*') {
        FInBlockComment = true;
        ++i;
        continue;
      }
      if (c == '\'' || c == '"') FCloser = c;
      if (c == '[') FCloser = ']';
      if (c != ' ' && c != '\t' && c != '\r') last = c;
    }
    return FCloser == 0 && !FInBlockComment && last == ';';
  }
  // RunStream uses this to keep scanning blank or "--" lines that lie inside an open quote or
  // block comment.
  bool Inside() const { return FCloser != 0 || FInBlockComment; }

 private:
  char FCloser = 0;
  bool FInBlockComment = false;
};

// Lines of a script run together at most (whole statements each time).
constexpr int32_t kBatchLines = 256;

std::string_view Trim(std::string_view Text) {
  while (!Text.empty() && std::isspace(static_cast<unsigned char>(Text.front()))) Text.remove_prefix(1);
  while (!Text.empty() && std::isspace(static_cast<unsigned char>(Text.back()))) Text.remove_suffix(1);
  return Text;
}

std::string TwoDigits(int Value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02d", Value);
  return text;
}

// A date that decodes to 2022, 11, 20 prints as "2022-11-20".
std::string DateText(int32_t Date) {
  int year = 0, month = 0, day = 0;
  DecodeQVNDate(Date, year, month, day);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
  return text;
}

// Milliseconds appear only when non-zero: 9:05:07 prints "09:05:07", and with 250 ms it prints
// "09:05:07.250".
std::string TimeText(int32_t Time) {
  int hour = 0, minute = 0, second = 0, msec = 0;
  DecodeQVNTime(Time, hour, minute, second, msec);
  std::string text = TwoDigits(hour) + ":" + TwoDigits(minute) + ":" + TwoDigits(second);
  if (msec != 0) {
    char ms[8];
    std::snprintf(ms, sizeof ms, ".%03d", msec);
    text += ms;
  }
  return text;
}

// Two upper-case digits per byte, high half first: the bytes 0x0A, 0xFF give "0AFF".
std::string HexText(std::string_view Bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(Bytes.size() * 2);
  for (unsigned char b : Bytes) {
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text;
}

// Up to 15 significant digits with trailing zeros dropped: 2.5 gives "2.5", and 1e20 gives
// "1e+20".
std::string FloatText(long double Value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.15Lg", Value);
  return text;
}

}  // namespace

// NULL gives NullText whatever the column type. Floating and currency types go through the
// extended value, and fixed and variable byte types are printed as hex. BLOBs of the blob or
// graphic kind are hex and other BLOBs are their raw bytes; CLOBs are raw text; everything else
// uses AsAnsiString.
std::string QVNShellValueText(TQVNLocalCursor& Cursor, int32_t FieldNo, const std::string& NullText) {
  const TQVNFieldDef& def = *Cursor.FVisibleFieldDefs.GetFieldDef(FieldNo);
  TQVNVariant value;
  Cursor.GetFieldValue(value, FieldNo, false);
  if (value.IsNull()) return NullText;
  switch (def.BaseFieldType()) {
    case bftDate:
      return DateText(value.AsQVNDate());
    case bftTime:
      return TimeText(value.AsQVNTime());
    case bftDateTime: {
      const TQVNDateTime stamp = value.AsQVNDateTime();
      return DateText(stamp.Date) + " " + TimeText(stamp.Time);
    }
    case bftSingle:
    case bftDouble:
    case bftExtended:
    case bftCurrency:
      return FloatText(value.AsExtended());
    case bftBytes:
    case bftVarBytes:
      return HexText(std::string_view(reinterpret_cast<const char*>(value.pData()),
                                      static_cast<size_t>(value.DataSize())));
    case bftBlob:
      return def.AdvancedFieldType() == aftBlob || def.AdvancedFieldType() == aftGraphic
                 ? HexText(ReadBlobFieldBytes(Cursor, FieldNo))
                 : ReadBlobFieldBytes(Cursor, FieldNo);
    case bftClob:
    case bftWideClob:
      return ReadBlobFieldBytes(Cursor, FieldNo);
    default:
      return value.AsAnsiString();
  }
}

TQVNSQLShell::TQVNSQLShell(TQVNLocalSession& Session, TQVNSQLShellSettings Settings, std::ostream& Out,
                           std::ostream& Err)
    : FSession(Session),
      FSettings(std::move(Settings)),
      FOut(Out),
      FErr(Err),
      FContext(std::make_unique<TQVNLocalSQLQueryContext>(Session)) {}

TQVNSQLShell::~TQVNSQLShell() = default;

void TQVNSQLShell::ReportError(std::string_view Message) {
  FErr << "Error: " << Message << '\n';
  FErr.flush();
  FFailed = true;
  if (FSettings.Bail) FStopped = true;
}

void TQVNSQLShell::RunText(std::string_view SQL) { RunSQL(SQL, 0); }

void TQVNSQLShell::RunSQL(std::string_view SQL, int32_t FirstLine) {
  // Text that is only whitespace is ignored, so it never reaches the processor's blank-script
  // check.
  if (Trim(SQL).empty()) return;
  // Blank lines before the text keep the engine's line numbers those of the
  // source.
  std::string text(static_cast<size_t>(std::max(FirstLine - 1, 0)), '\n');
  text += SQL;
  TQVNSQLProcessor processor(*FContext);
  // Each command that leaves a result cursor is printed as soon as it completes, before the next
  // command runs.
  processor.OnCommandDone = [this](TQVNSQLCommand& Command) {
    if (TQVNLocalCursor* cursor = Command.GetResultCursor()) PrintResult(*cursor);
  };
  // The return value is false exactly when FStopped is set, which after this report means an error
  // under --bail.
  processor.OnCommandError = [this](const std::exception& E) {
    ReportError(E.what());
    return !FStopped;
  };
  processor.PrepareStatement(text);
  try {
    processor.ExecuteQuery();
  } catch (const EQVNException& e) {
    // Lines of a script that hold no statement (a lone ';', a comment) are
    // skipped as they are between statements; only a whole text given at
    // once must hold one.
    if (FirstLine > 0 && e.NativeError == QVNErrProcessorBlankScript) return;
    // When the error handler has already reported a failure and stopped the shell, the exception
    // that follows is not reported a second time.
    if (!FStopped || !FFailed) ReportError(e.what());
  } catch (const std::exception& e) {
    if (!FStopped || !FFailed) ReportError(e.what());
  }
}

// The header row uses the same separator as the data rows; rows are read from the first record
// until GetRecordBuffer stops returning grrOK.
void TQVNSQLShell::PrintResult(TQVNLocalCursor& Cursor) {
  const int32_t count = Cursor.FVisibleFieldDefs.Count();
  if (FSettings.Header) {
    for (int32_t i = 0; i < count; ++i)
      FOut << (i ? FSettings.Separator : "") << Cursor.FVisibleFieldDefs.GetFieldDef(i)->Name();
    FOut << '\n';
  }
  Cursor.InternalFirst();
  while (Cursor.GetRecordBuffer(grmNext) == grrOK) {
    std::string line;
    for (int32_t i = 0; i < count; ++i) {
      if (i) line += FSettings.Separator;
      line += QVNShellValueText(Cursor, i, FSettings.NullText);
    }
    FOut << line << '\n';
  }
}

// pending gathers the text of unfinished or not-yet-run statements, and pendingLine is the source
// line where that text began. A prompt (terminal) run sends each statement off as soon as it ends;
// a script waits for kBatchLines lines.
void TQVNSQLShell::RunStream(std::istream& In, bool Prompt) {
  std::string pending;
  int32_t pendingLine = 0;
  int32_t pendingLines = 0;
  bool pendingComplete = false;
  int32_t lineNo = 0;
  TStatementEnd scanner;
  std::string line;
  for (;;) {
    if (Prompt) {
      FOut << (pending.empty() ? "qvn> " : "...> ");
      FOut.flush();
    }
    if (!std::getline(In, line)) break;
    ++lineNo;
    // A dot command outside a statement runs after the statements before it.
    if ((pending.empty() || pendingComplete) && Trim(line).starts_with(".")) {
      if (!pending.empty()) {
        RunSQL(pending, pendingLine);
        pending.clear();
        if (FStopped) return;
      }
      DotCommand(Trim(line));
      if (FStopped) return;
      continue;
    }
    // Blank and comment lines neither start a statement nor end one.
    const bool noStatement = Trim(line).empty() || Trim(line).starts_with("--");
    if (pending.empty() && noStatement) continue;
    if (pending.empty()) {
      pendingLine = lineNo;
      pendingLines = 0;
    }
    pending += line;
    pending += '\n';
    ++pendingLines;
    // A terminal runs each statement as it ends; a script runs in batches of
    // whole statements, so that a long script is never held at once.
    if (!noStatement || scanner.Inside()) pendingComplete = scanner.LineEndsStatement(line);
    if (pendingComplete && (Prompt || pendingLines >= kBatchLines)) {
      RunSQL(pending, pendingLine);
      pending.clear();
      if (FStopped) return;
    }
  }
  // Whatever is left at end of input runs even without a closing ';'.
  if (!Trim(pending).empty()) RunSQL(pending, pendingLine);
}

// The name runs up to the first space or tab, and the rest, trimmed, is the argument. A dot
// command given invalid arguments falls through to the unknown-command error. Exceptions from
// table access are reported here and never propagate to RunStream.
void TQVNSQLShell::DotCommand(std::string_view Line) {
  const size_t space = Line.find_first_of(" \t");
  const std::string_view name = Line.substr(0, space);
  std::string_view arg = space == std::string_view::npos ? std::string_view() : Trim(Line.substr(space));
  // "..." keeps spaces at the ends of an argument.
  if (arg.size() >= 2 && arg.front() == '"' && arg.back() == '"') arg = arg.substr(1, arg.size() - 2);
  try {
    if (name == ".quit" || name == ".exit") {
      FStopped = true;
    } else if (name == ".tables") {
      PrintTables();
    } else if (name == ".schema") {
      PrintSchema(arg);
    } else if (name == ".indexes" && !arg.empty()) {
      PrintIndexes(arg);
    } else if (name == ".headers" && (arg == "on" || arg == "off")) {
      FSettings.Header = arg == "on";
    } else if (name == ".separator" && !arg.empty()) {
      FSettings.Separator = std::string(arg);
    } else if (name == ".nullvalue") {
      FSettings.NullText = std::string(arg);
    } else if (name == ".read" && !arg.empty()) {
      std::ifstream file{std::string(arg)};
      if (!file) {
        ReportError("cannot open \"" + std::string(arg) + "\"");
      } else if (FReadDepth >= 16) {
        ReportError(".read nested too deeply");
      } else {
        ++FReadDepth;
        RunStream(file, false);
        --FReadDepth;
        // .quit inside a read file ends that file only.
        if (!(FSettings.Bail && FFailed)) FStopped = false;
      }
    } else {
      ReportError("unknown command or invalid arguments: \"" + std::string(Line) + "\"");
    }
  } catch (const std::exception& e) {
    ReportError(e.what());
  }
}

// Names are sorted by QVNNameKey, the same ordering PrintSchema uses for all tables and export
// uses for its tables.
void TQVNSQLShell::PrintTables() {
  TQVNStringList tables;
  FSession.GetTablesList(tables);
  std::sort(tables.begin(), tables.end(),
            [](const std::string& A, const std::string& B) { return QVNNameKey(A) < QVNNameKey(B); });
  for (const std::string& name : tables) FOut << name << '\n';
}

namespace {

// The result is the name, then the SQL type name, then "(size)" for sized types and " DEFAULT
// value" when a default is set.
std::string ColumnText(const TQVNFieldDef& Def) {
  std::string text = Def.Name() + " " + std::string(AdvancedTypeToSqlName(Def.AdvancedFieldType()));
  if (IsSizedAdvancedType(Def.AdvancedFieldType())) text += "(" + std::to_string(Def.FieldSize()) + ")";
  if (!Def.DefaultValue().IsNull()) text += " DEFAULT " + Def.DefaultValue().AsAnsiString();
  return text;
}

// An index descending on Iznos1Uplate gives "(Iznos1Uplate DESC)"; columns are joined with ", ".
std::string IndexColumnsText(const TQVNIndexDef& Index) {
  std::string text = "(";
  for (int32_t c = 0; c < Index.ColumnCount(); ++c) {
    const TQVNIndexColumn& column = Index.GetIndexColumn(c);
    if (c) text += ", ";
    text += column.FieldName();
    if (column.Descending()) text += " DESC";
    if (column.CaseInsensitive()) text += " NOCASE";
  }
  return text + ")";
}

}  // namespace

// An empty name means every table, sorted by QVNNameKey. A given name is not checked here, so an
// unknown table fails in OpenTable and DotCommand reports it.
void TQVNSQLShell::PrintSchema(std::string_view TableName) {
  TQVNStringList tables;
  if (TableName.empty()) {
    FSession.GetTablesList(tables);
    std::sort(tables.begin(), tables.end(),
              [](const std::string& A, const std::string& B) { return QVNNameKey(A) < QVNNameKey(B); });
  } else {
    tables.emplace_back(TableName);
  }
  for (const std::string& name : tables) {
    TQVNLocalCursor cursor(FSession);
    cursor.FTableName = name;
    cursor.OpenTable();
    std::vector<std::string> notNull;
    for (int32_t i = 0; i < cursor.FConstraintDefs.Count(); ++i) {
      const TQVNConstraintDef& def = *cursor.FConstraintDefs.GetConstraintDef(i);
      if (def.ConstraintType() == ctNotNull)
        notNull.push_back(QVNNameKey(static_cast<const TQVNColumnConstraintDef&>(def).ColumnName()));
    }
    std::string text = "CREATE TABLE " + cursor.FTableName + " (";
    for (int32_t i = 0; i < cursor.FFieldDefs.Count(); ++i) {
      const TQVNFieldDef& field = *cursor.FFieldDefs.GetFieldDef(i);
      if (i) text += ", ";
      text += ColumnText(field);
      if (std::find(notNull.begin(), notNull.end(), QVNNameKey(field.Name())) != notNull.end())
        text += " NOT NULL";
    }
    std::vector<std::string> indexLines;
    for (int32_t i = 0; i < cursor.FIndexDefs.Count(); ++i) {
      const TQVNIndexDef& index = *cursor.FIndexDefs.GetIndexDef(i);
      // Temporary indexes are left out. The primary key is written inside CREATE TABLE, and other
      // indexes become CREATE INDEX statements printed after it.
      if (index.Temporary()) continue;
      if (index.Primary())
        text += ", PRIMARY KEY " + index.Name() + " " + IndexColumnsText(index);
      else
        indexLines.push_back(std::string("CREATE ") + (index.Unique() ? "UNIQUE " : "") + "INDEX " +
                             index.Name() + " ON " + cursor.FTableName + " " + IndexColumnsText(index) + ";");
    }
    FOut << text << ");\n";
    for (const std::string& line : indexLines) FOut << line << '\n';
    cursor.CloseTable();
  }
}

// Prints the name of every non-temporary index, the primary key included, one per line.
void TQVNSQLShell::PrintIndexes(std::string_view TableName) {
  TQVNLocalCursor cursor(FSession);
  cursor.FTableName = std::string(TableName);
  cursor.OpenTable();
  for (int32_t i = 0; i < cursor.FIndexDefs.Count(); ++i) {
    const TQVNIndexDef& index = *cursor.FIndexDefs.GetIndexDef(i);
    if (!index.Temporary()) FOut << index.Name() << '\n';
  }
  cursor.CloseTable();
}

}  // namespace qvn
