/*
 * Checks that QVNCheckedAdd and QVNCheckedMul return the exact result when it fits the operand
 * type and throw platform::EIntOverflow when it does not, for signed 32-bit, signed 64-bit and
 * unsigned 32-bit operands.
 */
#include "engine/base/checked_arith.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace qvn::test {
namespace {

constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

TEST(CheckedArith, ResultsThatFitAreExact) {
  EXPECT_EQ(QVNCheckedAdd(kMax - 1, 1), kMax);
  EXPECT_EQ(QVNCheckedAdd(kMin, kMax), -1);
  // 46340 squared is 2147395600, just under kMax; 46341 squared is 2147488281, just over it, so
  // that product must throw.
  EXPECT_EQ(QVNCheckedMul(46340, 46340), 2147395600);
  // -4 times 2^61 is exactly -2^63, the int64 minimum, so it fits even though +4 times 2^61 would
  // not.
  EXPECT_EQ(QVNCheckedMul(int64_t{-4}, int64_t{1} << 61), std::numeric_limits<int64_t>::min());
}

TEST(CheckedArith, OverflowRaisesTheIntegerOverflow) {
  EXPECT_THROW(QVNCheckedAdd(kMax, 1), platform::EIntOverflow);
  EXPECT_THROW(QVNCheckedAdd(kMin, -1), platform::EIntOverflow);
  EXPECT_THROW(QVNCheckedMul(46341, 46341), platform::EIntOverflow);
  // kMin times -1 is 2^31, one past kMax.
  EXPECT_THROW(QVNCheckedMul(kMin, -1), platform::EIntOverflow);
  // Unsigned addition would wrap to 0 here, but the checked form throws instead.
  EXPECT_THROW(QVNCheckedAdd(std::numeric_limits<uint32_t>::max(), 1u), platform::EIntOverflow);
}

}  // namespace
}  // namespace qvn::test
