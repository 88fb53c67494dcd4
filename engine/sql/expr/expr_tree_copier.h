#pragma once
// Copies of parsed expression trees.
//
// The parser remembers the tree it built at a token position and hands out a
// copy when the same position is parsed again, so that backtracking never
// repeats work. A node keeps some of what it was built from only in a form
// that cannot be read back (the compiled date format of TODATE and TOSTRING,
// the parts of a CASE); the copier is told that when such a node is built.

#include <memory>
#include <string>
#include <unordered_map>

#include "engine/sql/expr/expr_node.h"

namespace qvn {

class TQVNExprNodeCase;
class TQVNExprNodeDateFunction;

class TQVNExprTreeCopier {
 public:
  // Each node that Copy may meet must have been described here when it was
  // built (or copied, which describes the copy itself).
  void DescribeDateFunction(const TQVNExprNodeDateFunction* Node, std::string DateFormat);
  void DescribeCase(const TQVNExprNodeCase* Node, bool IsCoalesce, bool HasInput, bool HasElse);

  // A copy of Tree as it was parsed (the values of evaluation are not
  // copied, only constants); null when Tree holds a node this copier cannot
  // rebuild, for which the caller parses again.
  std::unique_ptr<TQVNExprNode> Copy(const TQVNExprNode& Tree);

 private:
  struct TCaseShape {
    bool IsCoalesce;
    bool HasInput;
    bool HasElse;
  };

  std::unique_ptr<TQVNExprNode> CopyNode(const TQVNExprNode& Node);
  std::unique_ptr<TQVNExprNode> CopyCase(const TQVNExprNodeCase& Node);
  std::unique_ptr<TQVNExprNode> CopyDateFunction(const TQVNExprNodeDateFunction& Node);

  // Keyed by node address. A node built after another one was freed may reuse
  // its address; every node of these kinds is described when it is built, so
  // an entry is always the one of the node now at that address.
  std::unordered_map<const TQVNExprNode*, std::string> FDateFormats;
  std::unordered_map<const TQVNExprNode*, TCaseShape> FCaseShapes;
};

}  // namespace qvn
