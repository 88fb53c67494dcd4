/*
 * Picks the session that holds a statement's table, then makes cursors on that table through it.
 * An external database session is owned by this object, so it closes when the object is destroyed.
 * Cursors made here must therefore not outlive it.
 */
#include "engine/sql/query/sql_table_access.h"

#include "engine/session/cursor.h"
#include "engine/session/local_session.h"
#include "engine/sql/query/sql_query_context.h"

namespace qvn {

TQVNSQLTableAccess::TQVNSQLTableAccess(TQVNSQLQueryContext& Query, const TQVNSQLTableReference& Ref)
    : FTableName(Ref.TableName) {
  // An in-memory query sends every table to the memory session, even one with a database part.
  if (Ref.InMemory || Query.InMemory()) {
    FSession = &Query.MemorySession();
  } else if (!Ref.DatabaseName.empty()) {
    TQVNPassword password;
    password.Password = Ref.Password;
    FExternal = Query.OpenExternalDatabase(Ref.DatabaseName, password);
    FSession = FExternal.get();
  } else {
    FSession = &Query.Session();
  }
}

TQVNSQLTableAccess::~TQVNSQLTableAccess() = default;

bool TQVNSQLTableAccess::TableExists() const { return FSession->TableExists(FTableName); }

bool TQVNSQLTableAccess::InTransaction() const { return FSession->InTransaction(); }

// The cursor is bound to the chosen session and named, but not opened.
std::unique_ptr<TQVNLocalCursor> TQVNSQLTableAccess::NewCursor() const {
  auto cursor = std::make_unique<TQVNLocalCursor>(*FSession);
  cursor->FTableName = FTableName;
  return cursor;
}

std::unique_ptr<TQVNLocalCursor> TQVNSQLTableAccess::OpenCursor() const {
  auto cursor = NewCursor();
  cursor->OpenTable();
  return cursor;
}

}  // namespace qvn
