// The database component's questions as the program shows them: the Qt
// password dialog and message boxes, driven by clicks.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <filesystem>
#include <memory>

#include "engine/components/components_errors.h"
#include "engine/components/database.h"
#include "engine/errors/exceptions.h"
#include "engine/storage/file/database_creator.h"
#include "engine/storage/file/file_errors.h"
#include "platform/ui/pass_dialog.h"
#include "platform/ui/qt_ui_service.h"
#include "tests/platform/ui/qt_test_app.h"
#include "tests/support/expect_code.h"
#include "tests/support/file_bytes.h"

namespace qvn {
namespace {

namespace fs = std::filesystem;

// Watches for modal dialogs while a test runs and answers each with Answer;
// stops watching when destroyed.
class TModalWatcher {
 public:
  // The timer fires only while an event loop is running, such as the nested loop a modal dialog
  // runs inside `exec`, so polling every 5 ms finds the dialog while the call that opened it is
  // still blocked. `FLast` keeps the watcher from answering the same dialog again on later ticks
  // before it closes, which makes `Seen` count distinct dialogs rather than ticks.
  explicit TModalWatcher(std::function<void(QWidget*)> Answer) : FAnswer(std::move(Answer)) {
    FTimer.setInterval(5);
    QObject::connect(&FTimer, &QTimer::timeout, [this] {
      QWidget* modal = QApplication::activeModalWidget();
      if (modal == nullptr || modal == FLast) return;
      FLast = modal;
      ++FSeen;
      FAnswer(modal);
    });
    FTimer.start();
  }
  int Seen() const { return FSeen; }

 private:
  std::function<void(QWidget*)> FAnswer;
  QTimer FTimer;
  // Used only for comparison with the current modal widget and never dereferenced, so a dialog
  // that has since been deleted does no harm here.
  QWidget* FLast = nullptr;
  int FSeen = 0;
};

// `SetUp` builds a fresh file encrypted with the password "right" but gives the component "wrong",
// so each `Open` takes the incorrect-password path unless a test changes it. `service` is declared
// before `installed` and `db`, so it is constructed before the installer that points at it.
class DatabaseDialogTest : public platform::test::WithTestApp, public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::path(QVN_TEST_TMP_DIR) / "components_database_dialog";
    fs::create_directories(dir);
    file = (dir / "secret.qvn").string();
    fs::remove(file);
    TQVNDatabaseCreateOptions options;
    options.Password = TQVNPassword{"right", craRijndael_128};
    QVNCreateDatabaseFile(file, options);
    db.SetName("QVNDatabase1");
    db.SetDatabaseName("secret");
    db.SetDatabaseFileName(file);
    db.SetPassword("wrong");
  }

  fs::path dir;
  std::string file;
  platform::TQtUIService service;
  platform::TUIServiceInstaller installed{service};
  TQVNDatabase db;
};

// `db.Open()` blocks inside the modal password dialog until the watcher clicks OK. The component
// then retries with the typed text, connects and keeps "right" as its password.
TEST_F(DatabaseDialogTest, WrongPasswordAsksInTheMaskedDialogAndOkOpens) {
  QString shownWhileTyping;
  TModalWatcher watcher([&](QWidget* modal) {
    auto* dialog = qobject_cast<platform::TQVNPassDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "Database authentication");
    EXPECT_TRUE(dialog->lbName->text().isEmpty());
    EXPECT_TRUE(dialog->Pass->text().isEmpty());
    dialog->Pass->setText("right");
    // `displayText` returns what the edit draws, so five characters that are not "right" show a
    // masked echo mode for the five typed letters.
    shownWhileTyping = dialog->Pass->displayText();
    dialog->cbOk->click();
  });
  db.Open();
  EXPECT_EQ(watcher.Seen(), 1);
  EXPECT_TRUE(db.Connected());
  EXPECT_EQ(db.Password(), "right");
  // The edit never shows what was typed.
  EXPECT_EQ(shownWhileTyping.size(), 5);
  EXPECT_FALSE(shownWhileTyping.contains("right"));
  // Any password dialog still alive after `Open` must have its edit emptied, so the typed text
  // does not stay in memory in a widget.
  for (const QWidget* w : QApplication::topLevelWidgets()) {
    if (const auto* dialog = qobject_cast<const platform::TQVNPassDialog*>(w)) {
      EXPECT_TRUE(dialog->Pass->text().isEmpty()) << "the typed password outlived the dialog";
    }
  }
}

// Cancel makes `Open` throw the engine's own incorrect-password error, and the component keeps its
// original password even though text had been typed.
TEST_F(DatabaseDialogTest, CancelGivesTheEnginesMessage) {
  TModalWatcher watcher([](QWidget* modal) {
    auto* dialog = qobject_cast<platform::TQVNPassDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    dialog->Pass->setText("typed, then cancelled");
    dialog->cbCancel->click();
  });
  test::ExpectCode([&] { db.Open(); }, QVNErrIncorrectPassword, "Cannot open database - incorrect password");
  EXPECT_EQ(watcher.Seen(), 1);
  EXPECT_FALSE(db.Connected());
  EXPECT_EQ(db.Password(), "wrong");
}

TEST_F(DatabaseDialogTest, SilentModeShowsNoDialog) {
  // The answer closes any dialog that does appear, so a wrong result fails the count instead of
  // hanging the test. `PumpEvents(50)` gives the timer time to tick after `Open` returns.
  TModalWatcher watcher([](QWidget* modal) { modal->close(); });
  db.SetSilentMode(true);
  test::ExpectCode([&] { db.Open(); }, QVNErrIncorrectPassword);
  platform::test::PumpEvents(50);
  EXPECT_EQ(watcher.Seen(), 0);
}

// The password is correct here, so the only question asked is about repair. Clicking No must still
// leave the database open.
TEST_F(DatabaseDialogTest, RepairQuestionIsAYesNoBox) {
  db.SetPassword("right");
  std::vector<uint8_t> bytes = test::ReadFileBytes(file);
  bytes.at(42) = 1;  // a commit that never completed
  test::WriteFileBytes(file, bytes);
  QString asked;
  TModalWatcher watcher([&](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    ASSERT_NE(box, nullptr);
    asked = box->text();
    EXPECT_NE(box->button(QMessageBox::Yes), nullptr);
    box->button(QMessageBox::No)->click();
  });
  db.Open();
  EXPECT_EQ(asked, "Database file was not correctly closed last time. Do you want to repair it?");
  EXPECT_TRUE(db.Connected());  // declined: open, unrepaired
}

}  // namespace
}  // namespace qvn
