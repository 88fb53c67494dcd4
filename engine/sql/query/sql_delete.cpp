/*
 * Parses DELETE FROM table [WHERE condition] in the constructor, then at each run opens the table,
 * binds the condition to the newly opened cursor and deletes the matching rows under a lock.
 * Inside a transaction a transaction lock holds the table and no batch is opened. Outside one, a
 * write lock and a batch update wrap the deletion, and a failure cancels the batch and resets
 * RowsAffected to zero. DeleteRows either removes all matching record IDs in one call or deletes
 * row by row through ChangeMatchingRecords.
 */
#include "engine/sql/query/sql_delete.h"

#include "engine/core/table/table_data.h"
#include "engine/errors/exceptions.h"
#include "engine/session/cursor.h"
#include "engine/sql/query/matching_records.h"
#include "engine/sql/query/query_errors.h"
#include "engine/sql/query/sql_messages.h"
#include "engine/sql/query/sql_query_context.h"
#include "engine/sql/query/sql_select.h"
#include "engine/sql/query/sql_table_access.h"
#include "engine/sql/query/table_write_lock.h"
#include "engine/sql/query/transaction_table_lock.h"

namespace qvn {

TQVNSQLDelete::TQVNSQLDelete(TQVNLexer& Lex, TQVNSQLQueryContext& Query) : TQVNSQLCommand(Lex, Query) {
  Parse();
}

TQVNSQLDelete::~TQVNSQLDelete() = default;

void TQVNSQLDelete::Parse() {
  // The current token is DELETE itself; a command with no token raises the end-of-command error
  // with the DELETE code.
  if (!ReadCurrentToken()) RaiseEndOfCommand(QVNErrDeleteEndOfCommand);
  ReadNextToken();
  // DELETE reads as SELECT * FROM ...: without FROM it fails as that would.
  if (!IsReservedWord(Token, rwFROM)) RaiseTokenExpected(QVNErrFromExpected, "FROM");
  ReadNextToken();
  // Default codes: the generic table-name messages, with an alias allowed.
  ParseTableReference(Table, {});
  Where = ParseOptionalWhere();
  // Anything left after the table and the optional WHERE is an error that names the leftover
  // token.
  if (Token.TokenType != tktNone)
    throw EQVNException(QVNErrEndOfCommandExpected, SEndOfCommandExpected,
                        {Token.Text, Token.LineNum, Token.ColumnNum});
}

void TQVNSQLDelete::DeleteRows(TQVNLocalCursor& Cursor, bool Held) {
  // Reset first, so an early return with no matching records reports zero.
  RowsAffected = 0;
  if (Held && Cursor.TableData().DeletesInBatches()) {
    // Nobody else can reach the records: they go all in one go.
    const std::vector<TQVNPageItemID> ids = CollectMatchingRecords(Cursor, Where.get());
    if (ids.empty()) return;
    // The lock for changes is taken only after collecting, and only when there is something to
    // delete.
    Cursor.LockHeldTableForChanges();
    if (Cursor.FErrorCode != QVNCursorOK) throw EQVNEngineError(Cursor.FErrorCode, Cursor.ErrorText());
    // DeleteHeldRecords gives the count it deleted; that count becomes RowsAffected only when no
    // error follows.
    const int64_t deleted = Cursor.DeleteHeldRecords(ids);
    if (Cursor.FErrorCode != QVNCursorOK) throw EQVNEngineError(Cursor.FErrorCode, Cursor.ErrorText());
    RowsAffected = deleted;
    return;
  }
  // The lambda runs for each matching row, and the result of ChangeMatchingRecords becomes
  // RowsAffected; a cursor error thrown inside stops the scan.
  RowsAffected = ChangeMatchingRecords(Cursor, Where.get(), [&] {
    Cursor.InternalDelete();
    if (Cursor.FErrorCode != QVNCursorOK) throw EQVNEngineError(Cursor.FErrorCode, Cursor.ErrorText());
  });
}

void TQVNSQLDelete::ExecSQL(TQVNSQLQueryContext& Query, bool, TQVNLocalCursor*, TQVNAO*, bool&, bool) {
  RowsAffected = 0;
  TQVNSQLTableAccess access(Query, Table);
  std::unique_ptr<TQVNLocalCursor> cursor = access.OpenCursor();
  // The binder is made on the first run and kept, so a kept parse binds the same condition to each
  // run's new cursor.
  if (!FBinder) FBinder = std::make_unique<TQVNChangedRowBinder>(LLex, LQuery);
  if (Where) FBinder->Bind(*Where, *cursor);
  if (cursor->InTransaction()) {
    TQVNTransactionTableLock lock(*cursor);
    // Exclusive() tells DeleteRows whether this statement alone holds the table.
    DeleteRows(*cursor, lock.Exclusive());
    return;
  }
  TQVNTableWriteLock lock(*cursor, QVNWriteLockTries, QVNWriteLockDelayMS, QVNErrWriteTableLocked);
  cursor->BeginBatchUpdate();
  try {
    DeleteRows(*cursor, lock.Exclusive());
  } catch (...) {
    RowsAffected = 0;
    cursor->CancelBatchUpdate();
    throw;
  }
  cursor->EndBatchUpdate();
}

}  // namespace qvn
