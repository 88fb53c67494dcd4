#pragma once
// zlib streams (RFC 1950 around RFC 1951), one complete stream per block.

#include <cstdint>
#include <span>
#include <vector>

namespace qvn {

// Deflates Input at Level (0 to 9). Throws EQVNCompressionError on failure.
std::vector<uint8_t> QVNZlibCompress(std::span<const uint8_t> Input, int Level);
// Inflates one complete stream; ExpectedSize (0 when unknown) sizes the first
// output buffer. Throws EQVNCompressionError on damaged or truncated input.
std::vector<uint8_t> QVNZlibDecompress(std::span<const uint8_t> Input, int64_t ExpectedSize);

}  // namespace qvn
