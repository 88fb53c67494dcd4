/*
 * Checks how engine values find a common type and how they compare. GetCommonDataType and
 * GetCommonFieldType are checked for promotion, once for arithmetic and once for comparison.
 * TQVNVariant::Compare is then run through NULLs, mixed types, collation, prefix matching and byte
 * strings, and QVNCompareData is run over raw buffers. The three flags of Compare are, in order: a
 * three-valued NULL result, case-insensitive matching, and a prefix match that compares only as
 * many characters as the right operand has. Failures are checked by error code and message through
 * NativeErrorOf.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "engine/types/types_errors.h"
#include "engine/types/variant.h"
#include "platform/os/locale.h"
#include "tests/engine/types/variant_test_helpers.h"

namespace qvn {
namespace {

using namespace test;
using namespace platform;

// Each row gives the expected common type for arithmetic (third column) and for comparison
// (fourth). The rows show that order can matter: SignedInt8 with UnsignedInt16 gives
// UnsignedInt16, but the reverse gives SignedInt32, and Single with Currency swaps the same way.
TEST(Promotion, CellsAsymmetryAndTypesWithoutPartners) {
  struct Case {
    TQVNBaseFieldType L, R, Arith, Comparison;
  };
  const Case cases[] = {
      {bftSignedInt8, bftUnsignedInt16, bftUnsignedInt16, bftUnsignedInt16},
      {bftUnsignedInt16, bftSignedInt8, bftSignedInt32, bftSignedInt32},
      {bftSingle, bftCurrency, bftCurrency, bftCurrency},
      {bftCurrency, bftSingle, bftSingle, bftSingle},
      {bftSignedInt32, bftUnsignedInt32, bftSignedInt64, bftSignedInt64},
      {bftUnsignedInt8, bftSignedInt8, bftSignedInt16, bftSignedInt16},
      {bftChar, bftVarchar, bftVarchar, bftVarchar},
      {bftVarchar, bftWideChar, bftWideChar, bftWideChar},
      {bftChar, bftWideClob, bftWideChar, bftWideChar},
      {bftClob, bftClob, bftChar, bftChar},
      {bftWideClob, bftVarchar, bftWideVarchar, bftWideVarchar},
      {bftSignedInt32, bftVarchar, bftVarchar, bftVarchar},
      {bftDate, bftTime, bftDateTime, bftDateTime},
      {bftDate, bftSignedInt32, bftDate, bftDate},
      {bftLogical, bftSignedInt16, bftSignedInt16, bftSignedInt16},
      {bftLogical, bftCurrency, bftUnknown, bftUnknown},
      {bftCurrency, bftLogical, bftUnknown, bftUnknown},
      {bftLogical, bftDate, bftUnknown, bftUnknown},
      // A text compared with a date value is read as that value.
      {bftVarchar, bftDate, bftVarchar, bftDate},
      {bftDateTime, bftWideChar, bftWideChar, bftDateTime},
      {bftTime, bftChar, bftChar, bftTime},
      {bftBlob, bftBlob, bftUnknown, bftUnknown},
      {bftVarchar, bftBlob, bftUnknown, bftUnknown},
      {bftSignedInt32, bftClob, bftUnknown, bftUnknown},
  };
  for (const Case& c : cases) {
    // Both operand types are streamed as numbers so a failing row can be found in the table.
    EXPECT_EQ(GetCommonDataType(c.L, c.R, false), c.Arith) << int(c.L) << " " << int(c.R);
    EXPECT_EQ(GetCommonDataType(c.L, c.R, true), c.Comparison) << int(c.L) << " " << int(c.R);
  }
  // These four types have no partner. Paired with every type from value 0 up to bftBFile, the
  // result is bftUnknown, checked for arithmetic with the type on the left and for comparison with
  // it on the right.
  for (auto t : {bftUnknown, bftBytes, bftVarBytes, bftBFile}) {
    for (int other = 0; other <= bftBFile; ++other) {
      const auto o = static_cast<TQVNBaseFieldType>(other);
      EXPECT_EQ(GetCommonDataType(t, o, false), bftUnknown);
      EXPECT_EQ(GetCommonDataType(o, t, true), bftUnknown);
    }
  }
}

TEST(Promotion, FieldTypes) {
  EXPECT_EQ(GetCommonFieldType(ftSmallint, ftInteger, false), ftInteger);
  EXPECT_EQ(GetCommonFieldType(ftInteger, ftFloat, false), ftFloat);
  EXPECT_EQ(GetCommonFieldType(ftWord, ftSmallint, false), ftInteger);  // U2 with I2: I4, no operand has it
  // Only the comparison flag turns a text paired with a date into a date; for arithmetic the text
  // wins, as in the base-type table above.
  EXPECT_EQ(GetCommonFieldType(ftString, ftDate, true), ftDate);
  EXPECT_EQ(GetCommonFieldType(ftString, ftDate, false), ftString);
  EXPECT_EQ(GetCommonFieldType(ftBlob, ftInteger, false), ftUnknown);
  EXPECT_EQ(GetCommonFieldType(ftFixedWideChar, ftInteger, false), ftUnknown);
}

// In the folded mode a NULL sorts below any value and two NULLs are equal; the three-valued mode
// instead names which side is NULL. The left NULL is a Blob and the right NULL a Date, so the
// result cannot depend on the two types being comparable.
TEST(Compare, NullsOnEitherSide) {
  struct Case {
    bool LeftNull, RightNull;
    TQVNCompareResult Folded, ThreeValued;
  };
  const Case cases[] = {
      {true, true, cmprEqual, cmprBothNull},
      {true, false, cmprLower, cmprLeftNull},
      {false, true, cmprGreater, cmprRightNull},
  };
  for (const Case& c : cases) {
    // NULLs of different types, and of types that could not be compared at all.
    TQVNVariant left = c.LeftNull ? TQVNVariant(bftBlob) : Int(1);
    TQVNVariant right = c.RightNull ? TQVNVariant(bftDate) : Text("x");
    EXPECT_EQ(left.Compare(right, false, false, false), c.Folded);
    EXPECT_EQ(left.Compare(right, true, false, false), c.ThreeValued);
  }
  EXPECT_EQ(Text("").Compare(TQVNVariant(), true, false, false), cmprBothNull);  // the empty text is NULL
}

TEST(Compare, MixedTypes) {
  TFormatSettingsScope settings;
  struct Case {
    TQVNVariant Left, Right;
    TQVNCompareResult Expected;
  };
  TQVNVariant cardinal;
  cardinal.SetAsCardinal(4000000000U);
  TQVNVariant noon;
  noon.SetAsQVNTime(EncodeQVNTime(12, 0, 0, 0));
  TQVNVariant yes, no;
  yes.SetAsBoolean(true);
  no.SetAsBoolean(false);
  // Worked cases: Int 10 against the text "9" compares as texts, so "1" before "9" gives lower,
  // while two ints give 10 > 9. The Cardinal 4000000000 against -1 is promoted to SignedInt64 as
  // in the table, so it stays greater. NaN sorts above 1. For date-times the date decides before
  // the time, and a date alone is lower than the same date at 00:01.
  const Case cases[] = {
      {DateOf(2022, 11, 20), Text("2022-11-20"), cmprEqual},
      {DateOf(2022, 11, 20), Text("20.11.2022"), cmprEqual},
      {DateOf(2022, 11, 20), Text("2022-11-21"), cmprLower},
      {Text("2022-11-21"), DateOf(2022, 11, 20), cmprGreater},
      {noon, Text("12:00:00"), cmprEqual},
      {Int(10), Text("9"), cmprLower},  // compared as texts
      {Int(10), Int(9), cmprGreater},
      {Int(1), Dbl(1.5), cmprLower},
      {cardinal, Int(-1), cmprGreater},
      {Wide(u"abc"), Text("abc"), cmprEqual},
      {Dbl(NAN), Dbl(1), cmprGreater},
      {no, yes, cmprLower},
      {DateTimeOf(10, 18, 0), DateTimeOf(11, 6, 0), cmprLower},
      {DateTimeOf(10, 18, 0), DateTimeOf(10, 6, 0), cmprGreater},
      {DateOf(2022, 11, 20), DateTimeOf(EncodeQVNDate(2022, 11, 20), 0, 1), cmprLower},
  };
  for (const Case& c : cases) {
    // Both operands are printed as text so a failing row can be identified.
    EXPECT_EQ(c.Left.Compare(c.Right, false, false, false), c.Expected)
        << c.Left.AsAnsiString() << " vs " << c.Right.AsAnsiString();
  }
}

TEST(Compare, TextsByCollationCaseAndPrefix) {
  EXPECT_EQ(Text("abc").Compare(Text("ABC"), false, true, false), cmprEqual);
  EXPECT_EQ(Text("abc").Compare(Text("ABC"), false, false, false), cmprLower);
  // In UTF-8 the first byte of 'č' is above 'd', so a byte-wise order would put "čaj" after "daj";
  // the collation puts it before.
  EXPECT_EQ(Text("čaj").Compare(Text("daj"), false, false, false), cmprLower);  // not by bytes
  EXPECT_EQ(Wide(u"Čaj").Compare(Wide(u"čaj"), false, true, false), cmprEqual);
  // With the prefix flag only as many characters as "Jo" has are compared: "John" and "Joan"
  // match, "Jim" is lower at its second letter, and the shorter "J" is lower.
  EXPECT_EQ(Text("John").Compare(Text("Jo"), false, false, true), cmprEqual);
  EXPECT_EQ(Text("Joan").Compare(Text("jo"), false, true, true), cmprEqual);
  EXPECT_EQ(Text("Jim").Compare(Text("Jo"), false, false, true), cmprLower);
  EXPECT_EQ(Text("J").Compare(Text("Jo"), false, false, true), cmprLower);
  EXPECT_EQ(Wide(u"Joan").Compare(Wide(u"Jo"), false, false, true), cmprEqual);
  EXPECT_EQ(Text("John").Compare(Text("Jo"), false, false, false), cmprGreater);

  TQVNVariant clob1, clob2;
  // The size 4 covers three letters and the terminating zero. The last argument true makes the
  // value own a copy, while false links the caller's buffer, as LinkedAndOwnedData in variant_test
  // shows.
  clob1.SetData("abc", 4, bftClob, true);
  clob2.SetData("abd", 4, bftClob, true);
  EXPECT_EQ(clob1.Compare(clob2, false, false, false), cmprLower);
  // A Clob compares equal to a Varchar holding the same text.
  EXPECT_EQ(clob1.Compare(Text("abc"), false, false, false), cmprEqual);
}

// Sizes include the terminating zero. The first pair differs at the first byte, 0xFF against 0xFE.
// When b is cut to a single byte, the longer a is greater, but with the prefix flag a's leading
// byte matches b and they are equal.
TEST(Compare, ByteStringsCompareByBytes) {
  TQVNVariant a, b;
  a.SetData("\xFF\x01", 3, bftBytes, true);
  b.SetData("\xFE\x01", 3, bftBytes, true);
  EXPECT_EQ(a.Compare(b, false, false, false), cmprGreater);
  b.SetData("\xFF", 2, bftBytes, true);
  EXPECT_EQ(a.Compare(b, false, false, false), cmprGreater);
  EXPECT_EQ(a.Compare(b, false, false, true), cmprEqual);
}

TEST(Compare, Failures) {
  std::string message;
  TQVNVariant blob;
  blob.SetAsBlob("x");
  TQVNVariant yes;
  yes.SetAsBoolean(true);
  // Logical with Date has no common type (bftUnknown in the promotion table), which Compare
  // reports as incompatible types, naming both types in the message.
  EXPECT_EQ(NativeErrorOf([&] { yes.Compare(DateOf(2020, 1, 1), false, false, false); }, &message),
            QVNErrCompareIncompatibleTypes);
  EXPECT_EQ(message, "Cannot compare Incompatible DataTypes: 'LOGICAL' and 'DATE'");
  EXPECT_EQ(NativeErrorOf([&] { blob.Compare(Text("x"), false, false, false); }),
            QVNErrCompareIncompatibleTypes);
  // Two Blobs share a type, but Blob has no comparison, so the error is the unknown-type one
  // instead.
  EXPECT_EQ(NativeErrorOf([&] { blob.Compare(blob, false, false, false); }, &message),
            QVNErrUnknownDataTypeToCompare);
  EXPECT_EQ(message, "Unknown DataType: 'BLOB'");
  // A text compared with a date is read as a date, so an unreadable text fails as a cast rather
  // than as an incompatible pair.
  EXPECT_EQ(NativeErrorOf([] { DateOf(2020, 1, 1).Compare(Text("no date"), false, false, false); }),
            QVNErrCastFailed);
}

// QVNCompareData compares raw buffers of a given type and size and returns -1, 0 or 1. A null
// pointer with size 0 acts as NULL and sorts below a value, and two of them are equal.
TEST(Compare, RawBuffers) {
  const int32_t one = 1, two = 2;
  const auto* a = reinterpret_cast<const uint8_t*>(&one);
  const auto* b = reinterpret_cast<const uint8_t*>(&two);
  EXPECT_EQ(QVNCompareData(a, 4, bftSignedInt32, b, 4, bftSignedInt32, false), -1);
  EXPECT_EQ(QVNCompareData(b, 4, bftSignedInt32, a, 4, bftSignedInt32, false), 1);
  EXPECT_EQ(QVNCompareData(nullptr, 0, bftSignedInt32, a, 4, bftSignedInt32, false), -1);
  EXPECT_EQ(QVNCompareData(a, 4, bftSignedInt32, nullptr, 0, bftSignedInt32, false), 1);
  EXPECT_EQ(QVNCompareData(nullptr, 0, bftSignedInt32, nullptr, 0, bftSignedInt32, false), 0);
  const auto* john = reinterpret_cast<const uint8_t*>("John");
  const auto* joan = reinterpret_cast<const uint8_t*>("Joan");
  // The trailing count limits the comparison: with 2, only "Jo" against "Jo" is compared, giving
  // 0; with -1 the whole text is compared, and 'h' after 'a' gives 1.
  EXPECT_EQ(QVNCompareData(john, 5, bftVarchar, joan, 5, bftVarchar, false, 2), 0);
  EXPECT_EQ(QVNCompareData(john, 5, bftVarchar, joan, 5, bftVarchar, false, -1), 1);
}

}  // namespace
}  // namespace qvn
