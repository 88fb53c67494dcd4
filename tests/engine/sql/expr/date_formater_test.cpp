/*
 * Checks a date pattern formatter in both directions. The pattern is first split into tokens:
 * ToDate reads text by walking those tokens, and ToString writes a value through the same tokens
 * using the format settings in force. GetDataType and GetStringMaxSize are also derived from the
 * token list. Tests that depend on month and day names or on the short date format set them
 * through TFormatSettingsScope objects, so the expected texts follow the settings chosen inside
 * each test. The last test covers how variants print and parse dates under the short date format.
 */
#include "engine/sql/expr/date_formater.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/errors/exceptions.h"
#include "engine/sql/expr/expr_errors.h"
#include "engine/types/variant.h"
#include "platform/os/date_time.h"
#include "platform/os/locale.h"
#include "platform/os/sys_errors.h"

namespace qvn {
namespace {

using platform::EncodeDate;
using platform::EncodeTime;

// Renders the token list as one comma-joined string so that a whole scan fits in one expectation.
// Text tokens appear as their quoted text and every other token by its name, so "YYYY-" gives
// YYYY,'-'.
std::string Kinds(const TDateFormater& f) {
  std::string out;
  for (const TDateFormatToken& t : f.Tokens()) {
    if (!out.empty()) out += ",";
    out += t.TokenType == dfText ? "'" + t.Text + "'" : std::string(DateFormatTokenName(t.TokenType));
  }
  return out;
}

// The scan is greedy from left to right, takes the longest token name at each position and ignores
// case. "DDDDDAYD…" gives DDD first, then DD, because at the fourth character DDD no longer fits.
// Characters that start no token join the text before them, so "---" is one text token.
TEST(DateFormatScan, LongestTokenWinsInAnyCase) {
  struct Case {
    const char* Pattern;
    const char* Tokens;
  };
  const Case cases[] = {
      {"YYYY-MM-DD HH24:NN:SS", "YYYY,'-',MM,'-',DD,' ',HH24,':',NN,':',SS"},
      {"yyyy-mm-dd hh24:nn:ss", "YYYY,'-',MM,'-',DD,' ',HH24,':',NN,':',SS"},
      {"MONTHMONMMM", "MONTH,MON,MM,M"},
      {"HH12HH24HHH12H24H", "HH12,HH24,HH,H12,H24,H"},
      {"DDDDDAYDYDWD", "DDD,DD,'AY',DY,DW,D"},  // at "DDAYD" the longest name is DD
      {"DDD-DD-DAY-DY-DW-D", "DDD,'-',DD,'-',DAY,'-',DY,'-',DW,'-',D"},
      {"Date", "D,'ate'"},
      {"AM/PM", "'A',M,'/P',M"},
      {"AMPM", "AMPM"},
      {"Year: YYYY", "YEAR,': ',YYYY"},
      {"'Year: 'YYYY", "'Year: ',YYYY"},
      {"'It''s'", "'It','s'"},
      {"''", "''"},
      {"\"'\"YY", "''',YY"},
      {"'open", "'open'"},
      {"RMQ", "RM,Q"},
      {"", ""},
      {"---", "'---'"},
  };
  // Each case is traced on its own; the pattern is repeated in the failure message so that a
  // broken case can be found among the eighteen.
  for (const Case& c : cases) EXPECT_EQ(Kinds(TDateFormater(c.Pattern)), c.Tokens) << c.Pattern;
  // The texts keep the case in which they were written.
  EXPECT_EQ(TDateFormater("yyyy").Tokens()[0].Text, "yyyy");
}

TEST(DateFormatScan, DebugList) {
  // The list numbers tokens from 1 and ends every entry with CR LF; the quoted 'x' becomes a text
  // token without its quotes.
  EXPECT_EQ(TDateFormater("YYYY-'x'").DebugGetTotenList(),
            "1 <dfYYYY> = 'YYYY'\r\n2 <dfText> = '-'\r\n3 <dfText> = 'x'\r\n");
}

TEST(DateFormatRead, EdgeCases) {
  struct Case {
    const char* Pattern;
    const char* Text;
    double Expected;
  };
  const Case cases[] = {
      {"DD.MM.YYYY", "05.03.2024", EncodeDate(2024, 3, 5)},
      {"DD.MM.YYYY", "05/03/2024", EncodeDate(2024, 3, 5)},  // separators are not compared
      {"D.M.YYYY", "5.3.2024", EncodeDate(2024, 3, 5)},
      {"D.M.YYYY", "15.12.2024", EncodeDate(2024, 12, 15)},
      {"HH12:NN AMPM", "07:30 PM", EncodeTime(19, 30, 0, 0)},
      {"HH12:NN AMPM", "07:30 am", EncodeTime(7, 30, 0, 0)},
      {"HH12:NN AMPM", "12:30 AM", EncodeTime(12, 30, 0, 0)},
      {"AMPM HH12:NN", "PM 07:30", EncodeTime(7, 30, 0, 0)},  // the hour token overwrites
      {"YY-MM-DD", "29-01-02", EncodeDate(2029, 1, 2)},
      {"YY-MM-DD", "30-01-02", EncodeDate(1930, 1, 2)},
      {"YY-MM-DD", "00-01-02", EncodeDate(2000, 1, 2)},
      {"YYYY-MM", "2024-03", 0.0},
      {"Q.YYYY.DD", "2.2024.15", EncodeDate(2024, 4, 15)},
      {"YYYY-MM-DD HH24:NN:SS", "2024-08-20 18:05:09", EncodeDate(2024, 8, 20) + EncodeTime(18, 5, 9, 0)},
      {"YYYY-MM-DD HH24:NN:SS", "1899-12-29 06:00:00", -1.25},
      {"H24:N:S", "7:5:9", EncodeTime(7, 5, 9, 0)},
      {"DD MONTH YYYY", "05 xxxxx 2024",
       0.0},  // MONTH skips five characters: "xxxxx" is the month, year not read
      {"DD MON YYYY", "05 Mar 2024", 0.0},  // no month read, so no date
      {"DAY, YYYY-MM-DD", "Tue, 2024-08-20", EncodeDate(2024, 8, 20)},
      {"'at 'HH24", "at 09", EncodeTime(9, 0, 0, 0)},
      {"DD.MM.YYYY", "05.03.2024 and more", EncodeDate(2024, 3, 5)},
  };
  for (const Case& c : cases) {
    // EXPECT_DOUBLE_EQ compares to within a few ulps, so a date plus a time fraction can be
    // compared exactly as the encode functions build it.
    EXPECT_DOUBLE_EQ(TDateFormater(c.Pattern).ToDate(c.Text), c.Expected) << c.Pattern << " / " << c.Text;
  }
}

TEST(DateFormatRead, Failures) {
  struct Case {
    const char* Pattern;
    const char* Text;
    const char* Message;
  };
  const Case cases[] = {
      {"DD.MM.YYYY", "5.3.2024", "'5.' is not a valid integer value"},
      {"HH12:NN AMPM", "12:30 PM", "Invalid argument to time encode"},
      {"DD.MM.YYYY", "31.02.2024", "Invalid argument to date encode"},
      {"YYYY", "", "'' is not a valid integer value"},
  };
  for (const Case& c : cases) {
    // Each failing read must throw platform::EConvertError; if ToDate returns instead, ADD_FAILURE
    // marks the case.
    try {
      TDateFormater(c.Pattern).ToDate(c.Text);
      ADD_FAILURE() << c.Pattern;
    } catch (const platform::EConvertError& e) {
      EXPECT_STREQ(e.what(), c.Message) << c.Pattern;
    }
  }
  try {
    // A wrong AM/PM word raises the engine's own exception, with QVNErrAmPmExpected as its native
    // error, rather than a conversion error.
    TDateFormater("HH12:NN AMPM").ToDate("07:30 XM");
    ADD_FAILURE();
  } catch (const EQVNException& e) {
    EXPECT_EQ(e.NativeError, QVNErrAmPmExpected);
    EXPECT_EQ(e.Text(), "AM/PM word expected, but 'XM' found");
  }
}

TEST(DateFormatWrite, EveryToken) {
  platform::TFormatSettingsScope settings;
  // 2024-08-20 is a Tuesday and the 233rd day of the year (213 days through July plus 20). In the
  // 12-hour forms, hour 19 is 07.
  const double tuesday = EncodeDate(2024, 8, 20) + EncodeTime(19, 5, 9, 0);
  struct Case {
    const char* Pattern;
    const char* Text;
  };
  const Case cases[] = {
      {"YYYY", "2024"},
      {"YEAR", "2024"},
      {"YY", "24"},
      {"Q", "3"},
      {"MONTH", "August"},
      {"MON", "Aug"},
      {"MM", "08"},
      {"M", "8"},
      {"RM", "VIII"},
      {"DDD", "Tue"},
      {"DD", "20"},
      {"DAY", "Tuesday"},
      {"DY", "233"},
      {"DW", "2"},
      {"D", "20"},
      {"HH12", "07"},
      {"HH", "07"},
      {"HH24", "19"},
      {"H12", "7"},
      {"H", "7"},
      {"H24", "19"},
      {"NN", "05"},
      {"N", "5"},
      {"SS", "09"},
      {"S", "9"},
      {"AMPM", "PM"},
      {"'Year: 'YYYY", "Year: 2024"},
      {"dd.mm.yyyy", "20.08.2024"},
  };
  for (const Case& c : cases) EXPECT_EQ(TDateFormater(c.Pattern).ToString(tuesday), c.Text) << c.Pattern;

  const double noon = EncodeDate(2024, 1, 1) + EncodeTime(12, 0, 0, 0);
  // The 12-hour tokens print the hour modulo twelve, so noon prints as 00 PM and midnight as 00
  // AM.
  EXPECT_EQ(TDateFormater("HH12 AMPM").ToString(noon), "00 PM");
  EXPECT_EQ(TDateFormater("HH24").ToString(noon), "12");
  EXPECT_EQ(TDateFormater("HH12 AMPM").ToString(EncodeDate(2024, 1, 1)), "00 AM");
  EXPECT_EQ(TDateFormater("RM").ToString(EncodeDate(2024, 12, 1)), "XII");
  // DW counts Monday as 1, as Tuesday gives 2 above, so Sunday is 7.
  EXPECT_EQ(TDateFormater("DW DAY").ToString(EncodeDate(2024, 8, 25)), "7 Sunday");
  EXPECT_EQ(TDateFormater("YYYY-MM-DD").ToString(EncodeDate(1, 1, 1)), "0001-01-01");
}

TEST(DateFormatWrite, NamesFollowTheLocale) {
  platform::TFormatSettings s = platform::DefaultFormatSettings();
  // The name arrays are indexed from zero: index 7 is August and index 1 is Tuesday, which matches
  // DW starting at Monday.
  s.LongMonthNames[7] = "kolovoza";
  s.LongDayNames[1] = "utorak";
  platform::TFormatSettingsScope settings(s);
  const double tuesday = EncodeDate(2024, 8, 20);
  EXPECT_EQ(TDateFormater("DAY, D. MONTH").ToString(tuesday), "utorak, 20. kolovoza");
}

TEST(DateFormatWrite, BothDirectionsAgree) {
  const char* patterns[] = {"YYYY-MM-DD HH24:NN:SS",
                            "DD.MM.YYYY",
                            "D.M.YYYY H24:N:S",
                            "YY/MM/DD HH12:NN:SS AMPM",
                            "MM/DD/YYYY",
                            "YYYYMMDD",
                            "Q DD-MM-YYYY"};
  const double values[] = {EncodeDate(2024, 8, 20) + EncodeTime(19, 5, 9, 0), EncodeDate(2001, 1, 1),
                           EncodeDate(2029, 12, 31) + EncodeTime(0, 0, 1, 0), EncodeDate(1930, 6, 15)};
  for (const char* p : patterns) {
    const TDateFormater f(p);
    const bool hasTime = f.GetDataType() != aftDate;
    for (double v : values) {
      // Patterns whose data type is aftDate hold no time, so the value written and read back is
      // expected to be the whole day, found by truncating v.
      const double expected = hasTime ? v : static_cast<double>(static_cast<int64_t>(v));
      EXPECT_DOUBLE_EQ(f.ToDate(f.ToString(v)), expected) << p << " " << f.ToString(v);
    }
  }
}

TEST(DateFormatTypes, DataTypeAndMaxSize) {
  struct Case {
    const char* Pattern;
    TQVNAdvancedFieldType Type;
    int32_t MaxSize;
  };
  const Case cases[] = {
      {"DD.MM.YYYY", aftDate, 10},
      {"HH24:NN", aftTime, 5},
      {"DD HH24", aftDateTime, 5},
      {"'literal'", aftDateTime, 7},
      {"", aftDateTime, 0},
      {"DAY MONTH MON DDD RM DY Q YEAR", aftDate, 12 + 9 + 3 + 3 + 4 + 4 + 1 + 4 + 7},
      {"AMPM", aftTime, 2},
  };
  platform::TFormatSettingsScope settings;
  for (const Case& c : cases) {
    const TDateFormater f(c.Pattern);
    EXPECT_EQ(f.GetDataType(), c.Type) << c.Pattern;
    EXPECT_EQ(f.GetStringMaxSize(), c.MaxSize) << c.Pattern;
  }
  // A locale name longer than the usual width widens the size.
  platform::TFormatSettings s = platform::DefaultFormatSettings();
  s.LongMonthNames[8] = "rujna-rujna-rujna";
  platform::TFormatSettingsScope longNames(s);
  // The seventeen-character September name replaces the usual month width in the size.
  EXPECT_EQ(TDateFormater("MONTH").GetStringMaxSize(), 17);
}

TEST(RegionalDateFormat, RoundTripThroughValues) {
  const char* formats[] = {"dd.MM.yyyy", "d.M.yyyy", "M/d/yyyy"};
  const int32_t days[] = {EncodeQVNDate(2024, 3, 5), EncodeQVNDate(1999, 12, 31), EncodeQVNDate(1, 1, 1),
                          EncodeQVNDate(9999, 12, 31)};
  platform::TFormatSettingsScope settings;
  for (const char* format : formats) {
    // The variant's AsAnsiString and SetAsAnsiString follow the short date format in force, so
    // every day number, from year 1 to 9999, has to survive the text round trip in each format,
    // through both narrow and wide strings.
    platform::SetShortDateFormat(format);
    for (int32_t day : days) {
      TQVNVariant date;
      date.SetAsQVNDate(day);
      const std::string text = date.AsAnsiString();
      TQVNVariant back(bftDate);
      back.SetAsAnsiString(text);
      EXPECT_EQ(back.AsQVNDate(), day) << format << " " << text;
      TQVNVariant wide(bftDate);
      wide.SetAsWideString(date.AsWideString());
      EXPECT_EQ(wide.AsQVNDate(), day) << format << " " << text;
    }
  }
  platform::SetShortDateFormat("M/d/yyyy");
  TQVNVariant date;
  date.SetAsQVNDate(EncodeQVNDate(2024, 3, 5));
  // With M/d/yyyy the day prints without leading zeros and the month comes first; after switching
  // the format, the same variant prints in the new order.
  EXPECT_EQ(date.AsAnsiString(), "3/5/2024");
  platform::SetShortDateFormat("d.M.yyyy");
  EXPECT_EQ(date.AsAnsiString(), "5.3.2024");
}

}  // namespace
}  // namespace qvn
