#pragma once
// The six pupils the window tests run on, written straight through a session
// and a cursor (not through the components under test), and read back the
// same way.
//
//   row  ImeiPrezime       Datum1Uplate  Iznos1Uplate
//   1    Marko Ilić        20.11.2022    1500.50
//   2    ana Jović         09.01.2023     980.25
//   3    Zoran Kostić      NULL          1500.50
//   4    Bojan Lukić       20.11.2022    2500.75
//   5    Jelena Nikolić    28.12.2022     750.40
//   6    Petar Savić       15.11.2022    3100.10
//
// Two payments fall on 20.11.2022 (the first date picker's initial date),
// rows 1 and 3 pay the same amount, one date is NULL and the dates cross a
// year end. The table has the window's six indexes.

#include <string>
#include <vector>

namespace qvn::app::test {

struct TUceniciRow {
  std::string Name;
  std::string Date;  // "dd.mm.yyyy", empty for NULL
  double Amount = 0;
  bool operator==(const TUceniciRow&) const = default;
};

const std::vector<TUceniciRow>& FixtureRows();

// Writes Path (replacing it) with table Ucenici holding Rows in that order;
// a non-empty Password encrypts the file.
void WriteUcenici(const std::string& Path, const std::vector<TUceniciRow>& Rows = FixtureRows(),
                  const std::string& Password = "");

// Every row of Ucenici in stored (physical) order.
std::vector<TUceniciRow> ReadUcenici(const std::string& Path, const std::string& Password = "");

// The names of Rows, in order.
std::vector<std::string> Names(const std::vector<TUceniciRow>& Rows);

// A fresh path in the tests' scratch folder.
std::string ScratchPath(const std::string& Name);

}  // namespace qvn::app::test
