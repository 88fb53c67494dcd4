/*
 * Tests TQtUIService, installed for each test through TUIServiceInstaller. In modal mode a message
 * box returns the button pressed, and PressOnNextBox plays the user. RunGuarded shows an error's
 * message in a box and shows nothing for EAbort. Non-modal mode echoes messages to stderr and
 * returns cautious answers without blocking. The wait dialog handle reports an abort and closes
 * its form, and the form appears only after its timer's delay.
 */
#include "platform/ui/qt_ui_service.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <stdexcept>

#include "platform/data/database_error.h"
#include "platform/ui/application_exceptions.h"
#include "platform/ui/pass_dialog.h"
#include "platform/ui/wait_dialog.h"
#include "tests/platform/ui/qt_test_app.h"

namespace qvn::platform {
namespace {

class QtUIServiceTest : public test::WithTestApp, public ::testing::Test {
 protected:
  TQtUIService service;
  // Members are built in order, so the service exists before the installer takes it, and the
  // installer is destroyed first.
  TUIServiceInstaller installed{service};
};

// Presses the button with this text on the next modal box, remembering the box's text.
void PressOnNextBox(const QString& ButtonText, QString* Seen = nullptr) {
  test::OnNextModal([ButtonText, Seen](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    // ASSERT inside the lambda returns from the lambda only; the failure is still recorded.
    ASSERT_NE(box, nullptr);
    if (Seen) *Seen = box->text();
    for (QAbstractButton* button : box->buttons()) {
      // Buttons with InvalidRole are skipped, and '&' mnemonic markers are removed before the text
      // is compared.
      if (box->buttonRole(button) != QMessageBox::InvalidRole && button->text().remove('&') == ButtonText) {
        button->click();
        return;
      }
    }
    ADD_FAILURE() << "no button " << ButtonText.toStdString();
    // No button matched, so the box is rejected to end its modal loop instead of hanging the test.
    box->reject();
  });
}

TEST_F(QtUIServiceTest, ModalBoxesAnswerTheButtonPressed) {
  QString seen;
  PressOnNextBox("No", &seen);
  EXPECT_EQ(service.MessageDlg("Repair it?", mtConfirmation, mbYes | mbNo), mrNo);
  EXPECT_EQ(seen, "Repair it?");
  PressOnNextBox("Yes");
  // Confirm turns a Yes press into true and a No press into false.
  EXPECT_TRUE(service.Confirm("Delete record?"));
  PressOnNextBox("No");
  EXPECT_FALSE(service.Confirm("Delete record?"));
}

TEST_F(QtUIServiceTest, UnhandledErrorsShowTheirMessageAndAbortIsSilent) {
  QString seen;
  PressOnNextBox("OK", &seen);
  // RunGuarded catches the exception and shows its message text unchanged in a box.
  RunGuarded([] { throw EDatabaseError("Database file '/x/spisak.qvn' does not exist"); });
  EXPECT_EQ(seen, "Database file '/x/spisak.qvn' does not exist");
  // An abort opens no box: a box would block here until the test's timeout.
  RunGuarded([] { throw EAbort(); });
}

TEST_F(QtUIServiceTest, NonModalModeEchoesAndAnswersCautiously) {
  service.SetNonModal(true);
  testing::internal::CaptureStderr();
  // Without a user, a Yes/No question is answered No.
  EXPECT_EQ(service.MessageDlg("Database file was not correctly closed", mtConfirmation, mbYes | mbNo), mrNo);
  EXPECT_FALSE(service.Confirm("Delete record?"));
  std::string password = "kept";
  EXPECT_FALSE(service.PasswordDialog("", password));
  RunGuarded([] { throw std::runtime_error("boom"); });
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Database file was not correctly closed\n"), std::string::npos);
  EXPECT_NE(err.find("boom\n"), std::string::npos);
  // The password dialog is refused without touching the caller's string.
  EXPECT_EQ(password, "kept");
  // The boxes are up without blocking anyone; close them.
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (qobject_cast<QMessageBox*>(w)) w->close();
  }
  // Pumping events lets the close events run before the next test.
  test::PumpEvents(10);
}

TEST_F(QtUIServiceTest, CautiousAnswers) {
  // CautiousAnswer picks No over Yes, Cancel over OK and Ignore over Retry; a lone OK gives mrOk.
  EXPECT_EQ(CautiousAnswer(mbYes | mbNo), mrNo);
  EXPECT_EQ(CautiousAnswer(mbOK | mbCancel), mrCancel);
  EXPECT_EQ(CautiousAnswer(mbOK), mrOk);
  EXPECT_EQ(CautiousAnswer(mbRetry | mbIgnore), mrIgnore);
}

TEST_F(QtUIServiceTest, PasswordCancelLeavesThePasswordAlone) {
  std::string password = "old";
  test::OnNextModal([](QWidget* modal) {
    auto* dialog = qobject_cast<TQVNPassDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    // Only a cancel is exercised here; OK is covered by the dialog's own tests.
    dialog->cbCancel->click();
  });
  EXPECT_FALSE(service.PasswordDialog("", password));
  EXPECT_EQ(password, "old");
}

TEST_F(QtUIServiceTest, WaitDialogReportsAbortAndCloses) {
  // The call returns an owning handle to a wait dialog; the form behind it is looked up among the
  // top-level windows.
  auto wait = service.ShowWaitDialog("Please Wait...", "Repairing Database...");
  wait->SetProgress(10);
  EXPECT_FALSE(wait->Terminated());
  TfrmWait* form = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* f = qobject_cast<TfrmWait*>(w)) form = f;
  }
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->windowTitle(), "Please Wait...");
  EXPECT_EQ(form->lMessage->text(), "Repairing Database...");
  form->btnCancel->click();
  // The Abort button sets the handle's Terminated flag without closing anything.
  EXPECT_TRUE(wait->Terminated());
  wait->Close();
  EXPECT_FALSE(form->isVisible());
  wait->Close();  // twice is harmless
  // Releasing the handle after Close must also be harmless.
  wait.reset();
}

// Returns the last TfrmWait among the top-level windows, or null if there is none.
TfrmWait* OnlyWaitForm() {
  TfrmWait* form = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* f = qobject_cast<TfrmWait*>(w)) form = f;
  }
  return form;
}

// With the stored 500 ms: the window comes only after the delay, and an
// operation that ends first never shows one.
TEST_F(QtUIServiceTest, WaitDialogAppearsOnlyAfterItsDelay) {
  {
    QElapsedTimer clock;
    clock.start();
    auto wait = service.ShowWaitDialog("Please Wait...", "Compacting Database...");
    TfrmWait* form = OnlyWaitForm();
    ASSERT_NE(form, nullptr);
    // The form keeps its stored 500 ms delay here, unlike the wait dialog tests, which shorten it.
    EXPECT_EQ(form->ShowTimer->interval(), 500);
    wait->SetProgress(20);
    test::PumpEvents(200);
    // Hiddenness is checked only if the clock really shows less than 450 ms, so a slow machine
    // does not give a false failure.
    if (clock.elapsed() < 450) {
      EXPECT_FALSE(form->isVisible()) << clock.elapsed() << " ms";
    }
    // The form must show up within 5 s and not before 500 ms.
    ASSERT_TRUE(test::PumpUntil([&] { return form->isVisible(); }, 5000));
    EXPECT_GE(clock.elapsed(), 500);
    wait->Close();
    EXPECT_FALSE(form->isVisible());
  }
  auto quick = service.ShowWaitDialog("Please Wait...", "Copy Table...");
  TfrmWait* form = OnlyWaitForm();
  ASSERT_NE(form, nullptr);
  // This operation reaches 100 and closes long before the 500 ms delay.
  quick->SetProgress(100);
  quick->Close();
  test::PumpEvents(800);
  EXPECT_FALSE(form->isVisible());
  // After 800 ms, past the delay, the form was never shown at all.
  EXPECT_FALSE(form->IsShown());
}

}  // namespace
}  // namespace qvn::platform
