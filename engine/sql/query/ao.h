#pragma once
// The relational operators a compiled query is made of. Each operator has
// columns (field links) and, once executed, rows: a table operator reads its
// table in place through a cursor; every other operator writes its rows
// into a temporary table when it executes (materialises) and serves them
// from there. Filters, DISTINCT, an order and TOP shape what an operator
// keeps.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/sql/expr/expression.h"
#include "engine/sql/expr/record_source.h"
#include "engine/sql/query/distinct_rows.h"
#include "engine/sql/query/temp_result_table.h"
#include "engine/types/variant.h"

namespace qvn {

class TQVNAO;
class TQVNSQLQueryContext;
class TQVNLocalCursor;

// One column of an operator.
struct TQVNFieldLink {
  std::string FieldName;
  std::string DisplayName;
  std::string TableName;   // the table the column comes from
  std::string TableAlias;  // its alias in the query
  TQVNAdvancedFieldType FieldType = aftUnknown;
  int32_t FieldSize = 0;
  TQVNAO* AO = nullptr;  // the child the column comes from, or none
  int32_t FieldNo = -1;  // its number there (table column for a table operator)
  bool IsHidden = false;
  bool IsExpression = false;
  std::shared_ptr<TQVNExpression> Expr;  // an expression column's expression
};

// A record source that looks first in Inner and then in Outer (the rows of
// an outer query); it notes whether an outer column was taken.
class TQVNScopedSource final : public TQVNRecordSource {
 public:
  static constexpr int32_t OuterOffset = 1000000;
  TQVNScopedSource(TQVNRecordSource& Inner, TQVNRecordSource* Outer, bool* UsesOuter)
      : FInner(Inner), FOuter(Outer), FUsesOuter(UsesOuter) {}
  int32_t FindField(std::string_view TableName, std::string_view FieldName) const override;
  TQVNAdvancedFieldType GetFieldType(int32_t FieldNo) const override;
  int32_t GetFieldSize(int32_t FieldNo) const override;
  void GetFieldValue(int32_t FieldNo, TQVNVariant& Value) const override;

 private:
  TQVNRecordSource& FInner;
  TQVNRecordSource* FOuter;
  bool* FUsesOuter;
};

// Every column reference under Node that is not inside a sub-query.
void CollectFieldNodes(TQVNExprNode& Node, std::vector<TQVNExprNodeField*>& Fields);
bool ContainsSubquery(const TQVNExprNode& Node);

// Row order without three-valued logic: NULLs equal one another and sort first.
int CompareRows(const std::vector<TQVNVariant>& A, const std::vector<TQVNVariant>& B, size_t From,
                size_t Count);

class TQVNAO : public TQVNRecordSource {
 public:
  explicit TQVNAO(TQVNSQLQueryContext& Query);
  ~TQVNAO() override;
  TQVNAO(const TQVNAO&) = delete;
  TQVNAO& operator=(const TQVNAO&) = delete;

  // Executes the children, then the operator's own work.
  virtual void Execute();
  virtual bool IsTable() const { return false; }

  // The rows once executed.
  virtual void First();
  virtual void Next();
  virtual bool Eof() const;
  virtual int64_t GetRecordCount();

  // Columns.
  int32_t FieldCount() const { return static_cast<int32_t>(FFieldLinks.size()); }
  TQVNFieldLink& Link(int32_t FieldNo) { return FFieldLinks[static_cast<size_t>(FieldNo)]; }
  const TQVNFieldLink& Link(int32_t FieldNo) const { return FFieldLinks[static_cast<size_t>(FieldNo)]; }
  std::vector<TQVNFieldLink>& Links() { return FFieldLinks; }
  // The number of columns that match (name or display name, and the
  // qualifier when one is given, all ignoring case); the first in FieldNo.
  int32_t CountMatches(std::string_view TableName, std::string_view FieldName, int32_t& FieldNo,
                       bool VisibleOnly = false) const;
  std::vector<int32_t> VisibleFields() const;
  // Makes the display names of the visible columns unique ("_1", "_12", ...).
  void MakeFieldNamesUnique();

  // TQVNRecordSource over the current row; an ambiguous name raises.
  int32_t FindField(std::string_view TableName, std::string_view FieldName) const override;
  TQVNAdvancedFieldType GetFieldType(int32_t FieldNo) const override;
  int32_t GetFieldSize(int32_t FieldNo) const override;
  void GetFieldValue(int32_t FieldNo, TQVNVariant& Value) const override;

  // The filter: conjuncts are ANDed to what is there. Bind binds it to this
  // operator (and Outer) and installs sub-query runners.
  void AddFilterConjunct(std::unique_ptr<TQVNExprNode> Conjunct);
  TQVNExpression* Filter() const { return FFilterExpr.get(); }

  // Shaping of the rows kept.
  bool Distinct = false;
  int64_t TopRowCount = -1;
  int64_t FirstRowNo = -1;
  std::vector<int32_t> OrderFields;
  std::vector<bool> OrderDescending;

  TQVNAO* LeftAO() const { return FLeftAO.get(); }
  TQVNAO* RightAO() const { return FRightAO.get(); }
  TQVNSQLQueryContext& Query() const { return FQuery; }

  // Where the expressions of this operator look for outer columns, and how
  // they reach their sub-queries.
  TQVNRecordSource* Outer = nullptr;
  bool* UsesOuter = nullptr;
  class TQVNSubqueryInstaller* Installer = nullptr;

  // A new cursor of the caller over the visible result columns in the kept
  // order (a materialised operator only).
  std::unique_ptr<TQVNLocalCursor> OpenResultCursor();

  // The tables of the tree, each locked for reading by its table operator.
  // LockTables stops at the first lock refused (false; those taken stay
  // taken); UnlockTables releases every lock taken and answers whether each
  // release succeeded.
  bool LockTables();
  bool UnlockTables();

 protected:
  // The value of a column for the row being produced (before the rows are
  // stored): by default from the linked child, or the expression's value.
  virtual void RowValue(int32_t FieldNo, TQVNVariant& Value) const;
  // Binds the operator's expressions once its children have executed.
  virtual void PrepareBindings();
  // Writes the operator's rows into FResult; by default the rows of the left
  // child that pass the filter.
  virtual void FillResult();
  // The steps of Execute: the children (and the types of the columns taken
  // from them), then the rows written into FResult and shaped.
  void ExecuteChildren();
  void Materialize();
  // Binds an expression of this operator against Source and Outer.
  void Bind(TQVNExpression& Expression, TQVNRecordSource& Source);
  // A column computed by Expr, named Name.
  void AddExpressionLink(std::shared_ptr<TQVNExpression> Expr, const std::string& Name);
  // Binds every expression column to the rows of Source and takes its type
  // and size from the bound expression.
  void BindExpressionLinks(TQVNRecordSource& Source);
  bool FilterAccepts();
  void AppendCurrentRow();
  // Creates FResult with a column for each link.
  void CreateResult();
  // The operator's own table lock (table operators only).
  virtual bool LockOwnTable() { return true; }
  virtual bool UnlockOwnTable() { return true; }

  TQVNSQLQueryContext& FQuery;
  std::vector<TQVNFieldLink> FFieldLinks;
  std::unique_ptr<TQVNAO> FLeftAO;
  std::unique_ptr<TQVNAO> FRightAO;
  std::unique_ptr<TQVNExpression> FFilterExpr;
  std::unique_ptr<TQVNTempResultTable> FResult;
  std::vector<std::unique_ptr<TQVNScopedSource>> FSources;
  bool FMaterialized = false;
  bool FProducing = false;  // RowValue answers while rows are produced

 private:
  void ShapeResult();
  // Under a TOP over an order: appends the current row only when it is
  // among the first rows so far.
  void AppendIfAmongTheFirst();
  bool IsPlainColumn(int32_t FieldNo) const;
  std::vector<TQVNVariant> FRow;
  // DISTINCT drops a repeat before it is stored.
  std::unique_ptr<TQVNDistinctRows> FDistinctRows;
  bool FRowLimited = false;        // the result keeps only the first rows of an order
  std::vector<bool> FOrderColumn;  // per column: one of the order's
  std::vector<bool> FPlainColumn;  // per column: IsPlainColumn
};

// Installs the runners of the sub-queries of an expression bound to an operator.
class TQVNSubqueryInstaller {
 public:
  virtual ~TQVNSubqueryInstaller() = default;
  virtual void Install(TQVNExprNode& Root, TQVNRecordSource& Source) = 0;
};

}  // namespace qvn
