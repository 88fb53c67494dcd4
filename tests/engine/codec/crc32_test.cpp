#include "engine/codec/crc32.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace qvn {
namespace {

std::vector<uint8_t> Bytes(std::string_view Text) { return std::vector<uint8_t>(Text.begin(), Text.end()); }

// Known answers of the engine's variant (start 0, no final inversion): every
// page and BLOB block of every file ever written depends on these values.
TEST(Crc32Test, KnownAnswers) {
  EXPECT_EQ(QVNCrc32(Bytes("123456789")), 0x2DFD2D88u);
  EXPECT_EQ(QVNCrc32(Bytes("")), 0u);
  EXPECT_EQ(QVNCrc32(std::vector<uint8_t>{0x00}), 0u);
  EXPECT_EQ(QVNCrc32(std::vector<uint8_t>{0xFF}), 0x2D02EF8Du);
}

TEST(Crc32Test, ContinuesAcrossPieces) {
  const std::vector<uint8_t> whole = Bytes("123456789");
  const uint32_t first = QVNCrc32(std::span(whole).first(4));
  EXPECT_EQ(QVNCrc32(first, std::span(whole).subspan(4)), 0x2DFD2D88u);
}

}  // namespace
}  // namespace qvn
