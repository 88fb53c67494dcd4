/*
 * Checks the seeded random generator: its exact sequence, its range, and that a seed repeats it.
 * It also checks GUID text round trips and that new GUIDs are distinct and carry version 4.
 */
#include "platform/os/random.h"

#include <gtest/gtest.h>

#include <set>

#include "platform/os/guid.h"

namespace qvn::platform {
namespace {

TEST(TRandomGenerator, FollowsThePlatformSequence) {
  // Each step advances the seed by seed * 134775813 + 1 modulo 2^32, so 0 becomes 1 and 1 becomes
  // 134775814. Random(n) then takes the high 32 bits of seed * n, and n = 0 gives 0.
  TRandomGenerator g(0);
  // seed 0 -> 1 -> 134775814: the high half of seed * Range.
  EXPECT_EQ(g.Random(1000), 0);  // 1 * 1000 >> 32
  EXPECT_EQ(g.Seed(), 1u);
  EXPECT_EQ(g.Random(1000), static_cast<int32_t>((uint64_t{134775814} * 1000) >> 32));
  EXPECT_EQ(g.Random(0), 0);
}

TEST(TRandomGenerator, StaysInRangeAndRepeatsFromASeed) {
  // Resetting the shared seed to 42 makes the next 100 draws repeat exactly.
  SetRandSeed(42);
  std::vector<int32_t> first;
  for (int i = 0; i < 100; ++i) first.push_back(Random(7));
  SetRandSeed(42);
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(Random(7), first[i]);
    EXPECT_GE(first[i], 0);
    EXPECT_LT(first[i], 7);
  }
  double f = RandomFloat();
  EXPECT_GE(f, 0.0);
  EXPECT_LT(f, 1.0);
}

TEST(TGUID, TextFormRoundTripsInUpperCase) {
  TGUID g{0x0123ABCD, 0x4567, 0x89EF, {0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10}};
  EXPECT_EQ(GUIDToString(g), "{0123ABCD-4567-89EF-FEDC-BA9876543210}");
  TGUID back;
  ASSERT_TRUE(StringToGUID("{0123abcd-4567-89ef-fedc-ba9876543210}", back));
  EXPECT_EQ(back, g);
  // Braces are required, any letter case of hex digits is read, and non-hex characters are
  // refused.
  EXPECT_FALSE(StringToGUID("0123ABCD-4567-89EF-FEDC-BA9876543210", back));
  EXPECT_FALSE(StringToGUID("{0123ABCD-4567-89EF-FEDC-BA987654321G}", back));
}

TEST(TGUID, NewGuidsDiffer) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) seen.insert(GUIDToString(CreateGUID()));
  EXPECT_EQ(seen.size(), 100u);
  // Index 15 is the first character of the third group: 1 brace, 8 digits, a hyphen, 4 digits and
  // another hyphen come before it.
  EXPECT_EQ(GUIDToString(CreateGUID())[15], '4');  // version 4
}

}  // namespace
}  // namespace qvn::platform
