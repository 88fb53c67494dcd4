#pragma once
// Helpers of the expression tests: a small in-memory row set that serves as
// the record source, and a compact text form of expression trees.

#include <string>
#include <utility>
#include <vector>

#include "engine/sql/expr/expr_node.h"
#include "engine/sql/expr/expr_node_boolean.h"
#include "engine/sql/expr/expr_node_comparison.h"
#include "engine/sql/expr/record_source.h"
#include "platform/os/locale.h"

namespace qvn::test {

// Columns with declared types and rows of values; one row is current.
class TTestRecordSource : public TQVNRecordSource {
 public:
  struct TColumn {
    std::string Name;
    TQVNAdvancedFieldType Type;
    int32_t Size = 0;
  };

  explicit TTestRecordSource(std::vector<TColumn> Columns) : FColumns(std::move(Columns)) {}

  // Appends an empty (all NULL) row and returns its number.
  size_t AddRow() {
    FRows.emplace_back(FColumns.size());
    for (size_t i = 0; i < FColumns.size(); ++i)
      FRows.back()[i].Clear(AdvancedTypeToBaseType(FColumns[i].Type));
    return FRows.size() - 1;
  }
  TQVNVariant& Cell(size_t Row, const std::string& Column) { return FRows[Row][Index(Column)]; }
  void SetCurrent(size_t Row) { FCurrent = Row; }
  size_t RowCount() const { return FRows.size(); }

  int32_t FindField(std::string_view /*TableName*/, std::string_view FieldName) const override {
    for (size_t i = 0; i < FColumns.size(); ++i)
      if (platform::SameText(FColumns[i].Name, FieldName)) return static_cast<int32_t>(i);
    return -1;
  }
  TQVNAdvancedFieldType GetFieldType(int32_t FieldNo) const override { return FColumns[FieldNo].Type; }
  int32_t GetFieldSize(int32_t FieldNo) const override { return FColumns[FieldNo].Size; }
  void GetFieldValue(int32_t FieldNo, TQVNVariant& Value) const override {
    Value.Assign(FRows[FCurrent][static_cast<size_t>(FieldNo)], true);
  }

 private:
  size_t Index(const std::string& Column) const { return static_cast<size_t>(FindField("", Column)); }

  std::vector<TColumn> FColumns;
  std::vector<std::vector<TQVNVariant>> FRows;
  size_t FCurrent = 0;
};

// doADD(a, 1): operators by name without "do", constants as their text
// ('x' for texts, NULL for no value), fields by name. Comparisons add
// "/3" with three-valued logic and "/pk" for a prefix comparison.
inline std::string TreeText(const TQVNExprNode& Node) {
  if (auto* c = dynamic_cast<const TQVNExprNodeConst*>(&Node)) {
    if (c->Value.IsNull()) return "NULL";
    if (IsStringBaseType(c->Value.DataType())) return "'" + c->Value.AsAnsiString() + "'";
    return c->Value.AsAnsiString();
  }
  if (auto* f = dynamic_cast<const TQVNExprNodeField*>(&Node)) {
    return f->TableName().empty() ? f->FieldName() : f->TableName() + "." + f->FieldName();
  }
  std::string text(DataOperatorName(Node.Operator).substr(2));
  if (Node.Operator == doUNDEFINED) text = "NODE";
  if (auto* cmp = dynamic_cast<const TQVNExprNodeComparison*>(&Node)) {
    if (cmp->ThreeValueLogic()) text += "/3";
    if (cmp->FPartialKey) text += "/pk";
    if (cmp->Quantifier() == qALL) text += "/ALL";
    if (cmp->Quantifier() == qANY) text += "/ANY";
  }
  text += "(";
  for (size_t i = 0; i < Node.Children.size(); ++i) {
    if (i) text += ", ";
    text += TreeText(*Node.Children[i]);
  }
  return text + ")";
}

}  // namespace qvn::test
