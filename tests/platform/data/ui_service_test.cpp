/*
 * Checks THeadlessUIService, which answers dialogs from public fields and records each call in
 * public vectors and counters. It also checks that SetUIService overrides what UIService() returns
 * until the service is reset with nullptr.
 */
#include "platform/data/ui_service.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace qvn::platform {
namespace {

TEST(UIServiceTest, HeadlessServiceAnswersAsConfiguredAndRecords) {
  THeadlessUIService ui;
  // By default MessageDlg answers with the first button offered, here Yes. Setting FMessageResult
  // overrides that answer.
  EXPECT_EQ(ui.MessageDlg("Repair?", mtConfirmation, mbYes | mbNo), mrYes);  // OK not offered: first button
  ui.FMessageResult = mrNo;
  EXPECT_EQ(ui.MessageDlg("Repair?", mtConfirmation, mbYes | mbNo), mrNo);
  ui.FConfirmAnswer = false;
  EXPECT_FALSE(ui.Confirm("Sure?"));
  EXPECT_EQ(ui.FMessages, (std::vector<std::string>{"Repair?", "Repair?", "Sure?"}));

  std::string password = "old";
  // With no answer configured, PasswordDialog returns false and leaves the password as it was.
  // Each call's name is recorded, even an empty one.
  EXPECT_FALSE(ui.PasswordDialog("", password));
  EXPECT_EQ(password, "old");
  ui.FPasswordAnswer = "secret";
  EXPECT_TRUE(ui.PasswordDialog("spisak", password));
  EXPECT_EQ(password, "secret");
  EXPECT_EQ(ui.FPasswordNames, (std::vector<std::string>{"", "spisak"}));

  // Progress 10 stays under FAbortAtProgress (50) and leaves the dialog running. Progress 60
  // passes it, and the dialog then reports Terminated.
  ui.FAbortAtProgress = 50;
  {
    std::unique_ptr<TWaitDialog> wait = ui.ShowWaitDialog("Please Wait...", "Copy Table...");
    EXPECT_EQ(ui.FOpenWaitDialogs, 1);
    wait->SetProgress(10);
    EXPECT_FALSE(wait->Terminated());
    wait->SetProgress(60);
    EXPECT_TRUE(wait->Terminated());
    wait->Close();
    EXPECT_EQ(ui.FOpenWaitDialogs, 0);
  }  // closing twice (Close, then the destructor) counts once
  EXPECT_EQ(ui.FOpenWaitDialogs, 0);
  EXPECT_EQ(ui.FProgress, (std::vector<int32_t>{10, 60}));

  ui.ProcessMessages();
  ui.HandleException(std::runtime_error("boom"));
  // ProcessMessages and HandleException only count and record their calls; the exception's what()
  // text is kept.
  EXPECT_EQ(ui.FProcessMessagesCount, 1);
  EXPECT_EQ(ui.FExceptions, std::vector<std::string>{"boom"});
}

TEST(UIServiceTest, InstalledServiceReplacesTheDefaultUntilRemoved) {
  TUIService& fallback = UIService();
  THeadlessUIService mine;
  SetUIService(&mine);
  EXPECT_EQ(&UIService(), &mine);
  // Passing nullptr brings back the service that UIService() returned before.
  SetUIService(nullptr);
  EXPECT_EQ(&UIService(), &fallback);
}

}  // namespace
}  // namespace qvn::platform
