/*
 * Gives statement tests a query context over an in-memory database, helpers that create a table
 * through a cursor and post rows given as text, and a runner that parses and executes one query
 * and reads its result back as text rows. CreateTable writes through Context.Session(), the same
 * session the context hands to queries, so a TQueryRun on that context sees the tables.
 * UniqueTableName keeps tables of different tests in one process apart. Transactions here do
 * nothing.
 */
#pragma once
// A query context over the process's memory database for the statement
// tests, tables made and filled through cursors, and SELECTs run to rows of
// text ("NULL" for NULL).

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/meta/constraint_defs.h"
#include "engine/core/meta/field_defs.h"
#include "engine/session/cursor.h"
#include "engine/session/local_session.h"
#include "engine/sql/expr/lexer.h"
#include "engine/sql/query/sql_command.h"
#include "engine/sql/query/sql_query_context.h"

namespace qvn::test {

class TMemoryQueryContext final : public TQVNSQLQueryContext {
 public:
  // Both sessions are connected before any table is created or read through them.
  TMemoryQueryContext() : FMemory("MEMORY", ""), FTemp("TEMP", "") {
    FMemory.SetConnected(true);
    FTemp.SetConnected(true);
  }
  const std::string& DatabaseName() const override { return FName; }
  const std::string& SessionName() const override { return FName; }
  bool InMemory() const override { return false; }
  bool MultiUser() const override { return false; }
  bool DisableTempFiles() const override { return false; }
  // Session() and MemorySession() return the same session, so tables made by CreateTable are the
  // ones queries find.
  TQVNLocalSession& Session() override { return FMemory; }
  TQVNLocalSession& MemorySession() override { return FMemory; }
  TQVNLocalSession& TempSession() override { return FTemp; }
  // Returns null for every name, so no external database can be opened.
  std::unique_ptr<TQVNLocalSession> OpenExternalDatabase(std::string_view, const TQVNPassword&) override {
    return nullptr;
  }
  bool InTransaction() const override { return false; }
  void StartTransaction() override {}
  void Commit(bool) override {}
  void Rollback() override {}

 private:
  std::string FName = "MEMORY";
  TQVNLocalSession FMemory;
  TQVNLocalSession FTemp;
};

// A column: name, type and size (0 for unsized types).
struct TColumn {
  std::string Name;
  TQVNAdvancedFieldType Type;
  int32_t Size = 0;
};

// Values as text; "NULL" is NULL.
using TRow = std::vector<std::string>;

inline std::string UniqueTableName(const std::string& Base) {
  // One counter for all callers: successive calls with "T" give "T_1", then "T_2", so names never
  // repeat within the process.
  static std::atomic<int> counter{0};
  return Base + "_" + std::to_string(++counter);
}

inline void CreateTable(TQVNSQLQueryContext& Context, const std::string& Name,
                        const std::vector<TColumn>& Columns, const std::vector<TRow>& Rows) {
  TQVNFieldDefs fields;
  for (const TColumn& c : Columns) {
    TQVNFieldDef* def = fields.AddCreated();
    def->SetName(c.Name);
    def->SetFieldDefDataType(c.Type, c.Size);
  }
  TQVNLocalCursor cursor(Context.Session());
  cursor.FTableName = Name;
  cursor.CreateTable(fields, TQVNIndexDefs(), TQVNConstraintDefs());
  cursor.OpenTable();
  for (const TRow& row : Rows) {
    // Each row starts from a freshly initialized record; a cell reading "NULL" is skipped and
    // keeps its initialized value.
    cursor.InternalInitRecord(cursor.FCurrentRecordBuffer, true);
    for (size_t i = 0; i < row.size(); ++i) {
      if (row[i] == "NULL") continue;
      TQVNVariant v;
      v.SetAsAnsiString(row[i]);
      // Cells are matched to Columns by position, and each text is cast to that column's base type
      // before being set, e.g. "1.5" into an aftDouble column.
      v.Cast(AdvancedTypeToBaseType(Columns[i].Type));
      cursor.SetFieldValue(v, static_cast<int32_t>(i), true);
    }
    cursor.InternalPost(true);
  }
}

// The rows of a cursor from its first record, as text.
inline std::vector<TRow> ReadRows(TQVNLocalCursor& Cursor) {
  std::vector<TRow> rows;
  // Rewinds first, so rows start from the first record even if the cursor was read before.
  Cursor.InternalFirst();
  while (Cursor.GetRecordBuffer(grmNext) == grrOK) {
    TRow row;
    for (int32_t i = 0; i < Cursor.FVisibleFieldDefs.Count(); ++i) {
      TQVNVariant v;
      Cursor.GetFieldValue(v, i, false);
      row.push_back(v.IsNull() ? "NULL" : v.AsAnsiString());
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

inline std::vector<std::string> ColumnNames(TQVNLocalCursor& Cursor) {
  std::vector<std::string> names;
  for (int32_t i = 0; i < Cursor.FVisibleFieldDefs.Count(); ++i)
    names.push_back(Cursor.FVisibleFieldDefs.GetFieldDef(i)->Name());
  return names;
}

// One query statement of SQL, executed.
struct TQueryRun {
  TQueryRun(TQVNSQLQueryContext& Context, const std::string& SQL, bool Live = false)
      : Lexer(SQL, false, nullptr) {
    Lexer.GetNextCommand();
    Command = CreateSQLQueryExpression(Lexer, Context);
    // ReadOnly already holds true here, since every member is initialized before the constructor
    // body runs.
    Command->ExecSQL(Context, true, nullptr, nullptr, ReadOnly, Live);
  }
  TQVNLocalCursor& Cursor() { return *Command->GetResultCursor(); }
  std::vector<TRow> Rows() { return ReadRows(Cursor()); }

  TQVNLexer Lexer;
  std::unique_ptr<TQVNSQLCursorCommand> Command;
  bool ReadOnly = true;
};

}  // namespace qvn::test
