#pragma once
// `qvn repair DB [--password P]`: rebuilds DB keeping every row that can be
// read, and puts the new file in DB's place once it is complete and flushed.
// Records that cannot be read are skipped, BLOBs that cannot be read become
// NULL, indexes are built afresh from the copied rows; each loss is a line of
// the repair log, printed on standard output (nothing when nothing was lost).
// On a failure DB is left as it was.

#include <iosfwd>
#include <string>
#include <vector>

namespace qvn {

// Returns the exit code: 0 repaired, 1 failed ("Error: ..." on Err), 2 bad usage.
int QVNRepairCommand(const std::vector<std::string>& Args, std::ostream& Out, std::ostream& Err);

}  // namespace qvn
