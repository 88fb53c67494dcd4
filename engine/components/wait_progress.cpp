/*
 * Runs a table operation's before, progress and after events, each unassigned one falling back to
 * a wait dialog that the default progress step drives only once Begin has opened it.
 */
#include "engine/components/wait_progress.h"

namespace qvn {

void TQVNWaitProgress::Begin() {
  if (FBefore) {
    FBefore(FDataSet);
  } else {
    FDialog = platform::UIService().ShowWaitDialog("Please Wait...", FText);
  }
}

TQVNWaitProgress::TProgress TQVNWaitProgress::Handler() {
  if (FProgress) return FProgress;
  return [this](int32_t PercentDone, bool& Continue) {
    if (FDialog == nullptr) return;
    FDialog->SetProgress(PercentDone);
    platform::UIService().ProcessMessages();
    Continue = !FDialog->Terminated();
  };
}

void TQVNWaitProgress::End() {
  if (FAfter) {
    FAfter(FDataSet);
  } else if (FDialog != nullptr) {
    FDialog->Close();
    FDialog.reset();
  }
}

}  // namespace qvn
