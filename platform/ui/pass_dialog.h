#pragma once
// TQVNPassDialog: asks for a database password when the stored one is refused.
//
// Execute shows the dialog modally. OK copies the typed text into the target
// password before the dialog closes and answers true; Cancel leaves the
// target untouched and answers false.

#include <QDialog>
#include <QString>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;

namespace qvn::platform {

class TQVNPassDialog : public QDialog {
  Q_OBJECT

 public:
  explicit TQVNPassDialog(QWidget* Parent = nullptr);

  // Name goes into lbName (empty when a database component asks).
  bool Execute(const QString& Name, std::string& Password);

  QLabel* lbName;
  QLabel* Label1;
  QLineEdit* Pass;
  QPushButton* cbOk;
  QPushButton* cbCancel;

 private:
  void cbOkClick();

  std::string* FPassword = nullptr;  // where OK stores the text; only during Execute
};

}  // namespace qvn::platform
