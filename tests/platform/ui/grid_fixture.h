/*
 * Shared fixture for the grid and navigator tests: a pupil dataset, a source attached to it, and
 * shown widgets of fixed size. Widgets are bound only when a test calls Bind, after it has
 * prepared the data.
 */
#pragma once
// A grid and a navigator bound to vector datasets of pupils and payments.

#include <QPushButton>
#include <string>

#include "platform/data/data_source.h"
#include "platform/ui/db_grid.h"
#include "platform/ui/db_navigator.h"
#include "tests/platform/data/vector_dataset.h"
#include "tests/platform/ui/qt_test_app.h"

namespace qvn::platform::test {

// Defines the field names that the tests look up with FieldByName.
inline void DefinePupils(TVectorDataSet& Data) {
  Data.DefineField("ImeiPrezime", ftString, 40);
  Data.DefineField("Iznos1Uplate", ftInteger);
}

// Opens Data with Count pupils named "<Prefix>1" .. "<Prefix>Count".
inline void FillPupils(TVectorDataSet& Data, int Count, const std::string& Prefix = "Pupil") {
  Data.Open();
  for (int i = 1; i <= Count; ++i)
    Data.AppendRecord({TVariant(Prefix + std::to_string(i)), TVariant(i * 10)});
  // Leaves the cursor on the first record, so every test starts from "<Prefix>1".
  Data.First();
}

class GridFixture : public WithTestApp {
 protected:
  GridFixture() {
    DefinePupils(Data);
    Source.SetDataSet(&Data);
    // Fixed sizes make the visible row count and the button geometry repeatable.
    Grid.resize(321, 134);
    Grid.Columns().Add("ImeiPrezime", "Ime i prezime ucenika", 140);
    Grid.Columns().Add("Iznos1Uplate", "Iznos 1.", 60);
    Navigator.resize(240, 25);
    Grid.show();
    Navigator.show();
  }
  void Bind() {
    Grid.SetDataSource(&Source);
    Navigator.SetDataSource(&Source);
  }
  // Reads the current record's name straight from the dataset, not from the grid.
  std::string Name() const { return Data.FieldByName("ImeiPrezime")->AsString(); }
  bool Enabled(TNavigateBtn Button) const { return Navigator.Buttons(Button)->isEnabled(); }

  TVectorDataSet Data;
  TDataSource Source;
  TDBGrid Grid;
  TDBNavigator Navigator;
};

}  // namespace qvn::platform::test
