#pragma once
// The nodes of an expression tree.
//
// A node has an operator, an owned list of children (in the order of the
// operands in the text) and a value that holds its last result. Evaluating a
// node (GetDataValue) evaluates its children and returns its own Value, which
// stays valid until the next evaluation. A tree reads fields from the record
// source it is bound to (AssignRecordSource).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/sql/expr/data_operator.h"
#include "engine/types/field_types.h"
#include "engine/types/variant.h"

namespace qvn {

class TQVNRecordSource;
class TQVNParamUses;

class TQVNExprNode {
 public:
  TQVNExprNode(TQVNDataOperator Operator, bool CaseInsensitive, bool PartialKey);
  virtual ~TQVNExprNode();
  TQVNExprNode(const TQVNExprNode&) = delete;
  TQVNExprNode& operator=(const TQVNExprNode&) = delete;

  TQVNExprNode* AddChild(std::unique_ptr<TQVNExprNode> Child);
  TQVNExprNode& Child(size_t Index) const { return *Children[Index]; }
  size_t ChildCount() const { return Children.size(); }

  // Work that can be done once before the first evaluation (passes to children).
  virtual void PrepareConstants();
  // Evaluates the node against the current record and returns Value.
  virtual TQVNVariant& GetDataValue() = 0;
  virtual void ResetSubqueryFieldValues() {}
  virtual const TQVNVariant* GetSubqueryFieldValue(int32_t /*FieldNo*/) { return nullptr; }
  // True when the node or one below it is an aggregate.
  virtual bool IsAggregated() const;
  virtual bool IsAggregatedCountAll() const { return false; }
  // Start of a group, and one row of it (pass to children).
  virtual void Init();
  virtual void Accumulate();
  virtual void SetCountAll(int64_t /*RecordCount*/) {}
  // Binds every field reference below to Source (null unbinds).
  virtual void AssignRecordSource(TQVNRecordSource* Source);
  // The declared type of the result: by default the common type of the
  // children's types; "Cannot determine expression type" (30283) without one.
  virtual TQVNAdvancedFieldType GetDataType();
  // The declared size of a string result (0 when it has none).
  virtual int32_t GetDataSize();
  virtual int32_t GetPrecision() { return 0; }
  // True when the node or one below it reads a field.
  virtual bool RefersToField() const;

  std::vector<std::unique_ptr<TQVNExprNode>> Children;
  TQVNDataOperator Operator;
  TQVNVariant Value;  // the last result
  bool FCaseInsensitive;
  bool FPartialKey;
};

// A constant; Value is the constant.
class TQVNExprNodeConst final : public TQVNExprNode {
 public:
  TQVNExprNodeConst(bool CaseInsensitive, bool PartialKey)
      : TQVNExprNode(doUNDEFINED, CaseInsensitive, PartialKey) {}
  ~TQVNExprNodeConst() override;
  TQVNVariant& GetDataValue() override { return Value; }
  TQVNAdvancedFieldType GetDataType() override;
  int32_t GetDataSize() override;

  // A constant that stands for a parameter: takes Source's value now and is
  // listed in Uses, which gives it the parameter's new value on a re-run.
  void BindParameter(std::shared_ptr<TQVNParamUses> Uses, const TQVNVariant* Source);
  // The parameter value the constant stands for (null for a literal).
  const TQVNVariant* ParamSource() const { return FParamSource; }
  const std::shared_ptr<TQVNParamUses>& ParamUses() const { return FParamUses; }

 private:
  std::shared_ptr<TQVNParamUses> FParamUses;
  const TQVNVariant* FParamSource = nullptr;
};

// A reference to a column, by qualifier (table name or alias, may be empty)
// and name; resolved when the tree is bound to a record source.
class TQVNExprNodeField final : public TQVNExprNode {
 public:
  TQVNExprNodeField(std::string TableName, std::string FieldName, bool CaseInsensitive, bool PartialKey);

  TQVNVariant& GetDataValue() override;
  // Raises "Field '%s' not found" (30197) when Source has no such field.
  void AssignRecordSource(TQVNRecordSource* Source) override;
  TQVNAdvancedFieldType GetDataType() override;
  int32_t GetDataSize() override;
  bool RefersToField() const override { return true; }

  const std::string& TableName() const { return FTableName; }
  const std::string& FieldName() const { return FFieldName; }
  int32_t FieldNo() const { return FFieldNo; }
  TQVNBaseFieldType BaseFieldType() const { return FBaseFieldType; }
  // Bound to a field of an enclosing query's row (TQVNRecordSource::IsOuterField).
  bool IsOuterReference() const { return FOuterReference; }

 private:
  void CheckBound() const;

  TQVNRecordSource* LSource = nullptr;
  std::string FTableName;
  std::string FFieldName;
  int32_t FFieldNo = -1;  // -1 while unresolved
  TQVNAdvancedFieldType FFieldType = aftUnknown;
  TQVNBaseFieldType FBaseFieldType = bftUnknown;
  int32_t FFieldSize = 0;
  bool FOuterReference = false;
};

// The common type of two declared types (the promotion of engine values,
// arithmetic form); aftUnknown when they have none.
TQVNAdvancedFieldType CommonAdvancedType(TQVNAdvancedFieldType Left, TQVNAdvancedFieldType Right);

}  // namespace qvn
