/*
 * Makes random version-4 GUIDs and converts them to and from the braced 38-character text form.
 * The randomness comes from one shared 64-bit Mersenne Twister engine, seeded once from
 * std::random_device and guarded by a mutex.
 */
#include "platform/os/guid.h"

#include <cstdio>
#include <mutex>
#include <random>

namespace qvn::platform {
namespace {

std::array<uint8_t, 16> RandomBytes() {
  static std::mutex lock;
  static std::random_device entropy;
  // Two 32-bit draws from the device form the 64-bit seed; seeding happens only on the first call.
  static std::mt19937_64 engine((static_cast<uint64_t>(entropy()) << 32) ^ entropy());
  std::array<uint8_t, 16> bytes;
  std::lock_guard guard(lock);
  for (size_t i = 0; i < bytes.size(); i += 8) {
    uint64_t v = engine();
    // Each 64-bit draw fills eight bytes, lowest byte first.
    for (size_t j = 0; j < 8; ++j) bytes[i + j] = static_cast<uint8_t>(v >> (8 * j));
  }
  return bytes;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Reads Digits hex digits of Text starting at At.
bool ReadHex(std::string_view Text, size_t At, size_t Digits, uint64_t& Value) {
  Value = 0;
  for (size_t i = 0; i < Digits; ++i) {
    int d = HexDigit(Text[At + i]);
    if (d < 0) return false;
    Value = Value * 16 + static_cast<uint64_t>(d);
  }
  return true;
}

}  // namespace

TGUID CreateGUID() {
  std::array<uint8_t, 16> b = RandomBytes();
  TGUID g;
  g.D1 = static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 |
         static_cast<uint32_t>(b[2]) << 8 | b[3];
  g.D2 = static_cast<uint16_t>(b[4] << 8 | b[5]);
  // The top four bits of D3 are forced to 4, the version number.
  g.D3 = static_cast<uint16_t>(((b[6] & 0x0F) | 0x40) << 8 | b[7]);  // version 4
  for (size_t i = 0; i < 8; ++i) g.D4[i] = b[8 + i];
  // The two top bits of the first D4 byte become binary 10.
  g.D4[0] = static_cast<uint8_t>((g.D4[0] & 0x3F) | 0x80);  // RFC 4122 variant
  return g;
}

std::string GUIDToString(const TGUID& Guid) {
  // Room for the 38 characters plus the terminating null.
  char text[39];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned>(Guid.D1), static_cast<unsigned>(Guid.D2),
                static_cast<unsigned>(Guid.D3), Guid.D4[0], Guid.D4[1], Guid.D4[2], Guid.D4[3], Guid.D4[4],
                Guid.D4[5], Guid.D4[6], Guid.D4[7]);
  return text;
}

bool StringToGUID(std::string_view Text, TGUID& Guid) {
  // The length, the braces and the four dashes are checked first, so ReadHex never reads past
  // Text.
  if (Text.size() != 38 || Text[0] != '{' || Text[37] != '}' || Text[9] != '-' || Text[14] != '-' ||
      Text[19] != '-' || Text[24] != '-')
    return false;
  uint64_t v = 0;
  TGUID g;
  if (!ReadHex(Text, 1, 8, v)) return false;
  g.D1 = static_cast<uint32_t>(v);
  if (!ReadHex(Text, 10, 4, v)) return false;
  g.D2 = static_cast<uint16_t>(v);
  if (!ReadHex(Text, 15, 4, v)) return false;
  g.D3 = static_cast<uint16_t>(v);
  // Offsets of the eight D4 bytes: two before the dash at 24 and six after it. The last byte ends
  // just before the closing brace at 37.
  const size_t starts[8] = {20, 22, 25, 27, 29, 31, 33, 35};
  for (size_t i = 0; i < 8; ++i) {
    if (!ReadHex(Text, starts[i], 2, v)) return false;
    g.D4[i] = static_cast<uint8_t>(v);
  }
  // Guid is written only after every field has parsed.
  Guid = g;
  return true;
}

}  // namespace qvn::platform
