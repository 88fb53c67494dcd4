#pragma once
// `qvn compact DB [--password P] [--page-size N] [--extent-pages N] [--max-connections N]`:
// rebuilds DB into a new file without its free pages and puts it in DB's
// place. With any of the page options the new file takes those settings
// (the others stay as they are). DB is only replaced once the new file is
// complete and flushed; on any failure it is left as it was.
//
// Prints "compacted DB: OLD -> NEW bytes" on success.

#include <iosfwd>
#include <string>
#include <vector>

namespace qvn {

// Args are the words after the command name. Returns the exit code: 0 done,
// 1 failed ("Error: ..." on Err), 2 bad usage.
int QVNCompactCommand(const std::vector<std::string>& Args, std::ostream& Out, std::ostream& Err);

}  // namespace qvn
