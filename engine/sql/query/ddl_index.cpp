/*
 * Parses and runs CREATE [UNIQUE] INDEX and DROP INDEX. Each command's constructor parses the
 * whole text at once, filling the index name, the table reference and, for CREATE, the key
 * columns. ExecSQL later opens the table through TQVNSQLTableAccess, refuses to work while the
 * database is in a transaction, locks the table exclusively, adds or deletes the index, and
 * releases that lock whether the change succeeds or throws.
 */
#include "engine/sql/query/ddl_index.h"

#include "engine/errors/exceptions.h"
#include "engine/session/cursor.h"
#include "engine/sql/query/query_errors.h"
#include "engine/sql/query/sql_messages.h"
#include "engine/sql/query/sql_table_access.h"

namespace qvn {

namespace {

constexpr std::string_view SCannotInTransaction =
    "Cannot perform '%s' operation on a database in a transaction";

// An index is added or dropped only while no other user has the table.
void LockExclusively(TQVNLocalCursor& Cursor, const std::string& TableName) {
  // A lock that cannot be had is reported as the table being open by another user, whatever the
  // reason the cursor had.
  if (!Cursor.LockTable(ltX, 50, 100, false))
    throw EQVNException(QVNErrTableNotExclusive,
                        "Cannot access table '%s' in exclusive mode. Table is open by another user",
                        {TableName});
}

}  // namespace

TQVNDDLCreateIndex::TQVNDDLCreateIndex(TQVNLexer& Lex, TQVNSQLQueryContext& Query)
    : TQVNSQLCommand(Lex, Query) {
  Parse();
}

void TQVNDDLCreateIndex::Parse() {
  // A command with no token at all gets the blank-command error; otherwise the current token is
  // CREATE and is stepped over next.
  if (!ReadCurrentToken()) throw EQVNException(QVNErrIndexBlank, SBlankSQLCommand);
  ReadNextToken();
  // UNIQUE is optional and may only stand between CREATE and INDEX.
  if (IsReservedWord(Token, rwUNIQUE)) {
    Unique = true;
    ReadNextToken();
  }
  // End of text and a wrong word share the message but get different error codes.
  if (Token.TokenType == tktNone) RaiseAtToken(QVNErrIndexKeywordEnd, SIndexKeywordExpected);
  if (!IsReservedWord(Token, rwINDEX)) RaiseAtToken(QVNErrIndexKeywordExpected, SIndexKeywordExpected);
  ReadNextToken();
  if (!IsNameToken(false)) RaiseAtToken(QVNErrIndexNameExpected, SIndexNameExpected);
  IndexName = Token.Text;
  ReadNextToken();
  if (Token.TokenType == tktNone) RaiseAtToken(QVNErrOnKeywordEnd, SOnKeywordExpected);
  if (!IsReservedWord(Token, rwON)) RaiseAtToken(QVNErrOnKeywordExpected, SOnKeywordExpected);
  ExpectNextToken(QVNErrIndexEndOfCommand);
  TQVNTableReferenceCodes codes;
  // The table reference may not carry an alias; it leaves Token on the token after the reference,
  // which must be '('.
  codes.AllowAlias = false;
  ParseTableReference(Table, codes);
  if (Token.TokenType != tktLeftParenthesis) RaiseAtToken(QVNErrIndexOpenParen, SOpenParenExpected);
  for (;;) {
    ExpectNextToken(QVNErrIndexEndOfCommand);
    // PASSWORD may stand as an item of the column list, as in (Name, PASSWORD 'x'); it sets the
    // table's password instead of adding a key column, and a parameter token is taken as well as a
    // quoted string.
    if (IsReservedWord(Token, rwPASSWORD)) {
      ExpectNextToken(QVNErrIndexEndOfCommand);
      if (Token.TokenType != tktQuotedString && Token.TokenType != tktParameter)
        RaiseAtToken(QVNErrRefQuotedPasswordExpected, SQuotedPasswordExpected);
      Table.Password = Token.Text;
      Table.HasPassword = true;
      ReadNextToken();
      if (Token.TokenType == tktRightParenthesis) break;
      if (Token.TokenType != tktComma) RaiseAtToken(QVNErrIndexListEnd, SCloseParenOrCommaExpected);
      continue;
    }
    // ParseIndexColumn leaves Token on the ',' or ')' after the column.
    TSQLIndexField field = ParseIndexColumn(QVNErrIndexEndOfCommand);
    IndexFields.push_back(std::move(field));
    if (Token.TokenType == tktRightParenthesis) break;
    if (Token.TokenType != tktComma) RaiseAtToken(QVNErrIndexListEnd, SCloseParenOrCommaExpected);
  }
  // Nothing may follow the closing ')'.
  ReadNextToken();
  if (Token.TokenType != tktNone) RaiseAtToken(QVNErrUnexpectedTrailingToken, SUnexpectedToken);
}

void TQVNDDLCreateIndex::ExecSQL(TQVNSQLQueryContext& Query, bool, TQVNLocalCursor*, TQVNAO*, bool&, bool) {
  RowsAffected = 0;
  TQVNSQLTableAccess access(Query, Table);
  std::unique_ptr<TQVNLocalCursor> cursor = access.OpenCursor();
  if (access.InTransaction())
    throw EQVNException(QVNErrAddIndexInTransaction, SCannotInTransaction, {"AddIndex"});
  // Three parallel lists with one entry per key column: a column given as descending and
  // case-insensitive gives "DESC" and "NO_CASE".
  TQVNStringList fields, directions, cases;
  for (const TSQLIndexField& field : IndexFields) {
    fields.push_back(field.FieldName);
    directions.push_back(field.desc ? "DESC" : "ASC");
    cases.push_back(field.nocase ? "NO_CASE" : "CASE");
  }
  TQVNIndexDef def;
  def.SetName(IndexName);
  def.AssignByNames(fields, directions, cases);
  def.SetUnique(Unique);
  // The lock is taken only after the definition is built, so an error while building leaves the
  // table unlocked.
  LockExclusively(*cursor, Table.TableName);
  try {
    cursor->AddIndex(def);
  } catch (...) {
    cursor->UnlockTable(ltX, true);
    throw;
  }
  cursor->UnlockTable(ltX, true);
  // The table is closed only on the success path.
  cursor->CloseTable();
}

TQVNDDLDropIndex::TQVNDDLDropIndex(TQVNLexer& Lex, TQVNSQLQueryContext& Query) : TQVNSQLCommand(Lex, Query) {
  Parse();
}

void TQVNDDLDropIndex::Parse() {
  if (!ReadCurrentToken()) throw EQVNException(QVNErrIndexBlank, SBlankSQLCommand);
  // The word after DROP is stepped over without being checked.
  ReadNextToken();  // INDEX
  ExpectNextToken(QVNErrDropIndexEndOfCommand);
  // table . index, or database . table . index
  std::vector<std::string> names;
  // Kept so that a lone name can be reported at the place it started.
  const TToken first = Token;
  for (;;) {
    if (!IsNameToken(true)) RaiseAtToken(QVNErrDropIndexTableExpected, STableNameExpected);
    names.push_back(Token.Text);
    ReadNextToken();
    // At most three dotted names are read: "t.i" gives table t and index i, "db.t.i" adds database
    // db; a fourth part ends the loop and falls to the trailing-token error.
    if (Token.TokenType != tktDot || names.size() == 3) break;
    ExpectNextToken(QVNErrDropIndexNameEnd);
  }
  // A single name has no table part, so the command is rejected with that name and its position.
  if (names.size() < 2)
    throw EQVNException(QVNErrDropIndexTableExpected, STableNameExpected,
                        {names[0], first.LineNum, first.ColumnNum});
  IndexName = names.back();
  Table.TableName = names[names.size() - 2];
  if (names.size() == 3) Table.DatabaseName = names[0];
  // An optional PASSWORD with a quoted string or a parameter may follow the names.
  if (IsReservedWord(Token, rwPASSWORD)) {
    ReadNextToken();
    if (Token.TokenType != tktQuotedString && Token.TokenType != tktParameter)
      RaiseAtToken(QVNErrDropIndexPassword, SQuotedPasswordExpected);
    Table.Password = Token.Text;
    Table.HasPassword = true;
    ReadNextToken();
  }
  if (Token.TokenType != tktNone) RaiseAtToken(QVNErrUnexpectedTrailingToken, SUnexpectedToken);
}

void TQVNDDLDropIndex::ExecSQL(TQVNSQLQueryContext& Query, bool, TQVNLocalCursor*, TQVNAO*, bool&, bool) {
  RowsAffected = 0;
  TQVNSQLTableAccess access(Query, Table);
  std::unique_ptr<TQVNLocalCursor> cursor = access.OpenCursor();
  if (access.InTransaction())
    throw EQVNException(QVNErrDeleteIndexInTransaction, SCannotInTransaction, {"DeleteIndex"});
  LockExclusively(*cursor, Table.TableName);
  try {
    cursor->DeleteIndex(IndexName);
  } catch (...) {
    cursor->UnlockTable(ltX, true);
    throw;
  }
  cursor->UnlockTable(ltX, true);
  cursor->CloseTable();
}

}  // namespace qvn
