#pragma once
// A query context over one local session: the statements of a script run in
// that session's database, transactions are the session's own, and the
// memory and temporary databases are reached through sessions of their own
// made on first use. The command-line tool and the tests run SQL through it.

#include <memory>
#include <string>

#include "engine/sql/query/sql_query_context.h"

namespace qvn {

class TQVNLocalSession;

class TQVNLocalSQLQueryContext : public TQVNSQLQueryContext {
 public:
  // Session must be connected and outlive the context.
  explicit TQVNLocalSQLQueryContext(TQVNLocalSession& Session);
  ~TQVNLocalSQLQueryContext() override;

  const std::string& DatabaseName() const override;
  const std::string& SessionName() const override;
  bool InMemory() const override { return FInMemory; }
  void SetInMemory(bool Value) { FInMemory = Value; }
  bool MultiUser() const override;
  bool DisableTempFiles() const override { return FDisableTempFiles; }
  void SetDisableTempFiles(bool Value) { FDisableTempFiles = Value; }

  TQVNLocalSession& Session() override { return FSession; }
  TQVNLocalSession& MemorySession() override;
  TQVNLocalSession& TempSession() override;
  std::unique_ptr<TQVNLocalSession> OpenExternalDatabase(std::string_view DatabaseFileName,
                                                         const TQVNPassword& Password) override;

  bool InTransaction() const override;
  void StartTransaction() override;
  void Commit(bool Flush) override;
  void Rollback() override;

 private:
  TQVNLocalSession& FSession;
  std::unique_ptr<TQVNLocalSession> FMemorySession;
  std::unique_ptr<TQVNLocalSession> FTempSession;
  bool FInMemory = false;
  bool FDisableTempFiles = false;
};

}  // namespace qvn
