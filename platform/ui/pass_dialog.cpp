/*
 * A fixed-size modal dialog that asks for one password. Execute points FPassword at the caller's
 * string only while the dialog runs. cbOkClick copies the typed text through that pointer and then
 * accepts, and Cancel rejects without writing anything.
 */
#include "platform/ui/pass_dialog.h"

#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>

#include "platform/ui/form_font.h"

namespace qvn::platform {

TQVNPassDialog::TQVNPassDialog(QWidget* Parent)
    : QDialog(Parent,
              Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
  setObjectName("QVNPassDialog");
  setWindowTitle("Database authentication");
  setFixedSize(216, 118);
  // A stored height of -11 becomes a pixel size of 11 in FormFont.
  setFont(FormFont("MS Sans Serif", -11));

  lbName = new QLabel(this);
  lbName->setObjectName("lbName");
  lbName->setGeometry(8, 8, 193, 13);
  lbName->setAlignment(Qt::AlignHCenter | Qt::AlignTop);

  Label1 = new QLabel("Password:", this);
  Label1->setObjectName("Label1");
  Label1->move(8, 36);
  Label1->adjustSize();

  Pass = new QLineEdit(this);
  Pass->setObjectName("Pass");
  Pass->setGeometry(72, 32, 130, 21);
  Pass->setEchoMode(QLineEdit::Password);
  Pass->setStyleSheet("lineedit-password-character: 42");  // '*'

  cbOk = new QPushButton("OK", this);
  cbOk->setObjectName("cbOk");
  cbOk->setGeometry(8, 72, 75, 25);
  cbOk->setDefault(true);

  cbCancel = new QPushButton("Cancel", this);
  cbCancel->setObjectName("cbCancel");
  cbCancel->setGeometry(128, 72, 75, 25);
  // Only OK is the default, so pressing Enter in the password field confirms the dialog.
  cbCancel->setAutoDefault(false);

  connect(cbOk, &QPushButton::clicked, this, &TQVNPassDialog::cbOkClick);
  connect(cbCancel, &QPushButton::clicked, this, &QDialog::reject);
}

bool TQVNPassDialog::Execute(const QString& Name, std::string& Password) {
  Pass->clear();
  lbName->setText(Name);
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame = frameGeometry();
    // Centres the frame on the primary screen's available area; without a screen the dialog stays
    // where it was.
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }
  FPassword = &Password;
  Pass->setFocus();
  const bool ok = exec() == QDialog::Accepted;
  FPassword = nullptr;
  // The typed text lives on only where the caller stored it.
  Pass->clear();
  return ok;
}

void TQVNPassDialog::cbOkClick() {
  // FPassword is null outside Execute, so a click at any other time only accepts.
  if (FPassword) *FPassword = Pass->text().toStdString();
  accept();
}

}  // namespace qvn::platform
