/*
 * Rebuilds a parsed expression tree node by node. Copy builds each node through CopyNode and then
 * puts the source node's current value on it. CopyNode picks the node kind by dynamic_cast, builds
 * it from the settings it can read back, and copies the children through Copy, so the tree is
 * walked depth-first. CASE and date-function nodes depend on the shapes and formats recorded by
 * DescribeCase and DescribeDateFunction, and their copies are described in turn so that a copy can
 * be copied again. A single node that cannot be rebuilt makes the whole result null.
 */
#include "engine/sql/expr/expr_tree_copier.h"

#include "engine/sql/expr/expr_node_aggregated.h"
#include "engine/sql/expr/expr_node_arithmetic.h"
#include "engine/sql/expr/expr_node_blob.h"
#include "engine/sql/expr/expr_node_boolean.h"
#include "engine/sql/expr/expr_node_case.h"
#include "engine/sql/expr/expr_node_cast.h"
#include "engine/sql/expr/expr_node_comparison.h"
#include "engine/sql/expr/expr_node_date_function.h"
#include "engine/sql/expr/expr_node_string_function.h"
#include "engine/sql/expr/expr_node_subquery.h"
#include "engine/sql/expr/expr_node_system.h"

namespace qvn {

using TNodePtr = std::unique_ptr<TQVNExprNode>;

void TQVNExprTreeCopier::DescribeDateFunction(const TQVNExprNodeDateFunction* Node, std::string DateFormat) {
  FDateFormats[Node] = std::move(DateFormat);
}

void TQVNExprTreeCopier::DescribeCase(const TQVNExprNodeCase* Node, bool IsCoalesce, bool HasInput,
                                      bool HasElse) {
  FCaseShapes[Node] = {IsCoalesce, HasInput, HasElse};
}

TNodePtr TQVNExprTreeCopier::Copy(const TQVNExprNode& Tree) {
  TNodePtr copy = CopyNode(Tree);
  // Copy is called again for each child, so every node of the copy takes its source's value, not
  // only the root.
  if (copy) copy->Value.Assign(Tree.Value, true);
  return copy;
}

// Builds the node of Node's kind with Node's settings and copies of its
// children; a case and a cast take their children through their own setters.
TNodePtr TQVNExprTreeCopier::CopyNode(const TQVNExprNode& Node) {
  const bool ci = Node.FCaseInsensitive;
  const bool pk = Node.FPartialKey;
  // Case and date-function nodes are handled first because they need recorded descriptions and
  // return directly from their own copiers.
  if (auto* c = dynamic_cast<const TQVNExprNodeCase*>(&Node)) return CopyCase(*c);
  if (auto* d = dynamic_cast<const TQVNExprNodeDateFunction*>(&Node)) return CopyDateFunction(*d);
  TNodePtr copy;
  if (auto* k = dynamic_cast<const TQVNExprNodeConst*>(&Node)) {
    auto constant = std::make_unique<TQVNExprNodeConst>(ci, pk);
    // A copy of a parameter's constant follows the parameter too.
    if (k->ParamSource() != nullptr) constant->BindParameter(k->ParamUses(), k->ParamSource());
    copy = std::move(constant);
  } else if (auto* f = dynamic_cast<const TQVNExprNodeField*>(&Node)) {
    copy = std::make_unique<TQVNExprNodeField>(f->TableName(), f->FieldName(), ci, pk);
  } else if (auto* a = dynamic_cast<const TQVNExprNodeAggregated*>(&Node)) {
    copy = std::make_unique<TQVNExprNodeAggregated>(a->Operator, a->Distinct(), ci, pk);
  } else if (dynamic_cast<const TQVNExprNodeArithmetic*>(&Node)) {
    copy = std::make_unique<TQVNExprNodeArithmetic>(Node.Operator, ci, pk);
  } else if (dynamic_cast<const TQVNExprNodeBlob*>(&Node)) {
    copy = std::make_unique<TQVNExprNodeBlob>(ci, pk);
  } else if (auto* b = dynamic_cast<const TQVNExprNodeBoolean*>(&Node)) {
    auto boolean = std::make_unique<TQVNExprNodeBoolean>(Node.Operator, ci, pk);
    if (b->Escape()) boolean->SetEscape(*b->Escape());
    copy = std::move(boolean);
  } else if (auto* k = dynamic_cast<const TQVNExprNodeCast*>(&Node)) {
    auto cast = std::make_unique<TQVNExprNodeCast>(k->CastType(), ci, pk);
    // A cast has a value child and an optional size child; any other child count cannot be
    // rebuilt.
    if (Node.ChildCount() != 1 && Node.ChildCount() != 2) return nullptr;
    TNodePtr value = Copy(Node.Child(0));
    if (!value) return nullptr;
    cast->AddChild(std::move(value));
    if (Node.ChildCount() == 2) {
      TNodePtr size = Copy(Node.Child(1));
      if (!size) return nullptr;
      // The size child goes through SetCastSizeNode rather than AddChild, which is why a cast
      // returns here instead of reaching the shared child loop below.
      cast->SetCastSizeNode(std::move(size));
    }
    return cast;
  } else if (auto* m = dynamic_cast<const TQVNExprNodeComparison*>(&Node)) {
    auto comparison = std::make_unique<TQVNExprNodeComparison>(Node.Operator, m->ThreeValueLogic(),
                                                               m->Quantifier(), ci, pk);
    if (m->LikePattern()) comparison->SetLikePattern(*m->LikePattern());
    copy = std::move(comparison);
  } else if (dynamic_cast<const TQVNExprNodeStringFunction*>(&Node)) {
    copy = std::make_unique<TQVNExprNodeStringFunction>(Node.Operator, ci, pk);
  } else if (auto* s = dynamic_cast<const TQVNExprNodeSubquery*>(&Node)) {
    copy = std::make_unique<TQVNExprNodeSubquery>(s->CommandNo(), s->TokenNo(), s->EndTokenNo(),
                                                  s->MustHaveOneField(), s->MustHaveOneRow(), ci, pk);
  } else if (auto* y = dynamic_cast<const TQVNExprNodeSystem*>(&Node)) {
    auto system = std::make_unique<TQVNExprNodeSystem>(Node.Operator, ci, pk);
    // Only LASTAUTOINC carries a table and column. The ROWNUM counter is not carried over, so a
    // copy starts counting from 0 again.
    if (Node.Operator == doLASTAUTOINC)
      system->SetAutoIncColumn(y->TableName(), y->ColumnName(), y->InMemory());
    copy = std::move(system);
  } else {
    // A node of an unknown kind cannot be copied.
    return nullptr;
  }
  // Children are copied in order; if any child fails, the partly built copy is dropped and null is
  // returned.
  for (const TNodePtr& child : Node.Children) {
    TNodePtr c = Copy(*child);
    if (!c) return nullptr;
    copy->AddChild(std::move(c));
  }
  return copy;
}

TNodePtr TQVNExprTreeCopier::CopyCase(const TQVNExprNodeCase& Node) {
  auto shape = FCaseShapes.find(&Node);
  // An undescribed CASE cannot be rebuilt, because its parts cannot be read back from the node.
  if (shape == FCaseShapes.end()) return nullptr;
  const TCaseShape s = shape->second;
  // The children must at least cover the input and the ELSE; for example, with both flags set,
  // fewer than 2 children is rejected.
  if (Node.ChildCount() < size_t{s.HasInput} + size_t{s.HasElse}) return nullptr;
  std::vector<TNodePtr> children;
  for (const TNodePtr& child : Node.Children) {
    // All children are copied before the new node is built, so a failure returns before anything
    // is described.
    children.push_back(Copy(*child));
    if (!children.back()) return nullptr;
  }
  auto copy = std::make_unique<TQVNExprNodeCase>(Node.FCaseInsensitive, Node.FPartialKey);
  // The copy is described at once so that a later copy of this copy finds its shape.
  DescribeCase(copy.get(), s.IsCoalesce, s.HasInput, s.HasElse);
  size_t next = 0;
  if (s.IsCoalesce) {
    copy->SetCoalesce();
    // For COALESCE every child is an argument, and the input and ELSE flags are not used.
    for (TNodePtr& c : children) copy->AddCoalesceNode(std::move(c));
    return copy;
  }
  // The input, if present, is the first child and the ELSE, if present, is the last; WHEN/THEN
  // pairs lie between them. For example, with an input, 2 pairs and an ELSE there are 6 children,
  // pairsEnd is 5, and children 1 to 4 form the pairs.
  const size_t pairsEnd = children.size() - (s.HasElse ? 1 : 0);
  if (s.HasInput) copy->SetInputExpression(std::move(children[next++]));
  // An odd number of children between the input and the ELSE cannot form pairs.
  if ((pairsEnd - next) % 2 != 0) return nullptr;
  while (next < pairsEnd) {
    copy->AddWhen(std::move(children[next]), std::move(children[next + 1]));
    next += 2;
  }
  if (s.HasElse) copy->SetElseResult(std::move(children[next]));
  return copy;
}

TNodePtr TQVNExprTreeCopier::CopyDateFunction(const TQVNExprNodeDateFunction& Node) {
  auto copy =
      std::make_unique<TQVNExprNodeDateFunction>(Node.Operator, Node.FCaseInsensitive, Node.FPartialKey);
  copy->SetExtractField(Node.ExtractField());
  // Only TODATE and TOSTRING need a format; other date functions copy just the extract field and
  // their children.
  if (Node.Operator == doTODATE || Node.Operator == doTOSTRING) {
    auto format = FDateFormats.find(&Node);
    // Without a recorded format the compiled one cannot be read back, so the node cannot be
    // copied.
    if (format == FDateFormats.end()) return nullptr;
    copy->SetDateFormat(format->second);
    DescribeDateFunction(copy.get(), format->second);
  }
  for (const TNodePtr& child : Node.Children) {
    TNodePtr c = Copy(*child);
    if (!c) return nullptr;
    copy->AddChild(std::move(c));
  }
  return copy;
}

}  // namespace qvn
