// Arithmetic of engine values: Add, Sub, Mul, Division and InvertValue.
//
// Integer results are computed exactly and must fit the common type of the
// operands; a result that does not fit raises an engine error instead of
// wrapping around (WORD 5 minus WORD 10 is an error, not 65531). Unsigned
// values are never reinterpreted as signed ones.

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "engine/types/types_errors.h"
#include "engine/types/variant.h"
#include "engine/types/variant_cast.h"
#include "platform/os/sys_errors.h"

namespace qvn {

namespace {

using Int128 = __int128;

// Raised sites of an overflowing result, one per operator.
int32_t OverflowCode(char Operator) {
  // Maps an operator character to its overflow error code. Unary minus arrives as '~' and so falls
  // to the default, together with any other character.
  switch (Operator) {
    case '+':
      return QVNErrAddOverflow;
    case '-':
      return QVNErrSubtractOverflow;
    case '*':
      return QVNErrMultiplyOverflow;
    default:
      return QVNErrNegateOverflow;  // unary minus
  }
}

// ResultOverflow is reached only through Overflow, which sends '/' to the division error first.
// Here only '+', '-' and '*' give their own codes.
[[noreturn]] void ResultOverflow(char Operator) {
  throw EQVNException(OverflowCode(Operator), "Arithmetic overflow in numeric operator '%s'",
                      {std::string(1, Operator)});
}

// The code comes from the '~' default, while the message shows "-", the sign the user wrote.
[[noreturn]] void InvertOverflow() {
  throw EQVNException(OverflowCode('~'), "Arithmetic overflow in numeric operator '%s'", {std::string("-")});
}

// '+' and any character not tested below keep the add code.
[[noreturn]] void NonNumeric(char Operator) {
  int32_t code = QVNErrAddNonNumeric;
  if (Operator == '-') code = QVNErrSubtractNonNumeric;
  if (Operator == '*') code = QVNErrMultiplyNonNumeric;
  if (Operator == '/') code = QVNErrDivideNonNumeric;
  throw EQVNException(code, "Non-numeric argument in numeric operator '%s'", {std::string(1, Operator)});
}

// Wraps a platform exception in the engine's division error, with the platform message as the
// detail text.
[[noreturn]] void DivisionError(const std::exception& Error) {
  throw EQVNException(QVNErrDivision, "Division error: %s", {std::string(Error.what())});
}

// An operation whose result does not fit: in Division the platform's error
// becomes the division error, elsewhere the overflow error.
[[noreturn]] void Overflow(char Operator, bool Integer) {
  // Division overflows are reported as division errors. An integer quotient that does not fit,
  // such as the lowest int64 divided by -1 (giving 2^63), raises the integer-overflow form.
  if (Operator == '/') {
    if (Integer) DivisionError(platform::EIntOverflow());
    DivisionError(platform::EOverflow());
  }
  ResultOverflow(Operator);
}

template <typename T>
T ReadAs(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof(T));
  return v;
}

// Logical operands take part in integer arithmetic, read as 0 or 1.
bool IsIntegerOrLogical(TQVNBaseFieldType t) { return IsIntegerBaseType(t) || t == bftLogical; }

// Widens any integer or logical value to 128 bits, so that no operation on two inputs of up to 64
// bits can wrap. A logical counts as 1 for any nonzero word. Other types read as 0, but Arithmetic
// only calls this for integer or logical operands.
Int128 ReadInteger(const TQVNVariant& v) {
  const uint8_t* p = v.pData();
  switch (v.DataType()) {
    case bftSignedInt8:
      return ReadAs<int8_t>(p);
    case bftSignedInt16:
      return ReadAs<int16_t>(p);
    case bftSignedInt32:
      return ReadAs<int32_t>(p);
    case bftSignedInt64:
      return ReadAs<int64_t>(p);
    case bftUnsignedInt8:
      return ReadAs<uint8_t>(p);
    case bftUnsignedInt16:
      return ReadAs<uint16_t>(p);
    case bftUnsignedInt32:
      return ReadAs<uint32_t>(p);
    case bftLogical:
      return ReadAs<uint16_t>(p) != 0 ? 1 : 0;
    default:
      return 0;
  }
}

// Both limits are promoted to Int128, so the test is exact for unsigned types too: -1 fails
// Fits<uint8_t>.
template <typename T>
bool Fits(Int128 v) {
  return v >= std::numeric_limits<T>::min() && v <= std::numeric_limits<T>::max();
}

// Non-integer types never fit, so a common type outside the seven integer types would raise an
// overflow.
bool FitsType(Int128 v, TQVNBaseFieldType t) {
  switch (t) {
    case bftSignedInt8:
      return Fits<int8_t>(v);
    case bftSignedInt16:
      return Fits<int16_t>(v);
    case bftSignedInt32:
      return Fits<int32_t>(v);
    case bftSignedInt64:
      return Fits<int64_t>(v);
    case bftUnsignedInt8:
      return Fits<uint8_t>(v);
    case bftUnsignedInt16:
      return Fits<uint16_t>(v);
    case bftUnsignedInt32:
      return Fits<uint32_t>(v);
    default:
      return false;
  }
}

// Sets an integer value of type t (the value fits).
void SetInteger(TQVNVariant& Target, Int128 v, TQVNBaseFieldType t) {
  // Clearing to t first makes the typed setter below store its value directly as type t, rather
  // than converting it into the old type of the value. It also drops any borrowed buffer.
  Target.Clear(t);
  switch (t) {
    case bftSignedInt8:
      Target.SetAsShortint(static_cast<int8_t>(v));
      break;
    case bftSignedInt16:
      Target.SetAsSmallint(static_cast<int16_t>(v));
      break;
    case bftSignedInt32:
      Target.SetAsInteger(static_cast<int32_t>(v));
      break;
    case bftSignedInt64:
      Target.SetAsInt64(static_cast<int64_t>(v));
      break;
    case bftUnsignedInt8:
      Target.SetAsByte(static_cast<uint8_t>(v));
      break;
    case bftUnsignedInt16:
      Target.SetAsWord(static_cast<uint16_t>(v));
      break;
    // After FitsType only bftUnsignedInt32 reaches the default.
    default:
      Target.SetAsCardinal(static_cast<uint32_t>(v));
      break;
  }
}

// Exact integer operation; false for a division by zero.
bool IntegerOp(char Operator, Int128 a, Int128 b, Int128& Result) {
  // Exact on Int128: two int64 values multiplied stay below 2^126. A false return happens only for
  // '/' with a zero divisor.
  switch (Operator) {
    case '+':
      Result = a + b;
      return true;
    case '-':
      Result = a - b;
      return true;
    case '*':
      Result = a * b;
      return true;
    default:
      if (b == 0) return false;
      Result = a / b;  // truncates toward zero
      return true;
  }
}

Int128 CheckedIntegerOp(char Operator, Int128 a, Int128 b) {
  Int128 r = 0;
  // Integer division by zero raises the division error wrapping the platform divide-by-zero error.
  if (!IntegerOp(Operator, a, b, r)) DivisionError(platform::EDivByZero());
  return r;
}

// Computed in long double, so a double result beyond DBL_MAX stays finite here and can be caught
// by SetFloat.
long double FloatOp(char Operator, long double a, long double b) {
  switch (Operator) {
    case '+':
      return a + b;
    case '-':
      return a - b;
    case '*':
      return a * b;
    default:
      if (b == 0) {
        // 0/0 and NaN/0 are invalid operations; any other value divided by zero is a zero
        // division.
        if (a == 0 || std::isnan(a)) DivisionError(platform::EInvalidOp());
        DivisionError(platform::EZeroDivide());
      }
      return a / b;
  }
}

// Currency data is a double and is read directly, not through AsExtended.
long double ReadFloat(const TQVNVariant& v) {
  switch (v.DataType()) {
    case bftSingle:
      return v.AsSingle();
    case bftDouble:
    case bftCurrency:
      return ReadAs<double>(v.pData());
    default:
      return v.AsExtended();
  }
}

void SetFloat(TQVNVariant& Target, char Operator, long double r, bool OperandsFinite, TQVNBaseFieldType t) {
  // Overflow is raised only when both operands were finite. An infinite or NaN operand passes its
  // result through unchecked. For example, DBL_MAX + DBL_MAX in bftDouble gives 2·DBL_MAX, which
  // is finite in long double but above the limit, and so raises the add overflow.
  const long double limit = t == bftSingle ? FLT_MAX : (t == bftExtended ? LDBL_MAX : DBL_MAX);
  if (OperandsFinite && (!std::isfinite(r) || std::fabs(r) > limit)) Overflow(Operator, false);
  Target.Clear(t);
  switch (t) {
    case bftSingle:
      Target.SetAsSingle(static_cast<float>(r));
      break;
    case bftDouble:
      Target.SetAsDouble(static_cast<double>(r));
      break;
    case bftCurrency: {
      // Currency keeps four decimals, as the platform's currency does.
      const long double rounded = std::nearbyint(r * 10000.0L) / 10000.0L;
      Target.SetAsCurrency(static_cast<double>(rounded));
      break;
    }
    default:
      Target.SetAsExtended(r);
      break;
  }
}

// Rounds the quotient toward minus infinity. For example, -7 / 2 truncates to -3; the remainder -1
// is nonzero and the signs differ, so the result is -4.
Int128 FloorDiv(Int128 a, Int128 b) {
  Int128 q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

int32_t ToInt32(Int128 v, char Operator) {
  if (!Fits<int32_t>(v)) Overflow(Operator, true);
  return static_cast<int32_t>(v);
}

// Date-times: the operation on both parts, whole days of the time part carried
// into the date so that the time stays within one day. A date-time without a
// date takes part with no days.
TQVNDateTime DateTimeOp(char Operator, TQVNDateTime a, TQVNDateTime b) {
  // The result keeps QVNNoDate only when neither operand had a date and the times did not cross a
  // day boundary.
  const bool noDate = a.Date == QVNNoDate && b.Date == QVNNoDate;
  const Int128 da = a.Date == QVNNoDate ? 0 : a.Date;
  const Int128 db = b.Date == QVNNoDate ? 0 : b.Date;
  const Int128 days = CheckedIntegerOp(Operator, da, db);
  const Int128 time = CheckedIntegerOp(Operator, a.Time, b.Time);
  // A negative time borrows a day. Time -1 gives carry -1 and time MSecsPerDay - 1; a time of
  // MSecsPerDay + 5 gives carry 1 and time 5.
  const Int128 carry = FloorDiv(time, MSecsPerDay);
  const auto t = static_cast<int32_t>(time - carry * MSecsPerDay);
  if (noDate && carry == 0) return {QVNNoDate, t};
  // The day count plus the carry must fit an Integer, else the overflow error for the operator is
  // raised.
  return {ToInt32(days + carry, Operator), t};
}

}  // namespace

void TQVNVariant::Add(const TQVNVariant& Value) { Arithmetic('+', Value); }

void TQVNVariant::Sub(const TQVNVariant& Value) { Arithmetic('-', Value); }

void TQVNVariant::Mul(const TQVNVariant& Value) { Arithmetic('*', Value); }

void TQVNVariant::Division(const TQVNVariant& Value) { Arithmetic('/', Value); }

void TQVNVariant::Arithmetic(char Operator, const TQVNVariant& Value) {
  // Only '+' on a left text operand concatenates, and concatenation treats NULL as an empty text.
  const bool concatenating = Operator == '+' && IsStringDataType();
  if (Value.IsNull()) {
    // A NULL right operand makes the result NULL of the left type; in a concatenation the left
    // value stays as it was.
    if (!concatenating) Clear(FDataType);
    return;
  }
  if (IsNull()) {
    // A NULL left operand stays NULL, unless it is concatenating, in which case the result is an
    // owned copy of the right value.
    if (concatenating) Assign(Value, true);
    return;
  }
  const TQVNBaseFieldType common = GetCommonDataType(FDataType, Value.DataType(), false);
  // Operands with no common type, for example a BLOB and an integer, raise the non-numeric error
  // for the operator.
  if (common == bftUnknown) NonNumeric(Operator);

  // When the common type is bftSignedInt16, SMALLINT 30000 + SMALLINT 30000 gives 60000 exactly.
  // That does not fit, so the add overflow is raised instead of a wrapped -5536.
  if (IsIntegerBaseType(common) && IsIntegerOrLogical(FDataType) && IsIntegerOrLogical(Value.DataType())) {
    const Int128 r = CheckedIntegerOp(Operator, ReadInteger(*this), ReadInteger(Value));
    if (!FitsType(r, common)) Overflow(Operator, true);
    SetInteger(*this, r, common);
    return;
  }

  // The right operand is converted in a copy and before this value. A failing conversion of either
  // operand raises before anything changes, because a failing Cast leaves its value as it was.
  TQVNVariant right(Value);
  right.Cast(common);
  Cast(common);
  if (IsNull() || right.IsNull()) {  // a conversion gave the empty text
    if (!(concatenating && IsStringBaseType(common))) {
      Clear(common);
      return;
    }
    if (IsNull()) Assign(right, true);
    return;
  }

  switch (common) {
    case bftChar:
    case bftVarchar:
    case bftWideChar:
    case bftWideVarchar: {
      // Texts allow only '+'; other operators raise the non-numeric error.
      if (Operator != '+') NonNumeric(Operator);
      if (IsWideStringBaseType(common)) {
        const std::u16string text = AsWideString() + right.AsWideString();
        const std::vector<uint8_t> data = QVNText16Data(text);
        // SetData copies the concatenation together with its terminating zero unit into an owned
        // buffer.
        SetData(data.data(), static_cast<int32_t>(data.size()), common, true);
      } else {
        const std::string text = AsAnsiString() + right.AsAnsiString();
        const std::vector<uint8_t> data = QVNText8Data(text);
        SetData(data.data(), static_cast<int32_t>(data.size()), common, true);
      }
      return;
    }
    case bftSingle:
    case bftDouble:
    case bftExtended:
    case bftCurrency: {
      const long double a = ReadFloat(*this);
      const long double b = ReadFloat(right);
      SetFloat(*this, Operator, FloatOp(Operator, a, b), std::isfinite(a) && std::isfinite(b), common);
      return;
    }
    case bftDate: {
      // Day numbers are combined exactly and must fit an Integer; an out-of-range day raises the
      // overflow error for the operator, or the division error for '/'.
      const Int128 r = CheckedIntegerOp(Operator, AsQVNDate(), right.AsQVNDate());
      SetAsQVNDate(ToInt32(r, Operator));
      return;
    }
    case bftTime: {
      // Times of day go round the clock.
      const Int128 r = CheckedIntegerOp(Operator, AsQVNTime(), right.AsQVNTime());
      // 1000 ms minus 2000 ms gives -1000, which FloorDiv wraps to MSecsPerDay - 1000, a time late
      // on the previous day.
      SetAsQVNTime(static_cast<int32_t>(r - FloorDiv(r, MSecsPerDay) * MSecsPerDay));
      return;
    }
    case bftDateTime:
      SetAsQVNDateTime(DateTimeOp(Operator, AsQVNDateTime(), right.AsQVNDateTime()));
      return;
    case bftLogical:
      SetAsBoolean(AsBoolean() || right.AsBoolean());
      return;
    default:
      NonNumeric(Operator);
  }
}

void TQVNVariant::InvertValue() {
  if (IsNull()) return;
  switch (FDataType) {
    case bftSignedInt8:
    case bftSignedInt16:
    case bftSignedInt32:
    case bftSignedInt64: {
      // The negation can leave the range only for the lowest value of the type: -(-128) as
      // SHORTINT raises the negate overflow.
      const Int128 r = -ReadInteger(*this);
      if (!FitsType(r, FDataType)) InvertOverflow();
      SetInteger(*this, r, FDataType);
      return;
    }
    // The next wider signed type always holds the negation: even 4294967295 negated fits int64.
    case bftUnsignedInt8:
      SetInteger(*this, -ReadInteger(*this), bftSignedInt16);
      return;
    case bftUnsignedInt16:
      SetInteger(*this, -ReadInteger(*this), bftSignedInt32);
      return;
    case bftUnsignedInt32:
      SetInteger(*this, -ReadInteger(*this), bftSignedInt64);
      return;
    case bftSingle:
      SetAsSingle(-AsSingle());
      return;
    case bftDouble:
      SetAsDouble(-AsDouble());
      return;
    case bftExtended:
      SetAsExtended(-AsExtended());
      return;
    case bftCurrency:
      SetAsCurrency(-AsCurrency());
      return;
    case bftDate: {
      const int32_t d = AsQVNDate();
      // The lowest Integer has no positive counterpart, so negating that day raises the overflow.
      if (d == std::numeric_limits<int32_t>::min()) InvertOverflow();
      SetAsQVNDate(-d);
      return;
    }
    case bftLogical:
      SetAsBoolean(!AsBoolean());
      return;
    default:
      throw EQVNException(QVNErrInvertNonNumeric, "Cannot invert value with non-numeric type '%s'",
                          {QVNTypeName(FDataType)});
  }
}

}  // namespace qvn
