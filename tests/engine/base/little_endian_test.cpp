/*
 * Checks the little-endian byte helpers. The PutLE/GetLE templates work on raw pointers, and the
 * width-named helpers take a buffer and a byte offset. Bytes are written lowest first, signed
 * values travel as their two's-complement bits, and doubles as their full 64-bit pattern. Each
 * value is written and read back, and in places the raw bytes are compared with a known layout.
 */
#include "engine/base/little_endian.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

namespace qvn::test {
namespace {

TEST(LittleEndian, LowByteFirstAtEveryWidth) {
  std::array<uint8_t, 8> b{};
  PutLE<uint16_t>(b.data(), 0xA1B2);
  EXPECT_EQ(b[0], 0xB2);
  EXPECT_EQ(b[1], 0xA1);
  // -2 as an int32 is 0xFFFFFFFE, so the low byte 0xFE comes first, followed by three 0xFF bytes.
  PutLE<int32_t>(b.data(), -2);
  EXPECT_EQ((std::array<uint8_t, 4>{b[0], b[1], b[2], b[3]}),
            (std::array<uint8_t, 4>{0xFE, 0xFF, 0xFF, 0xFF}));
  PutLE<uint64_t>(b.data(), 0x0102030405060708ull);
  EXPECT_EQ(b, (std::array<uint8_t, 8>{8, 7, 6, 5, 4, 3, 2, 1}));
}

TEST(LittleEndian, SignedValuesRoundTripThroughTheirBits) {
  std::array<uint8_t, 16> b{};
  for (int64_t v : {std::numeric_limits<int64_t>::min(), int64_t{-1}, int64_t{0}, int64_t{0x7F00FF00AA55},
                    std::numeric_limits<int64_t>::max()}) {
    // Offset 3 leaves the value at an unaligned position inside the buffer.
    PutLEInt64(b, 3, v);
    EXPECT_EQ(GetLEInt64(b, 3), v);
  }
  for (int16_t v : {std::numeric_limits<int16_t>::min(), int16_t{-300}, int16_t{280}}) {
    PutLEInt16(b, 1, v);
    EXPECT_EQ(GetLEInt16(b, 1), v);
    // The unsigned reader sees the same bytes, so -300 comes back as 65236 (65536 - 300).
    EXPECT_EQ(GetLE16(b, 1), static_cast<uint16_t>(v));
  }
  PutLEInt32(b, 5, std::numeric_limits<int32_t>::min());
  EXPECT_EQ(GetLE<int32_t>(b.data() + 5), std::numeric_limits<int32_t>::min());
  // The int32 minimum has only the top bit set, so its unsigned reading is 0x80000000.
  EXPECT_EQ(GetLE32(b, 5), 0x80000000u);
}

TEST(LittleEndian, DoublesKeepEveryBit) {
  std::array<uint8_t, 12> b{};
  for (double v : {0.0, -0.0, 1.5, -1e300, std::numeric_limits<double>::denorm_min()}) {
    PutLEDouble(b, 4, v);
    const double back = GetLEDouble(b, 4);
    // Checking signbit is needed because -0.0 == 0.0, so EXPECT_EQ alone would not notice a lost
    // sign.
    EXPECT_EQ(std::signbit(back), std::signbit(v));
    EXPECT_EQ(back, v);
  }
  PutLEDouble(b, 0, 1.0);  // 0x3FF0000000000000
  EXPECT_EQ(b[7], 0x3F);
  EXPECT_EQ(b[6], 0xF0);
  EXPECT_EQ(GetLE64(b, 0), 0x3FF0000000000000ull);
}

}  // namespace
}  // namespace qvn::test
