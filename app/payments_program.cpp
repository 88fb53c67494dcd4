/*
 * Parses the command line, sets up the Qt application with its UI service, and shows the payments
 * window. Without --screenshot it runs the message loop until the window is closed. With
 * --screenshot the UI service is made non-modal, and a single-shot timer grabs the settled window
 * into a PNG file and quits the loop. The exit code then tells whether the file was written.
 */
#include "app/payments_program.h"

#include <QApplication>
#include <QPixmap>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/unit1.h"
#include "platform/ui/qt_ui_service.h"

namespace qvn::app {

namespace {

// Time for the window to be laid out and painted before it is captured.
constexpr int kSettleMs = 300;

struct TOptions {
  bool Screenshot = false;
  std::string ScreenshotFile;
};

// Arguments other than --screenshot are skipped. The only failure is --screenshot with no
// following name, which RunPayments turns into exit code 2.
bool ParseOptions(int argc, char** argv, TOptions& Options) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--screenshot") == 0) {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "payments: --screenshot needs a file name\n");
        return false;
      }
      Options.Screenshot = true;
      Options.ScreenshotFile = argv[++i];
    }
  }
  return true;
}

// Writes the window's client area; closes every window so the loop ends.
int CaptureAndQuit(TForm1& Form, const std::string& File) {
  const QPixmap shot = Form.grab();
  const bool saved = shot.save(QString::fromStdString(File), "PNG");
  if (!saved) std::fprintf(stderr, "payments: cannot write %s\n", File.c_str());
  QApplication::closeAllWindows();
  return saved ? 0 : 1;
}

}  // namespace

int RunPayments(int argc, char** argv) {
  TOptions options;
  if (!ParseOptions(argc, argv, options)) return 2;

  QApplication app(argc, argv);
  QApplication::setApplicationName("payments");
  platform::TQtUIService service;
  service.SetNonModal(options.Screenshot);
  platform::TUIServiceInstaller installed(service);

  TForm1 form;
  form.show();
  if (!options.Screenshot) return QApplication::exec();

  // Stays 1 if the loop ends before the timer fires, for example when the window is closed within
  // kSettleMs.
  int result = 1;
  QTimer::singleShot(kSettleMs, &form, [&] {
    result = CaptureAndQuit(form, options.ScreenshotFile);
    QApplication::quit();
  });
  QApplication::exec();
  return result;
}

}  // namespace qvn::app
