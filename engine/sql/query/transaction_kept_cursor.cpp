#include "engine/sql/query/transaction_kept_cursor.h"

#include "engine/session/cursor.h"
#include "engine/sql/query/sql_query_context.h"

namespace qvn {

TQVNTransactionKeptCursor::~TQVNTransactionKeptCursor() {
  try {
    Close();
  } catch (...) {
    // A destructor cannot report; the cursor is gone either way.
  }
}

TQVNLocalCursor& TQVNTransactionKeptCursor::Open(TQVNSQLQueryContext& Query,
                                                 const TQVNSQLTableReference& Ref) {
  if (FCursor && FListeningTo == &Query.Session() && FListeningTo->InTransaction()) return *FCursor;
  Close();
  FAccess = std::make_unique<TQVNSQLTableAccess>(Query, Ref);
  FCursor = FAccess->OpenCursor();
  return *FCursor;
}

void TQVNTransactionKeptCursor::RunDone(TQVNSQLQueryContext& Query, const TQVNSQLTableReference& Ref) {
  if (!FCursor) return;
  // Only the query's own session: a memory or another file's session may
  // not outlive the run.
  const bool keep = Ref.DatabaseName.empty() && !Ref.InMemory && !Query.InMemory() &&
                    &FAccess->Session() == &Query.Session() && Query.Session().InTransaction();
  if (!keep) {
    Close();
    return;
  }
  if (FListeningTo == nullptr) {
    FListeningTo = &Query.Session();
    FListeningTo->AddTransactionEndListener(this);
  }
}

void TQVNTransactionKeptCursor::Close() {
  if (FListeningTo != nullptr) {
    FListeningTo->RemoveTransactionEndListener(this);
    FListeningTo = nullptr;
  }
  std::unique_ptr<TQVNLocalCursor> cursor = std::move(FCursor);
  std::unique_ptr<TQVNSQLTableAccess> access = std::move(FAccess);
  if (cursor) cursor->CloseTable();
}

void TQVNTransactionKeptCursor::TransactionEnded() {
  // The session has forgotten this listener already.
  FListeningTo = nullptr;
  try {
    Close();
  } catch (...) {
    // The commit or rollback goes on; the cursor is gone either way.
  }
}

}  // namespace qvn
