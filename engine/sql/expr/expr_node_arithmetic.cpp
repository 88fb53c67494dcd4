#include "engine/sql/expr/expr_node_arithmetic.h"

#include <cmath>
#include <limits>

#include "engine/errors/exceptions.h"
#include "engine/sql/expr/decimal_round.h"
#include "engine/sql/expr/expr_errors.h"
#include "engine/sql/expr/reserved_words.h"
#include "platform/os/date_time.h"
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
    throw EQVNException(QVNErrFunctionOverflow, "Overflow in function '%s'", {FunctionName(Op)});
  }
  return static_cast<int32_t>(Value);
}

// Checks the result of a floating-point function of a finite argument.
double CheckedResult(double Result, TQVNDataOperator Op) {
  if (std::isnan(Result))
    throw EQVNException(QVNErrFunctionInvalidResult, "Invalid argument in function '%s'", {FunctionName(Op)});
  if (std::isinf(Result))
    throw EQVNException(QVNErrFunctionOverflow, "Overflow in function '%s'", {FunctionName(Op)});
  return Result;
}

bool IsDateType(TQVNAdvancedFieldType Type) { return Type == aftDate; }
bool IsDateAndTimeType(TQVNAdvancedFieldType Type) { return Type == aftDateTime || Type == aftTimeStamp; }

// What a date minus a date gives: whole days between two dates, days with a
// fraction when either side has a time of day; nothing special otherwise.
enum TDateDifference : uint8_t { ddNone, ddDays, ddDaysAndFraction };

TDateDifference DateDifferenceOf(TQVNAdvancedFieldType Left, TQVNAdvancedFieldType Right) {
  if (IsDateType(Left) && IsDateType(Right)) return ddDays;
  bool left = IsDateType(Left) || IsDateAndTimeType(Left);
  bool right = IsDateType(Right) || IsDateAndTimeType(Right);
  return left && right ? ddDaysAndFraction : ddNone;
}

bool IsCalendarDay(int64_t Day) { return Day >= platform::MinDayNumber && Day <= platform::MaxDayNumber; }

[[noreturn]] void RaiseDateOutOfRange(TQVNDataOperator Op) {
  const char* sign = Op == doADD ? "+" : (Op == doSUB ? "-" : (Op == doMUL ? "*" : "/"));
  throw EQVNException(QVNErrDateOutOfRangeInOperator, "Date out of range in numeric operator '%s'", {sign});
}

// A date that arithmetic moved off the calendar has no day, month or year; it
// fails here rather than wherever it would later be read. A date-time
// without a date (a time of day in date-time form) is left as it is.
void CheckDateInCalendar(const TQVNVariant& Value, TQVNDataOperator Op) {
  if (Value.IsNull()) return;
  if (Value.DataType() == bftDate && !IsCalendarDay(Value.AsQVNDate())) RaiseDateOutOfRange(Op);
  if (Value.DataType() == bftDateTime) {
    int32_t day = Value.AsQVNDateTime().Date;
    if (day != QVNNoDate && !IsCalendarDay(day)) RaiseDateOutOfRange(Op);
  }
}

// The day number of a date-time side of a difference; a time of day without a
// date counts from day 0.
int64_t DayOfDifference(int32_t Day) {
  if (Day == QVNNoDate) return 0;
  if (!IsCalendarDay(Day)) RaiseDateOutOfRange(doSUB);
  return Day;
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
      throw EQVNException(QVNErrUnknownArithmeticOperator, "Unknown operator: '%s'",
                          {DataOperatorName(Operator)});
  }
  return Value;
}

// Operands are taken from the left: a - b - c is (a - b) - c.
void TQVNExprNodeArithmetic::EvaluateOperator() {
  Value.Assign(Children[0]->GetDataValue(), true);
  if (Operator == doSUB && Children.size() == 1) {
    Value.InvertValue();
    CheckDateInCalendar(Value, Operator);
    return;
  }
  for (size_t i = 1; i < Children.size(); ++i) {
    TQVNVariant& operand = Children[i]->GetDataValue();
    switch (Operator) {
      case doADD:
        Value.Add(operand);
        break;
      case doSUB:
        if (SubtractDates(operand)) return;
        Value.Sub(operand);
        break;
      case doMUL:
        Value.Mul(operand);
        break;
      default:
        Value.Division(operand);
        break;
    }
    CheckDateInCalendar(Value, Operator);
  }
}

// Value minus Right when both are dates: the number of days between them,
// whole for two dates, with the fraction of a day when either has a time.
// False when the operands are not two dates.
bool TQVNExprNodeArithmetic::SubtractDates(const TQVNVariant& Right) {
  auto isDateValue = [](const TQVNVariant& v) {
    return v.IsNull() || v.DataType() == bftDate || v.DataType() == bftDateTime;
  };
  // The declared types are asked only where a date or a NULL is at hand.
  if (!isDateValue(Value) || !isDateValue(Right)) return false;
  TDateDifference kind = DateDifferenceOf(Children[0]->GetDataType(), Children[1]->GetDataType());
  if (kind == ddNone) return false;
  if (Value.IsNull() || Right.IsNull()) {
    Value.Clear(kind == ddDays ? bftSignedInt32 : bftDouble);
    return true;
  }
  if (kind == ddDays) {
    int64_t days = DayOfDifference(Value.AsQVNDate()) - DayOfDifference(Right.AsQVNDate());
    Value.Clear(bftSignedInt32);
    Value.SetAsInteger(static_cast<int32_t>(days));
    return true;
  }
  TQVNDateTime left = Value.AsQVNDateTime();
  TQVNDateTime right = Right.AsQVNDateTime();
  int64_t days = DayOfDifference(left.Date) - DayOfDifference(right.Date);
  int64_t msecs = static_cast<int64_t>(left.Time) - right.Time;
  Value.Clear(bftDouble);
  Value.SetAsDouble(static_cast<double>(days) + static_cast<double>(msecs) / platform::MSecsPerDay);
  return true;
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
    throw EQVNException(QVNErrMathFunctionArgument, "Invalid argument in function '%s': %s",
                        {"RAND", arg.AsAnsiString()});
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
    throw EQVNException(QVNErrRoundDigitsOutOfRange, "Number of digits out of range in function '%s': %s",
                        {"ROUND", digitsValue.AsAnsiString()});
  }
  TQVNRoundMode mode = rmHalfEven;
  if (Children.size() > 2) {
    int32_t word = Children[2]->GetDataValue().AsInteger();
    if (word < rwHALFEVEN || word > rwRNDUP) {
      throw EQVNException(QVNErrUnknownRoundingMode, "Unknown rounding mode in function '%s'", {"ROUND"});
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
  if (Operator == doSUB && Children.size() == 2) {
    switch (DateDifferenceOf(Children[0]->GetDataType(), Children[1]->GetDataType())) {
      case ddDays:
        return aftInteger;
      case ddDaysAndFraction:
        return aftDouble;
      default:
        break;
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
