#include "engine/codec/crc32.h"

#include <array>

namespace qvn {
namespace {

constexpr std::array<uint32_t, 256> MakeTable() {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[i] = c;
  }
  return t;
}

constexpr std::array<uint32_t, 256> kTable = MakeTable();

}  // namespace

uint32_t QVNCrc32(uint32_t Crc, std::span<const uint8_t> Data) {
  for (uint8_t b : Data) Crc = kTable[(Crc ^ b) & 0xFF] ^ (Crc >> 8);
  return Crc;
}

}  // namespace qvn
