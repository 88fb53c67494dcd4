#include "engine/codec/crc32.h"

#include <zlib.h>

namespace qvn {

// zlib computes the same reflected CRC with its sliced tables, several times
// faster than a byte-at-a-time table; it inverts the register before and
// after, so the engine's plain form is taken by inverting around it. Every
// page read from or written to the file is checked, so this is on the path
// of every scan that outgrows the cache.
uint32_t QVNCrc32(uint32_t Crc, std::span<const uint8_t> Data) {
  // zlib answers its initial value for a null buffer, so nothing to add is
  // answered here.
  if (Data.empty()) return Crc;
  const uLong crc = crc32_z(~static_cast<uLong>(Crc) & 0xFFFFFFFFu, Data.data(), Data.size());
  return ~static_cast<uint32_t>(crc);
}

}  // namespace qvn
