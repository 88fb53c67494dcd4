#pragma once
// What the maintenance commands (`qvn compact`, `qvn repair`, `qvn rekey`)
// share: the database component they work through, and the progress line
// they keep on a terminal.
//
// The progress line is "\r<what> NN%" on standard error, written only when
// standard error is a terminal (never into a file or a test's stream), and
// ended with a newline when the work is done.

#include <iosfwd>
#include <memory>
#include <string>

#include "engine/components/database.h"

namespace qvn {

class TQVNProgressLine {
 public:
  // Shows nothing unless Err is the process's standard error on a terminal.
  TQVNProgressLine(std::ostream& Err, std::string What);
  ~TQVNProgressLine();
  TQVNProgressLine(const TQVNProgressLine&) = delete;
  TQVNProgressLine& operator=(const TQVNProgressLine&) = delete;

  void Show(int32_t PercentDone);
  // The handler for a component's progress event.
  TQVNDatabase::TQVNDatabaseProgressEvent Handler();

 private:
  std::ostream& FErr;
  std::string FWhat;
  bool FEnabled;
  int32_t FLast = -1;
};

// A closed, silent database component for File: no dialog is ever shown,
// no repair is offered at open.
std::unique_ptr<TQVNDatabase> QVNMaintenanceDatabase(const std::string& File, const std::string& Password);

}  // namespace qvn
