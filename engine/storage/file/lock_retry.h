#pragma once
// The bounded wait every byte-range lock of the storage subsystem uses: try
// up to Attempts times, pausing PauseMs after each failure. Nothing ever
// blocks on a lock, so a lost peer can delay an operation but never hang it.

#include <chrono>
#include <cstdint>
#include <thread>

namespace qvn {

struct TQVNLockRetry {
  int32_t Attempts = 4500;
  int32_t PauseMs = 20;  // 4500 x 20 ms: about 90 seconds
};

// Calls Attempt until it answers true; false after Retry.Attempts failures.
// There is no pause after the last failure.
template <class F>
bool QVNRetryLock(F&& Attempt, const TQVNLockRetry& Retry = {}) {
  for (int32_t i = 0; i < Retry.Attempts; ++i) {
    if (Attempt()) return true;
    if (i + 1 < Retry.Attempts && Retry.PauseMs > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(Retry.PauseMs));
  }
  return false;
}

}  // namespace qvn
