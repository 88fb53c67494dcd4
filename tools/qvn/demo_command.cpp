/*
 * Builds the sample database for `qvn demo`: one table, Ucenici, with three columns and six
 * single-column indexes, filled from the fixed row list in QVNDemoPupils. QVNDemoCommand checks
 * the arguments and the target name, writes the database under a hidden temporary name beside
 * FILE, and renames it into place only after the write succeeds. The temporary file is removed on
 * any failure. Status 2 means bad usage; status 1 means the write was refused or failed.
 */
#include "tools/qvn/demo_command.h"

#include <unistd.h>

#include <filesystem>
#include <ostream>
#include <string_view>
#include <system_error>

#include "engine/core/meta/constraint_defs.h"
#include "engine/core/meta/field_defs.h"
#include "engine/core/meta/index_defs.h"
#include "engine/errors/exceptions.h"
#include "engine/session/cursor.h"
#include "engine/session/local_session.h"
#include "engine/types/field_types.h"
#include "engine/types/variant.h"

namespace qvn {
namespace {

constexpr std::string_view kUsage = "usage: qvn demo FILE [--force]\n";

// The table columns, in order.
enum : int32_t { kNameColumn = 0, kDateColumn = 1, kAmountColumn = 2 };

void DefineUcenici(TQVNFieldDefs& Fields, TQVNIndexDefs& Indexes) {
  // The column order here must match the enum above, because InsertPupil sets values by position.
  const struct {
    const char* Name;
    TQVNBaseFieldType Type;
    int32_t Size;
  } kColumns[] = {
      {"ImeiPrezime", bftVarchar, 50}, {"Datum1Uplate", bftDate, 0}, {"Iznos1Uplate", bftDouble, 0}};
  for (const auto& column : kColumns) {
    TQVNFieldDef* field = Fields.AddCreated();
    field->SetName(column.Name);
    field->SetFieldDefDataType(column.Type, column.Size);
  }
  // Each column gets one ascending and one descending index, named after the column in lower case
  // with the direction appended.
  const struct {
    const char* Name;
    const char* Column;
    const char* Direction;
  } kIndexes[] = {
      {"imeiprezimeASC", "ImeiPrezime", "ASC"},   {"imeiprezimeDESC", "ImeiPrezime", "DESC"},
      {"datum1uplateASC", "Datum1Uplate", "ASC"}, {"datum1uplateDESC", "Datum1Uplate", "DESC"},
      {"iznos1uplateASC", "Iznos1Uplate", "ASC"}, {"iznos1uplateDESC", "Iznos1Uplate", "DESC"},
  };
  for (const auto& index : kIndexes) {
    TQVNIndexDef* def = Indexes.AddCreated();
    def->SetName(index.Name);
    def->AssignByNames({index.Column}, {index.Direction}, {"CASE"});
  }
}

void InsertPupil(TQVNLocalCursor& Cursor, const TQVNDemoPupil& Pupil) {
  // Every row starts from a freshly initialised record buffer, so no value carries over from the
  // previous row; a row without a date leaves the date column as initialisation set it.
  Cursor.InternalInitRecord(Cursor.FCurrentRecordBuffer, true);
  TQVNVariant value;
  value.SetAsAnsiString(Pupil.Name);
  Cursor.SetFieldValue(value, kNameColumn, true);
  if (Pupil.PaymentDate) {
    value.SetAsQVNDate(*Pupil.PaymentDate);
    Cursor.SetFieldValue(value, kDateColumn, true);
  }
  value.SetAsDouble(Pupil.Amount);
  Cursor.SetFieldValue(value, kAmountColumn, true);
  Cursor.InternalInsert();
  Cursor.InternalPost(true);
  // A failure is read from FErrorCode after the post and turned into EQVNEngineError, which stops
  // the remaining inserts.
  if (Cursor.FErrorCode != 0) throw EQVNEngineError(Cursor.FErrorCode, Cursor.ErrorText());
}

int BadUsage(std::ostream& Err, std::string_view Why) {
  Err << "qvn demo: " << Why << '\n' << kUsage;
  return 2;
}

// A fresh name beside FileName, so that the rename that puts the database in
// place stays on one file system. Empty when none can be made.
std::string ReserveTemporaryName(const std::string& FileName) {
  std::filesystem::path target(FileName);
  std::string pattern = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
  int fd = mkstemp(pattern.data());
  if (fd < 0) return {};
  close(fd);
  return pattern;
}

}  // namespace

std::vector<TQVNDemoPupil> QVNDemoPupils() {
  // The date column stores the int32 that EncodeQVNDate returns; a row without a date uses
  // std::nullopt instead.
  const auto day = [](int Year, int Month, int Day) {
    return std::optional<int32_t>(EncodeQVNDate(Year, Month, Day));
  };
  // Twenty rows. They include lower-case initials, letters outside ASCII, one missing date, the
  // amount 1500.50 on two rows and one payment day shared by three rows.
  return {
      {"Marko Ilić", day(2022, 11, 20), 1500.50},    {"ana Jović", day(2023, 1, 9), 980.25},
      {"Zoran Kostić", std::nullopt, 1500.50},       {"Bojan Lukić", day(2022, 11, 20), 2500.75},
      {"Jelena Nikolić", day(2022, 12, 28), 750.40}, {"Petar Savić", day(2022, 11, 15), 3100.10},
      {"Đorđe Šušnjar", day(2022, 11, 22), 1200.00}, {"Čedomir Ćirić", day(2022, 11, 25), 1850.30},
      {"šandor Žigić", day(2022, 12, 31), 640.90},   {"Milica Stanković", day(2023, 1, 2), 2200.00},
      {"ivana Đurić", day(2022, 11, 20), 1320.60},   {"Nikola Popović", day(2022, 10, 3), 2750.25},
      {"Ljubica Čolić", day(2022, 11, 24), 990.99},  {"Željko Radić", day(2023, 2, 14), 3050.00},
      {"Ana Marković", day(2022, 9, 1), 1100.10},    {"Stefan Vučić", day(2022, 11, 21), 1475.45},
      {"Sanja Šarić", day(2023, 1, 1), 860.00},      {"dragan Zečević", day(2022, 12, 5), 1999.99},
      {"Emina Hadžić", day(2022, 11, 23), 1250.75},  {"Vuk Perić", day(2022, 8, 30), 2600.40},
  };
}

void QVNWriteUceniciDatabase(const std::string& FileName, const std::vector<TQVNDemoPupil>& Pupils) {
  // The order matters: the file is created before connecting, the table name is set before
  // CreateTable, and the table is opened before the inserts and closed before disconnecting.
  TQVNLocalSession session("demo", FileName);
  session.CreateDatabase();
  session.SetConnected(true);
  TQVNLocalCursor cursor(session);
  TQVNFieldDefs fields;
  TQVNIndexDefs indexes;
  DefineUcenici(fields, indexes);
  cursor.FTableName = "Ucenici";
  cursor.CreateTable(fields, indexes, TQVNConstraintDefs());
  cursor.OpenTable();
  for (const TQVNDemoPupil& pupil : Pupils) InsertPupil(cursor, pupil);
  cursor.CloseTable();
  session.SetConnected(false);
}

int QVNDemoCommand(const std::vector<std::string>& Args, std::ostream& Out, std::ostream& Err) {
  std::string fileName;
  bool force = false;
  // No option takes a value, so each word is either --force, an option that is refused, or the
  // single FILE.
  for (const std::string& arg : Args) {
    if (arg == "--force") {
      force = true;
    } else if (!arg.empty() && arg[0] == '-') {
      return BadUsage(Err, "unknown option " + arg);
    } else if (!fileName.empty()) {
      return BadUsage(Err, "more than one FILE");
    } else {
      fileName = arg;
    }
  }
  if (fileName.empty()) return BadUsage(Err, "FILE missing");
  std::error_code error;
  // The check uses the name itself, so a dangling link counts as existing; an error other than
  // absence also gives a type other than not_found, and the run is refused.
  if (!force &&
      std::filesystem::symlink_status(fileName, error).type() != std::filesystem::file_type::not_found) {
    Err << "qvn demo: " << fileName << " already exists (--force replaces it)\n";
    return 1;
  }
  // The existence check comes before a name is reserved, so a refused run leaves no temporary file
  // behind.
  const std::string temporary = ReserveTemporaryName(fileName);
  if (temporary.empty()) {
    Err << "qvn demo: cannot create a file beside " << fileName << '\n';
    return 1;
  }
  std::error_code ignored;
  const std::vector<TQVNDemoPupil> pupils = QVNDemoPupils();
  try {
    QVNWriteUceniciDatabase(temporary, pupils);
  } catch (const std::exception& e) {
    std::filesystem::remove(temporary, ignored);
    Err << "qvn demo: " << e.what() << '\n';
    return 1;
  }
  // rename replaces an existing FileName in one step, which is what --force relies on.
  std::filesystem::rename(temporary, fileName, error);
  if (error) {
    std::filesystem::remove(temporary, ignored);
    Err << "qvn demo: cannot put the demo database in place as " << fileName << ": " << error.message()
        << '\n';
    return 1;
  }
  // The row count comes from the list that was written, which is 20 for QVNDemoPupils.
  Out << "created " << fileName << " with table Ucenici (" << pupils.size() << " rows)\n";
  return 0;
}

}  // namespace qvn
