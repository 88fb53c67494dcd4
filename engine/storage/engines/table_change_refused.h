#pragma once
// Thrown inside a record change of a memory or temporary table when the
// record store refuses it: the shared steps take back what was done so far,
// and the table's record operation answers false instead of raising.

namespace qvn {

struct TQVNTableChangeRefused {};

}  // namespace qvn
