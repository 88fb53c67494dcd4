/*
 * Declares three commands; each parses its text when constructed and hands execution to the query
 * context. Only COMMIT keeps anything from the parse, namely whether FLUSH was seen.
 */
#pragma once
// START TRANSACTION, COMMIT [... FLUSH ...] and ROLLBACK: the transactions
// of the query's database.

#include "engine/sql/query/sql_command.h"

namespace qvn {

// The first word is not checked here, but the second must be TRANSACTION.
class TQVNSQLStartTransaction : public TQVNSQLCommand {
 public:
  TQVNSQLStartTransaction(TQVNLexer& Lex, TQVNSQLQueryContext& Query);
  void Parse() override;
  void ExecSQL(TQVNSQLQueryContext& Query, bool IsRoot, TQVNLocalCursor* ParentCursor, TQVNAO* ParentQueryAO,
               bool& ReadOnly, bool RequestLive) override;
};

class TQVNSQLCommit : public TQVNSQLCommand {
 public:
  TQVNSQLCommit(TQVNLexer& Lex, TQVNSQLQueryContext& Query);
  void Parse() override;
  void ExecSQL(TQVNSQLQueryContext& Query, bool IsRoot, TQVNLocalCursor* ParentCursor, TQVNAO* ParentQueryAO,
               bool& ReadOnly, bool RequestLive) override;
  // True when FLUSH appeared anywhere after COMMIT, not just right after it.
  bool Flush() const { return FFlush; }

 private:
  bool FFlush = false;
};

// Only the first token is read, so any text after ROLLBACK is ignored.
class TQVNSQLRollback : public TQVNSQLCommand {
 public:
  TQVNSQLRollback(TQVNLexer& Lex, TQVNSQLQueryContext& Query);
  void Parse() override;
  void ExecSQL(TQVNSQLQueryContext& Query, bool IsRoot, TQVNLocalCursor* ParentCursor, TQVNAO* ParentQueryAO,
               bool& ReadOnly, bool RequestLive) override;
};

}  // namespace qvn
