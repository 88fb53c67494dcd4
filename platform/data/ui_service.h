#pragma once
// The seam between the data-access components and the user interface.
//
// Components never talk to a window toolkit: they ask the process's UI service
// to show a message, ask a question, ask for a password, show a wait dialog or
// let pending user-interface events run. The program installs its toolkit's
// implementation with SetUIService at start; until then (and in tests and
// command-line tools) a headless service answers without showing anything.

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qvn::platform {

enum TMsgDlgType : uint8_t { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };

// Buttons of a message box, combined as bit flags.
enum TMsgDlgBtn : uint16_t {
  mbYes = 1 << 0,
  mbNo = 1 << 1,
  mbOK = 1 << 2,
  mbCancel = 1 << 3,
  mbAbort = 1 << 4,
  mbRetry = 1 << 5,
  mbIgnore = 1 << 6,
};
using TMsgDlgButtons = uint16_t;

// The button that closed a dialog.
enum TModalResult : int32_t {
  mrNone = 0,
  mrOk = 1,
  mrCancel = 2,
  mrAbort = 3,
  mrRetry = 4,
  mrIgnore = 5,
  mrYes = 6,
  mrNo = 7,
};

// A wait dialog shown for a long operation. The operation reports progress,
// reads Terminated to learn whether the user pressed Abort, and calls Close
// when it ends (destroying the object closes it too).
class TWaitDialog {
 public:
  virtual ~TWaitDialog() = default;
  virtual void SetText(const std::string& text) = 0;
  virtual void SetProgress(int32_t percent) = 0;  // 0 to 100
  virtual bool Terminated() const = 0;
  virtual void Close() = 0;
};

class TUIService {
 public:
  virtual ~TUIService() = default;

  // Shows a message box and answers the button pressed.
  virtual TModalResult MessageDlg(const std::string& text, TMsgDlgType type, TMsgDlgButtons buttons) = 0;
  // A yes/no question; true for yes.
  virtual bool Confirm(const std::string& text) = 0;
  // Asks for a password; `name` is shown above the edit box (may be empty).
  // Answers false when the user cancels, leaving `password` unchanged.
  virtual bool PasswordDialog(const std::string& name, std::string& password) = 0;
  // Starts a wait dialog with the given caption and text. The dialog need not
  // appear at once: a short operation may end before it is ever shown.
  virtual std::unique_ptr<TWaitDialog> ShowWaitDialog(const std::string& caption,
                                                      const std::string& text) = 0;
  // Lets pending user-interface events run (repaints, the Abort button).
  virtual void ProcessMessages() = 0;
  // The application's handler of an exception that a component caught where
  // it cannot propagate (inside an event handler called by the engine).
  virtual void HandleException(const std::exception& error) = 0;
};

// The service in force: the installed one, or the process's headless one.
TUIService& UIService();
// Installs a service (not owned; it must outlive its use). nullptr puts the
// headless service back.
void SetUIService(TUIService* service);

// Answers without showing anything; the answers are configurable and every
// request is recorded, so tests can check what a component asked.
class THeadlessUIService : public TUIService {
 public:
  // A message box answers FMessageResult when it offers that button, else the
  // first button it offers (in the order of TMsgDlgBtn).
  TModalResult FMessageResult = mrOk;
  bool FConfirmAnswer = true;
  // The password typed in; nullopt makes the dialog answer "cancel".
  std::optional<std::string> FPasswordAnswer;
  // Wait dialogs report Terminated once their progress reached this value.
  std::optional<int32_t> FAbortAtProgress;

  // Recorded requests.
  std::vector<std::string> FMessages;       // message box and confirmation texts
  std::vector<std::string> FPasswordNames;  // names shown in password dialogs
  std::vector<std::string> FWaitTexts;      // texts of wait dialogs shown
  std::vector<int32_t> FProgress;           // every progress reported
  std::vector<std::string> FExceptions;     // messages given to HandleException
  int32_t FProcessMessagesCount = 0;
  int32_t FOpenWaitDialogs = 0;  // shown and not yet closed

  TModalResult MessageDlg(const std::string& text, TMsgDlgType type, TMsgDlgButtons buttons) override;
  bool Confirm(const std::string& text) override;
  bool PasswordDialog(const std::string& name, std::string& password) override;
  std::unique_ptr<TWaitDialog> ShowWaitDialog(const std::string& caption, const std::string& text) override;
  void ProcessMessages() override;
  void HandleException(const std::exception& error) override;
};

}  // namespace qvn::platform
