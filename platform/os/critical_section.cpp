/*
 * A re-entrant lock built from a plain mutex that guards an owner thread id and a level count. The
 * section is held while the count is above zero, and a condition variable wakes one waiter each
 * time the count falls back to zero.
 */
#include "platform/os/critical_section.h"

#include "platform/os/clock.h"

namespace qvn::platform {

void TCriticalSection::Enter() { EnterLevels(1); }

bool TCriticalSection::TryEnter() {
  std::lock_guard lock(FMutex);
  std::thread::id self = std::this_thread::get_id();
  // Never waits: it succeeds when the section is free or already owned by this thread, and
  // otherwise returns false at once.
  if (FLevels > 0 && FOwner != self) return false;
  FOwner = self;
  ++FLevels;
  return true;
}

void TCriticalSection::Leave() {
  std::lock_guard lock(FMutex);
  // A call from a thread that does not own the section is ignored rather than corrupting the
  // count.
  if (FLevels == 0 || FOwner != std::this_thread::get_id()) return;
  if (--FLevels == 0) {
    FOwner = std::thread::id();
    FFree.notify_one();
  }
}

int32_t TCriticalSection::LeaveAll() {
  std::lock_guard lock(FMutex);
  if (FLevels == 0 || FOwner != std::this_thread::get_id()) return 0;
  int32_t levels = FLevels;
  FLevels = 0;
  FOwner = std::thread::id();
  FFree.notify_one();
  return levels;
}

void TCriticalSection::EnterLevels(int32_t Levels) {
  if (Levels <= 0) return;
  std::unique_lock lock(FMutex);
  std::thread::id self = std::this_thread::get_id();
  if (FLevels > 0 && FOwner == self) {
    FLevels += Levels;
    return;
  }
  // Reached only when the section is free or owned by another thread; the predicate also covers
  // spurious wakeups.
  FFree.wait(lock, [this] { return FLevels == 0; });
  FOwner = self;
  FLevels = Levels;
}

bool TCriticalSection::HeldByCurrentThread() const {
  std::lock_guard lock(FMutex);
  return FLevels > 0 && FOwner == std::this_thread::get_id();
}

void SleepReleasing(TCriticalSection& Section, uint32_t Milliseconds) {
  TCriticalSectionReleaser released(Section);
  Sleep(Milliseconds);
}

}  // namespace qvn::platform
