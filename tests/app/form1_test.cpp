/*
 * Checks TForm1 as built from its stored layout: the window, each control's geometry and caption,
 * the Tab order, the grid columns and the settings of the database, table, query and data source.
 * It then presses the buttons and checks the filter and query texts their handlers build. The
 * fixture fixes the date format and installs a headless UI service before the form exists. No
 * database file lies beside the test program, so these tests check texts and settings, not rows.
 */
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <string>
#include <vector>

#include "app/unit1.h"
#include "platform/data/ui_service.h"
#include "platform/os/locale.h"
#include "platform/ui/date_time_picker.h"
#include "platform/ui/db_grid.h"
#include "platform/ui/db_navigator.h"
#include "tests/platform/ui/qt_test_app.h"

namespace qvn::app {
namespace {

class Form1Test : public platform::test::WithTestApp, public ::testing::Test {
 protected:
  // These settings must be in force before TForm1 is built: its construction already reports the
  // missing file to ui (exactly one entry, checked below), and the pickers' format follows the
  // short date format set here.
  Form1Test() {
    platform::SetShortDateFormat("dd.MM.yyyy");
    platform::SetDateSeparator('.');
    platform::SetUIService(&ui);
    form = std::make_unique<TForm1>();
  }
  // The service is cleared in the body, before the members are destroyed (form first, then ui), so
  // no pointer to a destroyed ui stays installed.
  ~Form1Test() override { platform::SetUIService(nullptr); }

  // Only direct children of the form match; a control nested inside another widget reads as null
  // and fails the ASSERT below.
  QWidget* Control(const char* Name) { return form->findChild<QWidget*>(Name, Qt::FindDirectChildrenOnly); }

  platform::THeadlessUIService ui;
  std::unique_ptr<TForm1> form;
};

TEST_F(Form1Test, WindowAsStored) {
  EXPECT_EQ(form->objectName(), "Form1");
  EXPECT_EQ(form->windowTitle(), "Form1");
  EXPECT_EQ(form->size(), QSize(366, 307));
  // The platform's default border: the user may resize the window.
  EXPECT_EQ(form->minimumSize(), QSize(0, 0));
  EXPECT_EQ(form->maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
  EXPECT_FALSE(form->windowFlags().testFlag(Qt::MSWindowsFixedSizeDialogHint));
  EXPECT_EQ(form->font().family(), "Segoe UI");
  EXPECT_EQ(form->font().pixelSize(), 12);
  form->show();
  EXPECT_TRUE(form->isVisible());
}

TEST_F(Form1Test, ControlsAsStored) {
  struct {
    const char* Name;
    QRect Geometry;
    const char* Caption;
  } const kControls[] = {
      {"DBGrid1", {8, 8, 321, 134}, nullptr},
      {"DateTimePicker1", {8, 263, 156, 23}, nullptr},
      {"Button1", {251, 180, 102, 25}, "datum prvi"},
      {"Button2", {251, 211, 102, 25}, "datum izmedju"},
      {"DBNavigator1", {8, 149, 240, 25}, nullptr},
      {"Button3", {278, 149, 75, 25}, "Reset"},
      {"Button4", {89, 180, 75, 25}, "datum asc"},
      {"Button35", {89, 211, 75, 25}, "datum desc"},
      {"Button36", {8, 180, 75, 25}, "ime asc"},
      {"Button37", {8, 211, 75, 25}, "ime desc"},
      {"Button38", {170, 180, 75, 25}, "iznos asc"},
      {"Button39", {170, 211, 75, 25}, "iznos desc"},
      {"DateTimePicker2", {170, 263, 151, 23}, nullptr},
      {"Label4", {8, 242, 58, 15}, "datum prvi"},
      {"Label5", {170, 242, 66, 15}, "datum drugi"},
  };
  for (const auto& expected : kControls) {
    QWidget* control = Control(expected.Name);
    ASSERT_NE(control, nullptr) << expected.Name;
    if (auto* label = qobject_cast<QLabel*>(control)) {
      // Labels size themselves to their caption in the font in force.
      EXPECT_EQ(control->pos(), expected.Geometry.topLeft()) << expected.Name;
      EXPECT_GE(control->width(), expected.Geometry.width()) << expected.Name;
      // The label must be at least as wide as its stored width and as its size hint, so its
      // caption is never clipped.
      EXPECT_GE(control->width(), label->sizeHint().width()) << expected.Name;
    } else {
      EXPECT_EQ(control->geometry(), expected.Geometry) << expected.Name;
    }
    // Controls without a caption are checked for geometry only; the others have their text checked
    // through whichever of the two casts succeeds.
    if (expected.Caption == nullptr) continue;
    if (auto* button = qobject_cast<QPushButton*>(control)) {
      EXPECT_EQ(button->text(), expected.Caption);
    }
    if (auto* label = qobject_cast<QLabel*>(control)) {
      EXPECT_EQ(label->text(), expected.Caption);
    }
  }
  // The format matches the short date format the fixture set.
  EXPECT_EQ(form->DateTimePicker1->Format(), "dd.MM.yyyy");
  EXPECT_EQ(form->DateTimePicker1->date(), QDate(2022, 11, 20));
  EXPECT_EQ(form->DateTimePicker2->date(), QDate(2022, 11, 25));
  EXPECT_EQ(form->DBNavigator1->DataSource(), &form->DataSource1);
  EXPECT_EQ(form->DBGrid1->DataSource(), &form->DataSource1);
}

// Real Tab and Shift+Tab presses: each date picker is one stop, the navigator
// none (its buttons are clicked), and the grid keeps Tab for its cells, so
// the walks start beside it and end on it.
TEST_F(Form1Test, TabKeysWalkTheControlsInOrder) {
  form->show();
  form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  // Focuses From, then presses Key Steps times, and after each press records the name of the
  // form's direct child that holds focus, or "(none)" if nothing does.
  const auto walk = [&](QWidget* From, Qt::Key Key, Qt::KeyboardModifiers Modifiers, size_t Steps) {
    From->setFocus(Qt::OtherFocusReason);
    std::vector<std::string> landed;
    for (size_t i = 0; i < Steps; ++i) {
      QTest::keyClick(QApplication::focusWidget(), Key, Modifiers);
      // The focus may sit in a control's inner part: name the control.
      QWidget* w = QApplication::focusWidget();
      while (w != nullptr && w->parentWidget() != form.get()) w = w->parentWidget();
      // Climbing the parents maps, for example, a picker's inner edit field to the picker's own
      // name.
      landed.push_back(w != nullptr ? w->objectName().toStdString() : "(none)");
    }
    return landed;
  };
  const std::vector<std::string> forward = {"Button1",  "Button2",         "Button3",  "Button4",
                                            "Button35", "Button36",        "Button37", "Button38",
                                            "Button39", "DateTimePicker2", "DBGrid1"};
  EXPECT_EQ(walk(form->DateTimePicker1, Qt::Key_Tab, Qt::NoModifier, forward.size()), forward);
  const std::vector<std::string> backward = {"Button39", "Button38",        "Button37", "Button36",
                                             "Button35", "Button4",         "Button3",  "Button2",
                                             "Button1",  "DateTimePicker1", "DBGrid1"};
  // The backward walk starts from the other picker, so its first Shift+Tab lands on Button39 and
  // the list mirrors the forward one.
  EXPECT_EQ(walk(form->DateTimePicker2, Qt::Key_Backtab, Qt::ShiftModifier, backward.size()), backward);
}

TEST_F(Form1Test, GridColumns) {
  platform::TDBGridColumns& columns = form->DBGrid1->Columns();
  ASSERT_EQ(columns.Count(), 3);
  const char* kFields[] = {"ImeiPrezime", "Datum1Uplate", "Iznos1Uplate"};
  const char* kTitles[] = {"Ime i prezime ucenika", "Datum 1. uplate", "Iznos 1."};
  const int kWidths[] = {140, 60, 60};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(columns[i].FieldName(), kFields[i]);
    EXPECT_EQ(columns[i].Title(), kTitles[i]);
    EXPECT_EQ(columns[i].Width(), kWidths[i]);
    // The titles and their left, vertically centred alignment must reach the model's header data,
    // not only the column objects.
    EXPECT_EQ(form->DBGrid1->model()->headerData(i, Qt::Horizontal).toString(), kTitles[i]);
    EXPECT_EQ(form->DBGrid1->model()->headerData(i, Qt::Horizontal, Qt::TextAlignmentRole).toInt(),
              int(Qt::AlignLeft | Qt::AlignVCenter));
    // The widths are applied to the view in pixels.
    EXPECT_EQ(form->DBGrid1->columnWidth(i), kWidths[i]);
  }
}

TEST_F(Form1Test, ComponentsAsStored) {
  EXPECT_EQ(form->QVNDatabase1.DatabaseName(), "spisak");
  EXPECT_EQ(form->QVNDatabase1.SessionName(), "Default");
  EXPECT_EQ(form->QVNDatabase1.MaxConnections(), 500);
  EXPECT_FALSE(form->QVNDatabase1.Exclusive());
  EXPECT_FALSE(form->QVNDatabase1.MultiUser());
  EXPECT_EQ(form->QVNTable1.DatabaseName(), "spisak");
  EXPECT_EQ(form->QVNTable1.TableName(), "Ucenici");
  EXPECT_TRUE(form->QVNTable1.Exclusive());
  EXPECT_TRUE(form->QVNTable1.Filtered());
  // Filtering is switched on but its text is empty, so there is no condition until Button1 sets
  // one.
  EXPECT_EQ(form->QVNTable1.Filter(), "");
  EXPECT_FALSE(form->QVNTable1.ReadOnly());
  EXPECT_TRUE(form->QVNTable1.ExportToSqlOptions().Data());
  EXPECT_EQ(form->DataSource1.DataSet(), &form->QVNTable1);
  EXPECT_TRUE(form->QVNQuery1.ReadOnly());
  EXPECT_FALSE(form->QVNQuery1.RequestLive());
  ASSERT_EQ(form->QVNQuery1.SQL().Count(), 1);
  // The stored SQL is one line; Button2 grows it to three.
  EXPECT_EQ(form->QVNQuery1.SQL().Strings(0), "select * from ucenici");
  ASSERT_EQ(form->QVNQuery1.ParamCount(), 2);
  EXPECT_EQ(form->QVNQuery1.Params()[0].Name(), "pocetak");
  EXPECT_EQ(form->QVNQuery1.Params()[1].DataType(), platform::ftUnknown);
}

// No spisak.qvn lies beside the test program.
TEST_F(Form1Test, FormCreateReportsTheMissingFileAndTheWindowStillOpens) {
  const std::string path = TForm1::DatabasePath();
  EXPECT_EQ(path, QCoreApplication::applicationDirPath().toStdString() + "/spisak.qvn");
  EXPECT_EQ(form->QVNDatabase1.DatabaseFileName(), path);
  // Exactly one report, and construction returned normally, so the error went to ui instead of
  // escaping the constructor.
  ASSERT_EQ(ui.FExceptions.size(), 1u);
  EXPECT_EQ(ui.FExceptions[0], "Database file '" + path + "' does not exist");
  EXPECT_FALSE(form->QVNDatabase1.Connected());
  EXPECT_FALSE(form->QVNTable1.Active());
  form->show();
  EXPECT_TRUE(form->isVisible());
  // The table is inactive, so the grid has no rows.
  EXPECT_EQ(form->DBGrid1->RowCount(), 0);
}

TEST_F(Form1Test, DateFilterButtonBuildsTheFilterText) {
  form->Button1->click();
  // The text is the field name, " =", then the quoted first picker's date in dd.MM.yyyy: 20
  // November 2022 gives '20.11.2022'.
  EXPECT_EQ(form->QVNTable1.Filter(), "Datum1Uplate ='20.11.2022'");
  EXPECT_TRUE(form->QVNTable1.Filtered());
  EXPECT_EQ(form->DataSource1.DataSet(), &form->QVNTable1);
  form->Button3->click();
  EXPECT_FALSE(form->QVNTable1.Filtered());
}

TEST_F(Form1Test, DateRangeButtonRebuildsTheQuery) {
  // Pressing twice must give three lines both times, so each press replaces the lines after the
  // first instead of appending to them.
  for (int press = 0; press < 2; ++press) {
    form->Button2->click();
    EXPECT_EQ(form->DataSource1.DataSet(), &form->QVNQuery1);
    EXPECT_FALSE(form->QVNTable1.Filtered());
    ASSERT_EQ(form->QVNQuery1.SQL().Count(), 3);
    EXPECT_EQ(form->QVNQuery1.SQL().Strings(1), "where datum1uplate >= :pocetak and datum1uplate <=:kraj");
    EXPECT_EQ(form->QVNQuery1.SQL().Strings(2), "ORDER by datum1uplate ASC");
    // Both parameters come from the pickers as formatted strings: 20.11.2022 and 25.11.2022.
    EXPECT_EQ(form->QVNQuery1.ParamByName("pocetak").AsString(), "20.11.2022");
    EXPECT_EQ(form->QVNQuery1.ParamByName("kraj").AsString(), "25.11.2022");
  }
  // Opening failed (no database file): the error was shown, not thrown.
  EXPECT_GE(ui.FExceptions.size(), 3u);
  form->Button3->click();
  EXPECT_EQ(form->DataSource1.DataSet(), &form->QVNTable1);
}

TEST_F(Form1Test, SortButtonsChooseTheirIndexes) {
  const std::pair<QPushButton*, const char*> kButtons[] = {
      {form->Button4, "datum1uplateASC"},  {form->Button35, "datum1uplateDESC"},
      {form->Button36, "imeiprezimeASC"},  {form->Button37, "imeiprezimeDESC"},
      {form->Button38, "iznos1uplateASC"}, {form->Button39, "iznos1uplateDESC"},
  };
  // Each round first points the data source at the query and turns the filter on, so every sort
  // button must itself switch back to the table and clear the filter.
  for (const auto& [button, index] : kButtons) {
    form->DataSource1.SetDataSet(&form->QVNQuery1);
    form->QVNTable1.SetFiltered(true);
    button->click();
    EXPECT_EQ(form->QVNTable1.IndexName(), index);
    EXPECT_FALSE(form->QVNTable1.Filtered());
    EXPECT_EQ(form->DataSource1.DataSet(), &form->QVNTable1);
  }
}

// The text is wrapped in single quotes and each inner quote is doubled; an empty string gives just
// the two quotes.
TEST(QuotedStrTest, DoublesInnerQuotes) {
  EXPECT_EQ(QuotedStr("20.11.2022"), "'20.11.2022'");
  EXPECT_EQ(QuotedStr("O'Brien"), "'O''Brien'");
  EXPECT_EQ(QuotedStr(""), "''");
}

}  // namespace
}  // namespace qvn::app
