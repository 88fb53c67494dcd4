/*
 * Checks TQVNPassDialog's stored layout and Execute. OnNextModal fills in Pass and clicks a button
 * while Execute runs its modal loop. OK returns true and writes the typed text; Cancel returns
 * false and leaves the caller's string alone. The name passed in is shown in lbName, and the edit
 * is cleared before each question.
 */
#include "platform/ui/pass_dialog.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "tests/platform/ui/qt_test_app.h"

namespace qvn::platform {
namespace {

class PassDialogTest : public test::WithTestApp, public ::testing::Test {
 protected:
  // A fresh dialog is built for each test by the fixture.
  TQVNPassDialog dlg;
};

TEST_F(PassDialogTest, StoredLayout) {
  EXPECT_EQ(dlg.windowTitle(), "Database authentication");
  EXPECT_EQ(dlg.size(), QSize(216, 118));
  EXPECT_EQ(dlg.lbName->geometry(), QRect(8, 8, 193, 13));
  EXPECT_EQ(dlg.Label1->text(), "Password:");
  EXPECT_EQ(dlg.Label1->pos(), QPoint(8, 36));
  EXPECT_EQ(dlg.Pass->geometry(), QRect(72, 32, 130, 21));
  // Typed characters are masked.
  EXPECT_EQ(dlg.Pass->echoMode(), QLineEdit::Password);
  EXPECT_EQ(dlg.cbOk->geometry(), QRect(8, 72, 75, 25));
  // cbOk is the default button, so Enter confirms.
  EXPECT_TRUE(dlg.cbOk->isDefault());
  EXPECT_EQ(dlg.cbCancel->text(), "Cancel");
  EXPECT_EQ(dlg.cbCancel->geometry(), QRect(128, 72, 75, 25));
}

TEST_F(PassDialogTest, OkStoresTheTypedText) {
  std::string password = "old";
  test::OnNextModal([this](QWidget*) {
    dlg.Pass->setText("s3cret");
    dlg.cbOk->click();
  });
  // Execute blocks in the modal loop until the callback clicks OK.
  EXPECT_TRUE(dlg.Execute("", password));
  EXPECT_EQ(password, "s3cret");
}

TEST_F(PassDialogTest, CancelLeavesThePasswordUnchanged) {
  std::string password = "old";
  test::OnNextModal([this](QWidget*) {
    dlg.Pass->setText("typed but cancelled");
    dlg.cbCancel->click();
  });
  EXPECT_FALSE(dlg.Execute("spisak", password));
  EXPECT_EQ(password, "old");
  // Execute's first argument is shown in lbName.
  EXPECT_EQ(dlg.lbName->text(), "spisak");
}

TEST_F(PassDialogTest, EditIsClearedForEachQuestion) {
  std::string password;
  // Text left over from earlier; the callback checks that Execute cleared it before showing the
  // dialog.
  dlg.Pass->setText("left over");
  test::OnNextModal([this](QWidget*) {
    EXPECT_TRUE(dlg.Pass->text().isEmpty());
    dlg.cbCancel->click();
  });
  EXPECT_FALSE(dlg.Execute("", password));
}

}  // namespace
}  // namespace qvn::platform
