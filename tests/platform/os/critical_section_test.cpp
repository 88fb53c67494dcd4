/*
 * Checks that TCriticalSection nests within one thread and shuts out other threads until the owner
 * has left every level. It also checks that a releaser or SleepReleasing gives up all levels for a
 * while and then takes them all back, and that the tick clock advances.
 */
#include "platform/os/critical_section.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/os/clock.h"

namespace qvn::platform {
namespace {

TEST(TCriticalSection, IsReentrantAndExcludesOtherThreads) {
  TCriticalSection cs;
  cs.Enter();
  cs.Enter();
  bool otherGot = true;
  // TryEnter must run on another thread, because on the owning thread it would just nest one more
  // level.
  std::thread([&] { otherGot = cs.TryEnter(); }).join();
  EXPECT_FALSE(otherGot);
  cs.Leave();
  std::thread([&] { otherGot = cs.TryEnter(); }).join();
  // One Leave after two Enters still leaves one level held, so other threads are still shut out.
  EXPECT_FALSE(otherGot);
  cs.Leave();
  std::thread([&] {
    otherGot = cs.TryEnter();
    if (otherGot) cs.Leave();
  }).join();
  EXPECT_TRUE(otherGot);
}

TEST(TCriticalSection, ReleaserLetsAnotherThreadInAndRestoresEveryLevel) {
  TCriticalSection cs;
  TCriticalSectionGuard one(cs);
  TCriticalSectionGuard two(cs);
  std::atomic<bool> otherRan{false};
  std::thread other;
  {
    // The releaser drops both levels taken by the guards and takes both back when its scope ends.
    TCriticalSectionReleaser released(cs);
    EXPECT_FALSE(cs.HeldByCurrentThread());
    other = std::thread([&] {
      TCriticalSectionGuard g(cs);
      otherRan = true;
    });
    other.join();
  }
  EXPECT_TRUE(otherRan);
  EXPECT_TRUE(cs.HeldByCurrentThread());
  // LeaveAll reports the 2 levels it dropped. EnterLevels(2) takes them again, so the two guards
  // still have levels to leave when they are destroyed.
  EXPECT_EQ(cs.LeaveAll(), 2);
  cs.EnterLevels(2);
}

TEST(TCriticalSection, SleepReleasingDoesNotBlockOthers) {
  TCriticalSection cs;
  TCriticalSectionGuard held(cs);
  std::atomic<bool> entered{false};
  std::thread other([&] {
    TCriticalSectionGuard g(cs);
    entered = true;
  });
  // This waits at most 200 rounds of 5 ms, and the lock is free during each sleep.
  for (int i = 0; i < 200 && !entered; ++i) SleepReleasing(cs, 5);
  other.join();
  EXPECT_TRUE(entered);
  EXPECT_TRUE(cs.HeldByCurrentThread());
}

TEST(Clock, TickCountAdvancesAcrossASleep) {
  uint32_t start = GetTickCount();
  Sleep(20);
  // The subtraction is done in uint32_t, so it gives the elapsed time even if the tick count
  // wraps. The bound of 15 allows for a coarse clock.
  EXPECT_GE(static_cast<uint32_t>(GetTickCount() - start), 15u);
}

}  // namespace
}  // namespace qvn::platform
