// The harness that runs a piece of a test in another process: lines both
// ways, a child's failure seen by its parent, lines that survive a SIGKILL,
// and a bounded wait for a child that hangs.

#include "tests/support/child_process.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string>

namespace qvn::test {
namespace {

std::string LogPath(const std::string& Name) {
  return std::string(QVN_TEST_TMP_DIR) + "/child_" + Name + ".log";
}

QVN_CHILD_TEST(ChildProcessRoles, Echo) {
  ReportToParent("ready " + ChildParameter("WHO"));
  while (std::optional<std::string> command = WaitForParent()) {
    if (*command == "stop") break;
    ReportToParent("echo " + *command);
  }
}

QVN_CHILD_TEST(ChildProcessRoles, Fails) { ADD_FAILURE() << "the child's own failure"; }

QVN_CHILD_TEST(ChildProcessRoles, CountsUntilKilled) {
  for (int64_t n = 1;; ++n) {
    ReportToParent("count " + std::to_string(n));
    if (n == 50) ReportToParent("fifty");
  }
}

QVN_CHILD_TEST(ChildProcessRoles, Hangs) {
  ReportToParent("hanging");
  for (;;) pause();
}

TEST(ChildProcess, ParentAndChildExchangeLinesAndTheChildsResultComesBack) {
  TChildProcess child("ChildProcessRoles.Echo", {{"WHO", "first"}}, LogPath("echo"));
  ASSERT_EQ(child.NextLine(), "ready first");
  child.Send("one");
  child.Send("two");
  EXPECT_EQ(child.NextLine(), "echo one");
  EXPECT_EQ(child.NextLine(), "echo two");
  child.Send("stop");
  EXPECT_TRUE(child.Wait()) << child.Log();
}

TEST(ChildProcess, AFailureInTheChildFailsItsExit) {
  TChildProcess child("ChildProcessRoles.Fails", {}, LogPath("fails"));
  EXPECT_FALSE(child.Wait());
  EXPECT_NE(child.Log().find("the child's own failure"), std::string::npos);
}

TEST(ChildProcess, LinesWrittenBeforeAKillAreAllRead) {
  TChildProcess child("ChildProcessRoles.CountsUntilKilled", {}, LogPath("killed"));
  ASSERT_TRUE(child.WaitForLine("fifty"));
  child.Kill();
  EXPECT_TRUE(child.Killed());
  // Every line up to the last is whole and in order.
  int64_t expected = 1;
  for (const std::string& line : child.DrainLines()) {
    int64_t n = 0;
    if (!ParseReport(line, "count", n)) continue;
    EXPECT_EQ(n, expected++);
  }
  EXPECT_GT(expected, 50);
}

TEST(ChildProcess, AChildThatDoesNotEndIsKilledAfterTheBound) {
  TChildProcess child("ChildProcessRoles.Hangs", {}, LogPath("hangs"));
  ASSERT_EQ(child.NextLine(), "hanging");
  bool passed = true;
  EXPECT_NONFATAL_FAILURE(passed = child.Wait(300), "did not end within 300 ms");
  EXPECT_FALSE(passed);
  EXPECT_TRUE(child.Killed());
}

}  // namespace
}  // namespace qvn::test
