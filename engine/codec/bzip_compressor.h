#pragma once
// bzip2 one-shot buffer compression, one complete stream per block.

#include <cstdint>
#include <span>
#include <vector>

namespace qvn {

// BlockSize100k is the mode (1 to 9). Library errors throw EQVNCompressionError "error %d".
std::vector<uint8_t> QVNBZipCompress(std::span<const uint8_t> Input, int BlockSize100k);
// ExpectedSize (0 when unknown) sizes the first output buffer.
std::vector<uint8_t> QVNBZipDecompress(std::span<const uint8_t> Input, int64_t ExpectedSize);

}  // namespace qvn
