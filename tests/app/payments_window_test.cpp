// The payments window over a database of six pupils: the order of each sort
// button, the one-day filter, Reset, navigator changes that reach the file
// (read back by another process), the password paths and pictures of the
// window after each button.
//
// FormCreate looks for spisak.qvn beside the test program, where there is
// none; each test then connects the database component to its own copy of
// the fixture and opens the table, as FormCreate does with its path.

#include <gtest/gtest.h>

#include <QHeaderView>
#include <QImage>
#include <QPushButton>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/unit1.h"
#include "platform/data/ui_service.h"
#include "platform/os/date_time.h"
#include "platform/os/locale.h"
#include "platform/ui/date_time_picker.h"
#include "platform/ui/db_grid.h"
#include "platform/ui/db_navigator.h"
#include "tests/app/ucenici_fixture.h"
#include "tests/platform/ui/qt_test_app.h"
#include "tests/support/child_process.h"

namespace qvn::app {
namespace {

using test::FixtureRows;
using test::Names;
using test::TUceniciRow;

class PaymentsWindowTest : public platform::test::WithTestApp, public ::testing::Test {
 protected:
  PaymentsWindowTest() : FSettings(platform::DefaultFormatSettings()) {
    platform::SetUIService(&ui);
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path = test::ScratchPath(std::string("window_") + info->name() + ".qvn");
  }
  ~PaymentsWindowTest() override {
    form.reset();
    platform::SetUIService(nullptr);
  }

  // The window on the fixture (or on Rows), table open as FormCreate leaves it.
  void OpenWindow(const std::vector<TUceniciRow>& Rows = FixtureRows()) {
    test::WriteUcenici(path, Rows);
    form = std::make_unique<TForm1>();
    ASSERT_FALSE(form->QVNDatabase1.Connected());  // nothing beside the test program
    ui.FExceptions.clear();
    form->QVNDatabase1.SetDatabaseFileName(path);
    form->QVNDatabase1.SetConnected(true);
    form->QVNTable1.SetActive(true);
    ASSERT_TRUE(form->QVNTable1.Active());
  }

  // The rows the table shows now, from its first row on.
  std::vector<TUceniciRow> TableRows() {
    TQVNTable& table = form->QVNTable1;
    std::vector<TUceniciRow> rows;
    table.First();
    while (!table.Eof()) {
      TUceniciRow row;
      row.Name = table.FieldByName("ImeiPrezime")->AsString();
      platform::TField* date = table.FieldByName("Datum1Uplate");
      row.Date = date->IsNull() ? "" : platform::DateToStr(date->AsDateTime());
      row.Amount = table.FieldByName("Iznos1Uplate")->AsFloat();
      rows.push_back(row);
      table.Next();
    }
    table.First();
    return rows;
  }
  std::vector<std::string> TableNames() { return Names(TableRows()); }

  // The names the grid shows in its first column, top to bottom.
  std::vector<std::string> GridNames() {
    std::vector<std::string> names;
    for (int32_t row = 0; row < form->DBGrid1->RowCount(); ++row)
      names.push_back(form->DBGrid1->CellText(row, 0).toStdString());
    return names;
  }

  platform::TFormatSettingsScope FSettings;  // dd.MM.yyyy, whatever the machine says
  platform::THeadlessUIService ui;
  std::string path;
  std::unique_ptr<TForm1> form;
};

// The order of each button, worked out from the rules the indexes follow:
// - names compare by the locale collation, where letters decide before case,
//   so "ana Jović" comes first although a lower-case letter sorts after every
//   capital byte by byte;
// - a NULL date sorts before every date in an ascending index and after every
//   date in a descending one;
// - equal keys keep the order of their record ids in both directions: Marko
//   (row 1) before Bojan (row 4) on 20.11.2022, Marko (row 1) before Zoran
//   (row 3) at 1500.50.
TEST_F(PaymentsWindowTest, EachSortButtonOrdersTheRows) {
  OpenWindow();
  // Without an index name the rows come in stored order.
  EXPECT_EQ(TableRows(), FixtureRows());
  const std::vector<std::pair<QPushButton*, std::vector<std::string>>> kCases = {
      {form->Button36,
       {"ana Jović", "Bojan Lukić", "Jelena Nikolić", "Marko Ilić", "Petar Savić", "Zoran Kostić"}},
      {form->Button37,
       {"Zoran Kostić", "Petar Savić", "Marko Ilić", "Jelena Nikolić", "Bojan Lukić", "ana Jović"}},
      {form->Button4,
       {"Zoran Kostić", "Petar Savić", "Marko Ilić", "Bojan Lukić", "Jelena Nikolić", "ana Jović"}},
      {form->Button35,
       {"ana Jović", "Jelena Nikolić", "Marko Ilić", "Bojan Lukić", "Petar Savić", "Zoran Kostić"}},
      {form->Button38,
       {"Jelena Nikolić", "ana Jović", "Marko Ilić", "Zoran Kostić", "Bojan Lukić", "Petar Savić"}},
      {form->Button39,
       {"Petar Savić", "Bojan Lukić", "Marko Ilić", "Zoran Kostić", "ana Jović", "Jelena Nikolić"}},
  };
  for (const auto& [button, expected] : kCases) {
    button->click();
    EXPECT_TRUE(ui.FExceptions.empty()) << button->text().toStdString() << ": " << ui.FExceptions.front();
    EXPECT_EQ(TableNames(), expected) << button->text().toStdString();
    // The grid shows the same order from its first row.
    const std::vector<std::string> shown = GridNames();
    ASSERT_FALSE(shown.empty()) << button->text().toStdString();
    EXPECT_TRUE(std::equal(shown.begin(), shown.end(), expected.begin())) << button->text().toStdString();
  }
}

TEST_F(PaymentsWindowTest, DateFilterShowsTheRowsOfOneDayAndResetShowsAllAgain) {
  OpenWindow();
  form->Button36->click();  // ime asc: the filter keeps the order in force
  form->Button1->click();   // 20.11.2022, the picker's initial date
  ASSERT_TRUE(ui.FExceptions.empty()) << ui.FExceptions.front();
  EXPECT_EQ(form->QVNTable1.Filter(), "Datum1Uplate ='20.11.2022'");
  EXPECT_TRUE(form->QVNTable1.Filtered());
  EXPECT_EQ(TableNames(), (std::vector<std::string>{"Bojan Lukić", "Marko Ilić"}));
  EXPECT_EQ(GridNames(), (std::vector<std::string>{"Bojan Lukić", "Marko Ilić"}));

  form->DateTimePicker1->SetDate(platform::EncodeDate(2022, 11, 21));
  form->Button1->click();
  ASSERT_TRUE(ui.FExceptions.empty()) << ui.FExceptions.front();
  EXPECT_EQ(form->QVNTable1.Filter(), "Datum1Uplate ='21.11.2022'");
  EXPECT_TRUE(form->QVNTable1.IsEmpty());
  EXPECT_EQ(form->DBGrid1->RowCount(), 0);

  form->Button3->click();
  EXPECT_FALSE(form->QVNTable1.Filtered());
  EXPECT_EQ(form->DataSource1.DataSet(), &form->QVNTable1);
  EXPECT_EQ(TableNames(), (std::vector<std::string>{"ana Jović", "Bojan Lukić", "Jelena Nikolić",
                                                    "Marko Ilić", "Petar Savić", "Zoran Kostić"}));
}

// The range from the first picker's date to the second's, both ends
// included, in date order; the result is a read-only copy, so the
// navigator offers no editing.
TEST_F(PaymentsWindowTest, DateRangeShowsTheQueryRowsReadOnly) {
  OpenWindow();
  form->DateTimePicker1->SetDate(platform::EncodeDate(2022, 11, 20));
  form->DateTimePicker2->SetDate(platform::EncodeDate(2023, 1, 9));
  for (int press = 0; press < 2; ++press) {
    form->Button2->click();
    ASSERT_TRUE(ui.FExceptions.empty()) << ui.FExceptions.front();
    EXPECT_EQ(form->QVNQuery1.SQL().Count(), 3);
  }
  EXPECT_EQ(form->DataSource1.DataSet(), &form->QVNQuery1);
  ASSERT_TRUE(form->QVNQuery1.Active());
  EXPECT_FALSE(form->QVNQuery1.CanModify());
  // Marko and Bojan share 20.11.2022: either may come first.
  std::vector<std::string> names = GridNames();
  ASSERT_EQ(names.size(), 4u);
  std::sort(names.begin(), names.begin() + 2);
  EXPECT_EQ(names, (std::vector<std::string>{"Bojan Lukić", "Marko Ilić", "Jelena Nikolić", "ana Jović"}));
  for (platform::TNavigateBtn button : {platform::nbInsert, platform::nbDelete, platform::nbEdit})
    EXPECT_FALSE(form->DBNavigator1->Buttons(button)->isEnabled()) << button;

  // A reversed range shows nothing.
  form->DateTimePicker1->SetDate(platform::EncodeDate(2023, 1, 9));
  form->DateTimePicker2->SetDate(platform::EncodeDate(2022, 11, 20));
  form->Button2->click();
  ASSERT_TRUE(ui.FExceptions.empty()) << ui.FExceptions.front();
  EXPECT_TRUE(form->QVNQuery1.IsEmpty());
  EXPECT_EQ(form->DBGrid1->RowCount(), 0);
}

// ---- navigator changes reach the file ------------------------------------------

std::string RowLine(const TUceniciRow& Row) {
  char amount[32];
  std::snprintf(amount, sizeof amount, "%.2f", Row.Amount);
  return Row.Name + "|" + Row.Date + "|" + amount;
}

// Reads the file in a process of its own and reports each row as a line.
QVN_CHILD_TEST(PaymentsWindowChild, ReportsTheStoredRows) {
  for (const TUceniciRow& row :
       test::ReadUcenici(qvn::test::ChildParameter("path"), qvn::test::ChildParameter("password")))
    qvn::test::ReportToParent(RowLine(row));
}

std::vector<std::string> RowsReadByAnotherProcess(const std::string& Path) {
  qvn::test::TChildProcess child("PaymentsWindowChild.ReportsTheStoredRows", {{"path", Path}},
                                 Path + ".child.log");
  std::vector<std::string> lines = child.DrainLines();
  EXPECT_TRUE(child.Wait()) << child.Log();
  std::sort(lines.begin(), lines.end());
  return lines;
}

TEST_F(PaymentsWindowTest, NavigatorChangesPersist) {
  OpenWindow();
  TQVNTable& table = form->QVNTable1;
  platform::TDBNavigator& nav = *form->DBNavigator1;
  const auto set = [&](const char* Field, const std::string& Text) {
    table.FieldByName(Field)->SetAsString(Text);
  };

  // Insert and post.
  nav.BtnClick(platform::nbInsert);
  set("ImeiPrezime", "Đorđe Šušnjar");
  set("Datum1Uplate", "21.11.2022");
  set("Iznos1Uplate", "1234.56");
  nav.BtnClick(platform::nbPost);
  EXPECT_EQ(table.FieldByName("ImeiPrezime")->AsString(), "Đorđe Šušnjar") << "the posted row stays current";

  // Edit and post.
  ASSERT_TRUE(table.Locate("ImeiPrezime", platform::TVariant("Petar Savić"), 0));
  nav.BtnClick(platform::nbEdit);
  set("Iznos1Uplate", "3200.20");
  nav.BtnClick(platform::nbPost);

  // Delete (the confirmation answers yes).
  ASSERT_TRUE(table.Locate("ImeiPrezime", platform::TVariant("Zoran Kostić"), 0));
  nav.BtnClick(platform::nbDelete);

  // Insert and cancel: nothing is stored.
  nav.BtnClick(platform::nbInsert);
  set("ImeiPrezime", "Niko Nikić");
  nav.BtnClick(platform::nbCancel);

  // An edit that a sort button posts before the order changes.
  ASSERT_TRUE(table.Locate("ImeiPrezime", platform::TVariant("ana Jović"), 0));
  nav.BtnClick(platform::nbEdit);
  set("ImeiPrezime", "Ana Jović");
  form->Button37->click();
  EXPECT_TRUE(ui.FExceptions.empty()) << ui.FExceptions.front();
  EXPECT_EQ(table.State(), platform::dsBrowse);
  EXPECT_EQ(TableNames(), (std::vector<std::string>{"Petar Savić", "Marko Ilić", "Jelena Nikolić",
                                                    "Đorđe Šušnjar", "Bojan Lukić", "Ana Jović"}));

  form.reset();  // the window closes: the components close the table and the file
  std::vector<std::string> expected = {
      RowLine({"Marko Ilić", "20.11.2022", 1500.50}),  RowLine({"Ana Jović", "09.01.2023", 980.25}),
      RowLine({"Bojan Lukić", "20.11.2022", 2500.75}), RowLine({"Jelena Nikolić", "28.12.2022", 750.40}),
      RowLine({"Petar Savić", "15.11.2022", 3200.20}), RowLine({"Đorđe Šušnjar", "21.11.2022", 1234.56}),
  };
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(RowsReadByAnotherProcess(path), expected);
}

// ---- a password-protected file ------------------------------------------------

class PaymentsWindowPasswordTest : public PaymentsWindowTest {
 protected:
  static constexpr const char* kPassword = "tajna lozinka";
  // The window on an encrypted fixture, not yet connected.
  void CreateWindow() {
    test::WriteUcenici(path, FixtureRows(), kPassword);
    form = std::make_unique<TForm1>();
    ui.FExceptions.clear();
    form->QVNDatabase1.SetDatabaseFileName(path);
  }
  // Connects as FormCreate does; the message of the error that stopped it.
  std::string Connect() {
    try {
      form->QVNDatabase1.SetConnected(true);
      form->QVNTable1.SetActive(true);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }
};

TEST_F(PaymentsWindowPasswordTest, TheDialogAsksAndTheRightPasswordOpens) {
  CreateWindow();
  ui.FPasswordAnswer = kPassword;
  EXPECT_EQ(Connect(), "");
  EXPECT_EQ(ui.FPasswordNames.size(), 1u);
  EXPECT_TRUE(form->QVNDatabase1.Connected());
  EXPECT_EQ(TableRows(), FixtureRows());
}

TEST_F(PaymentsWindowPasswordTest, CancelGivesTheEnginesMessage) {
  CreateWindow();
  ui.FPasswordAnswer.reset();
  EXPECT_EQ(Connect(), "Cannot open database - incorrect password - Native error: 30445");
  EXPECT_EQ(ui.FPasswordNames.size(), 1u);
  EXPECT_FALSE(form->QVNDatabase1.Connected());
  EXPECT_FALSE(form->QVNTable1.Active());
}

TEST_F(PaymentsWindowPasswordTest, SilentModeShowsNoDialog) {
  CreateWindow();
  ui.FPasswordAnswer = kPassword;
  form->QVNDatabase1.SetSilentMode(true);
  EXPECT_EQ(Connect(), "Cannot open database - incorrect password - Native error: 30445");
  EXPECT_TRUE(ui.FPasswordNames.empty());
  EXPECT_FALSE(form->QVNDatabase1.Connected());
}

// A handler that first offers a wrong password is asked again; the dialog is
// never shown while a handler answers.
TEST_F(PaymentsWindowPasswordTest, OnPasswordIsAskedUntilItGivesUp) {
  CreateWindow();
  std::vector<std::string> offers = {"kriva", kPassword};
  int asked = 0;
  form->QVNDatabase1.OnPassword = [&](TQVNDatabase& Sender, bool& Continue) {
    Sender.SetPassword(offers.at(asked++));
    Continue = true;
  };
  EXPECT_EQ(Connect(), "");
  EXPECT_EQ(asked, 2);
  EXPECT_TRUE(ui.FPasswordNames.empty());
  EXPECT_EQ(TableRows().size(), FixtureRows().size());
}

// ---- pictures of the window -----------------------------------------------------

// Pixels of a rectangle of the picture that stand out from its commonest
// colour (its background, plain or highlighted): the strokes of its text.
int InkPixels(const QImage& Image, const QRect& Area) {
  const QRect area = Area.intersected(Image.rect());
  std::map<QRgb, int> counts;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) ++counts[Image.pixel(x, y)];
  if (counts.empty()) return 0;
  const QRgb background = std::max_element(counts.begin(), counts.end(), [](const auto& L, const auto& R) {
                            return L.second < R.second;
                          })->first;
  int ink = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      if (std::abs(qGray(Image.pixel(x, y)) - qGray(background)) > 60) ++ink;
  return ink;
}

// After each button the picture shows the grid's rows: the grid's model holds
// the expected names from the top, and each row the grid shows has text
// painted in its name cell, while the band below the last row stays blank.
TEST_F(PaymentsWindowTest, PicturesAfterEachButtonShowTheRows) {
  OpenWindow();
  form->show();
  platform::test::PumpEvents(50);
  const std::vector<std::string> all = {"ana Jović",  "Bojan Lukić", "Jelena Nikolić",
                                        "Marko Ilić", "Petar Savić", "Zoran Kostić"};
  std::vector<std::string> reversed(all.rbegin(), all.rend());
  struct TCase {
    const char* Picture;
    std::function<void()> Press;
    std::vector<std::string> Rows;
  };
  const std::vector<TCase> kCases = {
      {"ime_asc", [&] { form->Button36->click(); }, all},
      {"ime_desc", [&] { form->Button37->click(); }, reversed},
      {"datum_asc",
       [&] { form->Button4->click(); },
       {"Zoran Kostić", "Petar Savić", "Marko Ilić", "Bojan Lukić", "Jelena Nikolić", "ana Jović"}},
      {"datum_desc",
       [&] { form->Button35->click(); },
       {"ana Jović", "Jelena Nikolić", "Marko Ilić", "Bojan Lukić", "Petar Savić", "Zoran Kostić"}},
      {"iznos_asc",
       [&] { form->Button38->click(); },
       {"Jelena Nikolić", "ana Jović", "Marko Ilić", "Zoran Kostić", "Bojan Lukić", "Petar Savić"}},
      {"iznos_desc",
       [&] { form->Button39->click(); },
       {"Petar Savić", "Bojan Lukić", "Marko Ilić", "Zoran Kostić", "ana Jović", "Jelena Nikolić"}},
      {"datum_prvi", [&] { form->Button1->click(); }, {"Bojan Lukić", "Marko Ilić"}},
      {"datum_prvi_empty_day",
       [&] {
         form->DateTimePicker1->SetDate(platform::EncodeDate(2022, 11, 21));
         form->Button1->click();
       },
       {}},
      {"reset",
       [&] { form->Button3->click(); },
       {"Petar Savić", "Bojan Lukić", "Marko Ilić", "Zoran Kostić", "ana Jović", "Jelena Nikolić"}},
  };
  platform::TDBGrid& grid = *form->DBGrid1;
  for (const TCase& c : kCases) {
    c.Press();
    platform::test::PumpEvents(30);
    ASSERT_TRUE(ui.FExceptions.empty()) << c.Picture << ": " << ui.FExceptions.front();
    const QImage picture = form->grab().toImage();
    picture.save(QString::fromStdString(test::ScratchPath(std::string("window_") + c.Picture + ".png")));
    EXPECT_EQ(picture.size(), QSize(366, 307)) << c.Picture;

    std::vector<std::string> shown;
    const QPoint viewportAt = grid.viewport()->mapTo(form.get(), QPoint(0, 0));
    int bottom = viewportAt.y();  // below the last row shown, in the picture
    for (int32_t row = 0; row < grid.RowCount(); ++row) {
      const QRect cell = grid.visualRect(grid.model()->index(row, 0));
      if (!cell.isValid() || cell.top() >= grid.viewport()->height()) break;
      shown.push_back(grid.CellText(row, 0).toStdString());
      const QRect inPicture = cell.translated(viewportAt);
      EXPECT_GT(InkPixels(picture, inPicture.adjusted(2, 2, -2, -2)), 0) << c.Picture << " row " << row;
      bottom = std::max(bottom, inPicture.bottom() + 1);
    }
    ASSERT_LE(shown.size(), c.Rows.size()) << c.Picture;
    EXPECT_TRUE(std::equal(shown.begin(), shown.end(), c.Rows.begin())) << c.Picture;
    EXPECT_EQ(shown.empty(), c.Rows.empty()) << c.Picture;
    // Below the last row the grid's rows area is blank.
    const QRect below(viewportAt.x() + 20, bottom + 2, 120,
                      viewportAt.y() + grid.viewport()->height() - bottom - 4);
    if (below.height() > 4) {
      EXPECT_EQ(InkPixels(picture, below), 0) << c.Picture;
    }
  }
}

}  // namespace
}  // namespace qvn::app
