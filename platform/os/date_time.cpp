/*
 * Converts between calendar dates, day numbers counted from 0001-01-01, and the double date-time
 * whose whole part counts days from 1899-12-30. Encoding validates the fields and adds the
 * leap-day corrections; decoding peels off 400-, 100-, 4- and 1-year cycles. SplitDateTime is the
 * one place that turns a double into whole days and rounded milliseconds, and the decode and
 * weekday functions all go through it. The text half splits a format taken from the process-wide
 * settings into letter runs. It writes each field according to its run length, and parses by
 * walking the same runs along the input with a shared position.
 */
#include "platform/os/date_time.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "platform/os/locale.h"
#include "platform/os/sys_errors.h"

namespace qvn::platform {

namespace {

// Days before each month in a common year (row 0) and a leap year (row 1). Index 12 is the length
// of the year, so month m covers days [row[m-1], row[m]).
constexpr int CumulativeDays[2][13] = {
    {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
    {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366},
};

// Days of the 400-, 100- and 4-year cycles of the Gregorian calendar.
constexpr int32_t D1 = 365;
// D4 is 1461, D100 is 36524 because a century year is not leap, and D400 is 146097 because the
// fourth century year is.
constexpr int32_t D4 = D1 * 4 + 1;
constexpr int32_t D100 = D4 * 25 - 1;
constexpr int32_t D400 = D100 * 4 + 1;

}  // namespace

bool IsLeapYear(int Year) { return Year % 4 == 0 && (Year % 100 != 0 || Year % 400 == 0); }

int DaysInMonth(int Year, int Month) {
  // An out-of-range month has 0 days.
  if (Month < 1 || Month > 12) return 0;
  const int leap = IsLeapYear(Year) ? 1 : 0;
  return CumulativeDays[leap][Month] - CumulativeDays[leap][Month - 1];
}

bool TryEncodeDayNumber(int Year, int Month, int Day, int32_t& DayNumber) {
  if (Year < 1 || Year > 9999 || Month < 1 || Month > 12 || Day < 1 || Day > DaysInMonth(Year, Month)) {
    return false;
  }
  const int32_t y = Year - 1;
  // Worked example for 1899-12-30: y = 1898 gives 692770 + 474 - 18 + 4 = 693230; adding 334 days
  // before December and day 30 gives 693594, which is DateDelta.
  DayNumber = y * 365 + y / 4 - y / 100 + y / 400 + CumulativeDays[IsLeapYear(Year) ? 1 : 0][Month - 1] + Day;
  return true;
}

bool TryDecodeDayNumber(int32_t DayNumber, int& Year, int& Month, int& Day) {
  if (DayNumber < MinDayNumber || DayNumber > MaxDayNumber) return false;
  // Working from zero lets each cycle be found by plain division.
  int32_t t = DayNumber - 1;
  int32_t y = 1;
  y += (t / D400) * 400;
  t %= D400;
  // A 400-year cycle is four centuries of 36524 days plus one day, so its last day yields i == 4;
  // that day is folded back into the fourth century.
  int32_t i = t / D100;
  int32_t d = t % D100;
  if (i == 4) {  // the last day of a 400-year cycle
    --i;
    d += D100;
  }
  y += i * 100;
  i = d / D4;
  d %= D4;
  y += i * 4;
  // The same folding applies to the fourth year of a 4-year cycle, which is the 366-day leap year.
  i = d / D1;
  d %= D1;
  if (i == 4) {  // the last day of a leap year
    --i;
    d += D1;
  }
  y += i;
  // Example: day 693594 gives t = 693593, so y reaches 1601, 1801, 1897 and then 1899 with d =
  // 363. December starts at 334, so the result is 1899-12-30.
  const int leap = IsLeapYear(y) ? 1 : 0;
  int m = 1;
  while (d >= CumulativeDays[leap][m]) ++m;
  Year = y;
  Month = m;
  Day = d - CumulativeDays[leap][m - 1] + 1;
  return true;
}

bool TryEncodeDate(int Year, int Month, int Day, TDateTime& Date) {
  int32_t n = 0;
  if (!TryEncodeDayNumber(Year, Month, Day, n)) return false;
  // Day number 693594 (1899-12-30) becomes 0.0.
  Date = static_cast<double>(n - DateDelta);
  return true;
}

TDateTime EncodeDate(int Year, int Month, int Day) {
  TDateTime d = 0;
  if (!TryEncodeDate(Year, Month, Day, d)) throw EConvertError("Invalid argument to date encode");
  return d;
}

bool TryEncodeTime(int Hour, int Minute, int Second, int MSec, TDateTime& Time) {
  if (Hour < 0 || Hour > 23 || Minute < 0 || Minute > 59 || Second < 0 || Second > 59 || MSec < 0 ||
      MSec > 999) {
    return false;
  }
  // Milliseconds of the day divided by 86400000: 06:00:00.000 gives 21600000 / 86400000 = 0.25.
  // The integer sum is at most 86399999, well within int.
  Time = static_cast<double>(((Hour * 60 + Minute) * 60 + Second) * 1000 + MSec) / MSecsPerDay;
  return true;
}

TDateTime EncodeTime(int Hour, int Minute, int Second, int MSec) {
  TDateTime t = 0;
  if (!TryEncodeTime(Hour, Minute, Second, MSec, t)) throw EConvertError("Invalid argument to time encode");
  return t;
}

void SplitDateTime(TDateTime Value, int64_t& Days, int32_t& MSecs) {
  // Non-finite values and magnitudes above 9e15 throw before the cast, which keeps the whole part
  // within int64_t.
  if (!std::isfinite(Value) || std::fabs(Value) > 9.0e15) throw EIntOverflow();
  const double whole = std::trunc(Value);
  // The fraction is taken as an absolute value, as the sign convention requires: for -1.25, whole
  // is -1 and ms is 21600000.
  double ms = std::nearbyint(std::fabs(Value - whole) * MSecsPerDay);
  Days = static_cast<int64_t>(whole);
  // A fraction that rounds to a whole day moves the day one step away from zero: 0.9999999999
  // rounds to 86400000 ms and becomes day 1 with ms 0.
  if (ms >= MSecsPerDay) {
    ms -= MSecsPerDay;
    Days += Value < 0 ? -1 : 1;
  }
  MSecs = static_cast<int32_t>(ms);
}

TDateTime CombineDateTime(int64_t Days, int32_t MSecs) {
  const double fraction = static_cast<double>(MSecs) / MSecsPerDay;
  const double days = static_cast<double>(Days);
  // Mirrors SplitDateTime's sign rule: (-1, 21600000) gives -1.25.
  return Days < 0 ? days - fraction : days + fraction;
}

void DecodeDate(TDateTime Value, int& Year, int& Month, int& Day) {
  int64_t days = 0;
  int32_t ms = 0;
  SplitDateTime(Value, days, ms);
  // Shifts the day to a day number. Checking the range in int64_t keeps the narrowing cast below
  // within range.
  const int64_t n = days + DateDelta;
  if (n < MinDayNumber || n > MaxDayNumber ||
      !TryDecodeDayNumber(static_cast<int32_t>(n), Year, Month, Day)) {
    throw EConvertError("Invalid argument to date decode");
  }
}

void DecodeTime(TDateTime Value, int& Hour, int& Minute, int& Second, int& MSec) {
  int64_t days = 0;
  int32_t t = 0;
  SplitDateTime(Value, days, t);
  // Only the millisecond count is used, so neither the date nor the sign affects the result:
  // 21600000 gives 6:00:00.000.
  MSec = t % 1000;
  t /= 1000;
  Second = t % 60;
  t /= 60;
  Minute = t % 60;
  Hour = t / 60;
}

int DayOfTheWeek(TDateTime Value) {
  int64_t days = 0;
  int32_t ms = 0;
  SplitDateTime(Value, days, ms);
  // Day number 1 (0001-01-01) was a Monday.
  int64_t r = (days + DateDelta - 1) % 7;
  // C++ % keeps the sign of the dividend, so a negative remainder is lifted into 0..6. Example:
  // value 0 is day number 693594, and 693593 % 7 = 5, so the result is 6 (Saturday).
  if (r < 0) r += 7;
  return static_cast<int>(r) + 1;
}

int DayOfTheYear(TDateTime Value) {
  int y = 0, m = 0, d = 0;
  DecodeDate(Value, y, m, d);
  // Days before the month plus the day: 1 March of a leap year gives 60 + 1 = 61.
  return CumulativeDays[IsLeapYear(y) ? 1 : 0][m - 1] + d;
}

// ---------------------------------------------------------------------------
// Texts.

namespace {

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string Padded(int Value, int Width) {
  char buf[16];
  // Pads with zeros to at least Width digits; a wider value is written in full.
  std::snprintf(buf, sizeof buf, "%0*d", Width, Value);
  return buf;
}

// Splits a format into runs of one repeated letter and runs of other
// characters.
std::vector<std::string> FormatRuns(std::string_view Format) {
  std::vector<std::string> runs;
  size_t i = 0;
  while (i < Format.size()) {
    // A letter run takes only repeats of its own letter, and any other run takes every following
    // non-letter: "dd.MM.yyyy" gives dd, ., MM, ., yyyy.
    size_t j = i + 1;
    if (IsLetter(Format[i])) {
      while (j < Format.size() && Format[j] == Format[i]) ++j;
    } else {
      while (j < Format.size() && !IsLetter(Format[j])) ++j;
    }
    runs.emplace_back(Format.substr(i, j - i));
    i = j;
  }
  return runs;
}

std::string FormatDate(const TFormatSettings& s, int Year, int Month, int Day) {
  std::string out;
  for (const std::string& run : FormatRuns(s.ShortDateFormat)) {
    const char c = run[0];
    if (c == 'd') {
      // A run of two or more letters pads the number to two digits; a single letter writes it
      // bare.
      out += run.size() >= 2 ? Padded(Day, 2) : std::to_string(Day);
    } else if (c == 'M') {
      out += run.size() >= 2 ? Padded(Month, 2) : std::to_string(Month);
    } else if (c == 'y') {
      // y and yy write the last two digits of the year, while three or more letters write four.
      out += run.size() <= 2 ? Padded(Year % 100, 2) : Padded(Year, 4);
    } else {
      out += run;
    }
  }
  return out;
}

std::string FormatTime(const TFormatSettings& s, int Hour, int Minute, int Second, int MSec) {
  std::string out;
  for (const std::string& run : FormatRuns(s.LongTimeFormat)) {
    const char c = run[0];
    const bool two = run.size() >= 2;
    if (c == 'h') {
      out += two ? Padded(Hour, 2) : std::to_string(Hour);
    } else if (c == 'n') {
      out += two ? Padded(Minute, 2) : std::to_string(Minute);
    } else if (c == 's') {
      out += two ? Padded(Second, 2) : std::to_string(Second);
    } else if (c == 'z') {
      // Milliseconds are padded only for zzz or longer.
      out += run.size() >= 3 ? Padded(MSec, 3) : std::to_string(MSec);
    } else {
      out += run;
    }
  }
  return out;
}

std::string_view Trimmed(std::string_view t) {
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
  return t;
}

// Reads 1 to MaxDigits decimal digits.
bool ReadNumber(std::string_view t, size_t& pos, int MaxDigits, int& Value, int& Digits) {
  Value = 0;
  Digits = 0;
  // Stops at MaxDigits even when more digits follow: "123" with MaxDigits 2 reads 12 and leaves
  // pos at the 3.
  while (pos < t.size() && IsDigit(t[pos]) && Digits < MaxDigits) {
    Value = Value * 10 + (t[pos] - '0');
    ++pos;
    ++Digits;
  }
  return Digits > 0;
}

bool ParseDate(const TFormatSettings& s, std::string_view t, size_t& pos, int32_t& DayNumber) {
  int day = 0, month = 0, year = 0;
  bool haveDay = false, haveMonth = false, haveYear = false;
  for (const std::string& run : FormatRuns(s.ShortDateFormat)) {
    const char c = run[0];
    int value = 0, digits = 0;
    if (c == 'd' || c == 'M') {
      if (!ReadNumber(t, pos, 2, value, digits)) return false;
      (c == 'd' ? day : month) = value;
      (c == 'd' ? haveDay : haveMonth) = true;
    } else if (c == 'y') {
      if (!ReadNumber(t, pos, 4, value, digits)) return false;
      // One or two digits pivot at 30: 29 reads as 2029, 30 as 1930, and 5 as 2005. Three digits
      // are rejected.
      if (digits <= 2) {
        value += value < 30 ? 2000 : 1900;
      } else if (digits != 4) {
        return false;
      }
      year = value;
      haveYear = true;
    } else if (IsLetter(c)) {
      // Because this check follows d, M and y, any other pattern letter, such as an n or z, makes
      // the text unreadable.
      return false;  // a letter this reader does not know
    } else {
      // Separators must stand as in the format, except that blanks around
      // them are tolerated.
      std::string_view sep = Trimmed(run);
      while (pos < t.size() && t[pos] == ' ') ++pos;
      // A separator made only of blanks trims to empty and matches once the blanks are skipped.
      if (t.substr(pos, sep.size()) != sep) return false;
      pos += sep.size();
      while (pos < t.size() && t[pos] == ' ' && !sep.empty()) ++pos;
    }
  }
  // All three fields must appear; TryEncodeDayNumber then rejects dates that do not exist, such as
  // 31 April.
  if (!haveDay || !haveMonth || !haveYear) return false;
  return TryEncodeDayNumber(year, month, day, DayNumber);
}

bool ParseTime(const TFormatSettings& s, std::string_view t, size_t& pos, int32_t& MSecs) {
  const char sep = s.TimeSeparator();
  int v[4] = {0, 0, 0, 0};
  int digits = 0;
  if (!ReadNumber(t, pos, 2, v[0], digits)) return false;
  int fields = 1;
  // Hours may be followed by at most two more fields, each introduced by the time separator.
  while (fields < 3 && pos < t.size() && t[pos] == sep) {
    ++pos;
    if (!ReadNumber(t, pos, 2, v[fields], digits)) return false;
    ++fields;
  }
  // Hours alone do not count as a time.
  if (fields < 2) return false;
  // Milliseconds are read only after seconds, following a dot or the decimal separator.
  if (fields == 3 && pos < t.size() && (t[pos] == '.' || t[pos] == s.DecimalSeparator)) {
    ++pos;
    if (!ReadNumber(t, pos, 3, v[3], digits)) return false;
    // The digits are scaled as a decimal fraction: .5 is 500 ms and .05 is 50 ms.
    if (digits == 1) v[3] *= 100;
    if (digits == 2) v[3] *= 10;
  }
  size_t p = pos;
  while (p < t.size() && t[p] == ' ') ++p;
  // Blanks before an AM/PM marker are looked past, but pos moves beyond them only when a marker is
  // found, so any other trailing text is left for the caller to reject.
  if (p + 2 <= t.size()) {
    const std::string_view word = t.substr(p, 2);
    const bool am = word == "AM" || word == "am";
    const bool pm = word == "PM" || word == "pm";
    if (am || pm) {
      if (v[0] < 1 || v[0] > 12) return false;
      // 12 AM becomes 0, 12 PM stays 12, and 1 PM becomes 13.
      v[0] = (v[0] % 12) + (pm ? 12 : 0);
      pos = p + 2;
    }
  }
  double unused = 0;
  // Only the range check is needed here; minute 60, for example, fails.
  if (!TryEncodeTime(v[0], v[1], v[2], v[3], unused)) return false;
  MSecs = ((v[0] * 60 + v[1]) * 60 + v[2]) * 1000 + v[3];
  return true;
}

}  // namespace

std::string DateToStr(TDateTime Value) {
  int y = 0, m = 0, d = 0;
  DecodeDate(Value, y, m, d);
  return FormatDate(FormatSettings(), y, m, d);
}

std::string TimeToStr(TDateTime Value) {
  int h = 0, n = 0, s = 0, ms = 0;
  DecodeTime(Value, h, n, s, ms);
  return FormatTime(FormatSettings(), h, n, s, ms);
}

std::string DateTimeToStr(TDateTime Value) {
  const TFormatSettings settings = FormatSettings();
  int y = 0, m = 0, d = 0, h = 0, n = 0, s = 0, ms = 0;
  DecodeDate(Value, y, m, d);
  DecodeTime(Value, h, n, s, ms);
  std::string out = FormatDate(settings, y, m, d);
  // Midnight is left out, but the date is always written.
  if (h != 0 || n != 0 || s != 0 || ms != 0) {
    out += ' ';
    out += FormatTime(settings, h, n, s, ms);
  }
  return out;
}

bool TryStrToDate(std::string_view Text, TDateTime& Value) {
  const std::string_view t = Trimmed(Text);
  size_t pos = 0;
  int32_t n = 0;
  // The whole trimmed text must be consumed.
  if (!ParseDate(FormatSettings(), t, pos, n) || pos != t.size()) return false;
  Value = static_cast<double>(n - DateDelta);
  return true;
}

bool TryStrToTime(std::string_view Text, TDateTime& Value) {
  const std::string_view t = Trimmed(Text);
  size_t pos = 0;
  int32_t ms = 0;
  if (!ParseTime(FormatSettings(), t, pos, ms) || pos != t.size()) return false;
  Value = static_cast<double>(ms) / MSecsPerDay;
  return true;
}

bool TryStrToDateTime(std::string_view Text, TDateTime& Value) {
  const TFormatSettings settings = FormatSettings();
  const std::string_view t = Trimmed(Text);
  size_t pos = 0;
  int32_t n = 0;
  int32_t ms = 0;
  // The date is tried first; a date alone stands for midnight of that day.
  if (ParseDate(settings, t, pos, n)) {
    if (pos != t.size()) {
      // The date and the time must be separated by at least one blank.
      if (t[pos] != ' ') return false;
      while (pos < t.size() && t[pos] == ' ') ++pos;
      if (!ParseTime(settings, t, pos, ms) || pos != t.size()) return false;
    }
    Value = CombineDateTime(n - DateDelta, ms);
    return true;
  }
  // A time alone stands for that time on 1899-12-30.
  pos = 0;
  // pos was reset because ParseDate may have advanced it before failing.
  if (!ParseTime(settings, t, pos, ms) || pos != t.size()) return false;
  Value = static_cast<double>(ms) / MSecsPerDay;
  return true;
}

TDateTime StrToDate(std::string_view Text) {
  TDateTime v = 0;
  if (!TryStrToDate(Text, v)) throw EConvertError("'" + std::string(Text) + "' is not a valid date");
  return v;
}

TDateTime StrToTime(std::string_view Text) {
  TDateTime v = 0;
  if (!TryStrToTime(Text, v)) throw EConvertError("'" + std::string(Text) + "' is not a valid time");
  return v;
}

TDateTime StrToDateTime(std::string_view Text) {
  TDateTime v = 0;
  if (!TryStrToDateTime(Text, v))
    throw EConvertError("'" + std::string(Text) + "' is not a valid date and time");
  return v;
}

}  // namespace qvn::platform
