/*
 * Declares the two index commands; each parses its text in its constructor and keeps the result in
 * public fields that its ExecSQL reads.
 */
#pragma once
// CREATE [UNIQUE] INDEX name ON table (columns) and DROP INDEX table.index.

#include <string>
#include <vector>

#include "engine/sql/query/sql_command.h"
#include "engine/sql/query/sql_field_def.h"

namespace qvn {

class TQVNDDLCreateIndex : public TQVNSQLCommand {
 public:
  TQVNDDLCreateIndex(TQVNLexer& Lex, TQVNSQLQueryContext& Query);
  void Parse() override;
  void ExecSQL(TQVNSQLQueryContext& Query, bool IsRoot, TQVNLocalCursor* ParentCursor, TQVNAO* ParentQueryAO,
               bool& ReadOnly, bool RequestLive) override;

  std::string IndexName;
  bool Unique = false;
  // One entry per listed column, in list order, which becomes the index's key order.
  std::vector<TSQLIndexField> IndexFields;
  TQVNSQLTableReference Table;
};

class TQVNDDLDropIndex : public TQVNSQLCommand {
 public:
  TQVNDDLDropIndex(TQVNLexer& Lex, TQVNSQLQueryContext& Query);
  void Parse() override;
  void ExecSQL(TQVNSQLQueryContext& Query, bool IsRoot, TQVNLocalCursor* ParentCursor, TQVNAO* ParentQueryAO,
               bool& ReadOnly, bool RequestLive) override;

  std::string IndexName;
  TQVNSQLTableReference Table;
};

}  // namespace qvn
