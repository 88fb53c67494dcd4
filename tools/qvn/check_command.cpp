/*
 * Parses the words after `qvn check`, runs the database checker on the named file and prints its
 * report to Out. The checker's progress callback feeds a TProgressLine on Err, which is cleared
 * before any report line is written, so no line starts in the middle of a half-erased progress
 * line. Problems come first, then notes, then the summary. The exit status is 2 for bad usage,
 * otherwise 0 or 1 depending on whether the report is clean.
 */
#include "tools/qvn/check_command.h"

#include <unistd.h>

#include <iostream>
#include <optional>
#include <ostream>

#include "engine/storage/engines/database_checker.h"

namespace qvn {
namespace {

struct TCheckOptions {
  std::string FileName;
  std::optional<std::string> Password;
};

// Takes one file name and an optional --password with its value, in any order. A second file name,
// a word starting with "--", or a --password with nothing after it makes parsing fail.
bool ParseOptions(const std::vector<std::string>& Args, TCheckOptions& Options) {
  for (size_t i = 0; i < Args.size(); ++i) {
    if (Args[i] == "--password") {
      if (++i == Args.size()) return false;
      Options.Password = Args[i];
    } else if (Options.FileName.empty() && !Args[i].starts_with("--")) {
      Options.FileName = Args[i];
    } else {
      return false;
    }
  }
  return !Options.FileName.empty();
}

// The progress line: rewritten in place, only on a terminal (never into a
// file or a pipe that a script reads).
class TProgressLine {
 public:
  // The line is drawn only when Err is the process's own standard error and that is a terminal;
  // any other stream never receives it.
  explicit TProgressLine(std::ostream& Err)
      : FErr(Err), FShown(&Err == &std::cerr && isatty(STDERR_FILENO)) {}
  void Show(const std::string& Step, int64_t Done, int64_t Total) {
    if (!FShown) return;
    std::string line = "checking " + Step;
    // Counts appear only for steps with more than one part, and Done is shown one-based: Done 0 of
    // Total 5 prints "(1/5)".
    if (Total > 1) line += " (" + std::to_string(Done + 1) + "/" + std::to_string(Total) + ")";
    // Pads with spaces to the width of the previous line so that a shorter line wipes the tail of
    // a longer one: after an 18-character line, a 12-character line gets 6 spaces.
    FErr << '\r' << line << std::string(FWidth > line.size() ? FWidth - line.size() : 0, ' ') << std::flush;
    FWidth = line.size();
  }
  // Clears the line before the report is printed.
  void Clear() {
    if (FShown && FWidth > 0) FErr << '\r' << std::string(FWidth, ' ') << '\r' << std::flush;
    FWidth = 0;
  }

 private:
  std::ostream& FErr;
  bool FShown;
  size_t FWidth = 0;
};

}  // namespace

int QVNCheckCommand(const std::vector<std::string>& Args, std::ostream& Out, std::ostream& Err) {
  TCheckOptions options;
  if (!ParseOptions(Args, options)) {
    Err << "usage: qvn check DB [--password P]\n";
    return 2;
  }
  TQVNPassword password;
  if (options.Password) password.Password = *options.Password;
  TProgressLine progress(Err);
  TQVNDatabaseChecker checker(options.FileName, password);
  const TQVNCheckReport report = checker.Run(
      [&](const std::string& Step, int64_t Done, int64_t Total) { progress.Show(Step, Done, Total); });
  progress.Clear();
  for (const TQVNCheckProblem& problem : report.Problems) Out << problem.Line() << '\n';
  for (const TQVNCheckProblem& note : report.Notes) Out << "note: " << note.Line() << '\n';
  Out << report.Summary() << '\n';
  return report.Clean() ? 0 : 1;
}

}  // namespace qvn
