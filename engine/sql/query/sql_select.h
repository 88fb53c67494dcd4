#pragma once
// SELECT statements and query expressions: parsing, and compiling into a
// tree of relational operators.
//
// A statement keeps where its text starts; every build of its operator tree
// parses the text again, so that the tree owns everything it was made of
// and a sub-query may be built afresh for each row of its outer query.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/sql/expr/expression.h"
#include "engine/sql/query/ao_operators.h"
#include "engine/sql/query/sql_command.h"

namespace qvn {

class TQVNSQLUnion;
class TQVNLocalSession;

// One item of a select list.
struct TQVNSelectListItem {
  std::string TableName;   // the qualifier
  bool AllFields = false;  // t.*
  std::string FieldName;
  bool IsExpression = false;
  bool IsDuplicatedField = false;
  std::shared_ptr<TQVNExpression> ValueExpr;  // expressions and duplicated columns
  std::string Pseudonym;
};

class TQVNFields {
 public:
  std::vector<TQVNSelectListItem> Items;
  int32_t ItemCount() const { return static_cast<int32_t>(Items.size()); }
  void Append(std::string TableName, std::string FieldName);
};

enum TQVNTableType : uint8_t { attTable, attJoinedTable, attSubQuery };

// One FROM item: a table, a join of two items, or a derived table.
class TQVNTableReference {
 public:
  TQVNTableReference();
  ~TQVNTableReference();
  TQVNTableReference(TQVNTableReference&&) noexcept;
  TQVNTableReference& operator=(TQVNTableReference&&) noexcept;

  // The reference becomes a join whose left side is what it was.
  void MakeJoin(std::unique_ptr<TQVNTableReference> RightNode, TQVNJoinType JType,
                std::unique_ptr<TQVNExpression> OnCondition, TQVNStringList Fields, bool IsNatural);

  TQVNTableType TableType = attTable;
  std::string DatabaseName;
  std::string TableName;
  std::string Pseudonym;
  std::string Password;
  bool InMemory = false;
  bool NaturalJoin = false;
  TQVNJoinType JoinType = ajtCross;
  std::unique_ptr<TQVNTableReference> LeftTable;
  std::unique_ptr<TQVNTableReference> RightTable;
  TQVNStringList UsingFields;
  std::unique_ptr<TQVNExpression> SearchCondition;
  std::unique_ptr<TQVNSQLUnion> SubQuery;
};

// What a build needs to know of its surroundings.
struct TQVNBuildScope {
  TQVNRecordSource* Outer = nullptr;  // the outer query's row (sub-queries)
  bool* UsesOuter = nullptr;          // set when an outer column is read
  TQVNSubqueryInstaller* Installer = nullptr;
};

// What SELECT and query expressions share: each builds its operator tree
// from a fresh parse of its own text (a statement may run more than once,
// and a build consumes what it was parsed into), executes it under the table
// locks and copies the result into the INTO table. TSelf builds the tree of
// one parse through BuildTree(Query, RequestLive, Scope).
template <class TSelf>
class TQVNSQLQueryCommand : public TQVNSQLCursorCommand {
 public:
  TQVNSQLQueryCommand(TQVNLexer& Lex, TQVNSQLQueryContext& Query);
  ~TQVNSQLQueryCommand() override;

  void ExecSQL(TQVNSQLQueryContext& Query, bool IsRoot, TQVNLocalCursor* ParentCursor, TQVNAO* ParentQueryAO,
               bool& ReadOnly, bool RequestLive) override;
  bool AllConditionsApplied() override { return FAllConditionsApplied; }
  // Every run parses the query afresh from the lexer to build its tree.
  bool CanRunAgain() const override { return true; }
  void ReleaseResult() override;
  // The operator tree of the last execution.
  TQVNAO* RootAO() const { return FRootAO.get(); }
  TQVNAO* BuildAOTree(TQVNSQLQueryContext& Query, bool RequestLive, TQVNLocalCursor* ParentCursor,
                      TQVNAO* ParentQueryAO) override;

  bool IntoInMemory = false;

 protected:
  int32_t FStartTokenNo = 0;

 private:
  std::unique_ptr<TSelf> FParsed;  // the parse the tree was built from
  std::unique_ptr<TQVNSubqueryInstaller> FInstaller;
  std::unique_ptr<TQVNAO> FRootAO;
};

class TQVNSQLSelect;
class TQVNSQLUnion;
extern template class TQVNSQLQueryCommand<TQVNSQLSelect>;
extern template class TQVNSQLQueryCommand<TQVNSQLUnion>;

class TQVNSQLSelect final : public TQVNSQLQueryCommand<TQVNSQLSelect> {
 public:
  TQVNSQLSelect(TQVNLexer& Lex, TQVNSQLQueryContext& Query);

  void Parse() override;

  // The tree of this parse (consumes it); Order: the ORDER BY to apply.
  std::unique_ptr<TQVNAO> BuildTree(TQVNSQLQueryContext& Query, bool RequestLive, const TQVNBuildScope& Scope,
                                    const std::vector<TQVNSQLOrderBySpec>& Order);
  // The same with the select's own ORDER BY.
  std::unique_ptr<TQVNAO> BuildTree(TQVNSQLQueryContext& Query, bool RequestLive,
                                    const TQVNBuildScope& Scope) {
    return BuildTree(Query, RequestLive, Scope, OrderBySpecs);
  }

  bool Distinct = false;
  int32_t TopRowCount = -1;
  int32_t FirstRowNo = -1;
  bool AllFields = false;
  std::vector<TQVNSelectListItem> SelectList;
  std::vector<std::unique_ptr<TQVNTableReference>> FromTables;
  std::unique_ptr<TQVNExpression> SearchCondition;
  TQVNFields GroupByFields;
  std::unique_ptr<TQVNExpression> HavingCondition;
};

enum TQVNQueryExprType : uint8_t { qetSelect, qetUnion, qetExcept, qetIntersect };

class TQVNQueryExprNode {
 public:
  TQVNQueryExprNode();
  ~TQVNQueryExprNode();
  TQVNQueryExprNode(TQVNQueryExprNode&&) noexcept;
  TQVNQueryExprNode& operator=(TQVNQueryExprNode&&) noexcept;
  // The node becomes a set operation whose left side is what it was.
  void AddNode(TQVNQueryExprType Type, std::unique_ptr<TQVNQueryExprNode> RightNode, TQVNStringList Fields,
               bool IsCorresponding, bool IsAll);
  bool HasInto() const;
  // The right-most select of the tree.
  TQVNSQLSelect* LastSelect();

  TQVNQueryExprType NodeType = qetSelect;
  std::unique_ptr<TQVNQueryExprNode> Left;
  std::unique_ptr<TQVNQueryExprNode> Right;
  bool All = false;
  bool Corresponding = false;
  TQVNStringList CorrespondingFields;
  std::unique_ptr<TQVNSQLSelect> SelectCommand;
};

class TQVNSQLUnion final : public TQVNSQLQueryCommand<TQVNSQLUnion> {
 public:
  TQVNSQLUnion(TQVNLexer& Lex, TQVNSQLQueryContext& Query);

  void Parse() override;

  // The tree of this parse (consumes it).
  std::unique_ptr<TQVNAO> BuildTree(TQVNSQLQueryContext& Query, bool RequestLive,
                                    const TQVNBuildScope& Scope);

  std::unique_ptr<TQVNQueryExprNode> FRootNode;

 private:
  std::unique_ptr<TQVNAO> BuildNode(TQVNQueryExprNode& Node, TQVNSQLQueryContext& Query, bool RequestLive,
                                    const TQVNBuildScope& Scope,
                                    const std::vector<TQVNSQLOrderBySpec>& Order);
};

// Binds the expressions of a data statement (UPDATE, DELETE) to the row of
// its table being changed, and their sub-queries to that row too.
class TQVNChangedRowBinder {
 public:
  TQVNChangedRowBinder(TQVNLexer& Lex, TQVNSQLQueryContext& Query);
  ~TQVNChangedRowBinder();
  TQVNChangedRowBinder(const TQVNChangedRowBinder&) = delete;
  TQVNChangedRowBinder& operator=(const TQVNChangedRowBinder&) = delete;
  void Bind(TQVNExpression& Expression, TQVNLocalCursor& Cursor);

 private:
  std::unique_ptr<TQVNSubqueryInstaller> FInstaller;
};

}  // namespace qvn
