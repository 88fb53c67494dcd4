#pragma once
// CASE (simple and searched) and COALESCE.
//
// Every sub-expression is owned as a child; the lists below only name their
// roles.

#include <vector>

#include "engine/sql/expr/expr_node.h"

namespace qvn {

class TQVNExprNodeCase final : public TQVNExprNode {
 public:
  TQVNExprNodeCase(bool CaseInsensitive, bool PartialKey);

  void SetCoalesce() { FIsCoalesceExpression = true; }
  void AddCoalesceNode(std::unique_ptr<TQVNExprNode> Node);
  void SetInputExpression(std::unique_ptr<TQVNExprNode> Node);
  void AddWhen(std::unique_ptr<TQVNExprNode> When, std::unique_ptr<TQVNExprNode> Result);
  void SetElseResult(std::unique_ptr<TQVNExprNode> Node);

  // The chosen result in the declared type.
  TQVNVariant& GetDataValue() override;
  // The common type of the results (of the arguments for COALESCE).
  TQVNAdvancedFieldType GetDataType() override;
  int32_t GetDataSize() override;

 private:
  std::vector<TQVNExprNode*> ResultNodes() const;
  TQVNVariant& TakeResult(const TQVNVariant* Result);

  std::vector<TQVNExprNode*> FWhenExpressions;
  std::vector<TQVNExprNode*> FResultExpressions;
  TQVNExprNode* FElseResultExpression = nullptr;
  TQVNExprNode* FInputExpression = nullptr;
  std::vector<TQVNExprNode*> FCoalesceNodes;
  bool FIsCoalesceExpression = false;
};

}  // namespace qvn
