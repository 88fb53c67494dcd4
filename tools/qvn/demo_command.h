#pragma once
// `qvn demo FILE [--force]`: writes a demo payments database: the table
// Ucenici with the columns and the six indexes the payments window uses,
// filled with about twenty pupils. An existing FILE is refused unless
// --force is given; the database is built under a temporary name beside FILE
// and renamed into place only when complete.
//
// Ucenici:
//   ImeiPrezime   VARCHAR(50)  the pupil's full name
//   Datum1Uplate  DATE         the date of the first payment (may be NULL)
//   Iznos1Uplate  DOUBLE       the amount of the first payment
// Indexes: imeiprezimeASC/DESC, datum1uplateASC/DESC, iznos1uplateASC/DESC,
// each over its one column in its direction, case-sensitive.

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace qvn {

// One pupil: a day number of the engine's calendar, or none for a NULL date.
struct TQVNDemoPupil {
  std::string Name;
  std::optional<int32_t> PaymentDate;
  double Amount = 0;
};

// The pupils `qvn demo` writes: names with diacritics and lower-case first
// letters, several payments on one day (20.11.2022), one without a date and
// dates on both sides of a year end.
std::vector<TQVNDemoPupil> QVNDemoPupils();

// Writes the database FileName (which must not exist) with table Ucenici
// holding Pupils, in that order. Raises the engine's exception on failure.
void QVNWriteUceniciDatabase(const std::string& FileName, const std::vector<TQVNDemoPupil>& Pupils);

// Args are the words after the command name. Returns 0 on success, 1 when the
// file exists (without --force) or cannot be written, 2 on bad usage.
int QVNDemoCommand(const std::vector<std::string>& Args, std::ostream& Out, std::ostream& Err);

}  // namespace qvn
