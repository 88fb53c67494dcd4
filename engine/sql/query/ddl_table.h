#pragma once
// The table statements: CREATE TABLE, DROP TABLE, TRUNCATE, ALTER TABLE and
// RENAME TABLE. They share the table reference and the column and index
// items of CREATE TABLE and ALTER TABLE ... ADD / MODIFY.

#include <string>
#include <vector>

#include "engine/core/meta/constraint_defs.h"
#include "engine/core/meta/field_defs.h"
#include "engine/core/meta/index_defs.h"
#include "engine/sql/query/sql_command.h"
#include "engine/sql/query/sql_field_def.h"

namespace qvn {

class TQVNSQLTableAccess;

class TQVNDDLTableManipulation : public TQVNSQLCommand {
 public:
  using TQVNSQLCommand::TQVNSQLCommand;

  std::string Password;
  std::string DatabaseName;
  std::string TableName;
  std::string TableAlias;
  TSQLFieldDefs SQLFieldDefs;
  std::vector<TSQLIndexClause> Indexes;

 protected:
  // The table reference from the current token, with the statement's codes.
  void ParseTable(const TQVNTableReferenceCodes& Codes);
  TQVNSQLTableReference Reference() const;
  // `(` item {`,` item} `)` from the current token (which must be `(`).
  void ParseItems(int32_t OpenParenCode);
  // Raises 20182-style "Cannot perform '%s' operation on a database in a
  // transaction" with Operation when the table's database is in one.
  static void CheckNoTransaction(const TQVNSQLTableAccess& Access, int32_t Code, std::string_view Operation);
  // The engine's definitions of the parsed columns and index clauses.
  void BuildFieldDef(const TSQLFieldDef& Source, TQVNFieldDef& Dest) const;
  void AddColumnConstraints(const TSQLFieldDef& Source, TQVNConstraintDefs& Dest) const;
  void BuildIndexDefs(TQVNIndexDefs& IndexDefs, TQVNConstraintDefs& ConstraintDefs) const;

 private:
  void ParseItem();
  void ParseIndexClause(bool Primary, bool Unique);
  void ParseIndexColumns(TSQLIndexClause& Clause);
  void ParseColumn();
  bool IsColumnOptionWord() const;
  void ParseColumnType(TSQLFieldDef& Def);
  void ParseAutoincOptions(TSQLFieldDef& Def);
  void ParseColumnOptions(TSQLFieldDef& Def);
  void ParseDefault(TSQLFieldDef& Def);
  int64_t ParseInt64(int32_t Code);
  TQVNVariant ParseBound(int32_t Code);
};

class TQVNDDLCreateTable : public TQVNDDLTableManipulation {
 public:
  TQVNDDLCreateTable(TQVNLexer& Lex, TQVNSQLQueryContext& Query);
  void Parse() override;
  void ExecSQL(TQVNSQLQueryContext& Query, bool IsRoot, TQVNLocalCursor* ParentCursor, TQVNAO* ParentQueryAO,
               bool& ReadOnly, bool RequestLive) override;

  bool FCreateIfNotExists = false;
};

class TQVNDDLDropTable : public TQVNDDLTableManipulation {
 public:
  TQVNDDLDropTable(TQVNLexer& Lex, TQVNSQLQueryContext& Query);
  void Parse() override;
  void ExecSQL(TQVNSQLQueryContext& Query, bool IsRoot, TQVNLocalCursor* ParentCursor, TQVNAO* ParentQueryAO,
               bool& ReadOnly, bool RequestLive) override;
};

class TQVNDDLTruncateTable : public TQVNDDLTableManipulation {
 public:
  TQVNDDLTruncateTable(TQVNLexer& Lex, TQVNSQLQueryContext& Query);
  void Parse() override;
  void ExecSQL(TQVNSQLQueryContext& Query, bool IsRoot, TQVNLocalCursor* ParentCursor, TQVNAO* ParentQueryAO,
               bool& ReadOnly, bool RequestLive) override;
};

enum TAlterType : uint8_t { atAdd, atDrop, atModify, atRenameColumn, atRenameTable };

class TQVNDDLAlterTable : public TQVNDDLTableManipulation {
 public:
  TQVNDDLAlterTable(TQVNLexer& Lex, TQVNSQLQueryContext& Query);
  void Parse() override;
  void ExecSQL(TQVNSQLQueryContext& Query, bool IsRoot, TQVNLocalCursor* ParentCursor, TQVNAO* ParentQueryAO,
               bool& ReadOnly, bool RequestLive) override;

  TAlterType AlterType = atAdd;
  std::string NewTableName;
  std::string NewPassword;
  bool NewEncrypted = false;
  TQVNStringList DropColumnNamesList;
  TQVNStringList RenameColumnOldNamesList;
  TQVNStringList RenameColumnNewNamesList;

 protected:
  // For RENAME TABLE: the statement starts with the table reference.
  struct TForRename {};
  TQVNDDLAlterTable(TQVNLexer& Lex, TQVNSQLQueryContext& Query, TForRename);
  void RenameTo(TQVNSQLQueryContext& Query);

 private:
  void ParseAlteration();
  void Restructure(TQVNSQLQueryContext& Query);
};

class TQVNDDLRenameTable : public TQVNDDLAlterTable {
 public:
  TQVNDDLRenameTable(TQVNLexer& Lex, TQVNSQLQueryContext& Query);
  void Parse() override;
  void ExecSQL(TQVNSQLQueryContext& Query, bool IsRoot, TQVNLocalCursor* ParentCursor, TQVNAO* ParentQueryAO,
               bool& ReadOnly, bool RequestLive) override;
};

}  // namespace qvn
