/*
 * Parses UPDATE table SET col = value, ... or SET (cols) = row sub-query, with an optional WHERE.
 * It then changes every matching row of the table. Execution resolves the column numbers and binds
 * all expressions to the cursor's current row. Inside a transaction it writes under a transaction
 * table lock. Otherwise each attempt takes a write lock and a batch update, and only lock
 * conflicts from other writers are retried.
 */
#include "engine/sql/query/sql_update.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "engine/base/name_compare.h"
#include "engine/errors/exceptions.h"
#include "engine/session/cursor.h"
#include "engine/sql/expr/expr_node_subquery.h"
#include "engine/sql/query/field_value_assignment.h"
#include "engine/sql/query/matching_records.h"
#include "engine/sql/query/query_errors.h"
#include "engine/sql/query/sql_messages.h"
#include "engine/sql/query/sql_query_context.h"
#include "engine/sql/query/sql_select.h"
#include "engine/sql/query/sql_table_access.h"
#include "engine/sql/query/table_write_lock.h"
#include "engine/sql/query/transaction_table_lock.h"
#include "engine/types/variant.h"

namespace qvn {

namespace {

// A failure another writer caused, which a later attempt may not meet.
bool IsLockConflict(const EQVNEngineError& E) {
  // Record and table locks are the only conflicts; every other engine error counts as final.
  return E.ErrorCode() == QVNCursorErrRecordLocked || E.ErrorCode() == QVNCursorErrTableLocked;
}

}  // namespace

TQVNSQLUpdate::TQVNSQLUpdate(TQVNLexer& Lex, TQVNSQLQueryContext& Query) : TQVNSQLCommand(Lex, Query) {
  Parse();
}

TQVNSQLUpdate::~TQVNSQLUpdate() = default;

void TQVNSQLUpdate::ReadColumnName() {
  if (!IsNameToken(true)) RaiseAtToken(QVNErrItemFieldNameExpected, SFieldNameExpected);
  std::string name = Token.Text;
  TToken next;
  if (LLex.LookNextToken(next) && next.TokenType == tktDot &&
      (QVNSameName(name, Table.TableName) || (!Table.Alias.empty() && QVNSameName(name, Table.Alias)))) {
    ReadNextToken();
    ExpectNextToken(QVNErrCommandEndOfCommand);
    if (!IsNameToken(true)) RaiseAtToken(QVNErrItemFieldNameExpected, SFieldNameExpected);
    name = Token.Text;
  }
  FieldNames.push_back(name);
}

void TQVNSQLUpdate::Parse() {
  if (!ReadCurrentToken()) throw EQVNException(QVNErrUpdateBlank, SBlankSQLCommand);
  ExpectNextToken(QVNErrCommandEndOfCommand);
  TQVNTableReferenceCodes codes;
  codes.TableNameExpected = QVNErrUpdateTableNameExpected;
  ParseTableReference(Table, codes);
  if (!IsReservedWord(Token, rwSET)) RaiseTokenExpected(QVNErrUpdateSetExpected, "SET");
  ExpectNextToken(QVNErrCommandEndOfCommand);
  // The parenthesised form, (c1, c2) = (SELECT ...), sets several columns from one row sub-query.
  if (Token.TokenType == tktLeftParenthesis) {
    IsFieldValuesSubquery = true;
    for (;;) {
      ExpectNextToken(QVNErrCommandEndOfCommand);
      ReadColumnName();
      ExpectNextToken(QVNErrCommandEndOfCommand);
      if (Token.TokenType == tktRightParenthesis) break;
      if (Token.TokenType != tktComma) RaiseTokenExpected(QVNErrUpdateCloseParenExpected, ")");
    }
    ExpectNextToken(QVNErrCommandEndOfCommand);
    // The equals sign arrives as a string token whose text is "=".
    if (Token.TokenType != tktString || Token.Text != "=")
      RaiseTokenExpected(QVNErrUpdateRowEqualsExpected, "=");
    ExpectNextToken(QVNErrCommandEndOfCommand);
    FieldValuesSubqueryExpr = std::make_unique<TQVNExpression>();
    FieldValuesSubqueryExpr->ParseForRowSubqueryExpression(LLex);
    // The expression parser advanced the lexer, so the current token is re-read to continue after
    // the sub-query.
    ReadCurrentToken();
  } else {
    for (;;) {
      ReadColumnName();
      ExpectNextToken(QVNErrCommandEndOfCommand);
      if (Token.TokenType != tktString || Token.Text != "=")
        RaiseTokenExpected(QVNErrUpdateEqualsExpected, "=");
      ExpectNextToken(QVNErrCommandEndOfCommand);
      FieldValues.push_back(ParseValue());
      // ParseValue leaves the token after the value; the list ends at the end of text or at WHERE.
      if (Token.TokenType == tktNone || IsReservedWord(Token, rwWHERE)) break;
      if (Token.TokenType != tktComma) RaiseTokenExpected(QVNErrUpdateCommaExpected, ",");
      ExpectNextToken(QVNErrUpdateEndAfterComma);
    }
  }
  Where = ParseOptionalWhere();
  // Nothing may follow the optional WHERE.
  if (Token.TokenType != tktNone) RaiseAtToken(QVNErrUnexpectedTrailingToken, SUnexpectedToken);
}

// Returns one value per target column; any value not found stays a default (NULL) variant.
std::vector<TQVNVariant> TQVNSQLUpdate::NewValues(size_t Count) {
  std::vector<TQVNVariant> values(Count);
  if (IsFieldValuesSubquery) {
    // The sub-query's first row, column by column; no row leaves NULLs.
    auto* sub = dynamic_cast<TQVNExprNodeSubquery*>(FieldValuesSubqueryExpr->RootExprNode());
    if (sub == nullptr) return values;
    TQVNSubqueryRunner& runner = sub->Runner();
    runner.Run();
    if (!runner.NextRow()) return values;
    // Only columns present in both are copied. With 3 target columns and a 2-column sub-query, the
    // third stays NULL; a negative field count is treated as 0.
    const size_t width = std::min(Count, static_cast<size_t>(std::max(runner.FieldCount(), 0)));
    for (size_t i = 0; i < width; ++i) {
      TQVNVariant value;
      runner.GetFieldValue(static_cast<int32_t>(i), value);
      values[i] = value;
    }
    return values;
  }
  for (size_t i = 0; i < Count; ++i)
    if (const TQVNVariant* v = FieldValues[i]->GetValue(true)) values[i] = *v;
  return values;
}

// Held means the caller holds the table exclusively. Then the table is locked for changes once, on
// the first matching row, and each row is posted as a held update. Otherwise each row is edited
// and posted on its own.
void TQVNSQLUpdate::ChangeRows(TQVNLocalCursor& Cursor, const std::vector<int32_t>& Columns, bool Held) {
  RowsAffected = 0;
  bool lockedForChanges = false;
  // Error code and text are captured before the cancel, so the error thrown is the one the post
  // reported.
  const auto fail = [&Cursor, Held] {
    const int32_t code = Cursor.FErrorCode;
    const std::string text = Cursor.ErrorText();
    if (Held)
      Cursor.CancelHeldUpdate();
    else
      Cursor.InternalCancel(false);
    throw EQVNEngineError(code, text);
  };
  // RowsAffected is the count ChangeMatchingRecords returns, which stays 0 if it throws.
  RowsAffected = ChangeMatchingRecords(Cursor, Where.get(), [&] {
    // Every new value is worked out from the record as it was.
    const std::vector<TQVNVariant> values = NewValues(Columns.size());
    // Copying the current record into the edit buffer keeps every column not being assigned.
    std::memcpy(Cursor.FEditRecordBuffer, Cursor.FCurrentRecordBuffer,
                static_cast<size_t>(Cursor.FRecordSize));
    if (Held) {
      if (!lockedForChanges) {
        Cursor.LockHeldTableForChanges();
        if (Cursor.FErrorCode != QVNCursorOK) throw EQVNEngineError(Cursor.FErrorCode, Cursor.ErrorText());
        lockedForChanges = true;
      }
    } else {
      Cursor.InternalEdit();
      if (Cursor.FErrorCode != QVNCursorOK) throw EQVNEngineError(Cursor.FErrorCode, Cursor.ErrorText());
    }
    try {
      for (size_t i = 0; i < Columns.size(); ++i) AssignSQLFieldValue(Cursor, Columns[i], values[i], false);
    } catch (...) {
      if (Held)
        Cursor.CancelHeldUpdate();
      else
        Cursor.InternalCancel(false);
      throw;
    }
    if (Held)
      Cursor.PostHeldUpdate();
    else
      Cursor.InternalPost(false);
    // A post that reports an error cancels the row and throws.
    if (Cursor.FErrorCode != QVNCursorOK) fail();
  });
}

void TQVNSQLUpdate::ExecSQL(TQVNSQLQueryContext& Query, bool, TQVNLocalCursor*, TQVNAO*, bool&, bool) {
  // Reset first so a failed run reports no rows.
  RowsAffected = 0;
  TQVNSQLTableAccess access(Query, Table);
  std::unique_ptr<TQVNLocalCursor> cursor = access.OpenCursor();
  std::vector<int32_t> columns;
  for (const std::string& name : FieldNames) {
    const int32_t no = cursor->FFieldDefs.GetDefNumberByName(name);
    // Unknown column names are rejected before any row is touched.
    if (no < 0) throw EQVNException(QVNErrStatementFieldNotFound, "Field '%s' not found", {name});
    columns.push_back(no);
  }
  // The binder is made on the first run and reused on later runs of the statement.
  if (!FBinder) FBinder = std::make_unique<TQVNChangedRowBinder>(LLex, LQuery);
  // Binding makes WHERE, the values and any sub-queries read the row being changed.
  if (Where) FBinder->Bind(*Where, *cursor);
  for (auto& value : FieldValues) FBinder->Bind(*value, *cursor);
  if (FieldValuesSubqueryExpr) FBinder->Bind(*FieldValuesSubqueryExpr, *cursor);
  // Inside a transaction there is no batch and no retry; a lock failure propagates at once.
  if (cursor->InTransaction()) {
    TQVNTransactionTableLock lock(*cursor);
    ChangeRows(*cursor, columns, lock.Exclusive());
    return;
  }
  // Each attempt takes a write lock, which has its own tries and delay, then a batch update. A
  // batch that fails is cancelled, so a retry starts from unchanged data. With MaxAttempts 3,
  // conflicts on attempts 1 and 2 each sleep RetryDelayMS, and a third conflict raises the
  // table-locked error.
  for (int32_t attempt = 1;; ++attempt) {
    try {
      TQVNTableWriteLock lock(*cursor, QVNWriteLockTries, QVNWriteLockDelayMS, QVNErrWriteTableLocked);
      cursor->BeginBatchUpdate();
      try {
        ChangeRows(*cursor, columns, lock.Exclusive());
      } catch (...) {
        cursor->CancelBatchUpdate();
        throw;
      }
      cursor->EndBatchUpdate();
      return;
    } catch (const EQVNEngineError& e) {
      // Only another writer's lock is worth waiting out; any other failure
      // would fail again.
      RowsAffected = 0;
      if (!IsLockConflict(e)) throw;
      if (attempt >= MaxAttempts) throw EQVNException(QVNErrWriteTableLocked, STableIsLocked);
    } catch (...) {
      RowsAffected = 0;
      throw;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(RetryDelayMS));
  }
}

}  // namespace qvn
