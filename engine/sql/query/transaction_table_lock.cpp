#include "engine/sql/query/transaction_table_lock.h"

#include "engine/session/cursor.h"

namespace qvn {

TQVNTransactionTableLock::TQVNTransactionTableLock(TQVNLocalCursor& Cursor) : FCursor(Cursor) {
  FExclusive = FCursor.LockTable(ltX, 1, 0, false);
}

TQVNTransactionTableLock::~TQVNTransactionTableLock() {
  if (!FExclusive) return;
  // Releasing a lock this session holds does not fail for want of it; a
  // failure to release is not the statement's error to report.
  try {
    FCursor.UnlockTable(ltX, true);
  } catch (...) {
  }
}

}  // namespace qvn
