#include "engine/sql/query/table_write_lock.h"

#include "engine/errors/exceptions.h"
#include "engine/session/cursor.h"
#include "engine/sql/query/sql_messages.h"

namespace qvn {

TQVNTableWriteLock::TQVNTableWriteLock(TQVNLocalCursor& Cursor, int32_t Tries, int32_t DelayMS,
                                       int32_t FailCode)
    : FCursor(Cursor) {
  if (!FCursor.LockTable(ltRW, Tries, DelayMS, false)) throw EQVNException(FailCode, STableIsLocked);
  FExclusive = FCursor.LockTable(ltX, 1, 0, false);
}

TQVNTableWriteLock::~TQVNTableWriteLock() {
  // Releasing a lock this session holds does not fail for want of it.
  if (FExclusive) FCursor.UnlockTable(ltX, true);
  FCursor.UnlockTable(ltRW, true);
}

}  // namespace qvn
