#pragma once
// The engine's CRC-32: the standard reflected table (polynomial 0xEDB88320),
// started at 0 and without the final inversion. Pages, internal-file headers
// and compressed BLOB blocks are all checked with it.

#include <cstddef>
#include <cstdint>
#include <span>

namespace qvn {

// Continues a CRC over Data; start with Crc = 0.
uint32_t QVNCrc32(uint32_t Crc, std::span<const uint8_t> Data);

inline uint32_t QVNCrc32(std::span<const uint8_t> Data) { return QVNCrc32(0, Data); }

}  // namespace qvn
