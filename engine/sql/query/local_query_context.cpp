/*
 * Forwards names, multi-user mode and transactions to the wrapped session. It creates the MEMORY
 * and TEMP sessions on first request and keeps them for the context's lifetime. It opens an
 * external database file as a new connected session that the caller owns.
 */
#include "engine/sql/query/local_query_context.h"

#include "engine/errors/exceptions.h"
#include "engine/session/local_session.h"
#include "engine/sql/query/query_errors.h"
#include "platform/os/guid.h"

namespace qvn {

namespace {

std::unique_ptr<TQVNLocalSession> ConnectedSession(std::string_view DatabaseName, std::string_view FileName) {
  auto session = std::make_unique<TQVNLocalSession>(DatabaseName, FileName);
  session->SetConnected(true);
  return session;
}

}  // namespace

TQVNLocalSQLQueryContext::TQVNLocalSQLQueryContext(TQVNLocalSession& Session) : FSession(Session) {}

TQVNLocalSQLQueryContext::~TQVNLocalSQLQueryContext() = default;

const std::string& TQVNLocalSQLQueryContext::DatabaseName() const { return FSession.DatabaseName(); }

const std::string& TQVNLocalSQLQueryContext::SessionName() const { return FSession.SessionName(); }

bool TQVNLocalSQLQueryContext::MultiUser() const { return FSession.MultiUser(); }

TQVNLocalSession& TQVNLocalSQLQueryContext::MemorySession() {
  // Later calls return the same session, so every statement of the script sees one memory
  // database.
  if (!FMemorySession) FMemorySession = ConnectedSession("MEMORY", "");
  return *FMemorySession;
}

TQVNLocalSession& TQVNLocalSQLQueryContext::TempSession() {
  if (!FTempSession) FTempSession = ConnectedSession("TEMP", "");
  return *FTempSession;
}

std::unique_ptr<TQVNLocalSession> TQVNLocalSQLQueryContext::OpenExternalDatabase(
    std::string_view DatabaseFileName, const TQVNPassword& Password) {
  // A fresh GUID gives each external database its own name. The session inherits multi-user mode,
  // session name and password before it connects.
  auto session = std::make_unique<TQVNLocalSession>(
      "TEMP_DB" + platform::GUIDToString(platform::CreateGUID()), DatabaseFileName);
  session->SetMultiUser(FSession.MultiUser());
  session->SetSessionName(FSession.SessionName());
  session->SetPassword(Password);
  session->SetConnected(true);
  return session;
}

bool TQVNLocalSQLQueryContext::InTransaction() const { return FSession.InTransaction(); }

void TQVNLocalSQLQueryContext::StartTransaction() {
  // The check runs before the session is asked, so a nested START TRANSACTION raises
  // QVNErrAlreadyInTransaction.
  if (FSession.InTransaction())
    throw EQVNException(QVNErrAlreadyInTransaction, "Database is already within a transaction");
  FSession.StartTransaction();
}

void TQVNLocalSQLQueryContext::Commit(bool Flush) { FSession.Commit(Flush); }

void TQVNLocalSQLQueryContext::Rollback() { FSession.Rollback(); }

}  // namespace qvn
