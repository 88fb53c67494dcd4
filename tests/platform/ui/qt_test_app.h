#pragma once
// One QApplication for a whole test program, plus small event-loop helpers.

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <functional>

namespace qvn::platform::test {

inline QApplication& TestApp() {
  static int argc = 1;
  static char name[] = "qvn_test";
  static char* argv[] = {name, nullptr};
  // Kept alive to the end of the process: widgets of static fixtures may outlive main.
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

// Base of fixtures whose members are widgets: the application comes first.
class WithTestApp {
 protected:
  WithTestApp() { TestApp(); }
};

// Runs the event loop for at least Ms milliseconds.
inline void PumpEvents(int Ms) {
  QElapsedTimer timer;
  timer.start();
  do {
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  } while (timer.elapsed() < Ms);
}

// Runs the event loop until Done() holds or Ms milliseconds have passed.
inline bool PumpUntil(const std::function<bool()>& Done, int Ms = 2000) {
  QElapsedTimer timer;
  timer.start();
  while (!Done()) {
    if (timer.elapsed() > Ms) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

// Calls Action on the next modal dialog once it is up (for driving exec()).
inline void OnNextModal(std::function<void(QWidget*)> Action) {
  auto* poll = new QTimer;
  poll->setInterval(5);
  QObject::connect(poll, &QTimer::timeout, [poll, Action]() {
    if (QWidget* modal = QApplication::activeModalWidget()) {
      poll->stop();
      poll->deleteLater();
      Action(modal);
    }
  });
  poll->start();
}

}  // namespace qvn::platform::test
