#include "engine/sql/query/query_table_locks.h"

#include "engine/errors/exceptions.h"
#include "engine/sql/query/ao.h"
#include "engine/sql/query/query_errors.h"
#include "engine/sql/query/sql_messages.h"
#include "engine/storage/engines/engines_errors.h"
#include "platform/os/clock.h"

namespace qvn {

TQVNQueryTableLocks::TQVNQueryTableLocks(TQVNAO& Root, int32_t Tries, int32_t DelayMS) : FRoot(Root) {
  for (int32_t attempt = 0; attempt < Tries; ++attempt) {
    if (FRoot.LockTables()) {
      FHeld = true;
      return;
    }
    if (!FRoot.UnlockTables()) throw EQVNException(QVNErrQueryLockRelease, SCannotUnlockTable);
    if (attempt + 1 < Tries) platform::Sleep(static_cast<uint32_t>(DelayMS));
  }
  // The code of a table that a reader found locked, whichever layer met it.
  throw EQVNException(QVNErrReadLockCheckRecord, STableIsLocked);
}

TQVNQueryTableLocks::~TQVNQueryTableLocks() {
  if (!FHeld) return;
  try {
    FRoot.UnlockTables();
  } catch (const EQVNException&) {
    // The failure that ended the query is the one to report.
  }
}

void TQVNQueryTableLocks::Release() {
  if (!FHeld) return;
  FHeld = false;
  if (!FRoot.UnlockTables()) throw EQVNException(QVNErrQueryUnlockAfterExecute, SCannotUnlockTable);
}

}  // namespace qvn
