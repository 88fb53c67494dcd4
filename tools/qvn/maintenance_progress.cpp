/*
 * TQVNProgressLine keeps one terminal line up to date: Show rewrites "\r<what> N%" only when
 * enabled and only when the percentage changes. The destructor ends the line with a newline if
 * anything was shown. QVNMaintenanceDatabase returns a component that is configured but not
 * opened, for the maintenance calls to open themselves.
 */
#include "tools/qvn/maintenance_progress.h"

#include <unistd.h>

#include <iostream>

namespace qvn {

TQVNProgressLine::TQVNProgressLine(std::ostream& Err, std::string What)
    : FErr(Err), FWhat(std::move(What)), FEnabled(&Err == &std::cerr && isatty(STDERR_FILENO) != 0) {}

TQVNProgressLine::~TQVNProgressLine() {
  if (FEnabled && FLast >= 0) FErr << '\n' << std::flush;
}

void TQVNProgressLine::Show(int32_t PercentDone) {
  if (!FEnabled || PercentDone == FLast) return;
  FLast = PercentDone;
  FErr << '\r' << FWhat << ' ' << PercentDone << '%' << std::flush;
}

TQVNDatabase::TQVNDatabaseProgressEvent TQVNProgressLine::Handler() {
  // The handler captures this, so the progress line must outlive every call the component makes to
  // it; the commands keep both in one block for that reason.
  return [this](TQVNDatabase&, int32_t PercentDone, bool&) { Show(PercentDone); };
}

std::unique_ptr<TQVNDatabase> QVNMaintenanceDatabase(const std::string& File, const std::string& Password) {
  auto database = std::make_unique<TQVNDatabase>();
  database->SetDatabaseName("qvn");
  database->SetDatabaseFileName(File);
  database->SetPassword(Password);
  database->SetSilentMode(true);
  return database;
}

}  // namespace qvn
