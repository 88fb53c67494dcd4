#pragma once
// Arithmetic (+ - * /, unary minus) and the math functions ABS .. SQRT, ROUND.
//
// doADD adds its children from left to right; doSUB with one child is the unary
// minus, with two it subtracts the second from the first; doMUL and doDIV work
// on two children. Subtraction is never rewritten as adding a negated value,
// so unsigned values, dates and times subtract as they should.

#include "engine/sql/expr/expr_node.h"

namespace qvn {

class TQVNExprNodeArithmetic final : public TQVNExprNode {
 public:
  TQVNExprNodeArithmetic(TQVNDataOperator Operator, bool CaseInsensitive, bool PartialKey);

  TQVNVariant& GetDataValue() override;
  TQVNAdvancedFieldType GetDataType() override;
  int32_t GetDataSize() override;

 private:
  void EvaluateOperator();
  void EvaluateMath();
  void EvaluateRound();
  void EvaluateRand();
};

}  // namespace qvn
