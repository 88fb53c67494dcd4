#pragma once
// The platform's locale services: regional settings, collation, case mapping
// and the text encodings.
//
// Text decisions shared by the whole system:
// - 8-bit text is UTF-8. Field sizes of 8-bit text count bytes, and a value cut
//   to a field size is never cut inside a character (Utf8Truncate).
// - Wide text is UTF-16; its sizes count code units, and a cut never separates
//   the two halves of a surrogate pair (Utf16Truncate).
// - Collation is ICU's root collation, the same on every machine, so that the
//   order of stored index keys stays valid wherever the file is opened. An
//   ignore-case comparison compares at secondary strength (letters and accents
//   count, case does not).
//
// Regional settings are one process-wide record. At first use it is read from
// the user's locale (LC_ALL, LC_TIME, LC_NUMERIC, LANG); a C or POSIX locale
// gives the defaults of DefaultFormatSettings ("dd.MM.yyyy", English names).
// The program may change it at any time; tests fix it with
// TFormatSettingsScope so that their results do not depend on the machine.

#include <array>
#include <compare>
#include <cstddef>
#include <string>
#include <string_view>

namespace qvn::platform {

struct TFormatSettings {
  // Pattern letters d, dd, M, MM, yy, yyyy; every other character is a
  // separator written as it stands.
  std::string ShortDateFormat = "dd.MM.yyyy";
  // Pattern letters h, hh, n, nn, s, ss, z, zzz.
  std::string LongTimeFormat = "hh:nn:ss";
  char DecimalSeparator = '.';
  char ThousandSeparator = ',';
  std::array<std::string, 12> LongMonthNames;  // January first
  std::array<std::string, 12> ShortMonthNames;
  std::array<std::string, 7> LongDayNames;  // Monday first
  std::array<std::string, 7> ShortDayNames;

  // The first separator of ShortDateFormat ('.' for "dd.MM.yyyy"); '/' when
  // the format has none.
  char DateSeparator() const;
  // The first separator of LongTimeFormat; ':' when it has none.
  char TimeSeparator() const;
};

// The fixed settings used where the locale gives none.
TFormatSettings DefaultFormatSettings();
// The settings of the user's locale, falling back to the defaults field by
// field where the locale gives nothing usable.
TFormatSettings UserFormatSettings();

// A copy of the process-wide settings, and their replacement.
TFormatSettings FormatSettings();
void SetFormatSettings(const TFormatSettings& Settings);

std::string ShortDateFormat();
void SetShortDateFormat(std::string_view Format);
char DateSeparator();
// Replaces every separator of the short date format.
void SetDateSeparator(char Separator);
std::string LongTimeFormat();
void SetLongTimeFormat(std::string_view Format);
char DecimalSeparator();
void SetDecimalSeparator(char Separator);

// Names by number: Month 1 to 12, Day 1 (Monday) to 7 (Sunday). Empty for a
// number out of range.
std::string LongMonthName(int Month);
std::string ShortMonthName(int Month);
std::string LongDayName(int Day);
std::string ShortDayName(int Day);

// A strftime date format ("%d.%m.%Y") in the pattern letters above
// ("dd.MM.yyyy"); empty when it uses anything without an equivalent.
std::string TranslatePosixDateFormat(std::string_view PosixFormat);
// The same for a time format ("%H:%M:%S" gives "hh:nn:ss").
std::string TranslatePosixTimeFormat(std::string_view PosixFormat);

// Saves the process-wide settings, installs the given ones (the defaults when
// none are given) and restores the saved ones when it goes out of scope.
class TFormatSettingsScope {
 public:
  TFormatSettingsScope();
  explicit TFormatSettingsScope(const TFormatSettings& Settings);
  ~TFormatSettingsScope();
  TFormatSettingsScope(const TFormatSettingsScope&) = delete;
  TFormatSettingsScope& operator=(const TFormatSettingsScope&) = delete;

 private:
  TFormatSettings FSaved;
};

// ---------------------------------------------------------------------------
// Collation: negative, zero or positive as Left sorts before, equal to or
// after Right. Ill-formed UTF-8 or UTF-16 compares as if each bad unit were
// U+FFFD. Texts the collation finds equal are ordered by their code units
// (IgnoreCase: by those of their case-folded forms), so that only identical
// texts (texts with the same case folding) are equal: a unique index never
// takes two different texts for duplicates.
int CompareUtf8(std::string_view Left, std::string_view Right, bool IgnoreCase);
int CompareUtf16(std::u16string_view Left, std::u16string_view Right, bool IgnoreCase);

// Case mapping with the root locale's full Unicode rules ("ß" upper-cases to
// "SS"); FoldCase gives the form in which texts equal ignoring case are equal.
std::string Utf8UpperCase(std::string_view Text);
std::string Utf8LowerCase(std::string_view Text);
std::string Utf8FoldCase(std::string_view Text);
std::u16string Utf16UpperCase(std::u16string_view Text);
std::u16string Utf16LowerCase(std::u16string_view Text);
std::u16string Utf16FoldCase(std::u16string_view Text);
// Equal ignoring case (by case folding): how names of tables, columns,
// indexes and parameters compare.
bool SameText(std::string_view Left, std::string_view Right);

// ---------------------------------------------------------------------------
// Encodings. Ill-formed input is replaced by U+FFFD in the plain conversions;
// the Try form fails instead, so a round trip can be checked.
std::u16string Utf8ToUtf16(std::string_view Text);
std::string Utf16ToUtf8(std::u16string_view Text);
bool TryUtf16ToUtf8(std::u16string_view Text, std::string& Result);
bool IsValidUtf8(std::string_view Text);

// The longest prefix of Text of at most MaxBytes bytes (MaxUnits code units)
// that ends on a character boundary.
std::string_view Utf8Truncate(std::string_view Text, std::size_t MaxBytes);
std::u16string_view Utf16Truncate(std::u16string_view Text, std::size_t MaxUnits);

}  // namespace qvn::platform
