/*
 * Turns a TODATE/TOSTRING pattern into a token list once, then uses that list in both directions.
 * ToDate walks it with a TFieldReader that takes fixed or one-or-two character widths from the
 * text and fills TDateFields. ToString decodes the date-time and appends what each token renders.
 * GetStringMaxSize and GetDataType only summarise the list, so one formatter can serve any number
 * of calls. The name table must keep TDateFormatType's order, because MatchToken returns a name's
 * index as the enum value.
 */
#include "engine/sql/expr/date_formater.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "engine/errors/exceptions.h"
#include "engine/sql/expr/expr_errors.h"
#include "platform/os/date_time.h"
#include "platform/os/locale.h"
#include "platform/os/number_format.h"
#include "platform/os/sys_errors.h"

namespace qvn {

namespace {

// Index i is the TDateFormatType with value i. dfText (26) has no entry, and it is what a miss
// returns.
constexpr std::array<std::string_view, 26> TokenNames = {
    "YYYY", "YY", "YEAR", "Q",    "MONTH", "MON", "MM",  "M", "RM", "DDD", "DD", "DAY", "DY",
    "DW",   "D",  "HH12", "HH24", "HH",    "H12", "H24", "H", "NN", "N",   "SS", "S",   "AMPM",
};

// Computed at compile time (5, from MONTH), so the scanner never tries a substring longer than any
// name.
constexpr size_t LongestTokenName() {
  size_t n = 0;
  for (std::string_view name : TokenNames) n = std::max(n, name.size());
  return n;
}

constexpr size_t MaxTokenNameLength = LongestTokenName();

constexpr std::array<std::string_view, 12> RomanMonths = {"I",   "II",   "III", "IV", "V",  "VI",
                                                          "VII", "VIII", "IX",  "X",  "XI", "XII"};

// Both tests rely on enum order: dfYYYY to dfD are date tokens and dfHH12 to dfAMPM are time
// tokens. dfText is neither.
bool IsDateToken(TDateFormatType t) { return t <= dfD; }
bool IsTimeToken(TDateFormatType t) { return t >= dfHH12 && t <= dfAMPM; }

std::string AsciiUpper(std::string_view s) {
  std::string u(s);
  for (char& c : u) {
    // Only ASCII letters change, so matching does not depend on the locale.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return u;
}

// The token whose name equals Candidate (any case); dfText when none does.
TDateFormatType MatchToken(std::string_view Candidate) {
  const std::string upper = AsciiUpper(Candidate);
  for (size_t i = 0; i < TokenNames.size(); ++i) {
    if (TokenNames[i] == upper) return static_cast<TDateFormatType>(i);
  }
  return dfText;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string Decimal(int Value, int Digits) {
  char buf[16];
  // %.*d pads with zeros to at least Digits digits. Decimal(7, 2) gives "07", while Decimal(2024,
  // 2) stays "2024".
  std::snprintf(buf, sizeof buf, "%.*d", Digits, Value);
  return buf;
}

// The numeric fields of a reading.
struct TDateFields {
  int Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
};

// Reads the characters of one numeric field from Text at Pos.
class TFieldReader {
 public:
  explicit TFieldReader(std::string_view Text) : FText(Text) {}

  // Takes exactly Count characters whatever they are. A non-digit among them reaches Convert and
  // raises EConvertError.
  int Fixed(size_t Count) { return Convert(Take(Count)); }
  // Two characters when the one after the first is a digit, else one.
  int OneOrTwo() {
    // At the M position, "5/3" gives one digit because '/' follows, and "12/3" gives two.
    const bool two = FPos + 1 < FText.size() && IsDigit(FText[FPos + 1]);
    return Fixed(two ? 2 : 1);
  }
  std::string Take(size_t Count) {
    // Past the end of Text the piece is empty, and a short tail is clipped by substr. FPos still
    // moves by Count either way.
    const std::string piece(FPos < FText.size() ? FText.substr(FPos, Count) : std::string_view());
    FPos += Count;
    return piece;
  }
  void Skip(size_t Count) { FPos += Count; }

 private:
  static int Convert(const std::string& Piece) {
    int32_t v = 0;
    if (!platform::TryStrToInt(Piece, v)) {
      throw platform::EConvertError("'" + Piece + "' is not a valid integer value");
    }
    return v;
  }

  std::string_view FText;
  size_t FPos = 0;
};

void ReadToken(const TDateFormatToken& Token, TFieldReader& Reader, TDateFields& F) {
  switch (Token.TokenType) {
    case dfYYYY:
    case dfYEAR:
      F.Year = Reader.Fixed(4);
      break;
    case dfYY: {
      const int yy = Reader.Fixed(2);
      // Two-digit years pivot at 30: 29 reads as 2029 and 30 as 1930.
      F.Year = yy + (yy < 30 ? 2000 : 1900);
      break;
    }
    case dfQ:
      // A quarter sets the first month of that quarter: 3 gives (3-1)*3+1 = 7. The day must come
      // from another token.
      F.Month = (Reader.Fixed(1) - 1) * 3 + 1;
      break;
    case dfMM:
      F.Month = Reader.Fixed(2);
      break;
    case dfM:
      F.Month = Reader.OneOrTwo();
      break;
    case dfDD:
      F.Day = Reader.Fixed(2);
      break;
    case dfD:
      F.Day = Reader.OneOrTwo();
      break;
    // HH12, HH and H24 read one or two digits, while HH24 reads exactly two.
    case dfHH12:
    case dfHH:
    case dfH24:
      F.Hour = Reader.OneOrTwo();
      break;
    case dfHH24:
      F.Hour = Reader.Fixed(2);
      break;
    case dfNN:
      F.Minute = Reader.Fixed(2);
      break;
    case dfN:
      F.Minute = Reader.OneOrTwo();
      break;
    case dfSS:
      F.Second = Reader.Fixed(2);
      break;
    case dfS:
      F.Second = Reader.OneOrTwo();
      break;
    case dfAMPM: {
      // Two characters are consumed whatever they are, and "pm" and "Pm" also match. PM adds 12 to
      // the hour already read, so AMPM must follow the hour token, or the hour token overwrites
      // the sum.
      const std::string word = Reader.Take(2);
      const std::string upper = AsciiUpper(word);
      if (upper == "PM") {
        F.Hour += 12;
      } else if (upper != "AM") {
        throw EQVNException(QVNErrAmPmExpected, "AM/PM word expected, but '%s' found", {word});
      }
      break;
    }
    default:
      // Names, Roman months, day counts, H12, H and literals are not read:
      // they stand for as many characters as they have in the pattern.
      Reader.Skip(Token.Text.size());
      break;
  }
}

// The longest of the given names in bytes, at least Minimum.
int32_t LongestName(std::string (*Name)(int), int Count, int32_t Minimum) {
  size_t n = static_cast<size_t>(Minimum);
  // Names are asked for by 1-based number, from 1 to Count.
  for (int i = 1; i <= Count; ++i) n = std::max(n, Name(i).size());
  return static_cast<int32_t>(n);
}

// Bytes per token that ToString can emit. RM is at most VIII (4), DY at most 3 digits and Q one
// digit. The default of 2 covers the two-digit fields, AMPM and one-digit DW.
int32_t TokenMaxSize(const TDateFormatToken& Token) {
  switch (Token.TokenType) {
    case dfYYYY:
    case dfYEAR:
    case dfRM:
    case dfDY:
      return 4;
    case dfQ:
      return 1;
    // Names are as long as the locale's longest, never less than the English
    // ones, so that a value cut to this size is never cut.
    case dfMONTH:
      return LongestName(platform::LongMonthName, 12, 9);
    case dfMON:
      return LongestName(platform::ShortMonthName, 12, 3);
    case dfDDD:
      return LongestName(platform::ShortDayName, 7, 3);
    case dfDAY:
      return LongestName(platform::LongDayName, 7, 12);
    case dfText:
      return static_cast<int32_t>(Token.Text.size());
    default:
      return 2;
  }
}

}  // namespace

std::string_view DateFormatTokenName(TDateFormatType TokenType) {
  // Kinds past the table, which in practice means dfText, print as "Text".
  return TokenType < TokenNames.size() ? TokenNames[TokenType] : std::string_view("Text");
}

TDateFormater::TDateFormater(std::string_view DateFormat) {
  auto addLiteral = [&](size_t From, size_t To, bool EvenEmpty) {
    // EvenEmpty lets a quoted '' become an empty literal token, while an empty stretch of unquoted
    // text adds nothing.
    if (To > From || EvenEmpty)
      FDateFormat.push_back({dfText, std::string(DateFormat.substr(From, To - From))});
  };
  size_t pos = 0;
  size_t literalStart = 0;
  while (pos < DateFormat.size()) {
    const char c = DateFormat[pos];
    if (c == '\'' || c == '"') {
      // Unquoted text gathered so far is flushed first, so tokens stay in pattern order.
      addLiteral(literalStart, pos, false);
      // Only the same quote character closes, so "it's" keeps its apostrophe.
      const size_t close = DateFormat.find(c, pos + 1);
      if (close == std::string_view::npos) {  // an unclosed quote runs to the end
        addLiteral(pos + 1, DateFormat.size(), false);
        literalStart = pos = DateFormat.size();
        break;
      }
      addLiteral(pos + 1, close, true);
      literalStart = pos = close + 1;
      continue;
    }
    const size_t longest = std::min(MaxTokenNameLength, DateFormat.size() - pos);
    bool matched = false;
    // Lengths are tried from longest down. For "HH24:NN" at position 0, "HH24:" fails and then
    // "HH24" matches before "HH" is tried.
    for (size_t n = longest; n >= 1 && !matched; --n) {
      const std::string_view candidate = DateFormat.substr(pos, n);
      const TDateFormatType type = MatchToken(candidate);
      if (type == dfText) continue;
      addLiteral(literalStart, pos, false);
      FDateFormat.push_back({type, std::string(candidate)});
      literalStart = pos = pos + n;
      matched = true;
    }
    // No token starts here, so the character joins the pending literal. That literal is emitted
    // when the next token or quote arrives, or at the end.
    if (!matched) ++pos;
  }
  // Flushes any literal that follows the last token.
  addLiteral(literalStart, DateFormat.size(), false);
}

double TDateFormater::ToDate(std::string_view Text) const {
  TDateFields f;
  TFieldReader reader(Text);
  for (const TDateFormatToken& token : FDateFormat) ReadToken(token, reader, f);
  double date = 0;
  // Date stays 0 unless year, month and day were all read as non-zero.
  if (f.Year != 0 && f.Month != 0 && f.Day != 0) date = platform::EncodeDate(f.Year, f.Month, f.Day);
  const double time = platform::EncodeTime(f.Hour, f.Minute, f.Second, 0);
  int64_t days = 0;
  int32_t ms = 0;
  // Only the milliseconds of the encoded time are kept. The days part is not used, and ms is
  // joined to the date's whole days.
  platform::SplitDateTime(time, days, ms);
  return platform::CombineDateTime(static_cast<int64_t>(date), ms);
}

std::string TDateFormater::ToString(double DateTime) const {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
  // Both decodes read the same value, so the fields describe one instant.
  platform::DecodeDate(DateTime, year, month, day);
  platform::DecodeTime(DateTime, hour, minute, second, msec);
  std::string out;
  for (const TDateFormatToken& token : FDateFormat) {
    switch (token.TokenType) {
      case dfYYYY:
      case dfYEAR:
        out += Decimal(year, 4);
        break;
      case dfYY:
        out += Decimal(year % 100, 2);
        break;
      case dfQ:
        out += std::to_string((month - 1) / 3 + 1);
        break;
      case dfMONTH:
        out += platform::LongMonthName(month);
        break;
      case dfMON:
        out += platform::ShortMonthName(month);
        break;
      case dfMM:
        out += Decimal(month, 2);
        break;
      case dfM:
        out += std::to_string(month);
        break;
      case dfRM:
        out += RomanMonths[static_cast<size_t>(month - 1)];
        break;
      case dfDDD:
        out += platform::ShortDayName(platform::DayOfTheWeek(DateTime));
        break;
      case dfDD:
        out += Decimal(day, 2);
        break;
      case dfDAY:
        out += platform::LongDayName(platform::DayOfTheWeek(DateTime));
        break;
      case dfDY:
        out += std::to_string(platform::DayOfTheYear(DateTime));
        break;
      case dfDW:
        out += std::to_string(platform::DayOfTheWeek(DateTime));
        break;
      case dfD:
        out += std::to_string(day);
        break;
      case dfHH12:
      case dfHH:
        // Both 12-hour forms print hour % 12, so noon and midnight print 00 and 1 PM prints 01.
        out += Decimal(hour % 12, 2);
        break;
      case dfHH24:
        out += Decimal(hour, 2);
        break;
      case dfH12:
      case dfH:
        out += std::to_string(hour % 12);
        break;
      case dfH24:
        out += std::to_string(hour);
        break;
      case dfNN:
        out += Decimal(minute, 2);
        break;
      case dfN:
        out += std::to_string(minute);
        break;
      case dfSS:
        out += Decimal(second, 2);
        break;
      case dfS:
        out += std::to_string(second);
        break;
      case dfAMPM:
        out += hour >= 12 ? "PM" : "AM";
        break;
      case dfText:
        out += token.Text;
        break;
    }
  }
  return out;
}

int32_t TDateFormater::GetStringMaxSize() const {
  int32_t size = 0;
  // "YYYY-MM-DD" gives 4+1+2+1+2 = 10.
  for (const TDateFormatToken& token : FDateFormat) size += TokenMaxSize(token);
  return size;
}

TQVNAdvancedFieldType TDateFormater::GetDataType() const {
  bool hasDate = false, hasTime = false;
  // A pattern of literals alone has neither kind of token and gives aftDateTime.
  for (const TDateFormatToken& token : FDateFormat) {
    hasDate = hasDate || IsDateToken(token.TokenType);
    hasTime = hasTime || IsTimeToken(token.TokenType);
  }
  if (hasDate && !hasTime) return aftDate;
  if (hasTime && !hasDate) return aftTime;
  return aftDateTime;
}

std::string TDateFormater::DebugGetTotenList() const {
  std::string out;
  for (size_t i = 0; i < FDateFormat.size(); ++i) {
    const TDateFormatToken& token = FDateFormat[i];
    // Lines are numbered from 1 and end in CR LF.
    out += std::to_string(i + 1) + " <df" + std::string(DateFormatTokenName(token.TokenType)) + "> = '" +
           token.Text + "'\r\n";
  }
  return out;
}

}  // namespace qvn
