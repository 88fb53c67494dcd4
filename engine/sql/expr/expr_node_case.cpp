#include "engine/sql/expr/expr_node_case.h"

#include <algorithm>

#include "engine/sql/expr/expr_node_cast.h"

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

// The chosen result (already evaluated, or none for NULL) converted to the
// common type the node declares, so that a branch of another type reads as
// the others do: CASE ... THEN 7 ELSE 2.5 END is a double either way.
TQVNVariant& TQVNExprNodeCase::TakeResult(const TQVNVariant* Result) {
  TQVNBaseFieldType type = AdvancedTypeToBaseType(GetDataType());
  if (!Result || Result->IsNull()) {
    Value.Clear(type);
    return Value;
  }
  Value.Assign(*Result, true);
  Value.Cast(type);
  return Value;
}

TQVNVariant& TQVNExprNodeCase::GetDataValue() {
  // Each argument is evaluated once: its value is the one taken.
  if (FIsCoalesceExpression) {
    for (TQVNExprNode* n : FCoalesceNodes) {
      TQVNVariant& v = n->GetDataValue();
      if (!v.IsNull()) return TakeResult(&v);
    }
    return TakeResult(nullptr);
  }
  if (FInputExpression) {
    // NULL matches NULL here, and case is ignored.
    TQVNVariant& input = FInputExpression->GetDataValue();
    for (size_t i = 0; i < FWhenExpressions.size(); ++i) {
      if (input.Compare(FWhenExpressions[i]->GetDataValue(), false, true, false) == cmprEqual) {
        return TakeResult(&FResultExpressions[i]->GetDataValue());
      }
    }
  } else {
    for (size_t i = 0; i < FWhenExpressions.size(); ++i) {
      TQVNVariant& condition = FWhenExpressions[i]->GetDataValue();
      if (!condition.IsNull() && condition.AsBoolean())
        return TakeResult(&FResultExpressions[i]->GetDataValue());
    }
  }
  return TakeResult(FElseResultExpression ? &FElseResultExpression->GetDataValue() : nullptr);
}

std::vector<TQVNExprNode*> TQVNExprNodeCase::ResultNodes() const {
  if (FIsCoalesceExpression) return FCoalesceNodes;
  std::vector<TQVNExprNode*> nodes = FResultExpressions;
  if (FElseResultExpression) nodes.push_back(FElseResultExpression);
  return nodes;
}

namespace {

// A NULL constant reads as NULL of any type; the integer type its placeholder
// carries must not decide the common type of the other results.
bool IsNullConstant(TQVNExprNode& Node) {
  return dynamic_cast<TQVNExprNodeConst*>(&Node) && Node.Value.IsNull();
}

}  // namespace

TQVNAdvancedFieldType TQVNExprNodeCase::GetDataType() {
  std::vector<TQVNExprNode*> nodes = ResultNodes();
  TQVNAdvancedFieldType type = aftUnknown;
  bool typed = false;
  for (TQVNExprNode* n : nodes) {
    if (IsNullConstant(*n)) continue;
    TQVNAdvancedFieldType t = n->GetDataType();
    type = typed ? CommonAdvancedType(type, t) : t;
    typed = true;
  }
  // Only NULLs: the placeholder's type, as a lone NULL has.
  if (!typed && !nodes.empty()) return nodes.front()->GetDataType();
  if (type == aftUnknown) return TQVNExprNode::GetDataType();
  return type;
}

// The longest result; a result that is not a string but is given as one (a
// date among texts) counts with the length of its text.
int32_t TQVNExprNodeCase::GetDataSize() {
  bool text = IsStringAdvancedType(GetDataType());
  int32_t size = 0;
  for (TQVNExprNode* n : ResultNodes()) {
    TQVNAdvancedFieldType type = n->GetDataType();
    bool asText = text && !IsStringAdvancedType(type) && !IsBytesAdvancedType(type);
    size = std::max(size, asText ? TQVNExprNodeCast::TextSizeOfType(type) : n->GetDataSize());
  }
  return size;
}

}  // namespace qvn
