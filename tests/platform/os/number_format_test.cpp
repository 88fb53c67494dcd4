/*
 * Checks reading and writing of integer, floating-point and currency text. Integer parsing has
 * strict 32-bit and 64-bit ranges. Float parsing takes an explicit decimal separator or uses the
 * current settings. Writing uses the general form with a given precision, and currency keeps at
 * most four decimals.
 */
#include "platform/os/number_format.h"

#include <gtest/gtest.h>

#include "platform/os/locale.h"
#include "platform/os/sys_errors.h"

namespace qvn::platform {
namespace {

TEST(IntegerTexts, Parsing) {
  struct Case {
    const char* Text;
    bool Ok;
    int64_t Value;
  };
  // Surrounding spaces and a sign are allowed, and both $ and 0x mark hex. 2147483648 overflows
  // int32 while -2147483648 fits; embedded spaces, fractions and a lone sign are refused.
  const Case cases[] = {{"0", true, 0},           {" -12 ", true, -12},
                        {"+7", true, 7},          {"$1F", true, 31},
                        {"0x10", true, 16},       {"2147483647", true, 2147483647},
                        {"2147483648", false, 0}, {"-2147483648", true, INT32_MIN},
                        {"", false, 0},           {"-", false, 0},
                        {"1.5", false, 0},        {"1 2", false, 0},
                        {"abc", false, 0}};
  for (const Case& c : cases) {
    int32_t v = 0;
    EXPECT_EQ(TryStrToInt(c.Text, v), c.Ok) << c.Text;
    if (c.Ok) {
      EXPECT_EQ(v, c.Value) << c.Text;
    }
  }
  int64_t big = 0;
  EXPECT_TRUE(TryStrToInt64("-9223372036854775808", big));
  EXPECT_EQ(big, INT64_MIN);
  EXPECT_FALSE(TryStrToInt64("9223372036854775808", big));
  try {
    StrToInt("x1");
    FAIL();
  } catch (const EConvertError& e) {
    // The error message quotes the text that could not be read.
    EXPECT_STREQ(e.what(), "'x1' is not a valid integer value");
  }
}

TEST(FloatTexts, ParsingFollowsTheSeparator) {
  long double v = 0;
  EXPECT_TRUE(TryStrToFloat("1.5", v, '.'));
  EXPECT_EQ(v, 1.5L);
  // With ',' as the separator, a comma is read as the decimal point and the exponent is accepted.
  // A '.' is then refused.
  EXPECT_TRUE(TryStrToFloat("-1,5E3", v, ','));
  EXPECT_EQ(v, -1500.0L);
  EXPECT_FALSE(TryStrToFloat("1.5", v, ','));
  EXPECT_TRUE(TryStrToFloat(".5", v, '.'));
  // An underflowing exponent reads as 0. An overflowing one is refused, and so are inf and nan.
  EXPECT_TRUE(TryStrToFloat("1e-5000", v, '.'));
  EXPECT_EQ(v, 0.0L);
  for (const char* bad : {"", "e5", "1e", "inf", "nan", "1.5x", "1..5", "1e99999"}) {
    EXPECT_FALSE(TryStrToFloat(bad, v, '.')) << bad;
  }
  TFormatSettings s = DefaultFormatSettings();
  s.DecimalSeparator = ',';
  // StrToFloat without a separator uses the one in the current settings.
  TFormatSettingsScope scope(s);
  EXPECT_EQ(StrToFloat("2,25"), 2.25L);
  EXPECT_THROW(StrToFloat("2.25"), EConvertError);
}

TEST(FloatTexts, GeneralFormWriting) {
  struct Case {
    long double Value;
    int Precision;
    const char* Text;
  };
  // At most Precision significant digits are written, and exponents carry no plus sign or padding.
  // 123456789012345 has 15 digits and stays plain. 1234567890123456 has 16, so it switches to an
  // exponent and rounds the last digits from 3456 to 346.
  const Case cases[] = {
      {0, 15, "0"},
      {1.5L, 15, "1.5"},
      {-2, 15, "-2"},
      {0.1, 15, "0.1"},
      {1e20L, 15, "1E20"},
      {1.5e20L, 15, "1.5E20"},
      {1e-10L, 15, "1E-10"},
      {0.00001L, 15, "0.00001"},
      {123456789012345.0L, 15, "123456789012345"},
      {1234567890123456.0L, 15, "1.23456789012346E15"},
      {static_cast<float>(1.1f), 7, "1.1"},
      {1.0 / 3.0, 15, "0.333333333333333"},
  };
  for (const Case& c : cases) EXPECT_EQ(FloatToStr(c.Value, c.Precision, '.'), c.Text) << c.Text;
  EXPECT_EQ(FloatToStr(-1.25L, 15, ','), "-1,25");
}

TEST(CurrencyTexts, FourDecimalsAtMost) {
  TFormatSettingsScope scope;
  EXPECT_EQ(CurrToStr(12.5), "12.5");
  EXPECT_EQ(CurrToStr(-0.0001), "-0.0001");
  EXPECT_EQ(CurrToStr(7), "7");
  // 1.23456 rounds to four decimals, 1.2346, both when written and when read.
  EXPECT_EQ(CurrToStr(1.23456), "1.2346");
  EXPECT_EQ(StrToCurr("1.23456"), 1.2346);
  SetDecimalSeparator(',');
  EXPECT_EQ(CurrToStr(12.5), "12,5");
  EXPECT_EQ(StrToCurr("12,5"), 12.5);
}

}  // namespace
}  // namespace qvn::platform
