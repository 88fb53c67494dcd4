#pragma once
// Where a statement finds the table of a table reference: the memory
// database for MEMORY (or an in-memory query), another database file for a
// reference with a database part (opened for the statement and closed with
// it), else the query's own database.

#include <memory>
#include <string>

#include "engine/sql/query/sql_command.h"

namespace qvn {

class TQVNLocalSession;
class TQVNLocalCursor;
class TQVNSQLQueryContext;

class TQVNSQLTableAccess {
 public:
  TQVNSQLTableAccess(TQVNSQLQueryContext& Query, const TQVNSQLTableReference& Ref);
  ~TQVNSQLTableAccess();
  TQVNSQLTableAccess(const TQVNSQLTableAccess&) = delete;
  TQVNSQLTableAccess& operator=(const TQVNSQLTableAccess&) = delete;

  TQVNLocalSession& Session() const { return *FSession; }
  const std::string& TableName() const { return FTableName; }
  bool TableExists() const;
  // A closed cursor on the table (names set).
  std::unique_ptr<TQVNLocalCursor> NewCursor() const;
  // A cursor opened on the table ("Table not found ..." when it is missing).
  std::unique_ptr<TQVNLocalCursor> OpenCursor() const;
  bool InTransaction() const;

 private:
  std::unique_ptr<TQVNLocalSession> FExternal;
  TQVNLocalSession* FSession = nullptr;
  std::string FTableName;
};

}  // namespace qvn
