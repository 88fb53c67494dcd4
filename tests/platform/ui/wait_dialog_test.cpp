/*
 * Tests TfrmWait: its stored layout, and the delayed showing through ShowTimer, which is cut to 20
 * ms in these tests. The dialog stays hidden if it is closed before the timer fires, or if
 * progress is past half when the timer fires. While shown it disables the other window, main,
 * until Close. Abort only sets a flag that a new Show clears, and background mode hides the dialog
 * and minimises main. Restoring main brings the dialog back, and Close also restores a minimised
 * main.
 */
#include "platform/ui/wait_dialog.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include "tests/platform/ui/qt_test_app.h"

namespace qvn::platform {
namespace {

using test::PumpEvents;
using test::PumpUntil;

class WaitDialogTest : public test::WithTestApp, public ::testing::Test {
 protected:
  void SetUp() override {
    // main is the other top-level window whose enabled and minimised state the tests check.
    main.resize(200, 100);
    main.show();
    // The stored 500 ms is checked once; the tests run the timer faster.
    EXPECT_EQ(dlg.ShowTimer->interval(), 500);
    dlg.ShowTimer->setInterval(20);
  }
  QWidget main;
  TfrmWait dlg;
};

TEST_F(WaitDialogTest, StoredLayout) {
  EXPECT_EQ(dlg.windowTitle(), "Please Wait...");
  EXPECT_EQ(dlg.size(), QSize(312, 118));
  EXPECT_EQ(dlg.lMessage->geometry(), QRect(0, 0, 312, 49));
  EXPECT_EQ(dlg.btnCancel->text(), "Abort");
  EXPECT_EQ(dlg.btnCancel->geometry(), QRect(104, 89, 75, 25));
  EXPECT_EQ(dlg.btnBgMode->text(), "Background Mode");
  EXPECT_EQ(dlg.btnBgMode->geometry(), QRect(192, 88, 105, 25));
  EXPECT_EQ(dlg.pb->geometry(), QRect(16, 64, 281, 16));
  EXPECT_EQ(dlg.pb->minimum(), 0);
  EXPECT_EQ(dlg.pb->maximum(), 100);
  // The dialog is flagged to stay above other windows.
  EXPECT_TRUE(dlg.windowFlags() & Qt::WindowStaysOnTopHint);
}

TEST_F(WaitDialogTest, OperationEndingBeforeTheTimerNeverShows) {
  dlg.Show("Repairing Database...");
  dlg.SetProgress(10);
  dlg.Close();
  // 80 ms is four timer intervals of 20 ms, plenty for the timer to have fired.
  PumpEvents(80);
  EXPECT_FALSE(dlg.isVisible());
  EXPECT_TRUE(main.isEnabled());
}

TEST_F(WaitDialogTest, ProgressPastHalfWhenTheTimerFiresDoesNotShow) {
  dlg.Show("Compacting...");
  // At 51 the operation is judged nearly done, so the firing timer does not show the dialog; at
  // 50, in the test below, it does.
  dlg.SetProgress(51);
  PumpEvents(80);
  EXPECT_FALSE(dlg.isVisible());
  dlg.Close();
}

TEST_F(WaitDialogTest, ShownDialogDisablesOtherWindowsUntilClosed) {
  dlg.Show("Repairing Database...");
  dlg.SetProgress(50);
  ASSERT_TRUE(PumpUntil([&] { return dlg.isVisible(); }));
  EXPECT_EQ(dlg.lMessage->text(), "Repairing Database...");
  EXPECT_TRUE(dlg.IsShown());
  // While the dialog is shown, the other window is disabled.
  EXPECT_FALSE(main.isEnabled());
  dlg.Close();
  EXPECT_FALSE(dlg.isVisible());
  // After Close the dialog reports closed rather than shown, and main is enabled again.
  EXPECT_TRUE(dlg.IsClosed());
  EXPECT_FALSE(dlg.IsShown());
  EXPECT_TRUE(main.isEnabled());
}

TEST_F(WaitDialogTest, AbortIsSeenByTheNextProgressReport) {
  dlg.Show("Copy Table...");
  ASSERT_TRUE(PumpUntil([&] { return dlg.isVisible(); }));
  EXPECT_FALSE(dlg.Terminated());
  dlg.btnCancel->click();
  // The click only sets the flag; the running operation sees it at its next check.
  EXPECT_TRUE(dlg.Terminated());
  EXPECT_TRUE(dlg.isVisible());  // the operation, not the button, closes it
  dlg.Close();
  // A new operation starts unaborted.
  dlg.Show("Again...");
  // A new Show clears the abort flag left by the earlier operation.
  EXPECT_FALSE(dlg.Terminated());
  dlg.Close();
}

TEST_F(WaitDialogTest, BackgroundModeHidesAndComesBackOnRestore) {
  dlg.Show("Batch Moving...");
  ASSERT_TRUE(PumpUntil([&] { return dlg.isVisible(); }));
  dlg.btnBgMode->click();
  EXPECT_FALSE(dlg.isVisible());
  // Background mode hides the dialog, minimises main and keeps main usable.
  EXPECT_TRUE(main.isMinimized());
  EXPECT_TRUE(main.isEnabled());
  dlg.SetProgress(30);
  main.showNormal();
  // Restoring main brings the dialog back with the same message.
  ASSERT_TRUE(PumpUntil([&] { return dlg.isVisible(); }));
  EXPECT_EQ(dlg.lMessage->text(), "Batch Moving...");
  dlg.Close();
  EXPECT_TRUE(main.isEnabled());
}

TEST_F(WaitDialogTest, CloseRestoresAMinimisedApplication) {
  dlg.Show("Export Table...");
  ASSERT_TRUE(PumpUntil([&] { return dlg.isVisible(); }));
  dlg.btnBgMode->click();
  ASSERT_TRUE(main.isMinimized());
  dlg.Close();
  // Close restores main from its minimised state.
  EXPECT_FALSE(main.isMinimized());
  // Pumping lets any pending timer run, to check it does not bring the closed dialog back.
  PumpEvents(60);
  EXPECT_FALSE(dlg.isVisible());
}

}  // namespace
}  // namespace qvn::platform
