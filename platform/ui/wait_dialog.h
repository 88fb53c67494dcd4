#pragma once
// TfrmWait: the progress window of a long database or table operation.
//
// The operation creates it, calls Show(Text), then reports progress through
// SetProgress and reads Terminated() after each report; it ends with Close().
// The window itself appears only when the show timer fires (500 ms after
// Show) while the operation is still running and its progress is at most 50,
// so short operations never flash a window. While shown it disables every
// other top-level window of the program.

#include <QDialog>
#include <QList>
#include <QPointer>
#include <QString>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace qvn::platform {

class TfrmWait : public QDialog {
  Q_OBJECT

 public:
  explicit TfrmWait(QWidget* Parent = nullptr);
  ~TfrmWait() override;
  TfrmWait(const TfrmWait&) = delete;
  TfrmWait& operator=(const TfrmWait&) = delete;

  // Starts waiting for Text; the window follows after the timer's interval.
  void Show(const QString& Text);
  // The operation's end: hides the window and restores the application.
  void Close();

  void SetProgress(int Position);
  int Progress() const;
  // Abort was pressed.
  bool Terminated() const { return FTerminated; }
  bool IsShown() const { return FIsShown; }
  bool IsClosed() const { return FIsClosed; }

  QLabel* lMessage;
  QPushButton* btnCancel;
  QProgressBar* pb;
  QPushButton* btnBgMode;
  QTimer* ShowTimer;

 protected:
  void showEvent(QShowEvent* Event) override;
  void hideEvent(QHideEvent* Event) override;
  void closeEvent(QCloseEvent* Event) override;
  void reject() override;
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  void ShowFormOnTimer();
  void btnCancelClick();
  void btnBgModeClick();
  void FormShow();
  void FormHide();
  void InstallRestoreHandler();
  void RemoveRestoreHandler();
  void MinimizeApplication();
  void RestoreApplication();

  QList<QPointer<QWidget>> EWindowList;  // windows disabled while shown
  QPointer<QWidget> EActiveWindow;       // active before the window came up
  QList<QPointer<QWidget>> FMinimized;   // windows minimised for background mode
  bool FRestoreHandlerInstalled = false;
  bool FIsShown = false;
  bool FIsClosed = false;
  bool FTerminated = false;
};

}  // namespace qvn::platform
