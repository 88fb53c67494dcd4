#pragma once
// The platform's critical section: a re-entrant lock. The owning thread may
// enter it again; it is free once every Enter has been matched by a Leave.
//
// A retry loop that sleeps while holding such a lock must not keep other
// threads out for the length of the sleep: TCriticalSectionReleaser gives up
// every level the calling thread holds and takes them all back afterwards.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace qvn::platform {

class TCriticalSection {
 public:
  TCriticalSection() = default;
  TCriticalSection(const TCriticalSection&) = delete;
  TCriticalSection& operator=(const TCriticalSection&) = delete;

  void Enter();
  bool TryEnter();
  // Must be called by the owning thread.
  void Leave();

  // Leaves every level the calling thread holds; returns how many (0 when it
  // holds none, in which case nothing happens).
  int32_t LeaveAll();
  // Enters Levels times at once (the counterpart of LeaveAll).
  void EnterLevels(int32_t Levels);

  bool HeldByCurrentThread() const;

  // So that std::lock_guard and std::unique_lock work with it.
  void lock() { Enter(); }
  bool try_lock() { return TryEnter(); }
  void unlock() { Leave(); }

 private:
  mutable std::mutex FMutex;
  std::condition_variable FFree;
  std::thread::id FOwner;
  int32_t FLevels = 0;
};

// Holds one level of a critical section for its lifetime.
class TCriticalSectionGuard {
 public:
  explicit TCriticalSectionGuard(TCriticalSection& Section) : FSection(Section) { FSection.Enter(); }
  ~TCriticalSectionGuard() { FSection.Leave(); }
  TCriticalSectionGuard(const TCriticalSectionGuard&) = delete;
  TCriticalSectionGuard& operator=(const TCriticalSectionGuard&) = delete;

 private:
  TCriticalSection& FSection;
};

// Releases every level the calling thread holds of a critical section for its
// lifetime (for example around a sleep) and takes them back when it ends.
class TCriticalSectionReleaser {
 public:
  explicit TCriticalSectionReleaser(TCriticalSection& Section)
      : FSection(Section), FLevels(Section.LeaveAll()) {}
  ~TCriticalSectionReleaser() { FSection.EnterLevels(FLevels); }
  TCriticalSectionReleaser(const TCriticalSectionReleaser&) = delete;
  TCriticalSectionReleaser& operator=(const TCriticalSectionReleaser&) = delete;

 private:
  TCriticalSection& FSection;
  int32_t FLevels;
};

// Sleeps Milliseconds without holding any level of Section.
void SleepReleasing(TCriticalSection& Section, uint32_t Milliseconds);

}  // namespace qvn::platform
