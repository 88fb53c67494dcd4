/*
 * Implements the table scan, projection, set-operation and grouping operators of a query tree,
 * each describing its output columns as field links that name either a child operator's column (AO
 * and FieldNo) or a bound expression. A table scan opens a cursor, turns its filter into conjuncts
 * the cursor can test, and walks rows through First and Next after Execute. The scan can also hand
 * its cursor out as the statement's result, after which the operator no longer owns it. Set
 * operations and grouping read their children fully in FillResult, copying rows into ordered
 * temporary tables and then walking runs of equal rows. Grouping binds its expressions to an inner
 * record source, so aggregates and HAVING read input rows rather than output rows.
 */
#include "engine/sql/query/ao_operators.h"

#include <algorithm>

#include "engine/base/name_compare.h"
#include "engine/errors/exceptions.h"
#include "engine/session/cursor.h"
#include "engine/session/local_session.h"
#include "engine/sql/expr/expr_node_boolean.h"
#include "engine/sql/query/field_value_assignment.h"
#include "engine/sql/query/query_errors.h"
#include "engine/sql/query/sql_query_context.h"

namespace qvn {

// ---- table --------------------------------------------------------------------------

TQVNAOTable::TQVNAOTable(TQVNSQLQueryContext& Query, TQVNLocalSession& Session, const std::string& TableName,
                         const std::string& Alias, std::unique_ptr<TQVNLocalSession> External)
    : TQVNAO(Query), FExternal(std::move(External)) {
  // FTableCursor keeps pointing at the cursor after FCursor has been moved out by a Release
  // method, and field reads, locking and the destructor's unlock all go through it.
  FCursor = std::make_unique<TQVNLocalCursor>(Session);
  FTableCursor = FCursor.get();
  FCursor->FTableName = TableName;
  try {
    FCursor->OpenTable();
  } catch (const EQVNException& e) {
    // The original exception is replaced by one that names the table and its in-memory flag; only
    // its text is kept.
    throw EQVNException(QVNErrOpenTableInQuery,
                        "Error on opening table \"%s\" (InMemory = %d) in SQL query: %s",
                        {TableName, static_cast<int>(FCursor->FInMemory), e.Text()});
  }
  // One link per field definition: FieldNo is the cursor's own field index, which GetFieldValue
  // reaches through Link(FieldNo).FieldNo.
  for (int32_t i = 0; i < FCursor->FFieldDefs.Count(); ++i) {
    const TQVNFieldDef& def = *FCursor->FFieldDefs.GetFieldDef(i);
    TQVNFieldLink l;
    l.FieldName = def.Name();
    l.DisplayName = def.Name();
    l.TableName = TableName;
    l.TableAlias = Alias;
    l.FieldType = def.AdvancedFieldType();
    l.FieldSize = def.FieldSize();
    l.FieldNo = i;
    FFieldLinks.push_back(std::move(l));
  }
}

TQVNAOTable::~TQVNAOTable() {
  // A lock left by a statement that could not release it goes with the
  // operator; the cursor may have been handed over as the live result.
  if (FIsLocked) {
    // Errors from the unlock are dropped so that the destructor never throws.
    try {
      FTableCursor->UnlockTable(ltS, true);
    } catch (const EQVNException&) {
    }
  }
  // The cursor's filter pointers lead into FFilterExpr and FOuterFilter, which this operator owns
  // and destroys, so they are cleared first.
  if (FCursor) {
    FCursor->FSQLFilterExpression = nullptr;
    FCursor->FilterRecord = nullptr;
  }
}

void TQVNAOTable::GetFieldValue(int32_t FieldNo, TQVNVariant& Value) const {
  ReadSQLFieldValue(*FTableCursor, Link(FieldNo).FieldNo, Value);
}

// The conjuncts that read only this table go to the cursor as its SQL
// filter, where the scan may serve them by an index range; those that read
// an outer query's row are tested apart, so that no outer column is ever
// taken for a column of this table by the index choice.
void TQVNAOTable::Execute() {
  // Executing sets the cursor up once; a second call finds it so.
  if (FExecuted) {
    // A repeated Execute leaves the filters and index as they are and only marks the end of rows.
    FEof = true;
    return;
  }
  FExecuted = true;
  if (FFilterExpr) {
    std::vector<std::unique_ptr<TQVNExprNode>> conjuncts;
    std::unique_ptr<TQVNExprNode> root = FFilterExpr->ReleaseRootExprNode();
    // Only a top-level AND boolean node is split into its children; any other root, an OR for
    // example, stays one conjunct.
    if (root->Operator == doAND && dynamic_cast<TQVNExprNodeBoolean*>(root.get()) != nullptr) {
      for (auto& c : root->Children) conjuncts.push_back(std::move(c));
    } else {
      conjuncts.push_back(std::move(root));
    }
    FFilterExpr.reset();
    for (auto& c : conjuncts) {
      // A conjunct is outer when it holds a subquery or any column this table cannot resolve; in
      // "t.a = 1 AND t.b = o.c", with o an outer query's table, the first goes to the cursor and
      // the second is tested apart.
      bool outer = ContainsSubquery(*c);
      std::vector<TQVNExprNodeField*> fields;
      CollectFieldNodes(*c, fields);
      for (TQVNExprNodeField* f : fields) {
        int32_t no = -1;
        if (CountMatches(f->TableName(), f->FieldName(), no) == 0) outer = true;
      }
      if (outer) {
        // Outer conjuncts are chained into a left-nested AND: with c1, c2 and c3 the tree becomes
        // AND(AND(AND(c1), c2), c3).
        if (!FOuterFilter) FOuterFilter = std::make_unique<TQVNExpression>();
        auto conj = std::make_unique<TQVNExprNodeBoolean>(doAND, false, false);
        if (FOuterFilter->RootExprNode() != nullptr) conj->AddChild(FOuterFilter->ReleaseRootExprNode());
        conj->AddChild(std::move(c));
        FOuterFilter->SetRootExprNode(std::move(conj));
      } else {
        AddFilterConjunct(std::move(c));
      }
    }
  }
  if (FFilterExpr) {
    Bind(*FFilterExpr, *this);
    FCursor->FSQLFilterExpression = FFilterExpr.get();
  }
  if (FOuterFilter) {
    Bind(*FOuterFilter, *this);
    TQVNExpression* filter = FOuterFilter.get();
    // The per-record filter ignores the record buffer and evaluates the bound outer expression,
    // which reads this operator's current row; it holds a raw pointer into FOuterFilter.
    FCursor->FilterRecord = [filter](const uint8_t*) { return filter->GetResult(); };
  }
  if (FFilterExpr || FOuterFilter) FCursor->DisableRecordBitmap();
  // ORDER BY is served by an index over the order columns, case-sensitive, found or made on
  // demand; a column with no OrderDescending entry sorts ascending.
  if (!OrderFields.empty()) {
    TQVNStringList names, dirs, cases;
    for (size_t i = 0; i < OrderFields.size(); ++i) {
      names.push_back(Link(OrderFields[i]).FieldName);
      dirs.push_back(i < OrderDescending.size() && OrderDescending[i] ? "DESC" : "ASC");
      cases.push_back("CASE");
    }
    bool created = false;
    FCursor->SetIndexName(FCursor->FindOrCreateIndex(names, dirs, cases, created));
  }
  // Execute delivers no row; the first row comes from First.
  FEof = true;
}

void TQVNAOTable::First() {
  // First restarts the cursor and lets Next fetch the first row, so Eof is already correct
  // afterwards.
  FCursor->InternalFirst();
  Next();
}

void TQVNAOTable::Next() {
  // FRowsRead counts only rows actually delivered.
  FEof = FCursor->GetRecordBuffer(grmNext) != grrOK;
  if (!FEof) ++FRowsRead;
}

bool TQVNAOTable::LockOwnTable() {
  // The shared lock is taken at most once; later calls return the remembered state.
  if (!FIsLocked) FIsLocked = FTableCursor->LockTable(ltS, 1, 0, false);
  return FIsLocked;
}

bool TQVNAOTable::UnlockOwnTable() {
  // FIsLocked stays set when the unlock fails; the result is true only when no lock is left.
  if (FIsLocked && FTableCursor->UnlockTable(ltS, true)) FIsLocked = false;
  return !FIsLocked;
}

// Builds the same name, direction and case lists as Execute's order index, but only asks whether
// such an index exists.
bool TQVNAOTable::HasIndexFor(const std::vector<int32_t>& Fields, const std::vector<bool>& Descending) {
  TQVNStringList names, dirs, cases;
  for (size_t i = 0; i < Fields.size(); ++i) {
    names.push_back(Link(Fields[i]).FieldName);
    dirs.push_back(i < Descending.size() && Descending[i] ? "DESC" : "ASC");
    cases.push_back("CASE");
  }
  return FCursor->IndexExists(names, dirs, cases);
}

int64_t TQVNAOTable::GetRecordCount() { return FCursor->GetRecordCount(); }

std::unique_ptr<TQVNLocalCursor> TQVNAOTable::ReleaseLiveCursor() {
  // The visible columns go out under their display names as the cursor's aliases.
  MakeFieldNamesUnique();
  TQVNStringList fields, aliases;
  for (int32_t i : VisibleFields()) {
    fields.push_back(Link(i).FieldName);
    aliases.push_back(Link(i).DisplayName);
  }
  if (Distinct && !fields.empty()) {
    // The order's columns first, then the distinct ones.
    TQVNStringList names, dirs, cases;
    for (size_t i = 0; i < OrderFields.size(); ++i) {
      names.push_back(Link(OrderFields[i]).FieldName);
      dirs.push_back(i < OrderDescending.size() && OrderDescending[i] ? "DESC" : "ASC");
      cases.push_back("CASE");
    }
    for (const std::string& f : fields) {
      names.push_back(f);
      dirs.push_back("ASC");
      cases.push_back("CASE");
    }
    FCursor->ApplyDistinct(names, dirs, cases);
  }
  FCursor->ApplyProjection(fields, aliases);
  FCursor->InternalFirst();
  return std::move(FCursor);
}

std::unique_ptr<TQVNLocalCursor> TQVNAOTable::ReleaseRangeCursor(const TQVNStringList& Fields,
                                                                 const TQVNStringList& Aliases) {
  // A range cursor is given only for a plain filtered scan; any outer filter, DISTINCT, order or
  // empty column list yields nullptr, as does a filter that cannot be turned into an index range.
  if (!FCursor || FOuterFilter || Distinct || !OrderFields.empty() || Fields.empty()) return nullptr;
  if (!FCursor->NarrowViewToIndexRange()) return nullptr;
  FCursor->ApplyProjection(Fields, Aliases);
  // The handed-out cursor is read-only and positioned at its start; FCursor is empty from here on.
  FCursor->FReadOnly = true;
  FCursor->InternalFirst();
  return std::move(FCursor);
}

// ---- table expression -----------------------------------------------------------------

TQVNAOTableExpr::TQVNAOTableExpr(TQVNSQLQueryContext& Query, std::unique_ptr<TQVNAO> Child) : TQVNAO(Query) {
  FLeftAO = std::move(Child);
}

void TQVNAOTableExpr::AddChildColumn(int32_t ChildFieldNo, const std::string& DisplayName, bool Hidden) {
  const TQVNFieldLink& c = FLeftAO->Link(ChildFieldNo);
  TQVNFieldLink l;
  l.FieldName = c.FieldName;
  // The name shown is the given one, else the child's display name, else the child's field name.
  l.DisplayName = DisplayName.empty() ? (c.DisplayName.empty() ? c.FieldName : c.DisplayName) : DisplayName;
  l.TableName = c.TableName;
  l.TableAlias = c.TableAlias;
  l.FieldType = c.FieldType;
  l.FieldSize = c.FieldSize;
  l.AO = FLeftAO.get();
  l.FieldNo = ChildFieldNo;
  l.IsHidden = Hidden;
  FFieldLinks.push_back(std::move(l));
}

void TQVNAOTableExpr::AddExpression(std::shared_ptr<TQVNExpression> Expr, const std::string& Name) {
  AddExpressionLink(std::move(Expr), Name);
}

std::unique_ptr<TQVNLocalCursor> TQVNAOTableExpr::ReleaseTableCursor() {
  // Handing out the table's cursor is possible only for a bare projection: no filter, DISTINCT,
  // TOP, offset beyond the first row, or order.
  if (!FLeftAO->IsTable() || FFilterExpr || Distinct || TopRowCount >= 0 || FirstRowNo > 1 ||
      !OrderFields.empty())
    return nullptr;
  auto& table = static_cast<TQVNAOTable&>(*FLeftAO);
  for (const TQVNFieldLink& l : FFieldLinks) {
    // Every column must be a visible, plain column of that table; one expression or hidden column
    // rules the cursor out.
    if (l.IsExpression || l.IsHidden || l.AO != &table) return nullptr;
    // The copy would give the column another type (a counter becomes a
    // plain number): the result shows what the copy would.
    const TQVNFieldLink& c = table.Link(l.FieldNo);
    const TQVNTempColumn copied = TempColumnFor(c.FieldType, c.FieldSize);
    if (copied.FieldType != c.FieldType ||
        (IsSizedAdvancedType(c.FieldType) && copied.FieldSize != c.FieldSize))
      return nullptr;
  }
  MakeFieldNamesUnique();
  TQVNStringList fields, aliases;
  for (const TQVNFieldLink& l : FFieldLinks) {
    fields.push_back(table.Link(l.FieldNo).FieldName);
    aliases.push_back(l.DisplayName);
  }
  // Execute sets up the cursor's filter before the range is taken; ReleaseRangeCursor may still
  // return nullptr.
  table.Execute();
  return table.ReleaseRangeCursor(fields, aliases);
}

// The expressions read the child's row; their types are known once bound.
void TQVNAOTableExpr::PrepareBindings() {
  BindExpressionLinks(*FLeftAO);
  // The filter is bound to this operator when it names columns by the derived table's alias,
  // otherwise straight to the child.
  if (FFilterExpr) Bind(*FFilterExpr, FilterReadsOwnNames() ? static_cast<TQVNAO&>(*this) : *FLeftAO);
}

// A filter placed here while the tree was built names the child's columns;
// one placed over a derived table names the columns this operator shows
// under the derived table's alias, which the child does not know.
bool TQVNAOTableExpr::FilterReadsOwnNames() const {
  std::vector<TQVNExprNodeField*> fields;
  CollectFieldNodes(*FFilterExpr->RootExprNode(), fields);
  for (TQVNExprNodeField* f : fields) {
    int32_t no = -1;
    // A column counts as an own name only if the child resolves none and this operator resolves at
    // least one.
    if (FLeftAO->CountMatches(f->TableName(), f->FieldName(), no) == 0 &&
        CountMatches(f->TableName(), f->FieldName(), no) > 0)
      return true;
  }
  return false;
}

}  // namespace qvn

namespace qvn {

// ---- union --------------------------------------------------------------------------------

TQVNAOUnion::TQVNAOUnion(TQVNSQLQueryContext& Query, std::unique_ptr<TQVNAO> Left,
                         std::unique_ptr<TQVNAO> Right, TQVNUnionType UnionType, bool All,
                         std::vector<int32_t> LeftFields, std::vector<int32_t> RightFields)
    : TQVNAO(Query),
      FUnionType(UnionType),
      FAll(All),
      FFields1(std::move(LeftFields)),
      FFields2(std::move(RightFields)) {
  FLeftAO = std::move(Left);
  FRightAO = std::move(Right);
  // Both column lists must be non-empty and of equal length, or the constructor throws.
  if (FFields1.empty())
    throw EQVNException(QVNErrUnionEmptyFieldList, "Empty field list, item count = %d", {0});
  if (FFields1.size() != FFields2.size())
    throw EQVNException(QVNErrUnionListLengths, "Error - different list lengths. L1 = %d, L2 = %d",
                        {static_cast<int>(FFields1.size()), static_cast<int>(FFields2.size())});
  // Output columns are copies of the left side's links, detached from the child since values come
  // from the stored result; SELECT a AS n ... UNION ... names its first column n.
  for (int32_t f : FFields1) {
    TQVNFieldLink l = FLeftAO->Link(f);
    l.AO = nullptr;
    l.FieldNo = -1;
    l.IsHidden = false;
    l.IsExpression = false;
    l.Expr.reset();
    l.FieldName = l.DisplayName.empty() ? l.FieldName : l.DisplayName;
    FFieldLinks.push_back(std::move(l));
  }
  // Plain UNION sets Distinct so that each row is kept once; UNION ALL keeps every copy.
  if (FUnionType == autUnion && !FAll) Distinct = true;
}

void TQVNAOUnion::PrepareBindings() {
  for (size_t i = 0; i < FFields1.size(); ++i) {
    const TQVNFieldLink& l = FLeftAO->Link(FFields1[i]);
    const TQVNFieldLink& r = FRightAO->Link(FFields2[i]);
    // Each column takes the common type of both sides, or whichever side's type is known; its size
    // is the larger one, so sizes 10 and 20 give 20.
    TQVNAdvancedFieldType type =
        l.FieldType == r.FieldType ? l.FieldType : CommonAdvancedType(l.FieldType, r.FieldType);
    if (type == aftUnknown) type = l.FieldType != aftUnknown ? l.FieldType : r.FieldType;
    FFieldLinks[i].FieldType = type;
    FFieldLinks[i].FieldSize = std::max(l.FieldSize, r.FieldSize);
  }
}

void TQVNAOUnion::CopySide(TQVNAO& Side, const std::vector<int32_t>& Fields, TQVNTempResultTable& Into) {
  std::vector<TQVNVariant> row(Fields.size());
  // The row vector is reused for each row, read column by column in list order.
  for (Side.First(); !Side.Eof(); Side.Next()) {
    for (size_t i = 0; i < Fields.size(); ++i) Side.GetFieldValue(Fields[i], row[i]);
    Into.Append(row);
  }
}

// UNION copies both sides (DISTINCT then keeps each row once); INTERSECT
// and EXCEPT merge both sides in the order of all their columns, a row
// counting as many times as it occurs (ALL) or once.
void TQVNAOUnion::FillResult() {
  if (FUnionType == autUnion) {
    // UNION appends both sides straight into FResult, left side first.
    CopySide(*FLeftAO, FFields1, *FResult);
    CopySide(*FRightAO, FFields2, *FResult);
    return;
  }
  std::vector<TQVNTempColumn> columns;
  std::vector<int32_t> all;
  for (int32_t i = 0; i < FieldCount(); ++i) {
    columns.push_back(TempColumnFor(Link(i).FieldType, Link(i).FieldSize));
    all.push_back(i);
  }
  // Both sides are copied into temporary tables of the output column types and sorted by all
  // columns, so equal rows lie next to each other.
  TQVNTempResultTable L(FQuery.TempSession(), columns);
  TQVNTempResultTable R(FQuery.TempSession(), columns);
  CopySide(*FLeftAO, FFields1, L);
  CopySide(*FRightAO, FFields2, R);
  L.SetOrder(all);
  R.SetOrder(all);
  const size_t n = all.size();
  std::vector<TQVNVariant> l, r, row;
  L.First();
  R.First();
  while (!L.Eof()) {
    // The inner loop reads this same row again first, so leftCount is at least 1 for each run.
    L.ReadRow(l);
    int64_t leftCount = 0;
    while (!L.Eof()) {
      L.ReadRow(row);
      if (CompareRows(row, l, 0, n) != 0) break;
      ++leftCount;
      L.Next();
    }
    int64_t rightCount = 0;
    while (!R.Eof()) {
      R.ReadRow(r);
      const int c = CompareRows(r, l, 0, n);
      // Right rows below the current left row are passed over; the first greater one stays unread
      // for the next left run.
      if (c > 0) break;
      if (c == 0) ++rightCount;
      R.Next();
    }
    int64_t keep;
    // With left x, x, x and right x: INTERSECT ALL keeps 1, INTERSECT 1, EXCEPT ALL 2, EXCEPT 0.
    if (FUnionType == autIntersect)
      keep = FAll ? std::min(leftCount, rightCount) : (rightCount > 0 ? 1 : 0);
    else
      keep = FAll ? std::max<int64_t>(0, leftCount - rightCount) : (rightCount > 0 ? 0 : 1);
    for (int64_t k = 0; k < keep; ++k) FResult->Append(l);
  }
}

}  // namespace qvn

namespace qvn {

// ---- group by -------------------------------------------------------------------------

// The child's columns of the input row the grouping stands on.
class TQVNAOGroupBy::TGroupSource final : public TQVNRecordSource {
 public:
  // Binding source for grouping: names and types come from the child; values come from the live
  // input row when streaming, else from the copy in FCurRow.
  explicit TGroupSource(TQVNAOGroupBy& Owner) : FOwner(Owner) {}
  int32_t FindField(std::string_view TableName, std::string_view FieldName) const override {
    return FOwner.LeftAO()->FindField(TableName, FieldName);
  }
  TQVNAdvancedFieldType GetFieldType(int32_t FieldNo) const override {
    return FOwner.LeftAO()->GetFieldType(FieldNo);
  }
  int32_t GetFieldSize(int32_t FieldNo) const override { return FOwner.LeftAO()->GetFieldSize(FieldNo); }
  void GetFieldValue(int32_t FieldNo, TQVNVariant& Value) const override {
    if (FOwner.FStreaming)
      FOwner.ReadInput(FieldNo, Value);
    else
      Value = FOwner.FCurRow[static_cast<size_t>(FieldNo)];
  }

 private:
  TQVNAOGroupBy& FOwner;
};

TQVNAOGroupBy::TQVNAOGroupBy(TQVNSQLQueryContext& Query, std::unique_ptr<TQVNAO> Child,
                             std::vector<int32_t> GroupFields)
    : TQVNAO(Query),
      FGroupFields(std::move(GroupFields)),
      FGroupSource(std::make_unique<TGroupSource>(*this)) {
  FLeftAO = std::move(Child);
}

TQVNAOGroupBy::~TQVNAOGroupBy() = default;

void TQVNAOGroupBy::AddGroupColumn(int32_t ChildFieldNo, const std::string& DisplayName) {
  const TQVNFieldLink& c = FLeftAO->Link(ChildFieldNo);
  // The child's link is copied and detached from any expression; the default name is the child's
  // field name, not its display name.
  TQVNFieldLink l = c;
  l.DisplayName = DisplayName.empty() ? c.FieldName : DisplayName;
  l.AO = FLeftAO.get();
  l.FieldNo = ChildFieldNo;
  l.IsHidden = false;
  l.IsExpression = false;
  l.Expr.reset();
  FFieldLinks.push_back(std::move(l));
}

void TQVNAOGroupBy::AddExpression(std::shared_ptr<TQVNExpression> Expr, const std::string& Name) {
  AddExpressionLink(std::move(Expr), Name);
}

void TQVNAOGroupBy::PrepareBindings() {
  // Expressions, HAVING and the filter are all bound to the group source, so they read input
  // columns, not this operator's output.
  BindExpressionLinks(*FGroupSource);
  if (FHaving) Bind(*FHaving, *FGroupSource);
  if (FFilterExpr) Bind(*FFilterExpr, *FGroupSource);
}

void TQVNAOGroupBy::RowValue(int32_t FieldNo, TQVNVariant& Value) const {
  const TQVNFieldLink& l = Link(FieldNo);
  if (l.IsExpression) {
    TQVNAO::RowValue(FieldNo, Value);
    return;
  }
  // A plain column is read from FCurRow at the child's field number; at EmitGroup time FCurRow
  // holds the group's last row, whose group columns equal every other row's.
  Value = FCurRow[static_cast<size_t>(l.FieldNo)];
}

bool TQVNAOGroupBy::CountsFromRecordCount() const {
  // The count shortcut needs no GROUP BY, no HAVING, an unfiltered table child and at least one
  // expression, each of them a count of all rows.
  if (!FGroupFields.empty() || FHaving || !FLeftAO->IsTable()) return false;
  if (!static_cast<const TQVNAOTable&>(*FLeftAO).Unfiltered()) return false;
  bool any = false;
  for (const TQVNFieldLink& l : FFieldLinks) {
    if (!l.IsExpression) continue;
    if (!l.Expr->IsAggregatedCountAll()) return false;
    any = true;
  }
  return any;
}

void TQVNAOGroupBy::StartGroup() {
  // Init resets every aggregate and HAVING before a group's first row is accumulated.
  for (TQVNFieldLink& l : FFieldLinks)
    if (l.IsExpression) l.Expr->Init();
  if (FHaving) FHaving->Init();
}

void TQVNAOGroupBy::AccumulateRow() {
  for (TQVNFieldLink& l : FFieldLinks)
    if (l.IsExpression) l.Expr->Accumulate();
  if (FHaving) FHaving->Accumulate();
}

void TQVNAOGroupBy::EmitGroup() {
  // HAVING is tested on the finished group, then the operator's own filter, before the row is
  // appended.
  if (FHaving && !FHaving->GetResult()) return;
  if (FilterAccepts()) AppendCurrentRow();
}

// The child's rows are copied in the order of the GROUP BY columns; rows
// whose group columns are equal (NULLs equal too) form one group. Without
// GROUP BY columns every row is in the one group, which exists even when
// there are no rows.
void TQVNAOGroupBy::FillResult() {
  TQVNAO& child = *FLeftAO;
  if (CountsFromRecordCount()) {
    // Every aggregate counts all rows of a whole table: its record count
    // answers them without a row being read.
    const int64_t count = child.GetRecordCount();
    StartGroup();
    for (TQVNFieldLink& l : FFieldLinks)
      if (l.IsExpression) l.Expr->SetCountAll(count);
    EmitGroup();
    return;
  }
  // When FillHashed reports that it filled the result, the sorted path below is skipped.
  if (FillHashed()) return;
  std::vector<TQVNTempColumn> columns;
  for (int32_t i = 0; i < child.FieldCount(); ++i)
    columns.push_back(TempColumnFor(child.Link(i).FieldType, child.Link(i).FieldSize));
  TQVNTempResultTable sorted(FQuery.TempSession(), columns);
  std::vector<TQVNVariant> row(columns.size());
  for (child.First(); !child.Eof(); child.Next()) {
    for (int32_t i = 0; i < child.FieldCount(); ++i) child.GetFieldValue(i, row[static_cast<size_t>(i)]);
    sorted.Append(row);
  }
  // Without GROUP BY columns the rows stay in input order, as one group.
  if (!FGroupFields.empty()) sorted.SetOrder(FGroupFields);
  FCurRow.assign(columns.size(), TQVNVariant());
  // FCurRow starts as typed NULLs, which is what plain columns show for the empty group made
  // below.
  for (size_t i = 0; i < columns.size(); ++i) FCurRow[i].Clear(AdvancedTypeToBaseType(columns[i].FieldType));
  bool inGroup = false;
  std::vector<TQVNVariant> groupRow;
  for (sorted.First(); !sorted.Eof(); sorted.Next()) {
    sorted.ReadRow(row);
    // The first row always starts a group; with group column values 1, 1, 2 new groups start at
    // rows one and three.
    bool same = inGroup;
    for (size_t k = 0; same && k < FGroupFields.size(); ++k) {
      const size_t c = static_cast<size_t>(FGroupFields[k]);
      same = row[c].Compare(FCurRow[c], false, false, false) == cmprEqual;
    }
    if (!same) {
      if (inGroup) EmitGroup();
      StartGroup();
      inGroup = true;
    }
    FCurRow = row;
    AccumulateRow();
  }
  if (inGroup) {
    EmitGroup();
  } else if (FGroupFields.empty()) {
    StartGroup();
    EmitGroup();
  }
}

}  // namespace qvn

namespace qvn {

TQVNRecordSource& TQVNAOGroupBy::GroupSource() { return *FGroupSource; }

}  // namespace qvn
