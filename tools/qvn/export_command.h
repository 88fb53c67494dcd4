#pragma once
// `qvn export DB [--tables T,...] [--data-only|--schema-only] [--portable]
//  [--password P]`: writes DB's tables (all of them, or the ones named, in
// the order of their names) as an SQL script on Out: each table's drop and
// create statements with its indexes, then its rows. The script is UTF-8
// text that `qvn sql` runs into another database, giving the same tables,
// indexes and rows. --portable writes standard SQL for other databases
// instead. Failures print "Error: " and the message on Err and give 1; bad
// usage gives 2.

#include <iosfwd>
#include <string>
#include <vector>

namespace qvn {

int QVNExportCommand(const std::vector<std::string>& Args, std::ostream& Out, std::ostream& Err);

}  // namespace qvn
