#pragma once
// A sub-query inside an expression: a scalar value, the right side of IN or of
// a quantified comparison, or the argument of EXISTS.
//
// The node remembers where the sub-query's SELECT starts in the lexer's token
// list (command and token number), so that the query engine can compile and
// run it from there. Outside a query there is nothing to run it against, and
// evaluating it raises an engine error.

#include "engine/sql/expr/expr_node.h"

namespace qvn {

class TQVNExprNodeSubquery final : public TQVNExprNode {
 public:
  TQVNExprNodeSubquery(int32_t CommandNo, int32_t TokenNo, int32_t EndTokenNo, bool MustHaveOneField,
                       bool MustHaveOneRow, bool CaseInsensitive, bool PartialKey);

  TQVNVariant& GetDataValue() override;
  TQVNAdvancedFieldType GetDataType() override;
  int32_t GetDataSize() override { return 0; }

  int32_t CommandNo() const { return FCommandNo; }
  int32_t TokenNo() const { return FTokenNo; }        // the SELECT token
  int32_t EndTokenNo() const { return FEndTokenNo; }  // the first token after the sub-query
  bool MustHaveOneField() const { return FMustHaveOneField; }
  bool MustHaveOneRow() const { return FMustHaveOneRow; }

 private:
  int32_t FCommandNo;
  int32_t FTokenNo;
  int32_t FEndTokenNo;
  bool FMustHaveOneField;
  bool FMustHaveOneRow;
};

}  // namespace qvn
