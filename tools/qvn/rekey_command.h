#pragma once
// `qvn rekey DB --password OLD --new-password NEW [--cipher NAME]`: rebuilds
// DB encrypted with NEW (an empty NEW leaves it unencrypted) and the cipher
// NAME (one of the engine's cipher names: rijndael_128, rijndael_256,
// des_single, des_triple, blowfish, twofish_128, twofish_256, square; by
// default the one the file uses now). DB is only replaced once the new file
// is complete and flushed; on any failure it is left as it was.

#include <iosfwd>
#include <string>
#include <vector>

namespace qvn {

// Returns the exit code: 0 done, 1 failed ("Error: ..." on Err), 2 bad usage.
int QVNRekeyCommand(const std::vector<std::string>& Args, std::ostream& Out, std::ostream& Err);

}  // namespace qvn
