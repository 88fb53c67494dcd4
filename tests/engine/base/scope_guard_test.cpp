#include "engine/base/scope_guard.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace qvn::test {
namespace {

TEST(ScopeGuard, RunsOnEveryExitUnlessDismissed) {
  int runs = 0;
  {
    TQVNScopeGuard guard([&] { ++runs; });
  }
  EXPECT_EQ(runs, 1);
  try {
    TQVNScopeGuard guard([&] { ++runs; });
    throw std::runtime_error("step failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(runs, 2);
  {
    TQVNScopeGuard guard([&] { ++runs; });
    guard.Dismiss();
  }
  EXPECT_EQ(runs, 2);
}

// An undo that fails while a step's own error unwinds must not end the
// process; the step's error is the one that arrives.
TEST(ScopeGuard, AFailingActionIsDroppedAndTheStepsErrorArrives) {
  try {
    TQVNScopeGuard guard([] { throw std::runtime_error("release failed"); });
    throw std::logic_error("step failed");
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "step failed");
  }
  EXPECT_NO_THROW({ TQVNScopeGuard guard([] { throw std::runtime_error("release failed"); }); });
}

}  // namespace
}  // namespace qvn::test
