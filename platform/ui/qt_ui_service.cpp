/*
 * Implements the UI service with Qt widgets. MessageDlg translates the platform's button set and
 * dialog type into a QMessageBox and maps the pressed button back to a modal result. In non-modal
 * mode it echoes the text to stderr, shows the box without waiting, and returns the most cautious
 * answer offered. PasswordDialog and ShowWaitDialog wrap TQVNPassDialog and TfrmWait.
 * HandleException reports errors through MessageDlg.
 */
#include "platform/ui/qt_ui_service.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <cstdio>

#include "platform/data/database_error.h"
#include "platform/ui/pass_dialog.h"
#include "platform/ui/wait_dialog.h"

namespace qvn::platform {

namespace {

struct TButtonMap {
  TMsgDlgBtn Button;
  QMessageBox::StandardButton Qt;
  TModalResult Result;
};

// Each platform button matched with its Qt button and the result it yields. MessageDlg reads the
// table in both directions.
constexpr TButtonMap kButtons[] = {
    {mbYes, QMessageBox::Yes, mrYes},
    {mbNo, QMessageBox::No, mrNo},
    {mbOK, QMessageBox::Ok, mrOk},
    {mbCancel, QMessageBox::Cancel, mrCancel},
    {mbAbort, QMessageBox::Abort, mrAbort},
    {mbRetry, QMessageBox::Retry, mrRetry},
    {mbIgnore, QMessageBox::Ignore, mrIgnore},
};

QString Caption(TMsgDlgType Type) {
  switch (Type) {
    case mtWarning:
      return "Warning";
    case mtError:
      return "Error";
    case mtInformation:
      return "Information";
    case mtConfirmation:
      return "Confirm";
    case mtCustom:
      break;
  }
  // mtCustom has no caption of its own and shows the application name instead.
  return QApplication::applicationName();
}

QMessageBox::Icon Icon(TMsgDlgType Type) {
  switch (Type) {
    case mtWarning:
      return QMessageBox::Warning;
    case mtError:
      return QMessageBox::Critical;
    case mtInformation:
      return QMessageBox::Information;
    case mtConfirmation:
      return QMessageBox::Question;
    case mtCustom:
      break;
  }
  return QMessageBox::NoIcon;
}

void EchoToStderr(const std::string& Text) { std::fprintf(stderr, "%s\n", Text.c_str()); }

// The wait dialog as the components see it.
class TQtWaitDialog : public TWaitDialog {
 public:
  TQtWaitDialog(const std::string& Caption, const std::string& Text) {
    FForm->setWindowTitle(QString::fromStdString(Caption));
    FForm->SetProgress(0);
    FForm->Show(QString::fromStdString(Text));
  }
  // FForm is a QPointer, so if the form was deleted elsewhere it reads null, Close skips it and
  // the delete does nothing.
  ~TQtWaitDialog() override {
    Close();
    delete FForm.data();
  }
  void SetText(const std::string& Text) override { FForm->lMessage->setText(QString::fromStdString(Text)); }
  void SetProgress(int32_t Percent) override { FForm->SetProgress(Percent); }
  bool Terminated() const override { return FForm->Terminated(); }
  void Close() override {
    if (FForm && !FForm->IsClosed()) FForm->Close();
  }

 private:
  QPointer<TfrmWait> FForm = new TfrmWait;
};

}  // namespace

TModalResult CautiousAnswer(TMsgDlgButtons Buttons) {
  // Checked from the most cautious answer to the least. Example: mbYes | mbNo gives mrNo, and mbOK
  // | mbCancel gives mrCancel. With no buttons at all the result is mrNone.
  for (TMsgDlgBtn button : {mbNo, mbCancel, mbAbort, mbOK, mbIgnore, mbRetry, mbYes}) {
    if ((Buttons & button) == 0) continue;
    for (const TButtonMap& map : kButtons) {
      if (map.Button == button) return map.Result;
    }
  }
  return mrNone;
}

TModalResult TQtUIService::MessageDlg(const std::string& text, TMsgDlgType type, TMsgDlgButtons buttons) {
  QMessageBox::StandardButtons qtButtons;
  for (const TButtonMap& map : kButtons) {
    if (buttons & map.Button) qtButtons |= map.Qt;
  }
  // A dialog with no buttons would give the user no way to close it, so it gets OK.
  if (!qtButtons) qtButtons = QMessageBox::Ok;
  if (FNonModal) {
    EchoToStderr(text);
    auto* box = new QMessageBox(Icon(type), Caption(type), QString::fromStdString(text), qtButtons);
    // The box deletes itself when closed. The answer returned does not wait for the user and does
    // not depend on what they click.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
    return CautiousAnswer(buttons);
  }
  QMessageBox box(Icon(type), Caption(type), QString::fromStdString(text), qtButtons,
                  QApplication::activeWindow());
  const auto pressed = static_cast<QMessageBox::StandardButton>(box.exec());
  for (const TButtonMap& map : kButtons) {
    if (map.Qt == pressed) return map.Result;
  }
  // A pressed value missing from the table counts as Cancel if Cancel was offered, and as mrNone
  // otherwise.
  return (buttons & mbCancel) ? mrCancel : mrNone;
}

bool TQtUIService::Confirm(const std::string& text) {
  return MessageDlg(text, mtConfirmation, mbYes | mbNo) == mrYes;
}

bool TQtUIService::PasswordDialog(const std::string& name, std::string& password) {
  // Without modal dialogs nobody can type a password, so the request is only logged and the
  // password is left unchanged.
  if (FNonModal) {
    EchoToStderr("Database authentication: password needed" + (name.empty() ? "" : " for " + name));
    return false;
  }
  TQVNPassDialog dialog(QApplication::activeWindow());
  return dialog.Execute(QString::fromStdString(name), password);
}

std::unique_ptr<TWaitDialog> TQtUIService::ShowWaitDialog(const std::string& caption,
                                                          const std::string& text) {
  return std::make_unique<TQtWaitDialog>(caption, text);
}

void TQtUIService::ProcessMessages() { QCoreApplication::processEvents(); }

void TQtUIService::HandleException(const std::exception& error) {
  // EAbort ends an operation silently; every other error is shown as an error box with OK.
  if (dynamic_cast<const EAbort*>(&error)) return;
  MessageDlg(error.what(), mtError, mbOK);
}

}  // namespace qvn::platform
