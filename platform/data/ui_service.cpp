/*
 * Provides the process-wide UI service and a headless one that records each request instead of
 * showing it. UIService reads an atomic pointer set by SetUIService and otherwise uses a single
 * headless instance built on first use. The headless service answers from its public fields, and
 * its wait dialogs write back into that same service's records.
 */
#include "platform/data/ui_service.h"

namespace qvn::platform {

namespace {

// Counts itself in the owner's FOpenWaitDialogs from construction until its first Close. It keeps
// a reference to the service, so the service must outlive the dialog.
class THeadlessWaitDialog : public TWaitDialog {
 public:
  explicit THeadlessWaitDialog(THeadlessUIService& owner) : FOwner(owner) { ++FOwner.FOpenWaitDialogs; }
  ~THeadlessWaitDialog() override { Close(); }

  void SetText(const std::string& text) override { FOwner.FWaitTexts.push_back(text); }
  void SetProgress(int32_t percent) override {
    FOwner.FProgress.push_back(percent);
    // Once the threshold is reached, Terminated stays true. With FAbortAtProgress at 50, reporting
    // 40 and then 60 terminates at 60.
    if (FOwner.FAbortAtProgress && percent >= *FOwner.FAbortAtProgress) FTerminated = true;
  }
  bool Terminated() const override { return FTerminated; }
  void Close() override {
    // Close can run twice, once directly and again from the destructor; the flag stops the open
    // count from dropping twice.
    if (FClosed) return;
    FClosed = true;
    --FOwner.FOpenWaitDialogs;
  }

 private:
  THeadlessUIService& FOwner;
  bool FTerminated = false;
  bool FClosed = false;
};

THeadlessUIService& DefaultService() {
  static THeadlessUIService service;
  return service;
}

std::atomic<TUIService*> InstalledService{nullptr};

}  // namespace

TUIService& UIService() {
  TUIService* service = InstalledService.load();
  return service != nullptr ? *service : DefaultService();
}

void SetUIService(TUIService* service) { InstalledService.store(service); }

TModalResult THeadlessUIService::MessageDlg(const std::string& text, TMsgDlgType, TMsgDlgButtons buttons) {
  FMessages.push_back(text);
  static constexpr struct {
    TMsgDlgBtn button;
    TModalResult result;
  } kButtons[] = {{mbYes, mrYes},     {mbNo, mrNo},       {mbOK, mrOk},        {mbCancel, mrCancel},
                  {mbAbort, mrAbort}, {mbRetry, mrRetry}, {mbIgnore, mrIgnore}};
  for (const auto& entry : kButtons) {
    // With FMessageResult mrOk and buttons mbYes|mbNo, OK is not offered, so the second loop
    // answers mrYes. With no buttons at all, FMessageResult is returned as it is.
    if ((buttons & entry.button) != 0 && entry.result == FMessageResult) return FMessageResult;
  }
  for (const auto& entry : kButtons) {
    if ((buttons & entry.button) != 0) return entry.result;
  }
  return FMessageResult;
}

bool THeadlessUIService::Confirm(const std::string& text) {
  FMessages.push_back(text);
  return FConfirmAnswer;
}

bool THeadlessUIService::PasswordDialog(const std::string& name, std::string& password) {
  FPasswordNames.push_back(name);
  if (!FPasswordAnswer) return false;
  password = *FPasswordAnswer;
  return true;
}

std::unique_ptr<TWaitDialog> THeadlessUIService::ShowWaitDialog(const std::string&, const std::string& text) {
  FWaitTexts.push_back(text);
  return std::make_unique<THeadlessWaitDialog>(*this);
}

void THeadlessUIService::ProcessMessages() { ++FProcessMessagesCount; }

void THeadlessUIService::HandleException(const std::exception& error) { FExceptions.push_back(error.what()); }

}  // namespace qvn::platform
