#pragma once
// `qvn check DB [--password P]`: checks every structure of the database
// (engine/storage/engines/database_checker.h) without writing to it.
//
// Prints one line per problem found ("Table 'T', page N: ..."), a "note:"
// line for what is no damage (pages held by other connections), and a
// summary line last. Exit status: 0 when the file is sound, 1 on any damage
// (also when it cannot be opened), 2 on bad usage. While it runs, a
// progress line is kept on the error stream when that is a terminal.

#include <iosfwd>
#include <string>
#include <vector>

namespace qvn {

int QVNCheckCommand(const std::vector<std::string>& Args, std::ostream& Out, std::ostream& Err);

}  // namespace qvn
