/*
 * Show arms the single-shot ShowTimer, and ShowFormOnTimer decides whether the dialog really
 * appears. Appearing and hiding run through showEvent and hideEvent into FormShow and FormHide,
 * which disable and later re-enable the other top-level windows and give focus back to the window
 * that was active before. Background Mode hides the dialog, minimises the program's windows and
 * installs an application-wide event filter. When any window is un-minimised, that filter removes
 * itself and calls Show again. Close stops the timer, hides the dialog, un-minimises what
 * background mode minimised and marks the run closed.
 */
#include "platform/ui/wait_dialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWindowStateChangeEvent>

#include "platform/ui/form_font.h"

namespace qvn::platform {

namespace {

constexpr int kClientWidth = 312;
constexpr int kClientHeight = 118;
constexpr int kShowDelayMs = 500;
// Past this point the operation is close enough to its end not to bother the user.
constexpr int kLastProgressToShow = 50;

// Centres the whole frame, title bar included, on the usable area of the widget's screen, or of
// the primary screen if the widget has none; with no screen at all the window stays where it is.
void CentreOnScreen(QWidget* w) {
  QScreen* screen = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  QRect frame = w->frameGeometry();
  frame.moveCenter(screen->availableGeometry().center());
  w->move(frame.topLeft());
}

}  // namespace

// CustomizeWindowHint with only WindowTitleHint asks for a title bar without the default system
// buttons, so the Abort button is the user's way out.
TfrmWait::TfrmWait(QWidget* Parent)
    : QDialog(Parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint) {
  setObjectName("frmWait");
  setWindowTitle("Please Wait...");
  setFixedSize(kClientWidth, kClientHeight);
  setCursor(Qt::WaitCursor);
  setFont(FormFont("MS Sans Serif", -11));

  lMessage = new QLabel("Wait...", this);
  lMessage->setObjectName("lMessage");
  lMessage->setGeometry(0, 0, 312, 49);
  lMessage->setAlignment(Qt::AlignCenter);
  lMessage->setWordWrap(true);

  btnCancel = new QPushButton("Abort", this);
  btnCancel->setObjectName("btnCancel");
  btnCancel->setGeometry(104, 89, 75, 25);
  btnCancel->setDefault(true);

  pb = new QProgressBar(this);
  pb->setObjectName("pb");
  pb->setGeometry(16, 64, 281, 16);
  pb->setRange(0, 100);
  pb->setTextVisible(false);

  btnBgMode = new QPushButton("Background Mode", this);
  btnBgMode->setObjectName("btnBgMode");
  btnBgMode->setGeometry(192, 88, 105, 25);
  // With autoDefault off, focusing Background Mode does not take the default role, so Enter still
  // presses Abort.
  btnBgMode->setAutoDefault(false);

  ShowTimer = new QTimer(this);
  ShowTimer->setObjectName("ShowTimer");
  ShowTimer->setInterval(kShowDelayMs);
  ShowTimer->setSingleShot(true);
  // A coarse timer may fire a few per cent early; the delay is a promise.
  ShowTimer->setTimerType(Qt::PreciseTimer);

  connect(btnCancel, &QPushButton::clicked, this, &TfrmWait::btnCancelClick);
  connect(btnBgMode, &QPushButton::clicked, this, &TfrmWait::btnBgModeClick);
  connect(ShowTimer, &QTimer::timeout, this, &TfrmWait::ShowFormOnTimer);
}

TfrmWait::~TfrmWait() {
  RemoveRestoreHandler();
  // Never leave the program's windows disabled behind a destroyed dialog.
  if (FIsShown) FormHide();
}

// Resets the per-run flags so that one dialog can serve another operation or be re-armed after
// background mode; start() restarts a running timer from zero.
void TfrmWait::Show(const QString& Text) {
  lMessage->setText(Text);
  FTerminated = false;
  btnCancel->setFocus();
  FIsShown = false;
  FIsClosed = false;
  ShowTimer->start();
}

// The filter goes first, so the showNormal calls in RestoreApplication cannot reach eventFilter
// and call Show again; hide() reaches FormHide through hideEvent, which re-enables the windows.
void TfrmWait::Close() {
  RemoveRestoreHandler();
  ShowTimer->stop();
  hide();
  RestoreApplication();
  FIsClosed = true;
}

void TfrmWait::SetProgress(int Position) { pb->setValue(Position); }

int TfrmWait::Progress() const { return pb->value(); }

void TfrmWait::ShowFormOnTimer() {
  // The check runs only once per Show: at 70 per cent when the timer fires, the window stays
  // hidden for the rest of the run, because the timer is single-shot.
  if (!FIsClosed && pb->value() <= kLastProgressToShow) {
    CentreOnScreen(this);
    show();
  }
}

void TfrmWait::btnCancelClick() { FTerminated = true; }

// Abort is also the cancel button: Escape aborts instead of closing the window.
void TfrmWait::reject() { btnCancelClick(); }

void TfrmWait::closeEvent(QCloseEvent* Event) {
  // Only the operation closes the window; the user aborts with the button.
  if (!FIsClosed) {
    Event->ignore();
    return;
  }
  QDialog::closeEvent(Event);
}

// The filter is installed before minimising; the minimise itself cannot trigger it, since only a
// change from minimised counts. processEvents applies the hide and the minimise at once.
void TfrmWait::btnBgModeClick() {
  InstallRestoreHandler();
  hide();
  MinimizeApplication();
  QCoreApplication::processEvents();
}

void TfrmWait::showEvent(QShowEvent* Event) {
  QDialog::showEvent(Event);
  FormShow();
}

void TfrmWait::hideEvent(QHideEvent* Event) {
  FormHide();
  QDialog::hideEvent(Event);
}

void TfrmWait::FormShow() {
  ShowTimer->stop();
  // Without this guard, a second showEvent would rebuild EWindowList while the other windows are
  // already disabled, so the isEnabled test would skip them all and FormHide would never re-enable
  // them.
  if (FIsShown) return;
  EActiveWindow = QApplication::activeWindow();
  EWindowList.clear();
  for (QWidget* w : QApplication::topLevelWidgets()) {
    // Only windows that were enabled are recorded, so FormHide leaves windows that other code
    // disabled as they were.
    if (w != this && w->isWindow() && w->isVisible() && w->isEnabled()) {
      w->setEnabled(false);
      EWindowList.append(w);
    }
  }
  FIsShown = true;
}

void TfrmWait::FormHide() {
  ShowTimer->stop();
  if (!FIsShown) return;
  // QPointer turns null if a window is destroyed while the dialog is up, and such entries are
  // skipped.
  for (const QPointer<QWidget>& w : EWindowList) {
    if (w) w->setEnabled(true);
  }
  EWindowList.clear();
  if (EActiveWindow) EActiveWindow->activateWindow();
  EActiveWindow = nullptr;
  FIsShown = false;
}

void TfrmWait::InstallRestoreHandler() {
  if (FRestoreHandlerInstalled) return;
  qApp->installEventFilter(this);
  FRestoreHandlerInstalled = true;
}

void TfrmWait::RemoveRestoreHandler() {
  if (!FRestoreHandlerInstalled) return;
  qApp->removeEventFilter(this);
  FRestoreHandlerInstalled = false;
}

// The restore handler: when the user brings the minimised program back, the
// dialog comes back with it, still showing the operation's current text.
bool TfrmWait::eventFilter(QObject* Watched, QEvent* Event) {
  if (Event->type() == QEvent::WindowStateChange && Watched->isWidgetType()) {
    auto* w = static_cast<QWidget*>(Watched);
    auto* change = static_cast<QWindowStateChangeEvent*>(Event);
    // Only another top-level window leaving the minimised state counts.
    if (w != this && w->isWindow() && (change->oldState() & Qt::WindowMinimized) &&
        !(w->windowState() & Qt::WindowMinimized)) {
      RemoveRestoreHandler();
      // The user has already brought the program back, so Close must not un-minimise windows the
      // user left minimised.
      FMinimized.clear();
      if (!FIsClosed) Show(lMessage->text());
    }
  }
  // The filter only watches; it never consumes an event.
  return QDialog::eventFilter(Watched, Event);
}

void TfrmWait::MinimizeApplication() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w != this && w->isWindow() && w->isVisible() && !w->isMinimized()) {
      FMinimized.append(w);
      w->showMinimized();
    }
  }
}

void TfrmWait::RestoreApplication() {
  QList<QPointer<QWidget>> windows;
  // The swap empties FMinimized before the loop runs, so a second call restores nothing.
  windows.swap(FMinimized);
  for (const QPointer<QWidget>& w : windows) {
    if (w && w->isMinimized()) w->showNormal();
  }
}

}  // namespace qvn::platform
