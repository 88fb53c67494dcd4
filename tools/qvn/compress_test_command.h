#pragma once
// `qvn compress-test FILE [--block N]`: cuts FILE into blocks of N bytes
// (default 102400), compresses and decompresses each block on its own with
// every algorithm at modes 1, 5 and 9, and prints one line per algorithm and
// mode after a header line starting with '#':
//   zlib|bzip|ppm MODE ORIGINAL_BYTES STORED_BYTES RATIO COMPRESS_MB/S DECOMPRESS_MB/S ok|FAIL
// RATIO is stored / original; FAIL means some block did not come back equal.

#include <iosfwd>
#include <string>
#include <vector>

namespace qvn {

// Args are the words after the command name. Returns the process exit code:
// 0 when every round trip matched, 1 when one failed, 2 on bad usage or an unreadable file.
int QVNCompressTestCommand(const std::vector<std::string>& Args, std::ostream& Out, std::ostream& Err);

}  // namespace qvn
