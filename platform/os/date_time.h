#pragma once
// The platform's date-time value and calendar.
//
// A date-time is a double: whole days since 1899-12-30, with the time of day as
// the fraction (a negative value keeps its time as the absolute fraction, so
// -1.25 is 1899-12-29 06:00). Dates run over the proleptic Gregorian calendar
// from 0001-01-01 to 9999-12-31.
//
// Texts of dates and times (DateToStr, StrToDate, ...) follow the process-wide
// regional settings of platform/os/locale.h.

#include <cstdint>
#include <string>
#include <string_view>

namespace qvn::platform {

using TDateTime = double;

inline constexpr int32_t DateDelta = 693594;  // days from 0001-01-01 (day 1) to 1899-12-30
inline constexpr int32_t MSecsPerDay = 86400000;
inline constexpr int32_t MinDayNumber = 1;        // 0001-01-01
inline constexpr int32_t MaxDayNumber = 3652059;  // 9999-12-31

bool IsLeapYear(int Year);
int DaysInMonth(int Year, int Month);

// Day numbers (0001-01-01 is 1) and calendar dates; the decode accepts only
// MinDayNumber..MaxDayNumber and raises EConvertError otherwise.
bool TryEncodeDayNumber(int Year, int Month, int Day, int32_t& DayNumber);
bool TryDecodeDayNumber(int32_t DayNumber, int& Year, int& Month, int& Day);

// EConvertError "Invalid argument to date encode" / "... time encode".
bool TryEncodeDate(int Year, int Month, int Day, TDateTime& Date);
TDateTime EncodeDate(int Year, int Month, int Day);
bool TryEncodeTime(int Hour, int Minute, int Second, int MSec, TDateTime& Time);
TDateTime EncodeTime(int Hour, int Minute, int Second, int MSec);

// Raise EConvertError for a value outside the supported dates.
void DecodeDate(TDateTime Value, int& Year, int& Month, int& Day);
void DecodeTime(TDateTime Value, int& Hour, int& Minute, int& Second, int& MSec);
// Monday 1 to Sunday 7.
int DayOfTheWeek(TDateTime Value);
// 1 January is 1.
int DayOfTheYear(TDateTime Value);

// Whole days (toward zero) and the time of day in milliseconds, rounded to
// nearest; a time that rounds up to a whole day carries into the day.
void SplitDateTime(TDateTime Value, int64_t& Days, int32_t& MSecs);
TDateTime CombineDateTime(int64_t Days, int32_t MSecs);

// Texts under the regional settings. The short date format uses the pattern
// letters d, dd, M, MM, yy, yyyy (other characters are written as they stand);
// the long time format h, hh, n, nn, s, ss, z, zzz.
std::string DateToStr(TDateTime Value);
std::string TimeToStr(TDateTime Value);
// The date, then a blank and the time unless the time is midnight.
std::string DateTimeToStr(TDateTime Value);

// Reading follows the order of the day, month and year fields of the short
// date format; the fields are separated by the format's separators; a two-digit
// year 00-29 is 2000-2029 and 30-99 is 1930-1999. A time is hours and minutes
// with optional seconds and milliseconds, separated by the time separator,
// optionally followed by AM or PM. Surrounding blanks are ignored.
bool TryStrToDate(std::string_view Text, TDateTime& Value);
bool TryStrToTime(std::string_view Text, TDateTime& Value);
bool TryStrToDateTime(std::string_view Text, TDateTime& Value);
// EConvertError "'%s' is not a valid date" / "... time" / "... date and time".
TDateTime StrToDate(std::string_view Text);
TDateTime StrToTime(std::string_view Text);
TDateTime StrToDateTime(std::string_view Text);

}  // namespace qvn::platform
