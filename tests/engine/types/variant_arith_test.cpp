/*
 * Checks TQVNVariant's in-place arithmetic. Add, Sub, Mul, Division and InvertValue change the
 * left operand's value and often its base type. They raise engine errors whose codes are read
 * through NativeErrorOf. Integer results take a common type chosen from both operand types and
 * their order, and overflow raises instead of wrapping. A failed operation leaves the left value
 * unchanged. Later tests cover floats and currency, dates and times, logicals, texts and NULLs.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "engine/types/types_errors.h"
#include "engine/types/variant.h"
#include "tests/engine/types/variant_test_helpers.h"

namespace qvn {
namespace {

using namespace test;

// Builds a typed variant from an int64. The type check shows that SetAsInt64 converts into the
// existing type instead of replacing it.
TQVNVariant Of(TQVNBaseFieldType t, int64_t v) {
  TQVNVariant x(t);
  x.SetAsInt64(v);
  EXPECT_EQ(x.DataType(), t);
  return x;
}

// Maps an operator character to the variant method. Any character other than +, - and * divides.
void Apply(TQVNVariant& left, char op, const TQVNVariant& right) {
  switch (op) {
    case '+':
      left.Add(right);
      break;
    case '-':
      left.Sub(right);
      break;
    case '*':
      left.Mul(right);
      break;
    default:
      left.Division(right);
      break;
  }
}

// Result types depend on order. Signed 32 minus unsigned 16 and the reverse both give signed 32.
// Signed 8 plus unsigned 16 gives unsigned 16, but unsigned 16 minus signed 8 gives signed 32.
// Unsigned 32 with signed 32 widens to signed 64. Division truncates toward zero, so -7 / 2 is -3,
// and a logical acts as the integer 1.
TEST(Arithmetic, IntegersComputeExactlyInTheCommonType) {
  struct Case {
    TQVNBaseFieldType LT;
    int64_t L;
    char Op;
    TQVNBaseFieldType RT;
    int64_t R;
    TQVNBaseFieldType ResultType;
    int64_t Result;
  };
  const Case cases[] = {
      {bftSignedInt32, 10, '-', bftUnsignedInt16, 5, bftSignedInt32, 5},
      {bftUnsignedInt16, 5, '-', bftSignedInt32, 10, bftSignedInt32, -5},
      {bftSignedInt8, -1, '+', bftUnsignedInt16, 5, bftUnsignedInt16, 4},
      {bftUnsignedInt16, 5, '-', bftSignedInt8, 10, bftSignedInt32, -5},
      {bftUnsignedInt32, 5, '-', bftSignedInt32, 10, bftSignedInt64, -5},
      {bftUnsignedInt8, 200, '+', bftUnsignedInt8, 55, bftUnsignedInt8, 255},
      {bftSignedInt16, 300, '*', bftSignedInt8, -100, bftSignedInt16, -30000},
      {bftSignedInt32, 7, '/', bftSignedInt32, 2, bftSignedInt32, 3},
      {bftSignedInt32, -7, '/', bftSignedInt32, 2, bftSignedInt32, -3},
      {bftSignedInt64, INT64_MAX - 1, '+', bftSignedInt8, 1, bftSignedInt64, INT64_MAX},
      {bftLogical, 1, '+', bftSignedInt16, 2, bftSignedInt16, 3},
  };
  for (const Case& c : cases) {
    TQVNVariant left = Of(c.LT, c.L);
    Apply(left, c.Op, Of(c.RT, c.R));
    EXPECT_EQ(left.DataType(), c.ResultType) << c.L << c.Op << c.R;
    EXPECT_EQ(left.AsInt64(), c.Result) << c.L << c.Op << c.R;
  }
}

// Bounds are those of the common type. 100 + 100 overflows signed 8, and 5 - 10 underflows
// unsigned 16. Signed 8 minus unsigned 16 is computed in unsigned 16, so 1 - 5 fails, although the
// reverse order widens to signed 32. INT64_MIN / -1 and division by zero both report
// QVNErrDivision.
TEST(Arithmetic, IntegerOverflowRaisesInsteadOfWrapping) {
  struct Case {
    TQVNBaseFieldType LT;
    int64_t L;
    char Op;
    TQVNBaseFieldType RT;
    int64_t R;
    int32_t Code;
  };
  const Case cases[] = {
      {bftSignedInt8, 100, '+', bftSignedInt8, 100, QVNErrAddOverflow},
      {bftSignedInt32, INT32_MAX, '+', bftSignedInt32, 1, QVNErrAddOverflow},
      {bftUnsignedInt16, 5, '-', bftUnsignedInt16, 10, QVNErrSubtractOverflow},
      {bftUnsignedInt32, 0, '-', bftUnsignedInt32, 1, QVNErrSubtractOverflow},
      {bftSignedInt8, 1, '-', bftUnsignedInt16, 5, QVNErrSubtractOverflow},
      {bftSignedInt64, INT64_MAX, '*', bftSignedInt64, 2, QVNErrMultiplyOverflow},
      {bftSignedInt64, INT64_MIN, '/', bftSignedInt64, -1, QVNErrDivision},
      {bftSignedInt32, 1, '/', bftSignedInt32, 0, QVNErrDivision},
  };
  for (const Case& c : cases) {
    TQVNVariant left = Of(c.LT, c.L);
    std::string message;
    EXPECT_EQ(NativeErrorOf([&] { Apply(left, c.Op, Of(c.RT, c.R)); }, &message), c.Code)
        << c.L << c.Op << c.R;
    EXPECT_EQ(left.AsInt64(), c.L) << "a failed operation leaves the value";
    if (c.Code == QVNErrAddOverflow) {
      EXPECT_EQ(message, "Arithmetic overflow in numeric operator '+'");
    }
  }
  // The two integer division failures are told apart only by the message suffix.
  std::string message;
  TQVNVariant one = Int(1);
  NativeErrorOf([&] { one.Division(Int(0)); }, &message);
  EXPECT_EQ(message, "Division error: Division by zero");
  TQVNVariant min = Of(bftSignedInt64, INT64_MIN);
  NativeErrorOf([&] { min.Division(Of(bftSignedInt64, -1)); }, &message);
  EXPECT_EQ(message, "Division error: Integer overflow");
}

// Double with integer stays double, single with double becomes double, and extended keeps its
// type.
TEST(Arithmetic, FloatsAndCurrency) {
  TQVNVariant a = Dbl(1.5);
  a.Add(Int(1));
  EXPECT_EQ(a.DataType(), bftDouble);
  EXPECT_DOUBLE_EQ(a.AsDouble(), 2.5);

  TQVNVariant s;
  s.SetAsSingle(1.5f);
  s.Mul(Dbl(2));
  EXPECT_EQ(s.DataType(), bftDouble);
  EXPECT_DOUBLE_EQ(s.AsDouble(), 3.0);

  TQVNVariant e;
  e.SetAsExtended(1);
  e.Division(Int(4));
  EXPECT_EQ(e.DataType(), bftExtended);
  EXPECT_EQ(e.AsExtended(), 0.25L);

  // Currency keeps four decimals: 1.2345 * 1.2345 = 1.52399025 rounds to 1.524. Adding an integer
  // keeps the currency type.
  TQVNVariant money;
  money.SetAsCurrency(1.2345);
  TQVNVariant factor;
  factor.SetAsCurrency(1.2345);
  money.Mul(factor);
  EXPECT_EQ(money.DataType(), bftCurrency);
  EXPECT_DOUBLE_EQ(money.AsCurrency(), 1.524);  // four decimals
  money.Add(Int(1));
  EXPECT_EQ(money.DataType(), bftCurrency);
  EXPECT_DOUBLE_EQ(money.AsCurrency(), 2.524);
  TQVNVariant single;
  single.SetAsSingle(2);
  money.Sub(single);  // Cu with Sg gives Sg
  EXPECT_EQ(money.DataType(), bftSingle);

  // Float division by zero and zero divided by zero both raise QVNErrDivision, with different
  // messages. Results beyond the range of the result type raise that operator's overflow code, as
  // 1e308 * 10 does for double and 3e38 + 3e38 does for single.
  std::string message;
  TQVNVariant x = Dbl(1);
  EXPECT_EQ(NativeErrorOf([&] { x.Division(Dbl(0)); }, &message), QVNErrDivision);
  EXPECT_EQ(message, "Division error: Floating point division by zero");
  TQVNVariant zero = Dbl(0);
  EXPECT_EQ(NativeErrorOf([&] { zero.Division(Dbl(0)); }, &message), QVNErrDivision);
  EXPECT_EQ(message, "Division error: Invalid floating point operation");
  TQVNVariant huge = Dbl(1e308);
  EXPECT_EQ(NativeErrorOf([&] { huge.Mul(Dbl(10)); }), QVNErrMultiplyOverflow);
  TQVNVariant tooBig;
  tooBig.SetAsSingle(3e38f);
  EXPECT_EQ(NativeErrorOf([&] { tooBig.Add(tooBig); }), QVNErrAddOverflow);
}

// Dates add and subtract whole days. 2024-02-28 + 2 lands on 1 March because 2024 has a 29
// February, and subtracting 2024-02-01 leaves the 29-day difference.
TEST(Arithmetic, DatesTimesAndDateTimes) {
  TQVNVariant d = DateOf(2024, 2, 28);
  d.Add(Int(2));
  EXPECT_EQ(d.DataType(), bftDate);
  EXPECT_EQ(d.AsQVNDate(), EncodeQVNDate(2024, 3, 1));
  d.Sub(DateOf(2024, 2, 1));
  EXPECT_EQ(d.AsQVNDate(), 29);

  // Times wrap at one day: 18:00 + 12:00 is 06:00, and subtracting 12:00 wraps back to 18:00.
  TQVNVariant t;
  t.SetAsQVNTime(EncodeQVNTime(18, 0, 0, 0));
  TQVNVariant twelve;
  twelve.SetAsQVNTime(EncodeQVNTime(12, 0, 0, 0));
  t.Add(twelve);
  EXPECT_EQ(t.AsQVNTime(), EncodeQVNTime(6, 0, 0, 0));  // round the clock
  t.Sub(twelve);
  EXPECT_EQ(t.AsQVNTime(), EncodeQVNTime(18, 0, 0, 0));

  // Date-times carry extra hours into the day. 100 days 18h plus 200 days 12h is 300 days 30h,
  // which is day 301 at 06:00. 200 days 6h minus 100 days 18h borrows a day, giving 99 days 12h.
  TQVNVariant sum = DateTimeOf(100, 18, 0);
  sum.Add(DateTimeOf(200, 12, 0));
  EXPECT_EQ(sum.AsQVNDateTime(), (TQVNDateTime{301, EncodeQVNTime(6, 0, 0, 0)}));
  TQVNVariant diff = DateTimeOf(200, 6, 0);
  diff.Sub(DateTimeOf(100, 18, 0));
  EXPECT_EQ(diff.AsQVNDateTime(), (TQVNDateTime{99, EncodeQVNTime(12, 0, 0, 0)}));

  // A date and a time make a date-time; a time has no date to add.
  TQVNVariant day = DateOf(2024, 3, 5);
  TQVNVariant halfPast;
  halfPast.SetAsQVNTime(EncodeQVNTime(6, 30, 0, 0));
  day.Add(halfPast);
  EXPECT_EQ(day.DataType(), bftDateTime);
  EXPECT_EQ(day.AsQVNDateTime(), (TQVNDateTime{EncodeQVNDate(2024, 3, 5), EncodeQVNTime(6, 30, 0, 0)}));

  // The day number is checked against int32, so INT32_MAX + 1 raises QVNErrAddOverflow.
  TQVNVariant late = DateOf(1, 1, 1);
  late.SetAsQVNDate(INT32_MAX);
  EXPECT_EQ(NativeErrorOf([&] { late.Add(Int(1)); }), QVNErrAddOverflow);
}

// Every operator ORs two logicals: true with false is true, and false with false stays false.
TEST(Arithmetic, LogicalsAreOredForEveryOperator) {
  for (char op : {'+', '-', '*', '/'}) {
    TQVNVariant a, b;
    a.SetAsBoolean(true);
    b.SetAsBoolean(false);
    Apply(a, op, b);
    EXPECT_EQ(a.DataType(), bftLogical);
    EXPECT_TRUE(a.AsBoolean()) << op;
    b.SetAsBoolean(false);
    TQVNVariant c;
    c.SetAsBoolean(false);
    Apply(c, op, b);
    EXPECT_FALSE(c.AsBoolean()) << op;
  }
}

// Add concatenates texts and turns a number on either side into text. ANSI text with wide text
// gives wide text. The other operators refuse text, and a BLOB cannot be added.
TEST(Arithmetic, TextsAndNulls) {
  TQVNVariant s = Text("ab");
  s.Add(Text("cd"));
  EXPECT_EQ(s.AsAnsiString(), "abcd");
  s.Add(Int(5));
  EXPECT_EQ(s.AsAnsiString(), "abcd5");
  TQVNVariant n = Int(5);
  n.Add(Text("ab"));
  EXPECT_EQ(n.DataType(), bftVarchar);
  EXPECT_EQ(n.AsAnsiString(), "5ab");
  TQVNVariant w = Wide(u"č");
  w.Add(Text("x"));
  EXPECT_EQ(w.DataType(), bftWideVarchar);
  EXPECT_TRUE(w.AsWideString() == u"čx");

  std::string message;
  EXPECT_EQ(NativeErrorOf([] { Text("ab").Sub(Text("c")); }, &message), QVNErrSubtractNonNumeric);
  EXPECT_EQ(message, "Non-numeric argument in numeric operator '-'");
  EXPECT_EQ(NativeErrorOf([] { Text("ab").Mul(Int(2)); }), QVNErrMultiplyNonNumeric);
  EXPECT_EQ(NativeErrorOf([] { Text("ab").Division(Int(2)); }), QVNErrDivideNonNumeric);
  TQVNVariant blob;
  blob.SetAsBlob("x");
  EXPECT_EQ(NativeErrorOf([&] { blob.Add(Int(1)); }), QVNErrAddNonNumeric);

  // NULL operands.
  TQVNVariant nullText(bftVarchar);
  // For text concatenation, a NULL operand on either side is skipped. Any other combination,
  // including text minus a NULL text, makes the result NULL.
  nullText.Add(Text("x"));
  EXPECT_EQ(nullText.AsAnsiString(), "x");
  TQVNVariant keep = Text("x");
  keep.Add(TQVNVariant(bftSignedInt32));
  EXPECT_EQ(keep.AsAnsiString(), "x");
  TQVNVariant number = Int(5);
  number.Add(TQVNVariant());
  EXPECT_TRUE(number.IsNull());
  TQVNVariant nullNumber(bftSignedInt32);
  nullNumber.Add(Int(5));
  EXPECT_TRUE(nullNumber.IsNull());
  TQVNVariant text = Text("x");
  text.Sub(TQVNVariant(bftVarchar));
  EXPECT_TRUE(text.IsNull());
}

// Negating an unsigned value widens it to a larger signed type so the result fits: byte to signed
// 16, word to signed 32, and 4000000000 to signed 64.
TEST(InvertValue, EveryNumericClass) {
  TQVNVariant u1;
  u1.SetAsByte(5);
  u1.InvertValue();
  EXPECT_EQ(u1.DataType(), bftSignedInt16);
  EXPECT_EQ(u1.AsInteger(), -5);
  TQVNVariant u2;
  u2.SetAsWord(5);
  u2.InvertValue();
  EXPECT_EQ(u2.DataType(), bftSignedInt32);
  EXPECT_EQ(u2.AsInteger(), -5);
  TQVNVariant u4;
  u4.SetAsCardinal(4000000000U);
  u4.InvertValue();
  EXPECT_EQ(u4.DataType(), bftSignedInt64);
  EXPECT_EQ(u4.AsInt64(), -4000000000LL);

  // -128 has no positive counterpart in signed 8, so it raises instead of widening.
  TQVNVariant i1;
  i1.SetAsShortint(-128);
  std::string message;
  EXPECT_EQ(NativeErrorOf([&] { i1.InvertValue(); }, &message), QVNErrNegateOverflow);
  EXPECT_EQ(message, "Arithmetic overflow in numeric operator '-'");
  TQVNVariant i4 = Int(7);
  i4.InvertValue();
  EXPECT_EQ(i4.AsInteger(), -7);
  TQVNVariant d = Dbl(1.5);
  d.InvertValue();
  EXPECT_DOUBLE_EQ(d.AsDouble(), -1.5);
  TQVNVariant money;
  money.SetAsCurrency(2.5);
  money.InvertValue();
  EXPECT_DOUBLE_EQ(money.AsCurrency(), -2.5);
  // Negating a date negates its day number, and negating a logical inverts it.
  TQVNVariant date;
  date.SetAsQVNDate(10);
  date.InvertValue();
  EXPECT_EQ(date.AsQVNDate(), -10);
  TQVNVariant yes;
  yes.SetAsBoolean(true);
  yes.InvertValue();
  EXPECT_FALSE(yes.AsBoolean());

  // Times and texts are refused, and a NULL stays NULL without error.
  TQVNVariant time;
  time.SetAsQVNTime(1);
  EXPECT_EQ(NativeErrorOf([&] { time.InvertValue(); }, &message), QVNErrInvertNonNumeric);
  EXPECT_EQ(message, "Cannot invert value with non-numeric type 'TIME'");
  EXPECT_EQ(NativeErrorOf([] { Text("5").InvertValue(); }), QVNErrInvertNonNumeric);
  TQVNVariant null(bftSignedInt32);
  null.InvertValue();
  EXPECT_TRUE(null.IsNull());
}

}  // namespace
}  // namespace qvn
