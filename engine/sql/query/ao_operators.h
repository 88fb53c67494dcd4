#pragma once
// The operators of a compiled query: a table read in place, the
// computation of a select list over a child, the set operations and
// grouping (the join has its own unit).

#include <memory>
#include <string>
#include <vector>

#include "engine/sql/query/ao.h"
#include "engine/sql/query/ao_join.h"

namespace qvn {

class TQVNLocalSession;

// A stored table read through its own cursor: the filter is the cursor's SQL
// filter (so index ranges serve it), an order is an index, DISTINCT the
// cursor's. Never materialised: a live result is this cursor.
class TQVNAOTable final : public TQVNAO {
 public:
  // External: the session of another database file the table lives in,
  // kept open as long as the operator (none for the query's own databases).
  TQVNAOTable(TQVNSQLQueryContext& Query, TQVNLocalSession& Session, const std::string& TableName,
              const std::string& Alias, std::unique_ptr<TQVNLocalSession> External = nullptr);
  ~TQVNAOTable() override;
  bool IsTable() const override { return true; }
  void Execute() override;
  void First() override;
  void Next() override;
  bool Eof() const override { return FEof; }
  int64_t GetRecordCount() override;
  void GetFieldValue(int32_t FieldNo, TQVNVariant& Value) const override;
  TQVNLocalCursor& Cursor() { return *FTableCursor; }
  // Hands the cursor over as a live result showing the visible columns.
  std::unique_ptr<TQVNLocalCursor> ReleaseLiveCursor();
  // Hands the cursor over as a read-only result showing the named columns
  // under the aliases, when the operator's rows are those of one index range
  // of the table (narrowed by the filter): no other order, DISTINCT or outer
  // condition of its own. Null, keeping the cursor, otherwise.
  std::unique_ptr<TQVNLocalCursor> ReleaseRangeCursor(const TQVNStringList& Fields,
                                                      const TQVNStringList& Aliases);
  // Whether an index of the table (a temporary one of this session too)
  // gives the rows in the order of these columns (ascending unless
  // Descending says otherwise, case-sensitive).
  bool HasIndexFor(const std::vector<int32_t>& Fields, const std::vector<bool>& Descending);
  // No filter of its own: every row of the table is a row of the operator.
  bool Unfiltered() const { return !FFilterExpr && !FOuterFilter && !Distinct; }
  // The rows read so far through First and Next.
  int64_t RowsRead() const { return FRowsRead; }

 protected:
  bool LockOwnTable() override;
  bool UnlockOwnTable() override;

 private:
  // Declared first, so that it outlives the cursor on its database.
  std::unique_ptr<TQVNLocalSession> FExternal;
  std::unique_ptr<TQVNLocalCursor> FCursor;
  TQVNLocalCursor* FTableCursor;                 // the cursor, also once handed over
  std::unique_ptr<TQVNExpression> FOuterFilter;  // conjuncts that read outer columns
  bool FEof = true;
  bool FIsLocked = false;
  bool FExecuted = false;
  int64_t FRowsRead = 0;
};

// The select list over a child: columns of the child and expressions.
class TQVNAOTableExpr final : public TQVNAO {
 public:
  TQVNAOTableExpr(TQVNSQLQueryContext& Query, std::unique_ptr<TQVNAO> Child);
  // A column of the child as a result column.
  void AddChildColumn(int32_t ChildFieldNo, const std::string& DisplayName, bool Hidden);
  void AddExpression(std::shared_ptr<TQVNExpression> Expr, const std::string& Name);
  // Instead of a copy: the child table's own cursor as a read-only result of
  // this operator's columns, when they are the table's columns as they are
  // stored (renamed at most), nothing is shaped here, and an index range
  // gives the table's rows. Executes the table; null when the copy is needed.
  std::unique_ptr<TQVNLocalCursor> ReleaseTableCursor();

 protected:
  void PrepareBindings() override;

 private:
  bool FilterReadsOwnNames() const;
};

enum TQVNUnionType : uint8_t { autUnion, autIntersect, autExcept };

class TQVNAOUnion final : public TQVNAO {
 public:
  // LeftFields and RightFields: the columns of each child that take part.
  TQVNAOUnion(TQVNSQLQueryContext& Query, std::unique_ptr<TQVNAO> Left, std::unique_ptr<TQVNAO> Right,
              TQVNUnionType UnionType, bool All, std::vector<int32_t> LeftFields,
              std::vector<int32_t> RightFields);

 protected:
  void PrepareBindings() override;
  void FillResult() override;

 private:
  void CopySide(TQVNAO& Side, const std::vector<int32_t>& Fields, TQVNTempResultTable& Into);
  TQVNUnionType FUnionType;
  bool FAll;
  std::vector<int32_t> FFields1;
  std::vector<int32_t> FFields2;
};

// Grouping: the child's rows in the order of the GROUP BY columns; each
// group gives one row of the select list's columns and aggregates.
class TQVNAOGroupBy final : public TQVNAO {
 public:
  TQVNAOGroupBy(TQVNSQLQueryContext& Query, std::unique_ptr<TQVNAO> Child, std::vector<int32_t> GroupFields);
  ~TQVNAOGroupBy() override;
  // A GROUP BY column as a result column.
  void AddGroupColumn(int32_t ChildFieldNo, const std::string& DisplayName);
  void AddExpression(std::shared_ptr<TQVNExpression> Expr, const std::string& Name);
  void SetHaving(std::unique_ptr<TQVNExpression> Having) { FHaving = std::move(Having); }
  TQVNExpression* Having() const { return FHaving.get(); }
  const std::vector<int32_t>& GroupFields() const { return FGroupFields; }
  // Where an expression of the select list or HAVING reads the child's
  // columns of the current input row.
  TQVNRecordSource& GroupSource();

 protected:
  void PrepareBindings() override;
  void RowValue(int32_t FieldNo, TQVNVariant& Value) const override;
  void FillResult() override;

 private:
  class TGroupSource;
  // One group of a whole table whose every column is COUNT(*).
  bool CountsFromRecordCount() const;
  void StartGroup();
  void AccumulateRow();
  void EmitGroup();
  // Groups found through a hash table while the child's rows stream past
  // (ao_group_by_hashed.cpp). False when they cannot be kept that way; the
  // rows are then read again in the order of the GROUP BY columns.
  bool FillHashed();
  bool CanHash() const;
  // The input columns a group shows: those read outside aggregates.
  std::vector<int32_t> ShownColumns() const;
  // A column of the child's current row, in the type the input rows take.
  void ReadInput(int32_t FieldNo, TQVNVariant& Value) const;

  std::vector<int32_t> FGroupFields;
  std::unique_ptr<TQVNExpression> FHaving;
  std::vector<TQVNVariant> FCurRow;
  std::unique_ptr<TGroupSource> FGroupSource;
  std::vector<TQVNBaseFieldType> FInputTypes;  // per column of the child
  bool FStreaming = false;                     // expressions read the child's current row
};

}  // namespace qvn
