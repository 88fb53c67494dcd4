/*
 * Checks conversions between base types through QVNCastData and TQVNVariant's As accessors and
 * Cast. The matrix test sends one sample of each base type to every target and compares the error
 * code and message with a table. The value tests then pin the converted results, with regional
 * format settings set through TFormatSettingsScope where input or output depends on them.
 * QVNErrCastFailed marks a value that cannot be converted, and QVNErrCastUnsupported marks a
 * refused pair of types.
 */
#include "engine/types/variant_cast.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/types/types_errors.h"
#include "engine/types/variant.h"
#include "platform/os/locale.h"
#include "tests/engine/types/variant_test_helpers.h"

namespace qvn {
namespace {

using namespace test;

// One sample value of every base type, all of them "12" in their own way.
std::vector<TQVNVariant> Samples() {
  // The add calls must follow base type ordinals 1 to 24, because the matrix reads row n as the
  // sample at index n.
  std::vector<TQVNVariant> s;
  // Each sample is created with its type first, and the check shows the setter converted into that
  // type.
  auto add = [&](TQVNBaseFieldType t, auto setter) {
    TQVNVariant v(t);
    setter(v);
    EXPECT_EQ(v.DataType(), t);
    s.push_back(v);
  };
  add(bftChar, [](TQVNVariant& v) { v.SetAsAnsiString("12"); });
  add(bftWideChar, [](TQVNVariant& v) { v.SetAsWideString(u"12"); });
  add(bftVarchar, [](TQVNVariant& v) { v.SetAsAnsiString("12"); });
  add(bftWideVarchar, [](TQVNVariant& v) { v.SetAsWideString(u"12"); });
  add(bftSignedInt8, [](TQVNVariant& v) { v.SetAsShortint(12); });
  add(bftSignedInt16, [](TQVNVariant& v) { v.SetAsSmallint(12); });
  add(bftSignedInt32, [](TQVNVariant& v) { v.SetAsInteger(12); });
  add(bftSignedInt64, [](TQVNVariant& v) { v.SetAsInt64(12); });
  add(bftUnsignedInt8, [](TQVNVariant& v) { v.SetAsByte(12); });
  add(bftUnsignedInt16, [](TQVNVariant& v) { v.SetAsWord(12); });
  add(bftUnsignedInt32, [](TQVNVariant& v) { v.SetAsCardinal(12); });
  add(bftSingle, [](TQVNVariant& v) { v.SetAsSingle(12); });
  add(bftDouble, [](TQVNVariant& v) { v.SetAsDouble(12); });
  add(bftExtended, [](TQVNVariant& v) { v.SetAsExtended(12); });
  add(bftDate, [](TQVNVariant& v) { v.SetAsQVNDate(12); });
  add(bftTime, [](TQVNVariant& v) { v.SetAsQVNTime(12); });
  add(bftDateTime, [](TQVNVariant& v) { v.SetAsQVNDateTime({12, 0}); });
  add(bftBlob, [](TQVNVariant& v) { v.SetAsBlob("12"); });
  // Length 3 counts the two characters and a zero byte. The wide form takes 5: two UTF-16 units
  // and one zero byte.
  add(bftClob, [](TQVNVariant& v) { v.SetData("12", 3, bftClob, true); });
  add(bftWideClob, [](TQVNVariant& v) { v.SetData(u"12", 5, bftWideClob, true); });
  add(bftLogical, [](TQVNVariant& v) { v.SetAsBoolean(true); });
  add(bftCurrency, [](TQVNVariant& v) { v.SetAsCurrency(12); });
  add(bftBytes, [](TQVNVariant& v) { v.SetData("12", 3, bftBytes, true); });
  add(bftVarBytes, [](TQVNVariant& v) { v.SetData("12", 3, bftVarBytes, true); });
  return s;
}

// A cell fails when the cast's outcome differs from the table. Every non-zero code must also come
// with the same Cannot cast message naming both types.
TEST(CastMatrix, EveryPairConvertsFailsOrIsRefused) {
  platform::TFormatSettingsScope settings;
  // Rows are sources, columns targets, both in ordinal order 1 to 24:
  // o converts, 1 fails with 30051 (a text "12" is no date), 2 is no conversion (30052).
  //                                Ch WC Vc WV I1 I2 I4 I8 U1 U2 U4 Sg Db Ex Dt Tm DT Bl Cl WL Lg Cu By VB
  const std::vector<std::string> expected = {
      /* Ch */ "o  o  o  o  o  o  o  o  o  o  o  o  o  o  1  1  1  o  o  o  o  o  o  o",
      /* WC */ "o  o  o  o  o  o  o  o  o  o  o  o  o  o  1  1  1  o  o  o  o  o  o  o",
      /* Vc */ "o  o  o  o  o  o  o  o  o  o  o  o  o  o  1  1  1  o  o  o  o  o  o  o",
      /* WV */ "o  o  o  o  o  o  o  o  o  o  o  o  o  o  1  1  1  o  o  o  o  o  o  o",
      /* I1 */ "o  o  o  o  o  o  o  o  o  o  o  o  o  o  o  o  o  2  2  2  o  o  2  2",
      /* I2 */ "o  o  o  o  o  o  o  o  o  o  o  o  o  o  o  o  o  2  2  2  o  o  2  2",
      /* I4 */ "o  o  o  o  o  o  o  o  o  o  o  o  o  o  o  o  o  2  2  2  o  o  2  2",
      /* I8 */ "o  o  o  o  o  o  o  o  o  o  o  o  o  o  o  o  o  2  2  2  o  o  2  2",
      /* U1 */ "o  o  o  o  o  o  o  o  o  o  o  o  o  o  o  o  o  2  2  2  o  o  2  2",
      /* U2 */ "o  o  o  o  o  o  o  o  o  o  o  o  o  o  o  o  o  2  2  2  o  o  2  2",
      /* U4 */ "o  o  o  o  o  o  o  o  o  o  o  o  o  o  o  o  o  2  2  2  o  o  2  2",
      /* Sg */ "o  o  o  o  o  o  o  o  o  o  o  o  o  o  o  o  o  2  2  2  o  o  2  2",
      /* Db */ "o  o  o  o  o  o  o  o  o  o  o  o  o  o  o  o  o  2  2  2  o  o  2  2",
      /* Ex */ "o  o  o  o  o  o  o  o  o  o  o  o  o  o  o  o  o  2  2  2  o  o  2  2",
      /* Dt */ "o  o  o  o  o  o  o  o  o  o  o  o  o  o  o  o  o  2  2  2  o  o  2  2",
      /* Tm */ "o  o  o  o  o  o  o  o  o  o  o  o  o  o  o  o  o  2  2  2  o  o  2  2",
      /* DT */ "o  o  o  o  2  2  2  2  2  2  2  2  2  2  o  o  o  2  2  2  2  2  2  2",
      /* Bl */ "o  o  o  o  2  2  2  2  2  2  2  2  2  2  2  2  2  o  o  o  2  2  o  o",
      /* Cl */ "o  o  o  o  2  2  2  2  2  2  2  2  2  2  2  2  2  o  o  o  2  2  o  o",
      /* WL */ "o  o  o  o  2  2  2  2  2  2  2  2  2  2  2  2  2  o  o  o  2  2  o  o",
      /* Lg */ "o  o  o  o  o  o  o  o  o  o  o  o  o  o  2  2  2  2  2  2  o  o  2  2",
      /* Cu */ "o  o  o  o  o  o  o  o  o  o  o  o  o  o  o  o  o  2  2  2  o  o  2  2",
      /* By */ "o  o  o  o  2  2  2  2  2  2  2  2  2  2  2  2  2  o  o  o  2  2  o  o",
      /* VB */ "o  o  o  o  2  2  2  2  2  2  2  2  2  2  2  2  2  o  o  o  2  2  o  o",
  };
  const std::vector<TQVNVariant> samples = Samples();
  for (size_t row = 0; row < samples.size(); ++row) {
    for (size_t col = 0; col < 24; ++col) {
      // Target ordinals start at 1, so column 0 is ordinal 1.
      const auto target = static_cast<TQVNBaseFieldType>(col + 1);
      const TQVNVariant& source = samples[row];
      // Cells are three characters apart in each row string, so column n is character n * 3.
      const char want = expected[row][col * 3];
      std::string text;
      // QVNCastData works on the sample's raw buffer, size and type, not on the variant object.
      const int32_t code = NativeErrorOf(
          [&] { QVNCastData(source.pData(), source.DataSize(), source.DataType(), target); }, &text);
      const int32_t wantCode = want == 'o' ? 0 : (want == '1' ? QVNErrCastFailed : QVNErrCastUnsupported);
      EXPECT_EQ(code, wantCode) << QVNTypeName(source.DataType()) << " -> " << QVNTypeName(target);
      if (code != 0) {
        EXPECT_EQ(text, "Cannot cast from '" + QVNTypeName(source.DataType()) + "' to '" +
                            QVNTypeName(target) + "'");
      }
    }
  }
}

// Unknown source or target types are refused.
TEST(CastMatrix, UnknownTypesAreRefused) {
  const uint8_t data[4] = {};
  EXPECT_EQ(NativeErrorOf([&] { QVNCastData(data, 4, bftUnknown, bftSignedInt32); }), QVNErrCastUnsupported);
  EXPECT_EQ(NativeErrorOf([&] { QVNCastData(data, 4, bftSignedInt32, bftBFile); }), QVNErrCastUnsupported);
  // Data shorter than its type is a failed conversion, never a read past it.
  EXPECT_EQ(NativeErrorOf([&] { QVNCastData(data, 2, bftSignedInt32, bftVarchar); }), QVNErrCastFailed);
}

TEST(CastValues, TextsToNumbers) {
  TQVNVariant v;
  // A copy of the default settings with a comma as decimal separator, installed by the scope
  // object for this test.
  platform::TFormatSettings comma = platform::DefaultFormatSettings();
  comma.DecimalSeparator = ',';
  platform::TFormatSettingsScope settings(comma);

  // Floats read "." whatever the regional separator; texts written use it.
  EXPECT_DOUBLE_EQ(Text("1.5").AsDouble(), 1.5);
  EXPECT_EQ(NativeErrorOf([] { Text("1,5").AsDouble(); }), QVNErrCastFailed);
  EXPECT_EQ(Dbl(1.5).AsAnsiString(), "1,5");
  // Currency follows the regional settings both ways.
  EXPECT_DOUBLE_EQ(Text("2,25").AsCurrency(), 2.25);
  TQVNVariant money;
  money.SetAsCurrency(1.23456);
  EXPECT_EQ(money.AsAnsiString(), "1,2346");

  // Integer reads trim spaces and accept a $ hex prefix, so $1F is 31. Texts beyond int32 still
  // read as int64.
  EXPECT_EQ(Text(" 42 ").AsInteger(), 42);
  EXPECT_EQ(Text("$1F").AsInteger(), 31);
  EXPECT_EQ(Text("9000000000").AsInt64(), 9000000000LL);
  std::string message;
  // A failed text read names the source as STRING and the target as INTEGER.
  EXPECT_EQ(NativeErrorOf([] { Text("abc").AsInteger(); }, &message), QVNErrCastFailed);
  EXPECT_EQ(message, "Cannot cast from 'STRING' to 'INTEGER'");
  EXPECT_EQ(Wide(u"-7").AsSmallint(), -7);

  // Only 1 and true, in any case, read as true. Every other text, even 2 or yes, reads as false
  // and never raises.
  for (const char* t : {"1", "true", "TRUE", "True"}) EXPECT_TRUE(Text(t).AsBoolean()) << t;
  for (const char* t : {"yes", "0", "false", "2"}) EXPECT_FALSE(Text(t).AsBoolean()) << t;
}

TEST(CastValues, NumbersNeverWrapIntoNarrowerTypes) {
  EXPECT_EQ(NativeErrorOf([] { Int(300).AsShortint(); }), QVNErrCastFailed);
  EXPECT_EQ(NativeErrorOf([] { Int(-1).AsWord(); }), QVNErrCastFailed);
  EXPECT_EQ(NativeErrorOf([] { Dbl(1e10).AsInteger(); }), QVNErrCastFailed);
  EXPECT_EQ(NativeErrorOf([] { Dbl(NAN).AsInteger(); }), QVNErrCastFailed);
  EXPECT_EQ(NativeErrorOf([] { Dbl(1e300).AsSingle(); }), QVNErrCastFailed);
  EXPECT_EQ(Int(127).AsShortint(), 127);
  EXPECT_EQ(Dbl(-2.7).AsInteger(), -2);  // toward zero
  EXPECT_EQ(Dbl(2.7).AsByte(), 2);
  // 4000000000 fits int64 but not int32.
  TQVNVariant big;
  big.SetAsCardinal(4000000000U);
  EXPECT_EQ(big.AsInt64(), 4000000000LL);
  EXPECT_EQ(NativeErrorOf([&] { big.AsInteger(); }), QVNErrCastFailed);
  TQVNVariant yes;
  yes.SetAsBoolean(true);
  EXPECT_EQ(yes.AsInteger(), 1);
  // Numbers read as logicals by being non-zero, so -3 is true.
  EXPECT_EQ(Dbl(0.0).AsBoolean(), false);
  EXPECT_EQ(Int(-3).AsBoolean(), true);
}

// A date read as a number gives its raw day number, with no platform offset.
TEST(CastValues, NumbersAndDates) {
  TQVNVariant v;
  v.SetAsQVNDate(730120);
  EXPECT_EQ(v.AsInteger(), 730120);
  EXPECT_EQ(v.AsQVNTime(), 730120);  // the day number modulo a day
  EXPECT_EQ(v.AsQVNDateTime(), (TQVNDateTime{730120, 0}));
  EXPECT_TRUE(v.AsBoolean());
  // QVNNoDate reads as false, and a real day number reads as true.
  v.SetAsQVNDate(QVNNoDate);
  EXPECT_FALSE(v.AsBoolean());

  // A time read as a date keeps its raw millisecond count. Read as a date-time, it fills the time
  // part, with QVNNoDate as the day.
  TQVNVariant t;
  t.SetAsQVNTime(5000);
  EXPECT_EQ(t.AsInteger(), 5000);
  EXPECT_EQ(t.AsQVNDate(), 5000);
  EXPECT_EQ(t.AsQVNDateTime(), (TQVNDateTime{QVNNoDate, 5000}));

  EXPECT_EQ(Int(730120).AsQVNDate(), 730120);
  EXPECT_EQ(Int(730120).AsQVNDateTime(), (TQVNDateTime{730120, 0}));
  EXPECT_EQ(Int(1000).AsQVNTime(), 1000);
  // An integer of a full day or more is refused as a time. A double is truncated and wrapped
  // instead: 86400001.9 becomes 86400001, which is 1 past a day, so the result is 1.
  EXPECT_EQ(NativeErrorOf([] { Int(86400000).AsQVNTime(); }), QVNErrCastFailed);
  // Doubles are read as QVN day numbers here, not as platform values: 730120.5 is day 730120 at
  // 43200000 ms.
  EXPECT_EQ(Dbl(730120.5).AsQVNDateTime(), (TQVNDateTime{730120, 43200000}));
  EXPECT_EQ(Dbl(86400001.9).AsQVNTime(), 1);
  EXPECT_EQ(Dbl(730120.9).AsQVNDate(), 730120);

  TQVNVariant dt;
  dt.SetAsQVNDateTime({730120, 3600000});
  EXPECT_EQ(dt.AsQVNDate(), 730120);
  EXPECT_EQ(dt.AsQVNTime(), 3600000);
  // AsTDateTime subtracts the 693594 offset and adds 3600000 ms as 1/24 of a day.
  EXPECT_DOUBLE_EQ(dt.AsTDateTime(), 730120 - 693594 + 1.0 / 24);
  // A date-time to integer cast is refused, as in the matrix.
  EXPECT_EQ(NativeErrorOf([&] { dt.AsInteger(); }), QVNErrCastUnsupported);
}

TEST(CastValues, TextsAndDates) {
  platform::TFormatSettingsScope settings;  // dd.MM.yyyy
  const int32_t day = EncodeQVNDate(2022, 11, 20);

  // ANSI texts accept the fixed forms, with or without a time, and also the regional dd.MM.yyyy
  // form. A month-first text fails under that format, as does month 13.
  EXPECT_EQ(Typed(bftDate, "2022-11-20").AsQVNDate(), day);
  EXPECT_EQ(Typed(bftDate, "2022/11/20").AsQVNDate(), day);
  EXPECT_EQ(Typed(bftDate, "2022-11-20 10:30:00").AsQVNDate(), day);
  EXPECT_EQ(Typed(bftDate, "20.11.2022").AsQVNDate(), day);
  EXPECT_EQ(NativeErrorOf([] { Typed(bftDate, "11/20/2022"); }), QVNErrCastFailed);
  EXPECT_EQ(NativeErrorOf([] { Typed(bftDate, "2022-13-01"); }), QVNErrCastFailed);
  // Wide texts go to the regional reader only.
  TQVNVariant wide(bftDate);
  EXPECT_EQ(NativeErrorOf([&] { wide.SetAsWideString(u"2022-11-20"); }), QVNErrCastFailed);
  wide.SetAsWideString(u"20.11.2022");
  EXPECT_EQ(wide.AsQVNDate(), day);

  // 7:05 without seconds is read here, although TryParseQVNTime refuses a time without seconds. A
  // date-only text becomes midnight of that day.
  EXPECT_EQ(Typed(bftTime, "10:30:15").AsQVNTime(), EncodeQVNTime(10, 30, 15, 0));
  EXPECT_EQ(Typed(bftTime, "7:05").AsQVNTime(), EncodeQVNTime(7, 5, 0, 0));
  EXPECT_EQ(Typed(bftDateTime, "2022-11-20 10:30:15").AsQVNDateTime(),
            (TQVNDateTime{day, EncodeQVNTime(10, 30, 15, 0)}));
  EXPECT_EQ(Typed(bftDateTime, "2022-11-20").AsQVNDateTime(), (TQVNDateTime{day, 0}));
  EXPECT_EQ(Typed(bftDateTime, "20.11.2022 18:00:00").AsQVNDateTime(),
            (TQVNDateTime{day, EncodeQVNTime(18, 0, 0, 0)}));

  // Date text follows the current short date format and changes when it changes.
  TQVNVariant d;
  d.SetAsQVNDate(day);
  EXPECT_EQ(d.AsAnsiString(), "20.11.2022");
  EXPECT_EQ(d.AsWideString(), u"20.11.2022");
  platform::SetShortDateFormat("M/d/yyyy");
  EXPECT_EQ(d.AsAnsiString(), "11/20/2022");
}

TEST(CastValues, MidnightIsWrittenAsATime) {
  platform::TFormatSettingsScope settings;
  // Midnight as a time is written 00:00:00, so casting it to text keeps a value rather than NULL.
  TQVNVariant t;
  t.SetAsQVNTime(0);
  EXPECT_EQ(t.AsAnsiString(), "00:00:00");
  t.Cast(bftVarchar);
  EXPECT_FALSE(t.IsNull());
  EXPECT_EQ(t.AsAnsiString(), "00:00:00");

  TQVNVariant noon;
  noon.SetAsQVNTime(EncodeQVNTime(12, 0, 0, 0));
  EXPECT_EQ(noon.AsAnsiString(), "12:00:00");

  // The date that is no date still has no text, and so becomes NULL as text.
  TQVNVariant none;
  none.SetAsQVNDate(QVNNoDate);
  EXPECT_EQ(none.AsAnsiString(), "");
  none.Cast(bftVarchar);
  EXPECT_TRUE(none.IsNull());
  EXPECT_EQ(none.DataType(), bftVarchar);

  // A date-time with QVNNoDate as its day is written as its time only.
  TQVNVariant timeOnly;
  timeOnly.SetAsQVNDateTime({QVNNoDate, EncodeQVNTime(6, 30, 0, 0)});
  EXPECT_EQ(timeOnly.AsAnsiString(), "06:30:00");
  // Midnight without a date is a time too, and stays a value as text.
  timeOnly.SetAsQVNDateTime({QVNNoDate, 0});
  EXPECT_EQ(timeOnly.AsAnsiString(), "00:00:00");
  TQVNVariant midnightText = timeOnly;
  midnightText.Cast(bftVarchar);
  EXPECT_FALSE(midnightText.IsNull());
  // With a real day and zero time, only the date is written.
  timeOnly.SetAsQVNDateTime({EncodeQVNDate(2024, 3, 5), 0});
  EXPECT_EQ(timeOnly.AsAnsiString(), "05.03.2024");
}

// Logicals are written as True and False. A single is written at its own precision, so 1.1f shows
// as 1.1, and an extended value keeps 15 significant digits.
TEST(CastValues, OtherTexts) {
  platform::TFormatSettingsScope settings;
  TQVNVariant b;
  b.SetAsBoolean(false);
  EXPECT_EQ(b.AsAnsiString(), "False");
  b.SetAsBoolean(true);
  EXPECT_EQ(b.AsAnsiString(), "True");
  EXPECT_EQ(Int(-12).AsAnsiString(), "-12");
  TQVNVariant single;
  single.SetAsSingle(1.1f);
  EXPECT_EQ(single.AsAnsiString(), "1.1");
  TQVNVariant ext;
  ext.SetAsExtended(1.0L / 3);
  EXPECT_EQ(ext.AsAnsiString(), "0.333333333333333");
  EXPECT_EQ(Text("0.1").AsExtended(), 0.1L);

  // Texts between the encodings, and BLOB data.
  EXPECT_EQ(Text("Učenik").AsWideString(), u"Učenik");
  EXPECT_EQ(Wide(u"Učenik").AsAnsiString(), "Učenik");
  TQVNVariant clob;
  // The č in Učenik takes two bytes in this text, so the CLOB is 7 bytes plus a zero byte, 8 in
  // all.
  clob.SetData("Učenik", 8, bftClob, true);
  EXPECT_EQ(clob.AsAnsiString(), "Učenik");
  EXPECT_EQ(clob.AsWideString(), u"Učenik");
  clob.Cast(bftWideClob);
  EXPECT_EQ(clob.DataSize(), 13);  // six UTF-16 units and one zero byte
  EXPECT_EQ(clob.AsAnsiString(), "Učenik");
  TQVNVariant blob;
  blob.SetAsBlob("raw");
  EXPECT_EQ(blob.AsAnsiString(), "raw");
  TQVNVariant wideBlob = Wide(u"ab");
  // Casting wide text to BLOB keeps its UTF-16 units: two units of two bytes each plus one zero
  // byte gives 5.
  wideBlob.Cast(bftBlob);
  EXPECT_EQ(wideBlob.DataSize(), 5);  // wide characters kept as they are
}

}  // namespace
}  // namespace qvn
