#pragma once
// TQtUIService: the UI service of the Qt program.
//
// Message boxes, questions and the password dialog are modal, as the
// components expect. In non-modal mode (a program that must run without
// anyone at the screen, such as a screenshot run) every box is shown without
// waiting, its text is also written to stderr, questions answer the cautious
// choice (No, Cancel) and the password dialog answers "cancel".

#include <QString>
#include <memory>
#include <string>

#include "platform/data/ui_service.h"

namespace qvn::platform {

class TQtUIService : public TUIService {
 public:
  TModalResult MessageDlg(const std::string& text, TMsgDlgType type, TMsgDlgButtons buttons) override;
  bool Confirm(const std::string& text) override;
  bool PasswordDialog(const std::string& name, std::string& password) override;
  std::unique_ptr<TWaitDialog> ShowWaitDialog(const std::string& caption, const std::string& text) override;
  void ProcessMessages() override;
  // Shows the error's message; a silent abort (EAbort) shows nothing.
  void HandleException(const std::exception& error) override;

  bool NonModal() const { return FNonModal; }
  void SetNonModal(bool Value) { FNonModal = Value; }

 private:
  bool FNonModal = false;
};

// Installs Service as the process's UI service for its lifetime.
class TUIServiceInstaller {
 public:
  explicit TUIServiceInstaller(TUIService& Service) { SetUIService(&Service); }
  ~TUIServiceInstaller() { SetUIService(nullptr); }
  TUIServiceInstaller(const TUIServiceInstaller&) = delete;
  TUIServiceInstaller& operator=(const TUIServiceInstaller&) = delete;
};

// The answer a box gives when nobody can press a button: the most cautious one offered.
TModalResult CautiousAnswer(TMsgDlgButtons Buttons);

}  // namespace qvn::platform
