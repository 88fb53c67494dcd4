#pragma once
// The table locks a query holds while it executes: a shared lock on every
// table its operator tree reads, so that no other session writes a table
// half-way through the query. A refused lock is retried after a pause with
// every lock taken so far released, so that two queries waiting on each
// other's tables never hold each other up for good.

#include <cstdint>

namespace qvn {

class TQVNAO;

class TQVNQueryTableLocks {
 public:
  // Raises "Table is locked" when the tables cannot all be had in Tries
  // attempts, and "Cannot unlock table" when a lock taken in a failed
  // attempt cannot be released.
  explicit TQVNQueryTableLocks(TQVNAO& Root, int32_t Tries = QVNQueryLockTries,
                               int32_t DelayMS = QVNQueryLockDelayMS);
  // Releases the locks still held without raising (the query failed).
  ~TQVNQueryTableLocks();
  TQVNQueryTableLocks(const TQVNQueryTableLocks&) = delete;
  TQVNQueryTableLocks& operator=(const TQVNQueryTableLocks&) = delete;

  // Releases the locks once the query has executed ("Cannot unlock table"
  // when one stays).
  void Release();

  static constexpr int32_t QVNQueryLockTries = 900;
  static constexpr int32_t QVNQueryLockDelayMS = 100;

 private:
  TQVNAO& FRoot;
  bool FHeld = false;
};

}  // namespace qvn
