#pragma once
// The cursor a data statement that runs again and again opens on its table.
// Inside a transaction it stays open from one run to the next: opening a
// table (reading its definition, taking and dropping its open lock) costs
// more than inserting a row, and while the transaction lasts the locks its
// changes took keep the table from being dropped or altered (and the
// statements refuse to do that inside a transaction). The cursor closes
// when the transaction ends, before its commit or rollback, so that outside
// a transaction every run opens and closes its table as a single statement
// does.

#include <memory>

#include "engine/session/local_session.h"
#include "engine/sql/query/sql_command.h"
#include "engine/sql/query/sql_table_access.h"

namespace qvn {

class TQVNLocalCursor;
class TQVNSQLQueryContext;

class TQVNTransactionKeptCursor final : public TQVNTransactionEndListener {
 public:
  TQVNTransactionKeptCursor() = default;
  ~TQVNTransactionKeptCursor();
  TQVNTransactionKeptCursor(const TQVNTransactionKeptCursor&) = delete;
  TQVNTransactionKeptCursor& operator=(const TQVNTransactionKeptCursor&) = delete;

  // The cursor kept from the last run, else one opened on Ref's table now.
  TQVNLocalCursor& Open(TQVNSQLQueryContext& Query, const TQVNSQLTableReference& Ref);
  // After a run that succeeded: the cursor stays open while its session is
  // in a transaction (and the table is the query's own database's), else
  // it closes.
  void RunDone(TQVNSQLQueryContext& Query, const TQVNSQLTableReference& Ref);
  // Closes the cursor (after a failed run, too).
  void Close();

  void TransactionEnded() override;

 private:
  std::unique_ptr<TQVNSQLTableAccess> FAccess;
  std::unique_ptr<TQVNLocalCursor> FCursor;
  TQVNLocalSession* FListeningTo = nullptr;
};

}  // namespace qvn
