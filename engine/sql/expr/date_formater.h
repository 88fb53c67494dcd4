#pragma once
// Date format patterns of the SQL functions TODATE and TOSTRING.
//
// A pattern is scanned once into tokens. Outside quotes the longest token name
// at each position wins, whatever its case ("MONTH" before "MON" before "MM"
// before "M", "HH24" before "HH"); tokens are found inside words too, so
// letters meant literally must be quoted. Anything else is literal text.
// Quoted text ('...' or "...") is literal; the other quote kind may stand
// inside it; there is no escaping, so 'It''s' is the two literals It and s.
//
// Tokens (date tokens YYYY to D, time tokens HH12 to AMPM):
//   YYYY, YEAR  year, 4 digits        YY   year, 2 digits (00-29 = 20xx, 30-99 = 19xx)
//   Q      quarter                    MONTH, MON  month name (long, short)
//   MM, M  month                      RM   month in Roman numerals
//   DDD    short day name             DD, D  day of month
//   DAY    long day name              DY   day of the year
//   DW     weekday, Monday 1          HH12, HH  hour 00-11
//   HH24   hour 00-23                 H12, H  hour 0-11    H24  hour 0-23
//   NN, N  minute                     SS, S  second        AMPM  "AM" / "PM"
// Reading takes fixed widths (see ToDate) and never compares literals or
// names: they are skipped by their length in the pattern.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/types/field_types.h"

namespace qvn {

enum TDateFormatType : uint8_t {
  dfYYYY,
  dfYY,
  dfYEAR,
  dfQ,
  dfMONTH,
  dfMON,
  dfMM,
  dfM,
  dfRM,
  dfDDD,
  dfDD,
  dfDAY,
  dfDY,
  dfDW,
  dfD,
  dfHH12,
  dfHH24,
  dfHH,
  dfH12,
  dfH24,
  dfH,
  dfNN,
  dfN,
  dfSS,
  dfS,
  dfAMPM,
  dfText,
};

struct TDateFormatToken {
  TDateFormatType TokenType;
  // A token as written in the pattern; a literal without its quotes.
  std::string Text;
};

class TDateFormater {
 public:
  explicit TDateFormater(std::string_view DateFormat);

  // Reads a platform date-time (days since 1899-12-30) from Text. Fields not
  // read stay 0; a year, month or day of 0 gives the date 1899-12-30. Raises
  // the platform's EConvertError ("'%s' is not a valid integer value",
  // "Invalid argument to date encode", "Invalid argument to time encode") and
  // 30129 "AM/PM word expected, but '%s' found". Text beyond the last token is
  // ignored.
  double ToDate(std::string_view Text) const;
  // Writes a platform date-time; names come from the locale services.
  std::string ToString(double DateTime) const;
  // The largest number of bytes ToString can give.
  int32_t GetStringMaxSize() const;
  // The type of a TODATE result: aftDate with date tokens only, aftTime with
  // time tokens only, else aftDateTime.
  TQVNAdvancedFieldType GetDataType() const;
  // One line per token: "1 <dfYYYY> = 'yyyy'" and CR LF.
  std::string DebugGetTotenList() const;

  const std::vector<TDateFormatToken>& Tokens() const { return FDateFormat; }

 private:
  std::vector<TDateFormatToken> FDateFormat;
};

// The pattern name of a token kind ("YYYY", ..., "Text" for dfText).
std::string_view DateFormatTokenName(TDateFormatType TokenType);

}  // namespace qvn
