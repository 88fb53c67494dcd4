/*
 * Parses and runs START TRANSACTION, COMMIT and ROLLBACK. Each constructor parses at once, so
 * syntax errors surface when the command is created, not when it runs. Execution only forwards to
 * the query context's transaction calls. COMMIT passes on whether FLUSH appeared.
 */
#include "engine/sql/query/sql_transaction.h"

#include "engine/errors/exceptions.h"
#include "engine/sql/query/query_errors.h"
#include "engine/sql/query/sql_messages.h"
#include "engine/sql/query/sql_query_context.h"

namespace qvn {

TQVNSQLStartTransaction::TQVNSQLStartTransaction(TQVNLexer& Lex, TQVNSQLQueryContext& Query)
    : TQVNSQLCommand(Lex, Query) {
  Parse();
}

void TQVNSQLStartTransaction::Parse() {
  // Empty text is rejected before any keyword check.
  if (!ReadCurrentToken()) throw EQVNException(QVNErrStartBlankCommand, SBlankSQLCommand);
  // Fails when the text ends after the first word, so TRANSACTION must be the second token; tokens
  // after it are never read.
  ExpectNextToken(QVNErrStartEndOfCommand);
  if (!IsReservedWord(Token, rwTRANSACTION))
    RaiseTokenExpected(QVNErrStartTransactionExpected, "TRANSACTION");
}

void TQVNSQLStartTransaction::ExecSQL(TQVNSQLQueryContext& Query, bool, TQVNLocalCursor*, TQVNAO*, bool&,
                                      bool) {
  Query.StartTransaction();
}

TQVNSQLCommit::TQVNSQLCommit(TQVNLexer& Lex, TQVNSQLQueryContext& Query) : TQVNSQLCommand(Lex, Query) {
  Parse();
}

void TQVNSQLCommit::Parse() {
  // Blank text is an error; after that, any words may follow COMMIT.
  if (!ReadCurrentToken()) throw EQVNException(QVNErrCommitBlankCommand, SBlankSQLCommand);
  // Whatever follows COMMIT is only searched for FLUSH.
  while (ReadNextToken())
    if (IsReservedWord(Token, rwFLUSH)) FFlush = true;
}

void TQVNSQLCommit::ExecSQL(TQVNSQLQueryContext& Query, bool, TQVNLocalCursor*, TQVNAO*, bool&, bool) {
  Query.Commit(FFlush);
}

TQVNSQLRollback::TQVNSQLRollback(TQVNLexer& Lex, TQVNSQLQueryContext& Query) : TQVNSQLCommand(Lex, Query) {
  Parse();
}

void TQVNSQLRollback::Parse() {
  if (!ReadCurrentToken()) throw EQVNException(QVNErrRollbackBlankCommand, SBlankSQLCommand);
}

void TQVNSQLRollback::ExecSQL(TQVNSQLQueryContext& Query, bool, TQVNLocalCursor*, TQVNAO*, bool&, bool) {
  Query.Rollback();
}

}  // namespace qvn
