#pragma once
// Arithmetic (+ - * /, unary minus) and the math functions ABS .. SQRT, ROUND.
//
// doADD adds its children from left to right; doSUB with one child is the unary
// minus, with two it subtracts the second from the first; doMUL and doDIV work
// on two children. Subtraction is never rewritten as adding a negated value,
// so unsigned values, dates and times subtract as they should. A date minus a
// date is a number of days: an integer between two dates, a double with the
// fraction of a day when either side is a date-time. Arithmetic that moves a
// date off the calendar raises "Date out of range in numeric operator '%s'"
// (30745).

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
  bool SubtractDates(const TQVNVariant& Right);
  void EvaluateMath();
  void EvaluateRound();
  void EvaluateRand();
};

}  // namespace qvn
