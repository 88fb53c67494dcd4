#include "engine/sql/expr/expr_node_case.h"

#include <algorithm>

namespace qvn {

TQVNExprNodeCase::TQVNExprNodeCase(bool CaseInsensitive, bool PartialKey)
    : TQVNExprNode(doUNDEFINED, CaseInsensitive, PartialKey) {}

void TQVNExprNodeCase::AddCoalesceNode(std::unique_ptr<TQVNExprNode> Node) {
  FCoalesceNodes.push_back(AddChild(std::move(Node)));
}

void TQVNExprNodeCase::SetInputExpression(std::unique_ptr<TQVNExprNode> Node) {
  FInputExpression = AddChild(std::move(Node));
}

void TQVNExprNodeCase::AddWhen(std::unique_ptr<TQVNExprNode> When, std::unique_ptr<TQVNExprNode> Result) {
  FWhenExpressions.push_back(AddChild(std::move(When)));
  FResultExpressions.push_back(AddChild(std::move(Result)));
}

void TQVNExprNodeCase::SetElseResult(std::unique_ptr<TQVNExprNode> Node) {
  FElseResultExpression = AddChild(std::move(Node));
}

TQVNVariant& TQVNExprNodeCase::TakeResult(TQVNExprNode* Node) {
  if (Node) {
    Value.Assign(Node->GetDataValue(), true);
  } else {
    TQVNBaseFieldType type = bftUnknown;
    try {
      type = AdvancedTypeToBaseType(GetDataType());
    } catch (const std::exception&) {
    }
    Value.Clear(type);
  }
  return Value;
}

TQVNVariant& TQVNExprNodeCase::GetDataValue() {
  if (FIsCoalesceExpression) {
    for (TQVNExprNode* n : FCoalesceNodes)
      if (!n->GetDataValue().IsNull()) return TakeResult(n);
    return TakeResult(nullptr);
  }
  if (FInputExpression) {
    // NULL matches NULL here, and case is ignored.
    TQVNVariant& input = FInputExpression->GetDataValue();
    for (size_t i = 0; i < FWhenExpressions.size(); ++i) {
      if (input.Compare(FWhenExpressions[i]->GetDataValue(), false, true, false) == cmprEqual) {
        return TakeResult(FResultExpressions[i]);
      }
    }
  } else {
    for (size_t i = 0; i < FWhenExpressions.size(); ++i) {
      TQVNVariant& condition = FWhenExpressions[i]->GetDataValue();
      if (!condition.IsNull() && condition.AsBoolean()) return TakeResult(FResultExpressions[i]);
    }
  }
  return TakeResult(FElseResultExpression);
}

std::vector<TQVNExprNode*> TQVNExprNodeCase::ResultNodes() const {
  if (FIsCoalesceExpression) return FCoalesceNodes;
  std::vector<TQVNExprNode*> nodes = FResultExpressions;
  if (FElseResultExpression) nodes.push_back(FElseResultExpression);
  return nodes;
}

TQVNAdvancedFieldType TQVNExprNodeCase::GetDataType() {
  TQVNAdvancedFieldType type = aftUnknown;
  std::vector<TQVNExprNode*> nodes = ResultNodes();
  for (size_t i = 0; i < nodes.size(); ++i) {
    TQVNAdvancedFieldType t = nodes[i]->GetDataType();
    type = i == 0 ? t : CommonAdvancedType(type, t);
  }
  if (type == aftUnknown) return TQVNExprNode::GetDataType();
  return type;
}

int32_t TQVNExprNodeCase::GetDataSize() {
  int32_t size = 0;
  for (TQVNExprNode* n : ResultNodes()) size = std::max(size, n->GetDataSize());
  return size;
}

}  // namespace qvn
