#pragma once
// `qvn sql DB [-c SQL] [--separator S] [--null TEXT] [--header]
//  [--password P] [--bail]`: runs the SQL given with -c, or a script read
// from standard input, against the database DB (created when missing).
// Each error prints "Error: " and the engine's message on the error stream;
// the exit status is 1 when any statement failed (with --bail the script
// stops at the first), else 0; bad usage gives 2.

#include <iosfwd>
#include <string>
#include <vector>

namespace qvn {

int QVNSqlCommand(const std::vector<std::string>& Args, std::istream& In, std::ostream& Out,
                  std::ostream& Err);

}  // namespace qvn
