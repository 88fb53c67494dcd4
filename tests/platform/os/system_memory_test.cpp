/*
 * Checks the helpers that read memory figures from text: MemAvailable in meminfo-style lines,
 * cgroup limit files, and headroom under a limit. It also checks that the live probe on this
 * machine reports some memory.
 */
#include "platform/os/system_memory.h"

#include <gtest/gtest.h>

namespace qvn::platform {
namespace {

TEST(SystemMemory, ReadsMemAvailableInBytes) {
  // The kB figure is turned into bytes, 2048 * 1024, and the lines around it are skipped.
  EXPECT_EQ(ParseMemAvailable("MemTotal: 100 kB\nMemFree:  5 kB\nMemAvailable:    2048 kB\nBuffers: 1 kB\n"),
            2048 * 1024);
  // A missing MemAvailable key and a non-numeric value both give nullopt rather than zero.
  EXPECT_EQ(ParseMemAvailable("MemTotal: 100 kB\n"), std::nullopt);
  EXPECT_EQ(ParseMemAvailable("MemAvailable: lots kB\n"), std::nullopt);
}

TEST(SystemMemory, CgroupLimitsAndHeadroom) {
  // The word "max" means no limit and gives nullopt, just like the numeric form below.
  EXPECT_EQ(ParseCgroupBytes("max\n"), std::nullopt);
  EXPECT_EQ(ParseCgroupBytes("9223372036854771712\n"), std::nullopt);  // v1 "no limit"
  EXPECT_EQ(ParseCgroupBytes("536870912\n"), 536870912);
  // Negative text is rejected rather than wrapped into a huge unsigned limit.
  EXPECT_EQ(ParseCgroupBytes("-3"), std::nullopt);
  EXPECT_EQ(CgroupHeadroom(1000, 300), 700);
  // Headroom is the limit minus usage, so 1000 - 300 = 700; usage above the limit floors at 0.
  EXPECT_EQ(CgroupHeadroom(1000, 3000), 0);
}

TEST(SystemMemory, MeasuresSomethingOnThisMachine) { EXPECT_GT(AvailablePhysicalMemory(), 0); }

}  // namespace
}  // namespace qvn::platform
