/*
 * Checks date serial numbers and their text forms. In a serial number, the whole part counts days
 * from day 0, which is 30 December 1899, and the fraction is the time of day. Date and time text
 * follows the current format settings, which each test guards with a TFormatSettingsScope.
 */
#include "platform/os/date_time.h"

#include <gtest/gtest.h>

#include "platform/os/locale.h"
#include "platform/os/sys_errors.h"

namespace qvn::platform {
namespace {

TEST(Calendar, EncodeDecodeAndWeekdays) {
  EXPECT_DOUBLE_EQ(EncodeDate(1899, 12, 30), 0.0);
  EXPECT_DOUBLE_EQ(EncodeDate(1, 1, 1), -693593.0);
  EXPECT_DOUBLE_EQ(EncodeDate(2024, 8, 20), 45524.0);
  int y = 0, m = 0, d = 0;
  // Only the whole part -1 counts here, one day before day 0, so the day is 29 December 1899.
  DecodeDate(-1.25, y, m, d);
  EXPECT_EQ(d, 29);
  DecodeDate(EncodeDate(9999, 12, 31), y, m, d);
  EXPECT_EQ(y, 9999);
  // 31 December 9999 is the last date that decodes; the day after it throws.
  EXPECT_THROW(DecodeDate(EncodeDate(9999, 12, 31) + 1, y, m, d), EConvertError);
  // Weekdays run from Monday as 1, so Tuesday is 2, and 1 January of year 1 is a Monday.
  EXPECT_EQ(DayOfTheWeek(EncodeDate(2024, 8, 20)), 2);  // a Tuesday
  EXPECT_EQ(DayOfTheWeek(EncodeDate(1, 1, 1)), 1);
  // 2024 is a leap year, so 31+29+31+30+31+30+31 = 213 days come before August, and 213 + 20 =
  // 233.
  EXPECT_EQ(DayOfTheYear(EncodeDate(2024, 8, 20)), 233);
  EXPECT_EQ(DayOfTheYear(EncodeDate(2023, 12, 31)), 365);
  EXPECT_THROW(EncodeDate(0, 1, 1), EConvertError);
  EXPECT_THROW(EncodeTime(24, 0, 0, 0), EConvertError);
  int h = 0, n = 0, s = 0, ms = 0;
  DecodeTime(EncodeTime(23, 59, 58, 999), h, n, s, ms);
  // Packing hours, minutes, seconds and milliseconds into one number lets a single check cover all
  // four.
  EXPECT_EQ(h * 10000000 + n * 100000 + s * 1000 + ms, 235958999);
}

TEST(DateTexts, WriteAndReadUnderEachShortDateFormat) {
  struct Case {
    const char* Format;
    const char* Text;
  };
  const Case cases[] = {{"dd.MM.yyyy", "05.03.2024"},
                        {"d.M.yyyy", "5.3.2024"},
                        {"M/d/yyyy", "3/5/2024"},
                        {"yyyy-MM-dd", "2024-03-05"},
                        {"dd/MM/yy", "05/03/24"}};
  TFormatSettingsScope scope;
  for (const Case& c : cases) {
    // Setting a format also sets the date separator that both writing and reading use.
    SetShortDateFormat(c.Format);
    const TDateTime date = EncodeDate(2024, 3, 5);
    EXPECT_EQ(DateToStr(date), c.Text) << c.Format;
    TDateTime back = 0;
    ASSERT_TRUE(TryStrToDate(c.Text, back)) << c.Format;
    EXPECT_DOUBLE_EQ(back, date);
  }
}

TEST(DateTexts, ReadingIsLenientOnDigitsButNotOnOrder) {
  TFormatSettingsScope scope;
  TDateTime v = 0;
  EXPECT_TRUE(TryStrToDate("5.3.2024", v));  // dd.MM.yyyy also reads one digit
  EXPECT_DOUBLE_EQ(v, EncodeDate(2024, 3, 5));
  EXPECT_TRUE(TryStrToDate(" 05.03.2024 ", v));
  // A two-digit year up to 29 maps to 20xx, and one from 30 upward maps to 19xx.
  EXPECT_TRUE(TryStrToDate("05.03.29", v));
  EXPECT_DOUBLE_EQ(v, EncodeDate(2029, 3, 5));
  EXPECT_TRUE(TryStrToDate("05.03.30", v));
  EXPECT_DOUBLE_EQ(v, EncodeDate(1930, 3, 5));
  // Parts must come in the format's order and form a real date. Trailing text, empty text and a
  // three-digit year are all refused.
  EXPECT_FALSE(TryStrToDate("2024-03-05", v));
  EXPECT_FALSE(TryStrToDate("31.02.2024", v));
  EXPECT_FALSE(TryStrToDate("05.03.2024x", v));
  EXPECT_FALSE(TryStrToDate("", v));
  EXPECT_FALSE(TryStrToDate("05.03.202", v));
  EXPECT_THROW(StrToDate("x"), EConvertError);
}

TEST(TimeTexts, WriteAndRead) {
  TFormatSettingsScope scope;
  EXPECT_EQ(TimeToStr(EncodeTime(7, 5, 9, 0)), "07:05:09");
  EXPECT_EQ(TimeToStr(0.0), "00:00:00");
  TDateTime v = 0;
  EXPECT_TRUE(TryStrToTime("7:05", v));
  EXPECT_DOUBLE_EQ(v, EncodeTime(7, 5, 0, 0));
  EXPECT_TRUE(TryStrToTime("07:05:09.5", v));
  EXPECT_DOUBLE_EQ(v, EncodeTime(7, 5, 9, 500));
  // 12 AM is hour 0, and an hour of 13 together with PM is refused.
  EXPECT_TRUE(TryStrToTime("12:30 AM", v));
  EXPECT_DOUBLE_EQ(v, EncodeTime(0, 30, 0, 0));
  EXPECT_TRUE(TryStrToTime("07:30 PM", v));
  EXPECT_DOUBLE_EQ(v, EncodeTime(19, 30, 0, 0));
  EXPECT_FALSE(TryStrToTime("25:00", v));
  EXPECT_FALSE(TryStrToTime("7", v));
  EXPECT_FALSE(TryStrToTime("13:00 PM", v));

  const TDateTime dt = EncodeDate(2024, 3, 5) + EncodeTime(18, 0, 0, 0);
  EXPECT_EQ(DateTimeToStr(dt), "05.03.2024 18:00:00");
  // A date with no time part is written without the time.
  EXPECT_EQ(DateTimeToStr(EncodeDate(2024, 3, 5)), "05.03.2024");
  EXPECT_TRUE(TryStrToDateTime("05.03.2024 18:00:00", v));
  EXPECT_DOUBLE_EQ(v, dt);
  EXPECT_TRUE(TryStrToDateTime("05.03.2024", v));
  EXPECT_DOUBLE_EQ(v, EncodeDate(2024, 3, 5));
  EXPECT_TRUE(TryStrToDateTime("18:00", v));
  // Time alone gives date part 0, and 18/24 = 0.75.
  EXPECT_DOUBLE_EQ(v, 0.75);
  EXPECT_FALSE(TryStrToDateTime("05.03.2024 x", v));
}

}  // namespace
}  // namespace qvn::platform
