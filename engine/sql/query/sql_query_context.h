#pragma once
// What a running SQL statement needs to know of the query that runs it: the
// database and session it works in, its wishes (in memory, multi-user,
// temporary files) and the transactions of its database. The query component
// and the command-line tool implement it; the statements never see either.

#include <memory>
#include <string>
#include <string_view>

#include "engine/codec/encryption.h"

namespace qvn {

class TQVNLocalSession;

class TQVNSQLQueryContext {
 public:
  virtual ~TQVNSQLQueryContext() = default;

  // The name of the query's database (the database component's name).
  virtual const std::string& DatabaseName() const = 0;
  virtual const std::string& SessionName() const = 0;
  // Tables named without MEMORY are in-memory tables.
  virtual bool InMemory() const = 0;
  virtual bool MultiUser() const = 0;
  virtual bool DisableTempFiles() const = 0;

  // The session of the query's database; tables named without a database
  // part live there (or in the memory database when in memory).
  virtual TQVNLocalSession& Session() = 0;
  // A connected session of the process's memory database ("MEMORY").
  virtual TQVNLocalSession& MemorySession() = 0;
  // A connected session of the temporary database ("TEMP"), where results
  // are materialised.
  virtual TQVNLocalSession& TempSession() = 0;

  // A new session connected to another database file (a table reference
  // with a database part), in the query's multi-user and temporary-file
  // settings, opened with Password. The caller frees it when the statement
  // ends.
  virtual std::unique_ptr<TQVNLocalSession> OpenExternalDatabase(std::string_view DatabaseFileName,
                                                                 const TQVNPassword& Password) = 0;

  // The transactions of the query's database.
  virtual bool InTransaction() const = 0;
  virtual void StartTransaction() = 0;
  virtual void Commit(bool Flush) = 0;
  virtual void Rollback() = 0;
};

}  // namespace qvn
