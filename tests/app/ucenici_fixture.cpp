/*
 * Builds and reads back a one-table test database through a local session and cursor. WriteUcenici
 * deletes the file, creates the database, defines three columns and six single-column indexes, and
 * inserts the rows one by one. ReadUcenici reopens the file and walks the records in stored order.
 * Dates are held as "dd.mm.yyyy" text in each row, with empty text for NULL, and are converted to
 * and from the engine's encoded date. Writer and reader both go through Connect, so a file written
 * with a password can only be read with the same password.
 */
#include "tests/app/ucenici_fixture.h"

#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "engine/core/meta/constraint_defs.h"
#include "engine/core/meta/field_defs.h"
#include "engine/core/meta/index_defs.h"
#include "engine/session/cursor.h"
#include "engine/session/local_session.h"
#include "engine/types/field_types.h"
#include "engine/types/variant.h"

namespace qvn::app::test {
namespace {

// Field numbers passed to Set/GetFieldValue; they must follow the column order Define adds, so
// that name is 0, date 1 and amount 2.
enum : int32_t { kName = 0, kDate = 1, kAmount = 2 };

void Define(TQVNFieldDefs& Fields, TQVNIndexDefs& Indexes) {
  const std::pair<const char*, TQVNBaseFieldType> kColumns[] = {
      {"ImeiPrezime", bftVarchar}, {"Datum1Uplate", bftDate}, {"Iznos1Uplate", bftDouble}};
  for (const auto& [name, type] : kColumns) {
    TQVNFieldDef* field = Fields.AddCreated();
    field->SetName(name);
    // Only the varchar column gets a size (50 characters); the date and double columns pass 0.
    field->SetFieldDefDataType(type, type == bftVarchar ? 50 : 0);
  }
  for (const char* column : {"ImeiPrezime", "Datum1Uplate", "Iznos1Uplate"})
    for (const char* direction : {"ASC", "DESC"}) {
      TQVNIndexDef* index = Indexes.AddCreated();
      std::string name = column;
      // The index name is the lowercased column name plus the direction, e.g. "Datum1Uplate" with
      // "DESC" gives "datum1uplateDESC", so the loops yield two indexes per column.
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      index->SetName(name + direction);
      index->AssignByNames({column}, {direction}, {"CASE"});
    }
}

int32_t ParseDate(const std::string& Text) {
  int day = 0, month = 0, year = 0;
  // All three numbers must parse, e.g. "20.11.2022" gives day 20, month 11, year 2022; any other
  // text throws. Empty dates never get here because WriteUcenici skips them.
  if (std::sscanf(Text.c_str(), "%d.%d.%d", &day, &month, &year) != 3)
    throw std::invalid_argument("bad fixture date " + Text);
  return EncodeQVNDate(year, month, day);
}

std::string FormatDate(int32_t Date) {
  int year = 0, month = 0, day = 0;
  DecodeQVNDate(Date, year, month, day);
  char text[16];
  // Zero padding keeps the text in the fixture's form, e.g. day 9, month 1 gives "09.01.2023", so
  // rows read back compare equal to written ones.
  std::snprintf(text, sizeof text, "%02d.%02d.%04d", day, month, year);
  return text;
}

void Connect(TQVNLocalSession& Session, const std::string& Password) {
  // An empty password leaves the session without one, so the file is written or opened
  // unencrypted.
  if (!Password.empty()) Session.SetPassword(TQVNPassword{Password, craRijndael_128});
}

}  // namespace

const std::vector<TUceniciRow>& FixtureRows() {
  // Built once on first call; the empty date of the third row stands for NULL.
  static const std::vector<TUceniciRow> rows = {
      {"Marko Ilić", "20.11.2022", 1500.50},
      {"ana Jović", "09.01.2023", 980.25},
      {"Zoran Kostić", "", 1500.50},
      {"Bojan Lukić", "20.11.2022", 2500.75},
      {"Jelena Nikolić", "28.12.2022", 750.40},
      {"Petar Savić", "15.11.2022", 3100.10},
  };
  return rows;
}

void WriteUcenici(const std::string& Path, const std::vector<TUceniciRow>& Rows,
                  const std::string& Password) {
  // Clears any earlier file so CreateDatabase starts from nothing; a missing file is not an error.
  std::filesystem::remove(Path);
  TQVNLocalSession session("fixture", Path);
  Connect(session, Password);
  session.CreateDatabase();
  session.SetConnected(true);
  TQVNLocalCursor cursor(session);
  TQVNFieldDefs fields;
  TQVNIndexDefs indexes;
  Define(fields, indexes);
  cursor.FTableName = "Ucenici";
  cursor.CreateTable(fields, indexes, TQVNConstraintDefs());
  cursor.OpenTable();
  for (const TUceniciRow& row : Rows) {
    // Each row starts from a freshly initialised buffer before its fields are set.
    cursor.InternalInitRecord(cursor.FCurrentRecordBuffer, true);
    TQVNVariant value;
    value.SetAsAnsiString(row.Name);
    cursor.SetFieldValue(value, kName, true);
    // A row without a date never sets the date field, so that column is stored as NULL.
    if (!row.Date.empty()) {
      value.SetAsQVNDate(ParseDate(row.Date));
      cursor.SetFieldValue(value, kDate, true);
    }
    value.SetAsDouble(row.Amount);
    cursor.SetFieldValue(value, kAmount, true);
    cursor.InternalInsert();
    cursor.InternalPost(true);
    // A failed post throws with the cursor's error text and stops writing the remaining rows.
    if (cursor.FErrorCode != 0) throw std::runtime_error("fixture row not stored: " + cursor.ErrorText());
  }
  cursor.CloseTable();
  session.SetConnected(false);
}

std::vector<TUceniciRow> ReadUcenici(const std::string& Path, const std::string& Password) {
  TQVNLocalSession session("fixture", Path);
  Connect(session, Password);
  session.SetConnected(true);
  TQVNLocalCursor cursor(session);
  cursor.FTableName = "Ucenici";
  cursor.OpenTable();
  std::vector<TUceniciRow> rows;
  cursor.InternalFirst();
  // Rows are collected until the next-record read returns anything other than grrOK.
  while (cursor.GetRecordBuffer(grmNext) == grrOK) {
    TUceniciRow row;
    TQVNVariant value;
    cursor.GetFieldValue(value, kName, true);
    // NULLs map back to the row's defaults: an empty name, an empty date and an amount of 0.
    row.Name = value.IsNull() ? "" : value.AsAnsiString();
    cursor.GetFieldValue(value, kDate, true);
    if (!value.IsNull()) row.Date = FormatDate(value.AsQVNDate());
    cursor.GetFieldValue(value, kAmount, true);
    row.Amount = value.IsNull() ? 0 : value.AsDouble();
    rows.push_back(row);
  }
  cursor.CloseTable();
  session.SetConnected(false);
  return rows;
}

std::vector<std::string> Names(const std::vector<TUceniciRow>& Rows) {
  std::vector<std::string> names;
  for (const TUceniciRow& row : Rows) names.push_back(row.Name);
  return names;
}

std::string ScratchPath(const std::string& Name) {
  // Makes sure the scratch folder exists; the returned path is not removed or checked here.
  std::filesystem::create_directories(QVN_TEST_TMP_DIR);
  return std::string(QVN_TEST_TMP_DIR) + "/" + Name;
}

}  // namespace qvn::app::test
