#pragma once
// The table lock a write statement holds outside a user transaction: the
// write lock, taken with retries, and an exclusive lock tried once on top
// (kept when granted, so that the statement's changes are not interleaved
// with another writer's). Both are released when the guard goes.

#include <cstdint>

namespace qvn {

class TQVNLocalCursor;

class TQVNTableWriteLock {
 public:
  // Raises "Table is locked" with FailCode when the write lock cannot be had
  // in Tries attempts DelayMS apart.
  TQVNTableWriteLock(TQVNLocalCursor& Cursor, int32_t Tries, int32_t DelayMS, int32_t FailCode);
  ~TQVNTableWriteLock();
  TQVNTableWriteLock(const TQVNTableWriteLock&) = delete;
  TQVNTableWriteLock& operator=(const TQVNTableWriteLock&) = delete;

  // Whether the exclusive lock was granted on top.
  bool Exclusive() const { return FExclusive; }

 private:
  TQVNLocalCursor& FCursor;
  bool FExclusive = false;
};

// The retry counts and pauses of the write statements.
inline constexpr int32_t QVNWriteLockTries = 1125;
inline constexpr int32_t QVNWriteLockDelayMS = 80;

}  // namespace qvn
