/*
 * Implements the parts every expression node shares: each tree-wide step (preparing constants,
 * starting a group, taking a row, binding to a record source, finding aggregates or field reads)
 * is handed to the children in order. The file also holds the constant and field leaves. Declared
 * types are folded over the children with CommonAdvancedType. String sizes are added up only for
 * ADD, CONCAT and CAST. A field leaf must be bound through AssignRecordSource before its value,
 * type or size is read. A constant bound to a parameter joins the shared use list and leaves it
 * when it is rebound or destroyed.
 */
#include "engine/sql/expr/expr_node.h"

#include "engine/errors/exceptions.h"
#include "engine/sql/expr/expr_errors.h"
#include "engine/sql/expr/param_uses.h"
#include "engine/sql/expr/record_source.h"

namespace qvn {

// Equal types come back at once; otherwise the base types are promoted, and when the common base
// is one operand's own base, that operand's advanced type is returned instead of one rebuilt from
// the base.
TQVNAdvancedFieldType CommonAdvancedType(TQVNAdvancedFieldType Left, TQVNAdvancedFieldType Right) {
  if (Left == Right) return Left;
  TQVNBaseFieldType common =
      GetCommonDataType(AdvancedTypeToBaseType(Left), AdvancedTypeToBaseType(Right), false);
  if (common == bftUnknown) return aftUnknown;
  // Keep an operand's own declared type when it is the common one.
  if (AdvancedTypeToBaseType(Left) == common) return Left;
  if (AdvancedTypeToBaseType(Right) == common) return Right;
  // Neither operand has the common base, so the advanced type is derived from the base alone.
  return BaseTypeToAdvancedType(common);
}

TQVNExprNode::TQVNExprNode(TQVNDataOperator Operator, bool CaseInsensitive, bool PartialKey)
    : Operator(Operator), FCaseInsensitive(CaseInsensitive), FPartialKey(PartialKey) {}

TQVNExprNode::~TQVNExprNode() = default;

TQVNExprNode* TQVNExprNode::AddChild(std::unique_ptr<TQVNExprNode> Child) {
  Children.push_back(std::move(Child));
  // The returned pointer stays owned by Children, so it is valid only as long as this node lives.
  return Children.back().get();
}

void TQVNExprNode::PrepareConstants() {
  for (auto& c : Children) c->PrepareConstants();
}

bool TQVNExprNode::IsAggregated() const {
  for (const auto& c : Children)
    if (c->IsAggregated()) return true;
  return false;
}

void TQVNExprNode::Init() {
  for (auto& c : Children) c->Init();
}

void TQVNExprNode::Accumulate() {
  for (auto& c : Children) c->Accumulate();
}

void TQVNExprNode::AssignRecordSource(TQVNRecordSource* Source) {
  for (auto& c : Children) c->AssignRecordSource(Source);
}

TQVNAdvancedFieldType TQVNExprNode::GetDataType() {
  TQVNAdvancedFieldType type = aftUnknown;
  for (size_t i = 0; i < Children.size(); ++i) {
    TQVNAdvancedFieldType childType = Children[i]->GetDataType();
    // The types fold from the left: for children A, B, C the result is Common(Common(A, B), C). A
    // node with no children keeps aftUnknown and so raises the error.
    type = i == 0 ? childType : CommonAdvancedType(type, childType);
  }
  if (type == aftUnknown)
    throw EQVNException(QVNErrUnknownExpressionType, "Cannot determine expression type");
  return type;
}

int32_t TQVNExprNode::GetDataSize() {
  // Only these operators report a string size; any other gives 0 even when its result is a string.
  if (Operator != doADD && Operator != doCONCAT && Operator != doCAST) return 0;
  if (!IsStringAdvancedType(GetDataType())) return 0;
  int64_t size = 0;
  for (auto& c : Children) size += c->GetDataSize();
  // The sizes are summed in 64 bits and clamped, so two children of size INT32_MAX give INT32_MAX
  // instead of a wrapped negative size.
  return size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(size);
}

bool TQVNExprNode::RefersToField() const {
  for (const auto& c : Children)
    if (c->RefersToField()) return true;
  return false;
}

// ---------------------------------------------------------------------------

TQVNExprNodeConst::~TQVNExprNodeConst() {
  // Leaving the list here keeps it from holding this node after destruction.
  if (FParamUses) FParamUses->Remove(this);
}

void TQVNExprNodeConst::BindParameter(std::shared_ptr<TQVNParamUses> Uses, const TQVNVariant* Source) {
  // The node leaves any earlier list before taking the new one, so a rebind does not leave it
  // registered twice.
  if (FParamUses) FParamUses->Remove(this);
  // Source is dereferenced without a check, so it must not be null.
  Value.Assign(*Source, true);
  FParamUses = std::move(Uses);
  FParamSource = Source;
  // With a null Uses the constant is listed nowhere and keeps only the value taken above.
  if (FParamUses) FParamUses->Add(this, Source);
}

TQVNAdvancedFieldType TQVNExprNodeConst::GetDataType() {
  // A value with no base type is declared an integer.
  if (Value.DataType() == bftUnknown) return aftInteger;
  return BaseTypeToAdvancedType(Value.DataType());
}

int32_t TQVNExprNodeConst::GetDataSize() {
  if (!IsStringBaseType(Value.DataType())) return 0;
  // A NULL string has size 0; otherwise the size is the stored string's length.
  return Value.IsNull() ? 0 : Value.StrLen();
}

// ---------------------------------------------------------------------------

TQVNExprNodeField::TQVNExprNodeField(std::string TableName, std::string FieldName, bool CaseInsensitive,
                                     bool PartialKey)
    : TQVNExprNode(doUNDEFINED, CaseInsensitive, PartialKey),
      FTableName(std::move(TableName)),
      FFieldName(std::move(FieldName)) {}

void TQVNExprNodeField::AssignRecordSource(TQVNRecordSource* Source) {
  LSource = Source;
  // The old binding is cleared first, so a null Source leaves the node unbound and a failed lookup
  // leaves FFieldNo at -1.
  FFieldNo = -1;
  FOuterReference = false;
  if (!Source) return;
  int32_t no = Source->FindField(FTableName, FFieldName);
  if (no < 0) {
    // Example: table "T" and field "A" are reported as "T.A"; an empty qualifier reports just "A".
    std::string name = FTableName.empty() ? FFieldName : FTableName + "." + FFieldName;
    throw EQVNException(QVNErrExprFieldNotFound, "Field '%s' not found", {name});
  }
  FFieldNo = no;
  FFieldType = Source->GetFieldType(no);
  FBaseFieldType = AdvancedTypeToBaseType(FFieldType);
  FFieldSize = Source->GetFieldSize(no);
  FOuterReference = Source->IsOuterField(no);
}

void TQVNExprNodeField::CheckBound() const {
  // The node is unbound after construction, after AssignRecordSource(nullptr), and after a lookup
  // that threw.
  if (!LSource || FFieldNo < 0) throw EQVNException(QVNErrNoRecordSource, "Dataset and AO not assigned");
}

TQVNVariant& TQVNExprNodeField::GetDataValue() {
  CheckBound();
  // Value is filled in place and returned by reference, so the next read overwrites it.
  LSource->GetFieldValue(FFieldNo, Value);
  return Value;
}

TQVNAdvancedFieldType TQVNExprNodeField::GetDataType() {
  CheckBound();
  return FFieldType;
}

int32_t TQVNExprNodeField::GetDataSize() {
  CheckBound();
  return FFieldSize;
}

}  // namespace qvn
