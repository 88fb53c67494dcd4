/*
 * Implements the base relational operator: it names and types its columns, binds its filter and
 * expression columns to scoped record sources, and materialises its rows into a temporary result
 * table. Execute runs the children, then PrepareBindings, then Materialize, which fills the table
 * through FillResult and then applies DISTINCT, the order and the TOP and first-row limits. While
 * rows are produced, FProducing makes column reads go to the children or to the expressions. Once
 * FMaterialized is set, reads come from the stored current row. A scoped source lets expressions
 * reach outer-query columns by shifting their numbers past a fixed offset.
 */
#include "engine/sql/query/ao.h"

#include <algorithm>

#include "engine/base/checked_arith.h"
#include "engine/base/name_compare.h"
#include "engine/errors/exceptions.h"
#include "engine/session/cursor.h"
#include "engine/sql/expr/expr_node_boolean.h"
#include "engine/sql/expr/expr_node_subquery.h"
#include "engine/sql/query/query_errors.h"
#include "engine/sql/query/sql_query_context.h"
#include "engine/storage/engines/temporary_file.h"

namespace qvn {

// ---- scoped source ----------------------------------------------------------------

int32_t TQVNScopedSource::FindField(std::string_view TableName, std::string_view FieldName) const {
  // The inner source is searched first, so an inner column hides an outer one of the same name;
  // the outer source is asked only when the inner has no match and an outer source exists.
  const int32_t inner = FInner.FindField(TableName, FieldName);
  if (inner >= 0 || FOuter == nullptr) return inner;
  const int32_t outer = FOuter->FindField(TableName, FieldName);
  if (outer < 0) return -1;
  // Through the shared flag, tells the caller that an outer column was taken; the flag is only
  // ever set here, never cleared.
  if (FUsesOuter != nullptr) *FUsesOuter = true;
  // Outer numbers are shifted by OuterOffset so one integer range serves both sources: outer
  // column 2 becomes 1000002, which the getters below recognise and shift back.
  return outer + OuterOffset;
}

TQVNAdvancedFieldType TQVNScopedSource::GetFieldType(int32_t FieldNo) const {
  // Any number at or above OuterOffset is taken as outer, so inner column numbers must stay below
  // it.
  return FieldNo >= OuterOffset ? FOuter->GetFieldType(FieldNo - OuterOffset) : FInner.GetFieldType(FieldNo);
}

int32_t TQVNScopedSource::GetFieldSize(int32_t FieldNo) const {
  return FieldNo >= OuterOffset ? FOuter->GetFieldSize(FieldNo - OuterOffset) : FInner.GetFieldSize(FieldNo);
}

void TQVNScopedSource::GetFieldValue(int32_t FieldNo, TQVNVariant& Value) const {
  if (FieldNo >= OuterOffset)
    FOuter->GetFieldValue(FieldNo - OuterOffset, Value);
  else
    FInner.GetFieldValue(FieldNo, Value);
}

// ---- helpers ----------------------------------------------------------------------

void CollectFieldNodes(TQVNExprNode& Node, std::vector<TQVNExprNodeField*>& Fields) {
  // Collects depth first, a node before its children, and searches a field node's own children
  // too.
  if (auto* field = dynamic_cast<TQVNExprNodeField*>(&Node)) Fields.push_back(field);
  for (auto& child : Node.Children) CollectFieldNodes(*child, Fields);
}

bool ContainsSubquery(const TQVNExprNode& Node) {
  // Answers true at the first sub-query node found anywhere below Node, depth first.
  if (dynamic_cast<const TQVNExprNodeSubquery*>(&Node) != nullptr) return true;
  for (const auto& child : Node.Children)
    if (ContainsSubquery(*child)) return true;
  return false;
}

int CompareRows(const std::vector<TQVNVariant>& A, const std::vector<TQVNVariant>& B, size_t From,
                size_t Count) {
  // Only the columns From to From+Count-1 are compared, and the first that differs decides: with
  // From 0 and Count 2, rows (1,5,x) and (1,7,y) give -1 on the second column.
  for (size_t i = From; i < From + Count; ++i) {
    // Any result other than lower or greater counts as equal and moves on to the next column.
    const TQVNCompareResult r = A[i].Compare(B[i], false, false, false);
    if (r == cmprLower) return -1;
    if (r == cmprGreater) return 1;
  }
  return 0;
}

// ---- operator ---------------------------------------------------------------------

TQVNAO::TQVNAO(TQVNSQLQueryContext& Query) : FQuery(Query) {}

TQVNAO::~TQVNAO() = default;

int32_t TQVNAO::CountMatches(std::string_view TableName, std::string_view FieldName, int32_t& FieldNo,
                             bool VisibleOnly) const {
  int32_t count = 0;
  FieldNo = -1;
  for (int32_t i = 0; i < FieldCount(); ++i) {
    const TQVNFieldLink& l = Link(i);
    if (VisibleOnly && l.IsHidden) continue;
    if (!QVNSameName(l.FieldName, FieldName) && !QVNSameName(l.DisplayName, FieldName)) continue;
    // An empty TableName matches any qualifier; otherwise the link's table name or alias must
    // match.
    if (!TableName.empty() && !QVNSameName(l.TableName, TableName) && !QVNSameName(l.TableAlias, TableName))
      continue;
    // Every match is counted but only the first is reported, so a caller can tell an ambiguous
    // name (count above 1) from a missing one (FieldNo stays -1).
    if (count++ == 0) FieldNo = i;
  }
  return count;
}

std::vector<int32_t> TQVNAO::VisibleFields() const {
  std::vector<int32_t> fields;
  for (int32_t i = 0; i < FieldCount(); ++i)
    if (!Link(i).IsHidden) fields.push_back(i);
  return fields;
}

void TQVNAO::MakeFieldNamesUnique() {
  std::vector<std::string> taken;
  for (int32_t i : VisibleFields()) {
    TQVNFieldLink& l = Link(i);
    // A column without a display name takes its field name, and keeps it afterwards.
    if (l.DisplayName.empty()) l.DisplayName = l.FieldName;
    std::string name = l.DisplayName;
    auto clashes = [&](const std::string& n) {
      for (const std::string& t : taken)
        if (QVNSameName(t, n)) return true;
      return false;
    };
    // On a clash, "_" and then one more digit per try are appended, cycling 1 to 9: a second "ID"
    // becomes "ID_1", then "ID_12" if that is taken, then "ID_123". The first column with a name
    // keeps it unchanged.
    if (clashes(name)) {
      name += "_";
      int digit = 1;
      do {
        name += std::to_string(digit);
        digit = digit % 9 + 1;
      } while (clashes(name));
    }
    l.DisplayName = name;
    taken.push_back(name);
  }
}

int32_t TQVNAO::FindField(std::string_view TableName, std::string_view FieldName) const {
  int32_t no = -1;
  // More than one match raises; with none, -1 is returned for the caller to handle.
  if (CountMatches(TableName, FieldName, no) > 1)
    throw EQVNException(QVNErrAmbiguousColumn, "Ambiguous field reference to '%s'", {std::string(FieldName)});
  return no;
}

TQVNAdvancedFieldType TQVNAO::GetFieldType(int32_t FieldNo) const { return Link(FieldNo).FieldType; }

int32_t TQVNAO::GetFieldSize(int32_t FieldNo) const { return Link(FieldNo).FieldSize; }

void TQVNAO::GetFieldValue(int32_t FieldNo, TQVNVariant& Value) const {
  // While FillResult runs, FProducing is set, so reads compute the value even though FResult
  // exists; only after materialisation is the stored current row read.
  if (FMaterialized && !FProducing) {
    FResult->GetValue(FieldNo, Value);
    return;
  }
  RowValue(FieldNo, Value);
}

void TQVNAO::RowValue(int32_t FieldNo, TQVNVariant& Value) const {
  const TQVNFieldLink& l = Link(FieldNo);
  if (l.IsExpression) {
    // A null pointer from the expression yields a cleared value.
    const TQVNVariant* v = l.Expr->GetValue(true);
    if (v == nullptr)
      Value.Clear();
    else
      Value = *v;
    return;
  }
  // A non-expression link forwards to the linked child's own column number.
  l.AO->GetFieldValue(l.FieldNo, Value);
}

void TQVNAO::AddFilterConjunct(std::unique_ptr<TQVNExprNode> Conjunct) {
  if (!FFilterExpr) {
    FFilterExpr = std::make_unique<TQVNExpression>(std::move(Conjunct));
    return;
  }
  // The root is taken out, then extended or wrapped, and put back, so repeated conjuncts build one
  // flat AND.
  std::unique_ptr<TQVNExprNode> root = FFilterExpr->ReleaseRootExprNode();
  // Only a boolean node with the AND operator can take further conjuncts as children. Example: a>1
  // then b<2 gives AND(a>1, b<2), and a later c=3 is appended to that same AND.
  if (root->Operator != doAND || dynamic_cast<TQVNExprNodeBoolean*>(root.get()) == nullptr) {
    auto conj = std::make_unique<TQVNExprNodeBoolean>(doAND, false, false);
    conj->AddChild(std::move(root));
    root = std::move(conj);
  }
  root->AddChild(std::move(Conjunct));
  FFilterExpr->SetRootExprNode(std::move(root));
}

void TQVNAO::Bind(TQVNExpression& Expression, TQVNRecordSource& Source) {
  // Each binding gets its own scoped source, owned by FSources for the operator's lifetime,
  // because the expression is given only a raw pointer to it.
  FSources.push_back(std::make_unique<TQVNScopedSource>(Source, Outer, UsesOuter));
  Expression.AssignRecordSource(FSources.back().get());
  // Sub-query runners are installed against the same scoped source, so they see this operator's
  // row and then the outer rows.
  if (Installer != nullptr && Expression.RootExprNode() != nullptr)
    Installer->Install(*Expression.RootExprNode(), *FSources.back());
}

void TQVNAO::AddExpressionLink(std::shared_ptr<TQVNExpression> Expr, const std::string& Name) {
  TQVNFieldLink l;
  l.FieldName = Name;
  l.DisplayName = Name;
  l.IsExpression = true;
  l.Expr = std::move(Expr);
  FFieldLinks.push_back(std::move(l));
}

void TQVNAO::BindExpressionLinks(TQVNRecordSource& Source) {
  for (TQVNFieldLink& l : FFieldLinks) {
    if (!l.IsExpression) continue;
    // Binding comes first because the type and size are read from the bound expression.
    Bind(*l.Expr, Source);
    try {
      l.FieldType = l.Expr->GetDataType();
    } catch (const EQVNException&) {
      l.FieldType = aftUnknown;  // a NULL constant has no type of its own
    }
    l.FieldSize = l.Expr->GetDataSize();
  }
}

bool TQVNAO::FilterAccepts() { return !FFilterExpr || FFilterExpr->GetResult(); }

void TQVNAO::CreateResult() {
  std::vector<TQVNTempColumn> columns;
  // There is one temporary column per link, hidden ones included, so result column numbers equal
  // field numbers.
  for (const TQVNFieldLink& l : FFieldLinks) columns.push_back(TempColumnFor(l.FieldType, l.FieldSize));
  FResult = std::make_unique<TQVNTempResultTable>(FQuery.TempSession(), columns);
}

void TQVNAO::AppendCurrentRow() {
  // FRow keeps its size between rows, so its variants are reused from row to row.
  FRow.resize(FFieldLinks.size());
  if (FRowLimited) {
    AppendIfAmongTheFirst();
    return;
  }
  for (int32_t i = 0; i < FieldCount(); ++i) RowValue(i, FRow[static_cast<size_t>(i)]);
  // With DISTINCT, a row already seen is skipped before it is stored.
  if (FDistinctRows && !FDistinctRows->IsNew(FRow)) return;
  FResult->Append(FRow);
}

// The order's columns decide; a row dropped reads only the rest that could
// fail (an expression, or a value its column cannot hold), so that it fails
// the statement as it would were it kept.
void TQVNAO::AppendIfAmongTheFirst() {
  // Only the order columns are computed first, since they alone decide whether the row places
  // among the first rows.
  for (int32_t i : OrderFields) RowValue(i, FRow[static_cast<size_t>(i)]);
  const bool dropped = FResult->RejectsRow(FRow);
  for (int32_t i = 0; i < FieldCount(); ++i) {
    const size_t c = static_cast<size_t>(i);
    // Order columns already hold their values, and a plain column of a dropped row is skipped
    // because reading it cannot fail.
    if (FOrderColumn[c] || (dropped && FPlainColumn[c])) continue;
    RowValue(i, FRow[c]);
    // A dropped row's values are still checked against their columns, so a value that does not fit
    // raises just as it would if the row were stored.
    if (dropped) FResult->CheckValueFits(i, FRow[c]);
  }
  if (!dropped) FResult->Append(FRow);
}

// A column of a stored table read as it is stored: reading it cannot fail.
bool TQVNAO::IsPlainColumn(int32_t FieldNo) const {
  const TQVNFieldLink& l = Link(FieldNo);
  if (l.IsExpression || l.AO == nullptr || !l.AO->IsTable()) return false;
  const TQVNBaseFieldType type = AdvancedTypeToBaseType(l.FieldType);
  // The base type must reach the result column unchanged; a column whose type changes on storing
  // is not plain.
  return !IsBlobBaseType(type) && AdvancedTypeToBaseType(FResult->Column(FieldNo).FieldType) == type;
}

void TQVNAO::Execute() {
  ExecuteChildren();
  PrepareBindings();
  Materialize();
}

void TQVNAO::ExecuteChildren() {
  if (FLeftAO) FLeftAO->Execute();
  if (FRightAO) FRightAO->Execute();
  // The types of the children's expression columns are known only now.
  for (TQVNFieldLink& l : FFieldLinks)
    if (!l.IsExpression && l.AO != nullptr) {
      // Child links are read only after the children have executed, since an expression column's
      // type is set when the child binds it.
      l.FieldType = l.AO->Link(l.FieldNo).FieldType;
      l.FieldSize = l.AO->Link(l.FieldNo).FieldSize;
    }
}

void TQVNAO::Materialize() {
  CreateResult();
  // A TOP over an order keeps only the rows it may return; DISTINCT comes
  // before TOP, so it needs them all.
  FRowLimited = TopRowCount >= 0 && !OrderFields.empty() && !Distinct;
  if (FRowLimited) {
    FOrderColumn.assign(FFieldLinks.size(), false);
    FPlainColumn.assign(FFieldLinks.size(), false);
    for (int32_t i : OrderFields) FOrderColumn[static_cast<size_t>(i)] = true;
    for (int32_t i = 0; i < FieldCount(); ++i) FPlainColumn[static_cast<size_t>(i)] = IsPlainColumn(i);
    FResult->SetOrder(OrderFields, OrderDescending);
    // The limit includes the rows to be skipped: FirstRowNo 3 and TopRowCount 2 give (3-1)+2 = 4
    // rows, and a FirstRowNo below 1 counts as 1.
    FResult->SetRowLimit(QVNCheckedAdd<int64_t>(std::max<int64_t>(FirstRowNo, 1) - 1, TopRowCount));
  }
  // DISTINCT drops repeats as the rows come, so that only distinct rows are
  // stored; the result is still made distinct below, as any row of it may be
  // one without a key.
  FDistinctRows.reset();
  // With no visible column there is nothing to compare, so no DISTINCT filter is made.
  if (Distinct && !VisibleFields().empty()) {
    std::vector<TQVNBaseFieldType> types;
    for (int32_t i = 0; i < FResult->ColumnCount(); ++i)
      types.push_back(AdvancedTypeToBaseType(FResult->Column(i).FieldType));
    FDistinctRows = std::make_unique<TQVNDistinctRows>(VisibleFields(), std::move(types),
                                                       QVNDefaultTemporaryMemoryShare());
  }
  // FProducing is set only around FillResult, so reads during filling are computed; FMaterialized
  // is set after it, so shaping works on stored rows.
  FProducing = true;
  FillResult();
  FProducing = false;
  FMaterialized = true;
  ShapeResult();
}

bool TQVNAO::LockTables() {
  // Locks are taken in the order own table, left tree, right tree, and the first refusal returns
  // at once.
  if (!LockOwnTable()) return false;
  if (FLeftAO && !FLeftAO->LockTables()) return false;
  return !FRightAO || FRightAO->LockTables();
}

bool TQVNAO::UnlockTables() {
  // Every release is attempted even after one fails.
  bool released = UnlockOwnTable();
  if (FLeftAO && !FLeftAO->UnlockTables()) released = false;
  if (FRightAO && !FRightAO->UnlockTables()) released = false;
  return released;
}

void TQVNAO::PrepareBindings() {
  // The base operator binds its filter to itself, so filter columns are this operator's columns.
  if (FFilterExpr) Bind(*FFilterExpr, *this);
}

void TQVNAO::FillResult() {
  // Only the left child is read, and rows failing the filter are never stored.
  for (FLeftAO->First(); !FLeftAO->Eof(); FLeftAO->Next())
    if (FilterAccepts()) AppendCurrentRow();
}

// DISTINCT over the visible columns, then the order, then TOP: each step
// reads the table so far in order and keeps what it must.
void TQVNAO::ShapeResult() {
  const std::vector<int32_t> visible = VisibleFields();
  if (Distinct && !visible.empty()) {
    // Rows repeated byte for byte go at once; the sort finds the rest.
    FResult->DropRepeatedRows(visible);
    // Sorting on the visible columns brings equal rows together, so one pass comparing each row
    // with the one before finds every repeat.
    FResult->SetOrder(visible);
    std::vector<TQVNTempColumn> columns;
    for (int32_t i = 0; i < FResult->ColumnCount(); ++i) columns.push_back(FResult->Column(i));
    auto kept = std::make_unique<TQVNTempResultTable>(FQuery.TempSession(), columns);
    std::vector<TQVNVariant> row, last;
    bool first = true;
    for (FResult->First(); !FResult->Eof(); FResult->Next()) {
      FResult->ReadRow(row);
      // The first row is never a repeat; a later row is a repeat only when every visible column
      // compares equal to the previous row.
      bool same = !first;
      for (size_t k = 0; same && k < visible.size(); ++k) {
        const size_t c = static_cast<size_t>(visible[k]);
        same = row[c].Compare(last[c], false, false, false) == cmprEqual;
      }
      if (!same) kept->Append(row);
      // last is the previous row read, kept or not; within a run of equal rows this matches the
      // row that was kept.
      last = row;
      first = false;
    }
    FResult = std::move(kept);
  }
  if (!OrderFields.empty()) FResult->SetOrder(OrderFields, OrderDescending);
  if (TopRowCount >= 0 || FirstRowNo > 1) {
    std::vector<TQVNTempColumn> columns;
    for (int32_t i = 0; i < FResult->ColumnCount(); ++i) columns.push_back(FResult->Column(i));
    auto kept = std::make_unique<TQVNTempResultTable>(FQuery.TempSession(), columns);
    std::vector<TQVNVariant> row;
    int64_t no = 0;
    // A FirstRowNo below 1 counts as 1. Example: FirstRowNo 3 and TopRowCount 2 over rows 1 to 6
    // skip rows 1 and 2, keep rows 3 and 4, and stop at row 5.
    const int64_t first = FirstRowNo < 1 ? 1 : FirstRowNo;
    for (FResult->First(); !FResult->Eof(); FResult->Next()) {
      ++no;
      if (no < first) continue;
      if (TopRowCount >= 0 && kept->RowCount() >= TopRowCount) break;
      FResult->ReadRow(row);
      kept->Append(row);
    }
    FResult = std::move(kept);
    // Both limits are reset to mark them applied, so shaping again would not cut the rows a second
    // time.
    TopRowCount = -1;
    FirstRowNo = -1;
  }
}

void TQVNAO::First() { FResult->First(); }

void TQVNAO::Next() { FResult->Next(); }

bool TQVNAO::Eof() const { return FResult->Eof(); }

int64_t TQVNAO::GetRecordCount() { return FResult->RowCount(); }

std::unique_ptr<TQVNLocalCursor> TQVNAO::OpenResultCursor() {
  // Display names are made unique first, so the cursor's column names never clash when case is
  // ignored.
  MakeFieldNamesUnique();
  std::vector<int32_t> visible = VisibleFields();
  std::vector<std::string> names;
  // Only visible columns are exposed, in field order.
  for (int32_t i : visible) names.push_back(Link(i).DisplayName);
  return FResult->OpenResultCursor(visible, names);
}

}  // namespace qvn
