/*
 * Drives TDBNavigator bound through the fixture's source and checks which buttons are enabled for
 * each dataset state and position. It also checks that each click runs its dataset action and that
 * delete asks through the installed UI service. Errors are reported to that service rather than
 * thrown, the navigator follows its source to another dataset, and the buttons are laid out along
 * the bar. EnabledButtons renders every button's enabled state as one letter string, so one
 * comparison checks them all.
 */
#include "platform/ui/db_navigator.h"

#include <gtest/gtest.h>

#include <QPushButton>

#include "platform/ui/qt_ui_service.h"
#include "tests/platform/ui/grid_fixture.h"

namespace qvn::platform {
namespace {

class DBNavigatorTest : public test::GridFixture, public ::testing::Test {
 protected:
  // The buttons enabled, as a string of their initials ("FPNLIDEPCR" order).
  std::string EnabledButtons() const {
    // There is one letter per button index, and a disabled button shows '.'; the lowercase p and c
    // keep Post and Cancel apart from Prior.
    static const char kLetters[] = "FPNLIDEpcR";
    std::string result;
    for (int i = 0; i < kNavigateBtnCount; ++i)
      result += Enabled(static_cast<TNavigateBtn>(i)) ? kLetters[i] : '.';
    return result;
  }
  // click() emits clicked just as a user press does, so the navigator's own handler runs.
  void Click(TNavigateBtn Button) { Navigator.Buttons(Button)->click(); }
};

TEST_F(DBNavigatorTest, ButtonsFollowStateAndPosition) {
  EXPECT_EQ(EnabledButtons(), "..........");  // no data source
  Bind();
  EXPECT_EQ(EnabledButtons(), "..........");  // closed
  test::FillPupils(Data, 3);
  // On the first record, First and Prior are grey, while moving forward, insert, delete, edit and
  // refresh are all allowed.
  EXPECT_EQ(EnabledButtons(), "..NLIDE..R");  // on the first record
  Click(nbNext);
  EXPECT_EQ(Name(), "Pupil2");
  EXPECT_EQ(EnabledButtons(), "FPNLIDE..R");
  Click(nbLast);
  EXPECT_EQ(Name(), "Pupil3");
  // On the last record, Next and Last are grey instead.
  EXPECT_EQ(EnabledButtons(), "FP..IDE..R");
  Click(nbPrior);
  EXPECT_EQ(Name(), "Pupil2");
  Click(nbFirst);
  EXPECT_EQ(Name(), "Pupil1");
  Click(nbEdit);
  EXPECT_EQ(Data.State(), dsEdit);
  // substr(4) skips the four moving buttons: in edit, Edit is grey and Post and Cancel come on.
  EXPECT_EQ(EnabledButtons().substr(4), "ID.pcR");
}

// Next on the last record (Prior on the first) finds the end without moving:
// the buttons that lead past it go grey all the same.
TEST_F(DBNavigatorTest, ReachingAnEndWithoutMovingGreysItsButtons) {
  test::FillPupils(Data, 3);
  Navigator.SetDataSource(&Source);  // a lone navigator: the dataset keeps one record
  Click(nbNext);
  Click(nbNext);
  ASSERT_EQ(Name(), "Pupil3");
  EXPECT_EQ(EnabledButtons().substr(0, 4), "FPNL");
  // Next on the last record does not move, but it still greys Next and Last.
  Click(nbNext);
  EXPECT_EQ(Name(), "Pupil3");
  EXPECT_EQ(EnabledButtons().substr(0, 4), "FP..");
  Click(nbPrior);
  Click(nbPrior);
  ASSERT_EQ(Name(), "Pupil1");
  EXPECT_EQ(EnabledButtons().substr(0, 4), "FPNL");
  Click(nbPrior);
  EXPECT_EQ(Name(), "Pupil1");
  EXPECT_EQ(EnabledButtons().substr(0, 4), "..NL");
}

TEST_F(DBNavigatorTest, InsertPostAndCancel) {
  Bind();
  test::FillPupils(Data, 2);
  Click(nbInsert);
  EXPECT_EQ(Data.State(), dsInsert);
  EXPECT_TRUE(Enabled(nbPost));
  EXPECT_TRUE(Enabled(nbCancel));
  EXPECT_FALSE(Enabled(nbEdit));
  Data.FieldByName("ImeiPrezime")->SetAsString("Inserted");
  Click(nbPost);
  EXPECT_EQ(Data.State(), dsBrowse);
  // StoredCount shows the posted insert was stored: 2 + 1 = 3.
  EXPECT_EQ(Data.StoredCount(), 3);
  EXPECT_FALSE(Enabled(nbPost));
  Click(nbEdit);
  Data.FieldByName("ImeiPrezime")->SetAsString("Dropped");
  Click(nbCancel);
  EXPECT_EQ(Data.State(), dsBrowse);
  EXPECT_EQ(Name(), "Inserted");
}

TEST_F(DBNavigatorTest, DeleteAsksFirst) {
  THeadlessUIService ui;
  TUIServiceInstaller installed(ui);
  Bind();
  test::FillPupils(Data, 2);
  // The headless service records every message and answers with FMessageResult.
  ui.FMessageResult = mrCancel;
  Click(nbDelete);
  EXPECT_EQ(Data.StoredCount(), 2);
  ASSERT_EQ(ui.FMessages.size(), 1u);
  // This is the prompt the navigator shows before deleting.
  EXPECT_EQ(ui.FMessages[0], "Delete record?");
  ui.FMessageResult = mrOk;
  Click(nbDelete);
  EXPECT_EQ(Data.StoredCount(), 1);
  EXPECT_EQ(Name(), "Pupil2");
  Click(nbDelete);
  EXPECT_EQ(Data.StoredCount(), 0);
  // Nothing left to move to or delete; Edit of an empty dataset starts an insert.
  EXPECT_EQ(EnabledButtons(), "....I.E..R");
  // With confirmation off no prompt is shown, so the count stays at the 3 prompts of the earlier
  // deletes.
  Navigator.SetConfirmDelete(false);
  Data.AppendRecord({TVariant("X"), TVariant(1)});
  Click(nbDelete);
  EXPECT_EQ(Data.StoredCount(), 0);
  EXPECT_EQ(ui.FMessages.size(), 3u);
}

TEST_F(DBNavigatorTest, ErrorsOfAButtonAreShownNotThrown) {
  THeadlessUIService ui;
  TUIServiceInstaller installed(ui);
  Bind();
  test::FillPupils(Data, 1);
  Click(nbEdit);
  Data.FFailPosts = 1;
  Click(nbPost);
  // The failed post reached the service as one recorded exception, and the click did not throw.
  ASSERT_EQ(ui.FExceptions.size(), 1u);
  EXPECT_EQ(Data.State(), dsEdit);
  EXPECT_TRUE(Enabled(nbPost));
}

TEST_F(DBNavigatorTest, ReadOnlyDataSetOffersOnlyMoving) {
  Bind();
  test::FillPupils(Data, 2);
  Data.Close();
  // Read-only is changed only while the dataset is closed, and reopening shows its effect.
  Data.SetReadOnly(true);
  Data.Open();
  EXPECT_EQ(EnabledButtons(), "..NL.....R");
}

TEST_F(DBNavigatorTest, FollowsTheDataSourceToAnotherDataSet) {
  test::TVectorDataSet other;
  test::DefinePupils(other);
  test::FillPupils(other, 2, "Other");
  test::FillPupils(Data, 2);
  Bind();
  Data.Last();
  EXPECT_FALSE(Enabled(nbNext));
  // After the switch, the buttons reflect the other dataset's first record, so Next comes back.
  Source.SetDataSet(&other);
  EXPECT_TRUE(Enabled(nbNext));
  Click(nbNext);
  EXPECT_EQ(other.FieldByName("ImeiPrezime")->AsString(), "Other2");
  // Clicks now move only the other dataset; Data stays on Pupil2.
  EXPECT_EQ(Name(), "Pupil2");
}

TEST_F(DBNavigatorTest, ButtonsShareTheBar) {
  for (int i = 0; i < kNavigateBtnCount; ++i) {
    // The 240-pixel navigator from the fixture split over 10 buttons gives 24 pixels each, at the
    // full height of 25.
    EXPECT_EQ(Navigator.Buttons(static_cast<TNavigateBtn>(i))->geometry(), QRect(i * 24, 0, 24, 25)) << i;
  }
}

}  // namespace
}  // namespace qvn::platform
