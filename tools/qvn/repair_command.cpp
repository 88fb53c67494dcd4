/*
 * Reads the file name and an optional --password by hand, runs RepairDatabase under a progress
 * line, and prints the returned log on Out. A bad word gives the usage and 2; a std::exception
 * gives "Error: " and 1.
 */
#include "tools/qvn/repair_command.h"

#include <ostream>

#include "tools/qvn/maintenance_progress.h"

namespace qvn {

int QVNRepairCommand(const std::vector<std::string>& Args, std::ostream& Out, std::ostream& Err) {
  std::string file;
  std::string password;
  for (size_t i = 0; i < Args.size(); ++i) {
    if (Args[i] == "--password" && i + 1 < Args.size()) {
      password = Args[++i];
    } else if (file.empty() && !Args[i].starts_with("-")) {
      file = Args[i];
    } else {
      // Clearing the name turns any unexpected word into a usage error, even one that follows a
      // valid file name.
      file.clear();
      break;
    }
  }
  if (file.empty()) {
    Err << "usage: qvn repair DB [--password P]\n";
    return 2;
  }
  try {
    std::unique_ptr<TQVNDatabase> database = QVNMaintenanceDatabase(file, password);
    std::string log;
    {
      TQVNProgressLine line(Err, "repairing");
      database->OnRepairProgress = line.Handler();
      log = database->RepairDatabase();
    }
    Out << log;
    // The log always ends the output cleanly: "x" is printed as "x\n", and an empty log prints
    // nothing at all.
    if (!log.empty() && !log.ends_with('\n')) Out << '\n';
    return 0;
  } catch (const std::exception& e) {
    Err << "Error: " << e.what() << '\n';
    return 1;
  }
}

}  // namespace qvn
