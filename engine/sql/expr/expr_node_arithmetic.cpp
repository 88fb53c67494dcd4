#include "engine/sql/expr/expr_node_arithmetic.h"

#include <cmath>
#include <limits>

#include "engine/errors/exceptions.h"
#include "engine/sql/expr/decimal_round.h"
#include "engine/sql/expr/reserved_words.h"
#include "platform/os/random.h"

namespace qvn {
namespace {

std::string_view FunctionName(TQVNDataOperator Op) {
  std::string_view name = DataOperatorName(Op);
  return name.substr(2);  // "doABS" -> "ABS"
}

// A whole number of a function's result as a 32-bit integer.
int32_t ToInteger(double Value, TQVNDataOperator Op) {
  if (!(Value >= -2147483648.0 && Value <= 2147483647.0)) {
    throw EQVNException(30715, "Overflow in function '%s'", {FunctionName(Op)});
  }
  return static_cast<int32_t>(Value);
}

// Checks the result of a floating-point function of a finite argument.
double CheckedResult(double Result, TQVNDataOperator Op) {
  if (std::isnan(Result)) throw EQVNException(30731, "Invalid argument in function '%s'", {FunctionName(Op)});
  if (std::isinf(Result)) throw EQVNException(30715, "Overflow in function '%s'", {FunctionName(Op)});
  return Result;
}

}  // namespace

TQVNExprNodeArithmetic::TQVNExprNodeArithmetic(TQVNDataOperator Operator, bool CaseInsensitive,
                                               bool PartialKey)
    : TQVNExprNode(Operator, CaseInsensitive, PartialKey) {}

TQVNVariant& TQVNExprNodeArithmetic::GetDataValue() {
  switch (Operator) {
    case doADD:
    case doSUB:
    case doMUL:
    case doDIV:
      EvaluateOperator();
      break;
    case doROUND:
      EvaluateRound();
      break;
    case doRAND:
      EvaluateRand();
      break;
    case doABS:
    case doACOS:
    case doASIN:
    case doATAN:
    case doCEIL:
    case doCOS:
    case doEXP:
    case doFLOOR:
    case doLOG:
    case doPOWER:
    case doSIGN:
    case doSIN:
    case doSQR:
    case doSQRT:
      EvaluateMath();
      break;
    default:
      throw EQVNException(30121, "Unknown operator: '%s'", {DataOperatorName(Operator)});
  }
  return Value;
}

// Operands are taken from the left: a - b - c is (a - b) - c.
void TQVNExprNodeArithmetic::EvaluateOperator() {
  Value.Assign(Children[0]->GetDataValue(), true);
  if (Operator == doSUB && Children.size() == 1) {
    Value.InvertValue();
    return;
  }
  for (size_t i = 1; i < Children.size(); ++i) {
    TQVNVariant& operand = Children[i]->GetDataValue();
    switch (Operator) {
      case doADD:
        Value.Add(operand);
        break;
      case doSUB:
        Value.Sub(operand);
        break;
      case doMUL:
        Value.Mul(operand);
        break;
      default:
        Value.Division(operand);
        break;
    }
  }
}

void TQVNExprNodeArithmetic::EvaluateMath() {
  TQVNVariant& arg = Children[0]->GetDataValue();
  if (arg.IsNull() || (Operator == doPOWER && Children[1]->GetDataValue().IsNull())) {
    Value.Clear(AdvancedTypeToBaseType(GetDataType()));
    return;
  }
  if (Operator == doABS || Operator == doSQR) {
    Value.Assign(arg, true);
    if (!IsNumericBaseType(Value.DataType())) Value.Cast(bftDouble);
    if (Operator == doSQR) {
      TQVNVariant copy;
      copy.Assign(Value, true);
      Value.Mul(copy);
    } else if (Value.AsDouble() < 0) {
      Value.InvertValue();
    }
    return;
  }
  double x = arg.AsDouble();
  switch (Operator) {
    case doCEIL:
      Value.SetAsInteger(ToInteger(std::ceil(x), Operator));
      return;
    case doFLOOR:
      Value.SetAsInteger(ToInteger(std::floor(x), Operator));
      return;
    case doSIGN:
      Value.SetAsInteger(x > 0 ? 1 : (x < 0 ? -1 : 0));
      return;
    default:
      break;
  }
  double r = 0;
  switch (Operator) {
    case doACOS:
      r = std::acos(x);
      break;
    case doASIN:
      r = std::asin(x);
      break;
    case doATAN:
      r = std::atan(x);
      break;
    case doCOS:
      r = std::cos(x);
      break;
    case doEXP:
      r = std::exp(x);
      break;
    case doLOG:
      r = std::log(x);
      break;
    case doSIN:
      r = std::sin(x);
      break;
    case doSQRT:
      r = std::sqrt(x);
      break;
    default:
      r = std::pow(x, Children[1]->GetDataValue().AsDouble());
      break;
  }
  Value.SetAsDouble(std::isfinite(x) ? CheckedResult(r, Operator) : r);
}

// RAND(n): 0 <= result < n; n must be at least 1.
void TQVNExprNodeArithmetic::EvaluateRand() {
  TQVNVariant& arg = Children[0]->GetDataValue();
  if (arg.IsNull()) {
    Value.Clear(bftSignedInt32);
    return;
  }
  double n = std::trunc(arg.AsDouble());
  if (!(n >= 1 && n <= 2147483647.0)) {
    throw EQVNException(30714, "Invalid argument in function '%s': %s", {"RAND", arg.AsAnsiString()});
  }
  Value.SetAsInteger(platform::Random(static_cast<int32_t>(n)));
}

void TQVNExprNodeArithmetic::EvaluateRound() {
  TQVNVariant& arg = Children[0]->GetDataValue();
  if (arg.IsNull()) {
    Value.Clear(Children.size() == 1 ? bftSignedInt32 : bftDouble);
    return;
  }
  if (Children.size() == 1) {
    double r = RoundDecimal(arg.AsDouble(), 0, rmHalfEven);
    Value.SetAsInteger(ToInteger(std::nearbyint(r), Operator));
    return;
  }
  TQVNVariant& digitsValue = Children[1]->GetDataValue();
  if (digitsValue.IsNull()) {
    Value.Clear(bftDouble);
    return;
  }
  double digits = std::trunc(digitsValue.AsDouble());
  if (!(digits >= -MaxRoundDigits && digits <= MaxRoundDigits)) {
    throw EQVNException(30713, "Number of digits out of range in function '%s': %s",
                        {"ROUND", digitsValue.AsAnsiString()});
  }
  TQVNRoundMode mode = rmHalfEven;
  if (Children.size() > 2) {
    int32_t word = Children[2]->GetDataValue().AsInteger();
    if (word < rwHALFEVEN || word > rwRNDUP) {
      throw EQVNException(30732, "Unknown rounding mode in function '%s'", {"ROUND"});
    }
    mode = static_cast<TQVNRoundMode>(word - rwHALFEVEN + rmHalfEven);
  }
  Value.SetAsDouble(RoundDecimal(arg.AsDouble(), static_cast<int32_t>(digits), mode));
}

TQVNAdvancedFieldType TQVNExprNodeArithmetic::GetDataType() {
  // Negation widens an unsigned value to the next signed type.
  if (Operator == doSUB && Children.size() == 1) {
    TQVNAdvancedFieldType arg = Children[0]->GetDataType();
    switch (AdvancedTypeToBaseType(arg)) {
      case bftUnsignedInt8:
        return aftSmallint;
      case bftUnsignedInt16:
        return aftInteger;
      case bftUnsignedInt32:
        return aftLargeint;
      default:
        return arg;
    }
  }
  switch (Operator) {
    case doABS:
    case doSQR:
      return Children[0]->GetDataType();
    case doCEIL:
    case doFLOOR:
    case doSIGN:
    case doRAND:
      return aftInteger;
    case doROUND:
      return Children.size() == 1 ? aftInteger : aftDouble;
    case doACOS:
    case doASIN:
    case doATAN:
    case doCOS:
    case doEXP:
    case doLOG:
    case doPOWER:
    case doSIN:
    case doSQRT:
      return aftDouble;
    default:
      return TQVNExprNode::GetDataType();
  }
}

int32_t TQVNExprNodeArithmetic::GetDataSize() { return Operator == doADD ? TQVNExprNode::GetDataSize() : 0; }

}  // namespace qvn
