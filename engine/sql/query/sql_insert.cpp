/*
 * Parses INSERT INTO table with VALUES rows or with a query, and inserts the rows at each run. For
 * VALUES, each row's expressions are evaluated with no record source, assigned to the columns
 * TargetColumns picks, and posted through a cursor that TQVNTransactionKeptCursor keeps between
 * runs. For a query, the internal SELECT runs first and its rows are copied into a staging table.
 * They are then inserted, under a write lock and a batch update unless a transaction is open. A
 * failed assignment or post cancels the current record before the error leaves.
 */
#include "engine/sql/query/sql_insert.h"

#include "engine/errors/exceptions.h"
#include "engine/session/cursor.h"
#include "engine/sql/query/field_value_assignment.h"
#include "engine/sql/query/insert_staging_table.h"
#include "engine/sql/query/query_errors.h"
#include "engine/sql/query/sql_messages.h"
#include "engine/sql/query/sql_query_context.h"
#include "engine/sql/query/sql_table_access.h"
#include "engine/sql/query/table_write_lock.h"
#include "engine/sql/query/transaction_kept_cursor.h"
#include "engine/types/variant.h"

namespace qvn {

namespace {

// Arguments: the listed column count, the row's value count, then the line and column of that
// row's '('.
constexpr std::string_view SValueCountMismatch =
    "Number of field names does not equal the number of field values: %d <> %d. Found at line %d, column %d";

}  // namespace

TQVNSQLInsert::TQVNSQLInsert(TQVNLexer& Lex, TQVNSQLQueryContext& Query) : TQVNSQLCommand(Lex, Query) {
  Parse();
}

TQVNSQLInsert::~TQVNSQLInsert() = default;

void TQVNSQLInsert::Parse() {
  // The current token is INSERT; a command with no token at all is blank.
  if (!ReadCurrentToken()) throw EQVNException(QVNErrInsertBlank, SBlankSQLCommand);
  // INTO must follow; a command that ends right after INSERT has its own code.
  ExpectNextToken(QVNErrInsertEndAfterInsert);
  if (!IsReservedWord(Token, rwINTO)) RaiseTokenExpected(QVNErrInsertIntoExpected, "INTO");
  ReadNextToken();
  TQVNTableReferenceCodes codes;
  codes.TableNameExpected = QVNErrInsertTableNameExpected;
  codes.TableNameAfterMemory = QVNErrInsertTableNameAfterMemory;
  codes.TableNameAfterDot = QVNErrInsertTableNameAfterDot;
  codes.QuotedPasswordExpected = QVNErrInsertQuotedPassword;
  // The target of INSERT takes no alias.
  codes.AllowAlias = false;
  ParseTableReference(Table, codes);
  // Something must follow the table: a column list, VALUES or a query.
  if (Token.TokenType == tktNone) RaiseEndOfCommand(QVNErrInsertEndAfterTable);
  if (Token.TokenType == tktLeftParenthesis) {
    // A parenthesised SELECT, or the column list.
    TToken next;
    // Token stays on '(' while the next token is inspected, so ParseSelect sees the parenthesised
    // form and can check its ')'.
    LLex.LookNextToken(next);
    if (IsReservedWord(next, rwSELECT)) {
      // In the form INSERT INTO t (SELECT ...) no column list comes before the query.
      ParseSelect();
      return;
    }
    // After the list, the current token is the one after ')', which must be VALUES or a query.
    ParseColumns();
  }
  if (IsReservedWord(Token, rwVALUES)) {
    ParseRows();
  } else if (IsReservedWord(Token, rwSELECT) || Token.TokenType == tktLeftParenthesis) {
    ParseSelect();
  } else if (Token.TokenType == tktNone) {
    RaiseEndOfCommand(QVNErrInsertEndBeforeValues);
  } else {
    RaiseTokenExpected(QVNErrInsertValuesExpected, "VALUES");
  }
}

void TQVNSQLInsert::ParseColumns() {
  // On '('; ends on the token after ')'.
  for (;;) {
    // Each pass moves past '(' or ',' onto a name, then onto the ',' or ')' after it; an empty
    // list '()' fails the name check.
    ExpectNextToken(QVNErrInsertEndInColumns);
    if (!IsNameToken(true)) RaiseAtToken(QVNErrInsertFieldNameExpected, SFieldNameExpected);
    FieldNames.push_back(Token.Text);
    ExpectNextToken(QVNErrInsertEndInColumns);
    if (Token.TokenType == tktRightParenthesis) break;
    if (Token.TokenType != tktComma) RaiseAtToken(QVNErrInsertListEnd, SCloseParenOrCommaExpected);
  }
  ExpectNextToken(QVNErrInsertEndBeforeValues);
}

void TQVNSQLInsert::ParseRows() {
  // On VALUES.
  for (;;) {
    ExpectNextToken(QVNErrInsertEndInRow);
    if (Token.TokenType != tktLeftParenthesis) RaiseAtToken(QVNErrInsertOpenParen, SOpenParenExpected);
    // The row's '(' is kept so that a count mismatch can point at the start of that row.
    FRowStarts.push_back(Token);
    std::vector<std::unique_ptr<TQVNExpression>> row;
    for (;;) {
      ExpectNextToken(QVNErrInsertEndInRow);
      // ParseValue leaves the current token after the value; a command that ends inside a row
      // raises the in-row code.
      row.push_back(ParseValue());
      if (Token.TokenType == tktNone) RaiseEndOfCommand(QVNErrInsertEndInRow);
      if (Token.TokenType == tktRightParenthesis) break;
      if (Token.TokenType != tktComma) RaiseAtToken(QVNErrInsertListEnd, SCloseParenOrCommaExpected);
    }
    // Every row, not only the first, must fill the listed columns exactly.
    if (!FieldNames.empty() && row.size() != FieldNames.size()) {
      const TToken& at = FRowStarts.back();
      throw EQVNException(QVNErrInsertValueCount, SValueCountMismatch,
                          {static_cast<int32_t>(FieldNames.size()), static_cast<int32_t>(row.size()),
                           at.LineNum, at.ColumnNum});
    }
    FieldValues.push_back(std::move(row));
    // After a row's ')', either the command ends or a ',' starts another row.
    ReadNextToken();
    if (Token.TokenType == tktNone) return;
    if (Token.TokenType != tktComma) RaiseAtToken(QVNErrUnexpectedTrailingToken, SUnexpectedToken);
  }
}

void TQVNSQLInsert::ParseSelect() {
  const bool parenthesised = Token.TokenType == tktLeftParenthesis;
  // The opening '(' is kept so that a missing ')' is reported where the query began.
  const TToken open = Token;
  if (parenthesised) ReadNextToken();
  // The query parses from the current token, which is SELECT here; ReadCurrentToken then loads the
  // token the query stopped on.
  InternalSelecter = CreateSQLSelect(LLex, LQuery);
  ReadCurrentToken();
  if (parenthesised) {
    if (Token.TokenType != tktRightParenthesis)
      throw EQVNException(QVNErrInsertSelectCloseParen, "Missing symbol ')' at line %d, column %d",
                          {open.LineNum, open.ColumnNum});
    ReadNextToken();
  }
  if (Token.TokenType != tktNone) RaiseAtToken(QVNErrUnexpectedTrailingToken, SUnexpectedToken);
}

std::vector<int32_t> TQVNSQLInsert::TargetColumns(const TQVNLocalCursor& Cursor, size_t ValueCount) const {
  std::vector<int32_t> columns;
  // With a column list of the same length, each value goes to its named column; the names are
  // looked up in the cursor opened for this run.
  if (FieldNames.size() == ValueCount && !FieldNames.empty()) {
    for (const std::string& name : FieldNames) {
      const int32_t no = Cursor.FFieldDefs.GetDefNumberByName(name);
      if (no < 0) throw EQVNException(QVNErrStatementFieldNotFound, "Field '%s' not found", {name});
      columns.push_back(no);
    }
    return columns;
  }
  // Without a list, the values fill the table's leading columns in order: 2 values on a 4-column
  // table go to columns 0 and 1, while 5 values fail.
  if (ValueCount > static_cast<size_t>(Cursor.FFieldDefs.Count()))
    throw EQVNException(QVNErrInsertTooManyValues, "Too many values: %d for %d columns of table '%s'",
                        {static_cast<int32_t>(ValueCount), Cursor.FFieldDefs.Count(), Table.TableName});
  for (size_t i = 0; i < ValueCount; ++i) columns.push_back(static_cast<int32_t>(i));
  return columns;
}

void TQVNSQLInsert::PostRecord(TQVNLocalCursor& Cursor) {
  // The post reports failure through FErrorCode, not by throwing.
  Cursor.InternalInsert();
  Cursor.InternalPost(true);
  if (Cursor.FErrorCode == QVNCursorOK) {
    ++RowsAffected;
    return;
  }
  // The code and text are copied before the cancel, so the error raised is the post's.
  const int32_t code = Cursor.FErrorCode;
  const std::string text = Cursor.ErrorText();
  Cursor.InternalCancel(true);
  throw EQVNEngineError(code, text);
}

void TQVNSQLInsert::InsertValues(TQVNLocalCursor& Cursor) {
  for (auto& row : FieldValues) {
    const std::vector<int32_t> columns = TargetColumns(Cursor, row.size());
    // Each row starts from a freshly initialised record buffer.
    Cursor.InternalInitRecord(Cursor.FCurrentRecordBuffer, true);
    try {
      for (size_t i = 0; i < row.size(); ++i) {
        // VALUES expressions read no row: the source is detached before GetValue.
        row[i]->AssignRecordSource(nullptr);
        const TQVNVariant* value = row[i]->GetValue(true);
        // A null result is assigned as an empty variant.
        AssignSQLFieldValue(Cursor, columns[i], value ? *value : TQVNVariant(), true);
      }
    } catch (...) {
      Cursor.InternalCancel(true);
      throw;
    }
    PostRecord(Cursor);
  }
}

void TQVNSQLInsert::InsertSelected(TQVNSQLQueryContext& Query, TQVNLocalCursor& Cursor) {
  bool readOnly = true;
  // The query runs as a non-root statement with no outer row; its read-only answer is not used.
  InternalSelecter->ExecSQL(Query, false, nullptr, nullptr, readOnly, false);
  TQVNLocalCursor* source = InternalSelecter->GetResultCursor();
  // A query with no result cursor inserts nothing.
  if (source == nullptr) return;
  // The query's visible columns give the value count that each staged row supplies.
  const int32_t width = source->FVisibleFieldDefs.Count();
  const std::vector<int32_t> columns = TargetColumns(Cursor, static_cast<size_t>(width));
  // Every selected row is staged before the first insert, so that a table
  // that feeds itself sees only the rows it had before.
  TQVNInsertStagingTable staged(Query.TempSession(), *source, Query.DisableTempFiles());
  staged.CopyFrom(*source);
  const auto insertAll = [&] {
    staged.First();
    while (staged.Next()) {
      Cursor.InternalInitRecord(Cursor.FCurrentRecordBuffer, true);
      try {
        for (int32_t i = 0; i < width; ++i)
          AssignSQLFieldValue(Cursor, columns[static_cast<size_t>(i)], staged.Value(i), true);
      } catch (...) {
        Cursor.InternalCancel(true);
        throw;
      }
      PostRecord(Cursor);
    }
  };
  // Inside a transaction, no write lock or batch is taken here.
  if (Cursor.InTransaction()) {
    insertAll();
    return;
  }
  // Outside a transaction, the table is write-locked with retries and one batch wraps all the
  // inserts; a failure cancels the batch and reports zero rows.
  TQVNTableWriteLock lock(Cursor, QVNWriteLockTries, QVNWriteLockDelayMS, QVNErrInsertTableLocked);
  Cursor.BeginBatchUpdate();
  try {
    insertAll();
  } catch (...) {
    RowsAffected = 0;
    Cursor.CancelBatchUpdate();
    throw;
  }
  Cursor.EndBatchUpdate();
}

void TQVNSQLInsert::ExecSQL(TQVNSQLQueryContext& Query, bool, TQVNLocalCursor*, TQVNAO*, bool&, bool) {
  RowsAffected = 0;
  // The query form opens its table at each run and closes it after the inserts.
  if (InternalSelecter) {
    TQVNSQLTableAccess access(Query, Table);
    std::unique_ptr<TQVNLocalCursor> cursor = access.OpenCursor();
    InsertSelected(Query, *cursor);
    cursor->CloseTable();
    return;
  }
  // The VALUES form makes its kept cursor once. Open yields the cursor on Table, RunDone ends a
  // successful run, and a failure closes it.
  if (!FCursor) FCursor = std::make_unique<TQVNTransactionKeptCursor>();
  try {
    InsertValues(FCursor->Open(Query, Table));
  } catch (...) {
    FCursor->Close();
    throw;
  }
  FCursor->RunDone(Query, Table);
}

}  // namespace qvn
