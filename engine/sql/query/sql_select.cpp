/*
 * Turns parsed SELECT statements and query expressions (UNION, INTERSECT, EXCEPT) into trees of
 * operators, runs them and hands back a result cursor. ExecSQL calls BuildAOTree, which parses a
 * fresh copy of the statement from its first token and builds the tree; ExecuteLocked then runs
 * that tree with its tables locked, and CopyResultIntoTable fills any INTO table. While the tree
 * is built, TConditionPlacer pushes each WHERE and ON conjunct to the deepest operator that can
 * test it. Sub-queries inside expressions get a TQuerySubqueryRunner from the installer carried in
 * TQVNBuildScope, and each runner parses its own SELECT again from the shared lexer.
 */
#include "engine/sql/query/sql_select.h"

#include "engine/base/name_compare.h"
#include "engine/errors/exceptions.h"
#include "engine/session/cursor.h"
#include "engine/session/local_session.h"
#include "engine/sql/expr/expr_node_aggregated.h"
#include "engine/sql/expr/expr_node_boolean.h"
#include "engine/sql/expr/expr_node_comparison.h"
#include "engine/sql/expr/expr_node_subquery.h"
#include "engine/sql/query/query_errors.h"
#include "engine/sql/query/query_table_locks.h"
#include "engine/sql/query/select_into.h"
#include "engine/sql/query/select_parser.h"
#include "engine/sql/query/sql_query_context.h"

namespace qvn {

namespace {

// The table an INTO names: in the memory database, another database file or
// the query's own database.
TQVNSQLTableReference IntoReferenceOf(const TQVNSQLCursorCommand& Command, bool InMemory) {
  TQVNSQLTableReference into;
  // Comes from the caller's IntoInMemory flag; ExecSQL passes the command's own IntoInMemory.
  into.InMemory = InMemory;
  into.DatabaseName = Command.IntoDatabase;
  into.TableName = Command.IntoTable;
  return into;
}

}  // namespace

// ---- sub-queries ------------------------------------------------------------------------

namespace {

// Runs a sub-query of an expression: parsed from its SELECT in the lexer,
// built against the row of the operator the expression reads, executed
// once, or once per outer row when it reads the outer row.
class TQuerySubqueryRunner final : public TQVNSubqueryRunner {
 public:
  // Only references are kept, so the lexer, query, outer row and installer must outlive the
  // runner.
  TQuerySubqueryRunner(TQVNLexer& Lex, TQVNSQLQueryContext& Query, int32_t TokenNo, TQVNRecordSource& Outer,
                       TQVNSubqueryInstaller& Installer)
      : FLex(Lex), FQuery(Query), FTokenNo(TokenNo), FOuter(Outer), FInstaller(Installer) {}

  // The tree is built on the first run and rebuilt on every later run when the build found that
  // the sub-query reads the outer row (FCorrelated). Resetting FStarted makes the next NextRow
  // start again from the first record.
  void Run() override {
    if (!FRoot || FCorrelated) Build();
    FStarted = false;
  }
  // The first call after Run goes to the first record and later calls step on; false at the end.
  // It needs a built tree, so Run or FieldCount must come first.
  bool NextRow() override {
    if (!FStarted) {
      FStarted = true;
      FRoot->First();
    } else {
      FRoot->Next();
    }
    return !FRoot->Eof();
  }
  // Builds the tree on demand, so the column count is known before any run. Only visible columns
  // count.
  int32_t FieldCount() override {
    if (!FRoot) Build();
    return static_cast<int32_t>(FVisible.size());
  }
  void GetFieldValue(int32_t FieldNo, TQVNVariant& Value) override {
    // FieldNo is a number among the visible columns; FVisible turns it into the root operator's
    // field number. It is not range-checked here.
    FRoot->GetFieldValue(FVisible[static_cast<size_t>(FieldNo)], Value);
  }
  TQVNAdvancedFieldType GetFieldType(int32_t FieldNo) override {
    if (!FRoot) Build();
    // A number past the visible columns gives aftUnknown instead of failing.
    if (FieldNo >= static_cast<int32_t>(FVisible.size())) return aftUnknown;
    return FRoot->Link(FVisible[static_cast<size_t>(FieldNo)]).FieldType;
  }

 private:
  // The old tree goes first and the SELECT is parsed again from its own token. The lexer's
  // position is put back on both success and failure, so the statement that holds the sub-query
  // keeps its parse position.
  void Build() {
    FRoot.reset();
    FStatement.reset();
    const int32_t saved = FLex.GetCurrentTokenNo();
    try {
      FLex.SetCurrentTokenNo(FTokenNo);
      FStatement = std::make_unique<TQVNSQLUnion>(FLex, FQuery);
    } catch (...) {
      FLex.SetCurrentTokenNo(saved);
      throw;
    }
    FLex.SetCurrentTokenNo(saved);
    // Outer is the row the enclosing expression reads. UsesOuter lets the build record in
    // FCorrelated whether that row is read. The installer is the one that made this runner, so
    // nested sub-queries get runners too.
    TQVNBuildScope scope;
    scope.Outer = &FOuter;
    scope.UsesOuter = &FCorrelated;
    scope.Installer = &FInstaller;
    // A sub-query's result is never live.
    FRoot = FStatement->BuildTree(FQuery, false, scope);
    // Executed at once, so the runner reads the finished result.
    FRoot->Execute();
    FVisible = FRoot->VisibleFields();
  }

  TQVNLexer& FLex;
  TQVNSQLQueryContext& FQuery;
  int32_t FTokenNo;
  TQVNRecordSource& FOuter;
  TQVNSubqueryInstaller& FInstaller;
  std::unique_ptr<TQVNSQLUnion> FStatement;
  std::unique_ptr<TQVNAO> FRoot;
  std::vector<int32_t> FVisible;
  // Set during Build through the scope's UsesOuter pointer; it decides whether Run rebuilds.
  bool FCorrelated = false;
  bool FStarted = false;
};

class TQuerySubqueryInstaller final : public TQVNSubqueryInstaller {
 public:
  TQuerySubqueryInstaller(TQVNLexer& Lex, TQVNSQLQueryContext& Query) : FLex(Lex), FQuery(Query) {}
  // Walks the expression tree. Each sub-query node gets a runner bound to Source, and its children
  // are not visited, since the runner parses that SELECT itself. A node that already has a runner
  // keeps it, so installing twice builds nothing new.
  void Install(TQVNExprNode& Root, TQVNRecordSource& Source) override {
    if (auto* sub = dynamic_cast<TQVNExprNodeSubquery*>(&Root)) {
      if (!sub->HasRunner())
        sub->SetRunner(std::make_unique<TQuerySubqueryRunner>(FLex, FQuery, sub->TokenNo(), Source, *this));
      return;
    }
    for (auto& child : Root.Children) Install(*child, Source);
  }

 private:
  TQVNLexer& FLex;
  TQVNSQLQueryContext& FQuery;
};

std::string ExpressionName(const TQVNSelectListItem& Item) {
  // An unnamed expression gets a generated name with the "Expr" prefix. GROUP BY code calls this
  // once for an error message and again when adding the expression.
  return Item.Pseudonym.empty() ? NewTemporaryName("Expr") : Item.Pseudonym;
}

// The conjuncts of a condition (the children of an AND root, else the root).
std::vector<std::unique_ptr<TQVNExprNode>> TakeConjuncts(std::unique_ptr<TQVNExpression>& Condition) {
  std::vector<std::unique_ptr<TQVNExprNode>> conjuncts;
  // A missing condition, or one with no root node, yields no conjuncts.
  if (!Condition || Condition->RootExprNode() == nullptr) return conjuncts;
  // The root is taken out and the condition is reset below, so the statement no longer holds it.
  // This is one reason each build works on a freshly parsed statement.
  std::unique_ptr<TQVNExprNode> root = Condition->ReleaseRootExprNode();
  // Only one level of a boolean AND is split. Any child that is itself an AND stays a single
  // conjunct.
  if (root->Operator == doAND && dynamic_cast<TQVNExprNodeBoolean*>(root.get()) != nullptr) {
    for (auto& c : root->Children) conjuncts.push_back(std::move(c));
  } else {
    conjuncts.push_back(std::move(root));
  }
  Condition.reset();
  return conjuncts;
}

// Places the conditions of a query at the operators that can test them.
class TConditionPlacer {
 public:
  // Keeps a reference to the scope, which must outlive the placer.
  explicit TConditionPlacer(const TQVNBuildScope& Scope) : FScope(Scope) {}

  // Whether every condition placed so far went to the scan of a table, which
  // tests it on each record it reads; false once one is left to the
  // statement's own operators (a join key, a filter over joined or grouped
  // rows, a test of the outer row or a sub-query).
  bool AllOnTableScans = true;

  // Every column of the conjunct is found once in Op, or else in the outer row.
  bool ResolvesIn(TQVNExprNode& Conjunct, TQVNAO& Op) const {
    std::vector<TQVNExprNodeField*> fields;
    CollectFieldNodes(Conjunct, fields);
    for (TQVNExprNodeField* f : fields) {
      int32_t no = -1;
      // A column that matches twice in Op raises at once. A column that is missing from Op is
      // looked up in the outer row. For example, with Op over t1 and t2 both holding id, an
      // unqualified id raises an ambiguity error.
      const int32_t n = Op.CountMatches(f->TableName(), f->FieldName(), no);
      if (n > 1)
        throw EQVNException(QVNErrAmbiguousColumn, "Ambiguous field reference to '%s'", {f->FieldName()});
      if (n == 0 && (FScope.Outer == nullptr || FScope.Outer->FindField(f->TableName(), f->FieldName()) < 0))
        return false;
    }
    return true;
  }

  // l = r with l found only on the left and r only on the right (or the
  // other way round): the numbers of both in their sides.
  bool IsJoinEquality(TQVNExprNode& Conjunct, TQVNAO& Left, TQVNAO& Right, int32_t& LeftNo,
                      int32_t& RightNo) const {
    // Only a plain equality qualifies: no quantifier, exactly two operands, not case-insensitive,
    // not a partial key and no LIKE pattern. Both operands must be bare columns.
    auto* cmp = dynamic_cast<TQVNExprNodeComparison*>(&Conjunct);
    if (cmp == nullptr || cmp->Operator != doEQ || cmp->Quantifier() != qUNDEFINED ||
        cmp->ChildCount() != 2 || cmp->FCaseInsensitive || cmp->FPartialKey || cmp->LikePattern().has_value())
      return false;
    auto* a = dynamic_cast<TQVNExprNodeField*>(&cmp->Child(0));
    auto* b = dynamic_cast<TQVNExprNodeField*>(&cmp->Child(1));
    if (a == nullptr || b == nullptr) return false;
    int32_t al = -1, ar = -1, bl = -1, br = -1;
    const int32_t nal = Left.CountMatches(a->TableName(), a->FieldName(), al);
    const int32_t nar = Right.CountMatches(a->TableName(), a->FieldName(), ar);
    const int32_t nbl = Left.CountMatches(b->TableName(), b->FieldName(), bl);
    const int32_t nbr = Right.CountMatches(b->TableName(), b->FieldName(), br);
    // Matches are counted across both sides. An unqualified id found once on the left and once on
    // the right gives nal + nar = 2 and raises, instead of being taken as a key.
    if (nal + nar > 1)
      throw EQVNException(QVNErrAmbiguousFirstField, "Ambiguous field reference to '%s'", {a->FieldName()});
    if (nbl + nbr > 1)
      throw EQVNException(QVNErrAmbiguousSecondField, "Ambiguous field reference to '%s'", {b->FieldName()});
    if (nal == 1 && nbr == 1) {
      LeftNo = al;
      RightNo = br;
      return true;
    }
    // Operands written right = left are swapped, so LeftNo always belongs to Left and RightNo to
    // Right.
    if (nar == 1 && nbl == 1) {
      LeftNo = bl;
      RightNo = ar;
      return true;
    }
    return false;
  }

  // Places the conjunct at the deepest operator under Op that can test it;
  // never below the side of an outer join that is padded with NULLs.
  bool Place(std::unique_ptr<TQVNExprNode>& Conjunct, TQVNAO& Op) {
    // When the conjunct does not resolve here, false is returned and the conjunct is left
    // untouched for the caller to report.
    if (!ResolvesIn(*Conjunct, Op)) return false;
    if (auto* join = dynamic_cast<TQVNAOJoin*>(&Op); join != nullptr && !ContainsSubquery(*Conjunct)) {
      const TQVNJoinType t = join->JoinType();
      // WHERE conjuncts may go down only into a side whose rows the join never pads with NULLs.
      // With a left outer join that is only the left side; with a full outer join it is neither
      // side. With cross and inner joins it is both.
      const bool leftOpen = t == ajtCross || t == ajtInner || t == ajtLeftOuter;
      const bool rightOpen = t == ajtCross || t == ajtInner || t == ajtRightOuter;
      if (leftOpen && ResolvesInOnly(*Conjunct, *join->LeftAO(), *join->RightAO()) &&
          Place(Conjunct, *join->LeftAO()))
        return true;
      if (rightOpen && ResolvesInOnly(*Conjunct, *join->RightAO(), *join->LeftAO()) &&
          Place(Conjunct, *join->RightAO()))
        return true;
      // An equality between the two sides of a cross or inner join becomes a join key instead of a
      // filter. The conjunct is consumed and the caller's pointer becomes null.
      int32_t l = -1, r = -1;
      if ((t == ajtCross || t == ajtInner) &&
          IsJoinEquality(*Conjunct, *join->LeftAO(), *join->RightAO(), l, r)) {
        join->AddKey(l, r);
        Conjunct.reset();
        AllOnTableScans = false;
        return true;
      }
    }
    // A table scan tests the filter itself only when Op is a table, the conjunct has no sub-query
    // and it reads no outer-row column. Anything else clears AllOnTableScans.
    if (!Op.IsTable() || ContainsSubquery(*Conjunct) || !ReadsOnly(*Conjunct, Op)) AllOnTableScans = false;
    Op.AddFilterConjunct(std::move(Conjunct));
    return true;
  }

 private:
  // Every column of the conjunct is one of Op's (none of the outer row).
  static bool ReadsOnly(TQVNExprNode& Conjunct, TQVNAO& Op) {
    std::vector<TQVNExprNodeField*> fields;
    CollectFieldNodes(Conjunct, fields);
    for (TQVNExprNodeField* f : fields) {
      int32_t no = -1;
      // Zero matches in Op means the column comes from the outer row.
      if (Op.CountMatches(f->TableName(), f->FieldName(), no) == 0) return false;
    }
    return true;
  }

  // Resolves in Side and names no column of Other.
  bool ResolvesInOnly(TQVNExprNode& Conjunct, TQVNAO& Side, TQVNAO& Other) const {
    std::vector<TQVNExprNodeField*> fields;
    CollectFieldNodes(Conjunct, fields);
    for (TQVNExprNodeField* f : fields) {
      int32_t no = -1;
      // A column that also matches the other side keeps the conjunct at the join. This stops an
      // unqualified name that exists on both sides from being pushed to one of them.
      if (Other.CountMatches(f->TableName(), f->FieldName(), no) > 0) return false;
    }
    return ResolvesIn(Conjunct, Side);
  }

  const TQVNBuildScope& FScope;
};

void ApplyScope(TQVNAO& Op, const TQVNBuildScope& Scope) {
  // Every operator built here gets the same outer row, outer-use flag and sub-query installer as
  // the scope.
  Op.Outer = Scope.Outer;
  Op.UsesOuter = Scope.UsesOuter;
  Op.Installer = Scope.Installer;
}

std::unique_ptr<TQVNAO> BuildReference(TQVNTableReference& Ref, TQVNSQLQueryContext& Query,
                                       const TQVNBuildScope& Scope, TConditionPlacer& Placer) {
  std::unique_ptr<TQVNAO> op;
  switch (Ref.TableType) {
    case attTable: {
      // A table of another database file: the file is open for as long as
      // the operator reads it.
      std::unique_ptr<TQVNLocalSession> external;
      TQVNLocalSession* session = &Query.Session();
      // MEMORY on the reference, or an in-memory query, selects the memory session even when a
      // database part is named.
      if (Ref.InMemory || Query.InMemory()) {
        session = &Query.MemorySession();
      } else if (!Ref.DatabaseName.empty()) {
        TQVNPassword password;
        password.Password = Ref.Password;
        // The external session is moved into the table operator at the next line. The file stays
        // open until that operator is freed.
        external = Query.OpenExternalDatabase(Ref.DatabaseName, password);
        session = external.get();
      }
      op = std::make_unique<TQVNAOTable>(Query, *session, Ref.TableName, Ref.Pseudonym, std::move(external));
      break;
    }
    case attSubQuery: {
      // A derived table is built as not live, in the same scope as the statement that holds it.
      op = Ref.SubQuery->BuildTree(Query, false, Scope);
      if (!Ref.SubQuery->AllConditionsApplied()) Placer.AllOnTableScans = false;
      // The derived table's columns are renamed to its alias, and a column's display name becomes
      // its field name. For example, (SELECT a AS x FROM t) s is read as s.x.
      for (TQVNFieldLink& l : op->Links()) {
        l.TableName = Ref.Pseudonym;
        l.TableAlias = Ref.Pseudonym;
        if (!l.DisplayName.empty()) l.FieldName = l.DisplayName;
      }
      break;
    }
    case attJoinedTable: {
      // Each side is built first, so the conditions of nested joins are already placed inside
      // them.
      std::unique_ptr<TQVNAO> left = BuildReference(*Ref.LeftTable, Query, Scope, Placer);
      std::unique_ptr<TQVNAO> right = BuildReference(*Ref.RightTable, Query, Scope, Placer);
      auto join = std::make_unique<TQVNAOJoin>(Query, std::move(left), std::move(right), Ref.JoinType);
      ApplyScope(*join, Scope);
      TQVNAO& l = *join->LeftAO();
      TQVNAO& r = *join->RightAO();
      // A USING column must match exactly once, unqualified, on each side; otherwise the join
      // raises.
      auto keyOf = [&](TQVNAO& Side, const std::string& Name) {
        int32_t no = -1;
        if (Side.CountMatches("", Name, no) != 1)
          throw EQVNException(QVNErrInvalidJoinField, "Invalid field for join operation. FieldName = '%s'",
                              {Name});
        return no;
      };
      if (Ref.NaturalJoin) {
        // Each visible left column whose name (display name, else field name) matches exactly one
        // right column becomes a key. Names with no match or several matches are skipped without
        // error.
        for (int32_t i = 0; i < l.FieldCount(); ++i) {
          if (l.Link(i).IsHidden) continue;
          int32_t no = -1;
          const std::string name =
              l.Link(i).DisplayName.empty() ? l.Link(i).FieldName : l.Link(i).DisplayName;
          if (r.CountMatches("", name, no) == 1) join->AddKey(i, no);
        }
      }
      for (const std::string& f : Ref.UsingFields) join->AddKey(keyOf(l, f), keyOf(r, f));
      std::vector<std::unique_ptr<TQVNExprNode>> on = TakeConjuncts(Ref.SearchCondition);
      const bool outer =
          Ref.JoinType == ajtLeftOuter || Ref.JoinType == ajtRightOuter || Ref.JoinType == ajtFullOuter;
      for (auto& c : on) {
        // Every ON conjunct must resolve in the join's two sides or in the outer row.
        if (!Placer.ResolvesIn(*c, *join))
          throw EQVNException(QVNErrOnConditionNotApplicable, "ON condition for JOIN is not applicable");
        // For cross and inner joins, ON conjuncts are placed like WHERE conjuncts and may move
        // down to either side.
        if (!outer) {
          Placer.Place(c, *join);
          continue;
        }
        // For outer joins, ON conjuncts stay at the join: equalities become keys, and the rest are
        // tested there. Filtering a side beforehand would drop rows that the join must pad
        // instead.
        int32_t a = -1, b = -1;
        Placer.AllOnTableScans = false;
        if (Placer.IsJoinEquality(*c, l, r, a, b))
          join->AddKey(a, b);
        else
          join->AddJoinCondition(std::move(c));
      }
      op = std::move(join);
      break;
    }
  }
  ApplyScope(*op, Scope);
  return op;
}

// Column references outside any aggregate.
void FieldsOutsideAggregates(TQVNExprNode& Node, std::vector<TQVNExprNodeField*>& Fields) {
  // The walk stops at aggregates, so for a + SUM(b) only a is collected.
  if (dynamic_cast<TQVNExprNodeAggregated*>(&Node) != nullptr) return;
  if (auto* f = dynamic_cast<TQVNExprNodeField*>(&Node)) Fields.push_back(f);
  for (auto& c : Node.Children) FieldsOutsideAggregates(*c, Fields);
}

// The number of a column for ORDER BY among the operator's visible columns.
int32_t FindOrderColumn(TQVNAO& Op, const TQVNSQLOrderBySpec& Spec) {
  const std::vector<int32_t> visible = Op.VisibleFields();
  // ColumnNo, when set, is used as it stands. Otherwise an unqualified name that starts with a
  // digit is a position counted from 1: ORDER BY 2 gives n = 1, which is visible[1].
  if (Spec.ColumnNo >= 0 || (Spec.TableName.empty() && !Spec.FieldName.empty() &&
                             std::isdigit(static_cast<unsigned char>(Spec.FieldName[0])))) {
    const int32_t n = Spec.ColumnNo >= 0 ? Spec.ColumnNo : std::stoi(Spec.FieldName) - 1;
    if (n < 0 || n >= static_cast<int32_t>(visible.size()))
      throw EQVNException(QVNErrOrderByPosition, "Invalid field number in ORDER BY clause: %d", {n + 1});
    return visible[static_cast<size_t>(n)];
  }
  // Matches the display name or the field name, and the qualifier against the table name or the
  // alias. The first match wins, and -1 lets the caller fall back to columns outside the visible
  // ones.
  for (int32_t i : visible) {
    const TQVNFieldLink& l = Op.Link(i);
    if (!QVNSameName(l.DisplayName, Spec.FieldName) && !QVNSameName(l.FieldName, Spec.FieldName)) continue;
    if (!Spec.TableName.empty() && !QVNSameName(l.TableName, Spec.TableName) &&
        !QVNSameName(l.TableAlias, Spec.TableName))
      continue;
    return i;
  }
  return -1;
}

// A copy of one table in an order that an index of the table gives: the
// table is read along that index and copied as read, so that the copy needs
// no sorting of its own. DISTINCT sorts the copy by its columns, so it
// keeps its order there.
void ReadInIndexOrder(TQVNAO& Top) {
  TQVNAO* child = Top.LeftAO();
  // Only a copy with an ORDER BY and no DISTINCT, sitting directly over a table that has no order
  // of its own, can be read in index order.
  if (Top.OrderFields.empty() || Top.Distinct || child == nullptr || !child->IsTable()) return;
  auto& table = static_cast<TQVNAOTable&>(*child);
  if (!table.OrderFields.empty()) return;
  std::vector<int32_t> fields;
  for (int32_t no : Top.OrderFields) {
    const TQVNFieldLink& l = Top.Link(no);
    // Every sort column must be a plain column of that table. An expression, or a column from any
    // other operator, stops it.
    if (l.IsExpression || l.AO != child) return;
    fields.push_back(l.FieldNo);
  }
  // The table must report an index for exactly these columns and directions.
  if (!table.HasIndexFor(fields, Top.OrderDescending)) return;
  table.OrderFields = std::move(fields);
  table.OrderDescending = Top.OrderDescending;
  // With its order moved to the table, the copy no longer sorts.
  Top.OrderFields.clear();
  Top.OrderDescending.clear();
}

// Executes the tree; the result is the table's own cursor for a table
// operator (live), else a read-only cursor over the copy. A copy that would
// hold one index range of one table, column for column, is served by the
// table's own cursor on that range, read-only, unless the result is to be
// written somewhere (perhaps into that very table) while it is read.
std::unique_ptr<TQVNLocalCursor> ExecuteTree(TQVNAO& Root, bool& ReadOnly, bool ResultOnlyRead) {
  // Only for a result that nothing else writes while it is read. A null cursor from
  // ReleaseTableCursor means the copy is built in the usual way.
  if (auto* copy = ResultOnlyRead ? dynamic_cast<TQVNAOTableExpr*>(&Root) : nullptr) {
    if (std::unique_ptr<TQVNLocalCursor> cursor = copy->ReleaseTableCursor()) {
      ReadOnly = true;
      return cursor;
    }
  }
  Root.Execute();
  // A table root is what BuildTree returns for a live result. Its own cursor comes back with
  // ReadOnly false.
  if (Root.IsTable()) {
    ReadOnly = false;
    return static_cast<TQVNAOTable&>(Root).ReleaseLiveCursor();
  }
  ReadOnly = true;
  return Root.OpenResultCursor();
}

// Executes the tree with its tables locked; the locks go in any case.
std::unique_ptr<TQVNLocalCursor> ExecuteLocked(TQVNAO& Root, bool& ReadOnly, bool ResultOnlyRead) {
  // The locks cover the tables of the whole tree while it executes.
  TQVNQueryTableLocks locks(Root);
  std::unique_ptr<TQVNLocalCursor> result = ExecuteTree(Root, ReadOnly, ResultOnlyRead);
  locks.Release();
  return result;
}

[[noreturn]] void RaiseOrderColumnNotFound(const TQVNSQLOrderBySpec& Spec) {
  throw EQVNException(QVNErrOrderByColumnNotFound, "Column '%s' from ORDER BY clause not found",
                      {Spec.FieldName});
}

}  // namespace

// ---- select list helpers ------------------------------------------------------------------

void TQVNFields::Append(std::string TableName, std::string FieldName) {
  TQVNSelectListItem item;
  item.TableName = std::move(TableName);
  item.FieldName = std::move(FieldName);
  Items.push_back(std::move(item));
}

TQVNTableReference::TQVNTableReference() = default;
TQVNTableReference::~TQVNTableReference() = default;
TQVNTableReference::TQVNTableReference(TQVNTableReference&&) noexcept = default;
TQVNTableReference& TQVNTableReference::operator=(TQVNTableReference&&) noexcept = default;

// The current node's contents are swapped into a new left child, and this node becomes the join.
// Repeated calls build a left-deep tree: A JOIN B JOIN C gives ((A, B), C).
void TQVNTableReference::MakeJoin(std::unique_ptr<TQVNTableReference> RightNode, TQVNJoinType JType,
                                  std::unique_ptr<TQVNExpression> OnCondition, TQVNStringList Fields,
                                  bool IsNatural) {
  auto left = std::make_unique<TQVNTableReference>();
  std::swap(*left, *this);
  TableType = attJoinedTable;
  LeftTable = std::move(left);
  RightTable = std::move(RightNode);
  JoinType = JType;
  SearchCondition = std::move(OnCondition);
  UsingFields = std::move(Fields);
  NaturalJoin = IsNatural;
}

// ---- SELECT -----------------------------------------------------------------------------------

TQVNSQLSelect::TQVNSQLSelect(TQVNLexer& Lex, TQVNSQLQueryContext& Query) : TQVNSQLQueryCommand(Lex, Query) {
  // Parsing happens at construction and moves the lexer past the statement.
  Parse();
}

void TQVNSQLSelect::Parse() {
  // The parser is given the query's in-memory setting.
  TQVNSelectParser parser(LLex, LQuery, LQuery.InMemory());
  parser.ParseSelect(*this);
}

std::unique_ptr<TQVNAO> TQVNSQLSelect::BuildTree(TQVNSQLQueryContext& Query, bool RequestLive,
                                                 const TQVNBuildScope& Scope,
                                                 const std::vector<TQVNSQLOrderBySpec>& Order) {
  TConditionPlacer placer(Scope);
  // FROM: the references joined left-deep; WHERE equalities between the
  // tree so far and the next reference become its join columns.
  std::unique_ptr<TQVNAO> from;
  // FROM references are cross-joined left-deep: FROM a, b, c gives ((a × b) × c). WHERE equalities
  // placed afterwards turn these cross joins into keyed joins. At least one FROM reference is
  // needed, since from is used below.
  for (auto& ref : FromTables) {
    std::unique_ptr<TQVNAO> op = BuildReference(*ref, Query, Scope, placer);
    if (!from) {
      from = std::move(op);
      continue;
    }
    from = std::make_unique<TQVNAOJoin>(Query, std::move(from), std::move(op), ajtCross);
    ApplyScope(*from, Scope);
  }
  // Each WHERE conjunct is placed from the root down. One that resolves nowhere raises.
  for (auto& c : TakeConjuncts(SearchCondition))
    if (!placer.Place(c, *from))
      throw EQVNException(QVNErrSearchConditionNotApplicable, "Search condition is not applicable");
  // HAVING is tested on the groups, never by a table scan.
  FAllConditionsApplied =
      placer.AllOnTableScans && !(HavingCondition && HavingCondition->RootExprNode() != nullptr);

  // Grouping happens with a GROUP BY, or with an aggregate in an explicit select list.
  bool grouping = GroupByFields.ItemCount() > 0;
  if (!AllFields)
    for (const TQVNSelectListItem& item : SelectList)
      if (item.IsExpression && item.ValueExpr->IsAggregated()) grouping = true;

  std::unique_ptr<TQVNAO> source;
  if (grouping) {
    // A GROUP BY name that is an expression's alias: the expression is
    // computed before grouping.
    for (TQVNSelectListItem& g : GroupByFields.Items) {
      int32_t no = -1;
      // A GROUP BY name that is already a column of the FROM tree needs no computing.
      if (from->CountMatches(g.TableName, g.FieldName, no) > 0) continue;
      for (TQVNSelectListItem& item : SelectList) {
        if (!item.IsExpression || item.ValueExpr->IsAggregated() || !QVNSameName(item.Pseudonym, g.FieldName))
          continue;
        // The FROM tree is wrapped in a copy that carries every visible column plus the aliased
        // expression. For example, a + b AS s with GROUP BY s groups on the computed column s.
        auto pre = std::make_unique<TQVNAOTableExpr>(Query, std::move(from));
        ApplyScope(*pre, Scope);
        for (int32_t i = 0; i < pre->LeftAO()->FieldCount(); ++i)
          if (!pre->LeftAO()->Link(i).IsHidden) pre->AddChildColumn(i, "", false);
        pre->AddExpression(item.ValueExpr, item.Pseudonym);
        // The select item becomes a plain reference to the computed column, so the grouping code
        // below treats it as a column.
        item.IsExpression = false;
        item.ValueExpr.reset();
        item.FieldName = item.Pseudonym;
        item.TableName.clear();
        from = std::move(pre);
        // Only the first expression with that alias is used.
        break;
      }
    }
    std::vector<int32_t> groupFields;
    for (int32_t i = 0; i < GroupByFields.ItemCount(); ++i) {
      const TQVNSelectListItem& g = GroupByFields.Items[static_cast<size_t>(i)];
      int32_t no = -1;
      const int32_t n = from->CountMatches(g.TableName, g.FieldName, no);
      // Each GROUP BY name must match exactly one column. The error shows its index and the number
      // of matches.
      if (n != 1)
        throw EQVNException(
            QVNErrInvalidGroupByField,
            "Invalid field for 'GROUP BY.' Table name = '%s', FieldName = '%s', i = %d, FieldExists = %d",
            {g.TableName, g.FieldName, i, n});
      groupFields.push_back(no);
    }
    auto group = std::make_unique<TQVNAOGroupBy>(Query, std::move(from), groupFields);
    ApplyScope(*group, Scope);
    TQVNAO& child = *group->LeftAO();
    auto isGroupField = [&](int32_t No) {
      for (int32_t g : groupFields)
        if (g == No) return true;
      return false;
    };
    auto addColumn = [&](int32_t No, const std::string& Alias) {
      // A plain column in the select list must be one of the grouping columns.
      if (!isGroupField(No))
        throw EQVNException(
            QVNErrFieldNotInGroupBy,
            "Field is not included in GROUP BY list. Table name = '%s', Field name = '%s', FieldNo = "
            "%d, Found field name = '%s'",
            {child.Link(No).TableName, child.Link(No).FieldName, No, child.Link(No).FieldName});
      group->AddGroupColumn(No, Alias);
    };
    if (AllFields) {
      // Under grouping, SELECT * needs every visible column to be a grouping column.
      for (int32_t i : child.VisibleFields()) addColumn(i, "");
    }
    for (TQVNSelectListItem& item : SelectList) {
      if (item.AllFields) {
        for (int32_t i : child.VisibleFields())
          if (QVNSameName(child.Link(i).TableName, item.TableName) ||
              QVNSameName(child.Link(i).TableAlias, item.TableName))
            addColumn(i, "");
      } else if (!item.IsExpression) {
        int32_t no = -1;
        // A plain item that matches nothing raises; otherwise the column found must be a grouping
        // column.
        if (child.CountMatches(item.TableName, item.FieldName, no) == 0)
          throw EQVNException(QVNErrGroupByFieldNotFound, "Cannot find field %s in table %s",
                              {item.FieldName, item.TableName});
        addColumn(no, item.Pseudonym);
      } else {
        std::vector<TQVNExprNodeField*> loose;
        // Columns outside aggregates must be grouping columns. Those that match nothing in the
        // child (outer-row columns) pass.
        FieldsOutsideAggregates(*item.ValueExpr->RootExprNode(), loose);
        for (TQVNExprNodeField* f : loose) {
          int32_t no = -1;
          const int32_t n = child.CountMatches(f->TableName(), f->FieldName(), no);
          if (n > 0 && !isGroupField(no)) {
            const std::string name = ExpressionName(item);
            throw EQVNException(
                QVNErrExpressionNotGrouped,
                "Expression (Name=\"%s\", DisplayName=\"%s\") cannot be used with GROUP BY. Possibly "
                "expression is not aggregate, but it uses fields not included into group fields",
                {name, name});
          }
        }
        group->AddExpression(item.ValueExpr, ExpressionName(item));
      }
    }
    if (HavingCondition && HavingCondition->RootExprNode() != nullptr)
      group->SetHaving(std::move(HavingCondition));
    source = std::move(group);
  }

  // A live result: one table, plain columns, no grouping and no TOP.
  bool plainList = true;
  for (const TQVNSelectListItem& item : SelectList)
    if (item.IsExpression) plainList = false;
  // A live result is possible only when the FROM tree is a single table (a join root is not a
  // table) with plain columns, no grouping, no TOP and no first row number. Any WHERE conjuncts
  // have then been pushed into that table.
  if (RequestLive && !grouping && from->IsTable() && TopRowCount < 0 && FirstRowNo < 0 && plainList) {
    auto* table = static_cast<TQVNAOTable*>(from.get());
    if (!AllFields) {
      std::vector<std::pair<int32_t, std::string>> shown;
      for (const TQVNSelectListItem& item : SelectList) {
        if (item.AllFields) {
          for (int32_t i = 0; i < table->FieldCount(); ++i) shown.emplace_back(i, "");
          continue;
        }
        int32_t no = -1;
        if (table->CountMatches(item.TableName, item.FieldName, no) == 0)
          throw EQVNException(QVNErrResultFieldNotFound, "Cannot find field %s", {item.FieldName});
        // A qualified column must name the table or its alias.
        if (!item.TableName.empty() && !QVNSameName(item.TableName, table->Link(no).TableName) &&
            !QVNSameName(item.TableName, table->Link(no).TableAlias))
          throw EQVNException(
              QVNErrInvalidTableReference,
              "Invalid table name in reference. Table name = %s, table alias = %s, tname = %s",
              {table->Link(no).TableName, table->Link(no).TableAlias, item.TableName});
        shown.emplace_back(no, item.Pseudonym);
      }
      // The select list is shown by hiding every column of the table and then revealing the chosen
      // ones under their aliases.
      for (TQVNFieldLink& l : table->Links()) l.IsHidden = true;
      for (auto& [no, alias] : shown) {
        table->Link(no).IsHidden = false;
        if (!alias.empty()) table->Link(no).DisplayName = alias;
      }
    }
    for (const TQVNSQLOrderBySpec& spec : Order) {
      // An ORDER BY column is looked up among the visible columns first, then among all of the
      // table's columns, hidden ones included.
      int32_t no = FindOrderColumn(*table, spec);
      if (no < 0 && table->CountMatches(spec.TableName, spec.FieldName, no) == 0)
        RaiseOrderColumnNotFound(spec);
      table->OrderFields.push_back(no);
      table->OrderDescending.push_back(spec.Desc);
    }
    table->Distinct = Distinct;
    // Returning the table itself is what makes ExecuteTree hand back its live cursor.
    return from;
  }

  // Otherwise the select list is computed into a copy.
  std::unique_ptr<TQVNAOTableExpr> top;
  if (grouping) {
    top = std::make_unique<TQVNAOTableExpr>(Query, std::move(source));
    // Under grouping, the copy just carries the group operator's visible columns.
    for (int32_t i : top->LeftAO()->VisibleFields()) top->AddChildColumn(i, "", false);
  } else {
    top = std::make_unique<TQVNAOTableExpr>(Query, std::move(from));
    TQVNAO& child = *top->LeftAO();
    if (AllFields)
      for (int32_t i : child.VisibleFields()) top->AddChildColumn(i, "", false);
    for (TQVNSelectListItem& item : SelectList) {
      if (item.AllFields) {
        bool any = false;
        for (int32_t i : child.VisibleFields())
          if (QVNSameName(child.Link(i).TableName, item.TableName) ||
              QVNSameName(child.Link(i).TableAlias, item.TableName)) {
            top->AddChildColumn(i, "", false);
            any = true;
          }
        // A t.* that names no table or alias in FROM raises.
        if (!any)
          throw EQVNException(
              QVNErrInvalidTableReference,
              "Invalid table name in reference. Table name = %s, table alias = %s, tname = %s",
              {std::string(), std::string(), item.TableName});
      } else if (!item.IsExpression) {
        int32_t no = -1;
        const int32_t n = child.CountMatches(item.TableName, item.FieldName, no);
        // A plain column must match exactly one column of the FROM tree.
        if (n == 0) throw EQVNException(QVNErrResultFieldNotFound, "Cannot find field %s", {item.FieldName});
        if (n > 1)
          throw EQVNException(QVNErrAmbiguousColumn, "Ambiguous field reference to '%s'", {item.FieldName});
        top->AddChildColumn(no, item.Pseudonym, false);
      } else {
        top->AddExpression(item.ValueExpr, ExpressionName(item));
      }
    }
  }
  ApplyScope(*top, Scope);
  for (const TQVNSQLOrderBySpec& spec : Order) {
    int32_t no = FindOrderColumn(*top, spec);
    // A sort column that is not in the select list is carried along as a hidden column (third
    // argument true). Being appended last, its number is FieldCount() - 1. This is not allowed
    // under grouping.
    if (no < 0) {
      // A column outside the select list is carried along for sorting.
      int32_t childNo = -1;
      if (grouping || top->LeftAO()->CountMatches(spec.TableName, spec.FieldName, childNo) == 0)
        RaiseOrderColumnNotFound(spec);
      top->AddChildColumn(childNo, "", true);
      no = top->FieldCount() - 1;
    }
    top->OrderFields.push_back(no);
    top->OrderDescending.push_back(spec.Desc);
  }
  top->Distinct = Distinct;
  top->TopRowCount = TopRowCount;
  top->FirstRowNo = FirstRowNo;
  // Under grouping the child is the group operator, not a table, so index order cannot apply.
  if (!grouping) ReadInIndexOrder(*top);
  return top;
}

// ---- query expressions ---------------------------------------------------------------------

TQVNQueryExprNode::TQVNQueryExprNode() = default;
TQVNQueryExprNode::~TQVNQueryExprNode() = default;
TQVNQueryExprNode::TQVNQueryExprNode(TQVNQueryExprNode&&) noexcept = default;
TQVNQueryExprNode& TQVNQueryExprNode::operator=(TQVNQueryExprNode&&) noexcept = default;

// Like MakeJoin, this swaps the node's contents into a new left child. Repeated set operators
// therefore nest to the left.
void TQVNQueryExprNode::AddNode(TQVNQueryExprType Type, std::unique_ptr<TQVNQueryExprNode> RightNode,
                                TQVNStringList Fields, bool IsCorresponding, bool IsAll) {
  auto left = std::make_unique<TQVNQueryExprNode>();
  std::swap(*left, *this);
  NodeType = Type;
  Left = std::move(left);
  Right = std::move(RightNode);
  CorrespondingFields = std::move(Fields);
  Corresponding = IsCorresponding;
  All = IsAll;
}

bool TQVNQueryExprNode::HasInto() const {
  // A leaf answers for its own SELECT; an inner node answers true when either branch has an INTO.
  if (SelectCommand) return !SelectCommand->IntoTable.empty();
  return (Left && Left->HasInto()) || (Right && Right->HasInto());
}

TQVNSQLSelect* TQVNQueryExprNode::LastSelect() {
  if (SelectCommand) return SelectCommand.get();
  // The rightmost leaf, found by following Right.
  return Right ? Right->LastSelect() : nullptr;
}

TQVNSQLUnion::TQVNSQLUnion(TQVNLexer& Lex, TQVNSQLQueryContext& Query) : TQVNSQLQueryCommand(Lex, Query) {
  // Parsing happens at construction, as for a single SELECT.
  Parse();
}

void TQVNSQLUnion::Parse() {
  TQVNSelectParser parser(LLex, LQuery, LQuery.InMemory());
  parser.ParseUnion(*this);
}

std::unique_ptr<TQVNAO> TQVNSQLUnion::BuildNode(TQVNQueryExprNode& Node, TQVNSQLQueryContext& Query,
                                                bool RequestLive, const TQVNBuildScope& Scope,
                                                const std::vector<TQVNSQLOrderBySpec>& Order) {
  // A leaf sorts by the order handed down to it, or by its own ORDER BY when none is given. Only
  // the root leaf can be live, since branches of a set operator are built with RequestLive false.
  if (Node.NodeType == qetSelect) {
    TQVNSQLSelect& s = *Node.SelectCommand;
    std::unique_ptr<TQVNAO> op =
        s.BuildTree(Query, RequestLive, Scope, Order.empty() ? s.OrderBySpecs : Order);
    // The flag stays true only while every SELECT in the expression has all its conditions on
    // table scans.
    FAllConditionsApplied = FAllConditionsApplied && s.AllConditionsApplied();
    return op;
  }
  // Branches are built with no order, so each branch of a set operator uses its own ORDER BY.
  std::unique_ptr<TQVNAO> left = BuildNode(*Node.Left, Query, false, Scope, {});
  std::unique_ptr<TQVNAO> right = BuildNode(*Node.Right, Query, false, Scope, {});
  std::vector<int32_t> l, r;
  if (Node.Corresponding) {
    TQVNStringList names = Node.CorrespondingFields;
    // With CORRESPONDING and no list, the left side's visible display names that the right side
    // also has are used.
    if (names.empty())
      for (int32_t i : left->VisibleFields()) {
        int32_t no = -1;
        const std::string& name = left->Link(i).DisplayName;
        if (right->CountMatches("", name, no) > 0) names.push_back(name);
      }
    for (const std::string& name : names) {
      int32_t a = -1, b = -1;
      // Each corresponding name must exist on both sides.
      if (left->CountMatches("", name, a) == 0 || right->CountMatches("", name, b) == 0)
        throw EQVNException(QVNErrResultFieldNotFound, "Cannot find field %s", {name});
      l.push_back(a);
      r.push_back(b);
    }
  } else {
    // Without CORRESPONDING, the columns pair up by position among the visible columns.
    l = left->VisibleFields();
    r = right->VisibleFields();
  }
  left->MakeFieldNamesUnique();
  const TQVNUnionType type = Node.NodeType == qetUnion       ? autUnion
                             : Node.NodeType == qetIntersect ? autIntersect
                                                             : autExcept;
  auto op = std::make_unique<TQVNAOUnion>(Query, std::move(left), std::move(right), type, Node.All, l, r);
  ApplyScope(*op, Scope);
  // ORDER BY on a set operator must name one of its visible columns; there is no hidden column to
  // fall back on.
  for (const TQVNSQLOrderBySpec& spec : Order) {
    const int32_t no = FindOrderColumn(*op, spec);
    if (no < 0) RaiseOrderColumnNotFound(spec);
    op->OrderFields.push_back(no);
    op->OrderDescending.push_back(spec.Desc);
  }
  return op;
}

std::unique_ptr<TQVNAO> TQVNSQLUnion::BuildTree(TQVNSQLQueryContext& Query, bool RequestLive,
                                                const TQVNBuildScope& Scope) {
  // Reset before the walk, because BuildNode only ANDs into it.
  FAllConditionsApplied = true;
  return BuildNode(*FRootNode, Query, RequestLive, Scope, OrderBySpecs);
}

// ---- what SELECT and query expressions share -----------------------------------------------

template <class TSelf>
TQVNSQLQueryCommand<TSelf>::TQVNSQLQueryCommand(TQVNLexer& Lex, TQVNSQLQueryContext& Query)
    : TQVNSQLCursorCommand(Lex, Query), FStartTokenNo(Lex.GetCurrentTokenNo()) {}

// The result cursor may read a table of the tree: it goes first.
template <class TSelf>
TQVNSQLQueryCommand<TSelf>::~TQVNSQLQueryCommand() {
  ResultCursor.reset();
  FRootAO.reset();
}

template <class TSelf>
void TQVNSQLQueryCommand<TSelf>::ReleaseResult() {
  // Also drops the freshly parsed statement, which lives as long as the tree.
  ResultCursor.reset();
  FRootAO.reset();
  FParsed.reset();
}

template <class TSelf>
TQVNAO* TQVNSQLQueryCommand<TSelf>::BuildAOTree(TQVNSQLQueryContext& Query, bool RequestLive,
                                                TQVNLocalCursor* ParentCursor, TQVNAO* ParentQueryAO) {
  // A fresh statement is parsed from the first token at every build, with the lexer's position put
  // back afterwards. BuildTree consumes the statement it builds from: it takes its conditions,
  // rewrites GROUP BY aliases and moves HAVING. A second build from the same object would
  // therefore miss them.
  const int32_t saved = LLex.GetCurrentTokenNo();
  LLex.SetCurrentTokenNo(FStartTokenNo);
  auto fresh = std::make_unique<TSelf>(LLex, LQuery);
  LLex.SetCurrentTokenNo(saved);
  TQVNBuildScope scope;
  // A parent operator, when given, is the outer row in preference to the parent cursor.
  scope.Outer = ParentQueryAO != nullptr ? static_cast<TQVNRecordSource*>(ParentQueryAO) : ParentCursor;
  // The installer is made once and kept across builds.
  if (!FInstaller) FInstaller = std::make_unique<TQuerySubqueryInstaller>(LLex, LQuery);
  scope.Installer = FInstaller.get();
  FRootAO = fresh->BuildTree(Query, RequestLive, scope);
  FAllConditionsApplied = fresh->AllConditionsApplied();
  // The parsed statement is kept alongside the tree built from it; ReleaseResult drops the two
  // together.
  FParsed = std::move(fresh);
  return FRootAO.get();
}

template <class TSelf>
void TQVNSQLQueryCommand<TSelf>::ExecSQL(TQVNSQLQueryContext& Query, bool IsRoot,
                                         TQVNLocalCursor* ParentCursor, TQVNAO* ParentQueryAO, bool& ReadOnly,
                                         bool RequestLive) {
  // The count and the old result are cleared first, so a failed build leaves nothing from the
  // previous run. The cursor goes before the tree, as in the destructor.
  RowsAffected = 0;
  ResultCursor.reset();
  FRootAO.reset();
  // A result copied into a table is never the live table itself.
  BuildAOTree(Query, RequestLive && IntoTable.empty(), ParentCursor, ParentQueryAO);
  // A statement's own result is only read by its caller; one that feeds
  // another statement (INSERT ... SELECT) or an INTO table may be read while
  // its table changes.
  ResultCursor = ExecuteLocked(*FRootAO, ReadOnly, IsRoot && IntoTable.empty());
  // With an INTO, the result is copied into that table, and the number of rows copied is the
  // statement's row count.
  if (!IntoTable.empty())
    RowsAffected = CopyResultIntoTable(Query, *ResultCursor, IntoReferenceOf(*this, IntoInMemory));
}

// Explicit instantiation, so these member definitions are available for both command types outside
// this file.
template class TQVNSQLQueryCommand<TQVNSQLSelect>;
template class TQVNSQLQueryCommand<TQVNSQLUnion>;

std::unique_ptr<TQVNSQLCursorCommand> CreateSQLQueryExpression(TQVNLexer& Lex, TQVNSQLQueryContext& Query) {
  // A query expression is parsed by TQVNSQLUnion even when it holds a single SELECT.
  return std::make_unique<TQVNSQLUnion>(Lex, Query);
}

std::unique_ptr<TQVNSQLCursorCommand> CreateSQLSelect(TQVNLexer& Lex, TQVNSQLQueryContext& Query) {
  return std::make_unique<TQVNSQLSelect>(Lex, Query);
}

// One installer serves every expression this binder binds.
TQVNChangedRowBinder::TQVNChangedRowBinder(TQVNLexer& Lex, TQVNSQLQueryContext& Query)
    : FInstaller(std::make_unique<TQuerySubqueryInstaller>(Lex, Query)) {}

TQVNChangedRowBinder::~TQVNChangedRowBinder() = default;

void TQVNChangedRowBinder::Bind(TQVNExpression& Expression, TQVNLocalCursor& Cursor) {
  // The expression reads its columns from Cursor. Its sub-queries get runners bound to Cursor as
  // their outer row. A sub-query that already has a runner keeps it, so binding to another cursor
  // later does not rebind it.
  Expression.AssignRecordSource(&Cursor);
  if (Expression.RootExprNode() != nullptr) FInstaller->Install(*Expression.RootExprNode(), Cursor);
}

}  // namespace qvn
