/*
 * Parses and formats integers, floats and currency amounts as text. Integer readers go through
 * ParseInteger, which builds the value in 128 bits and checks the target type's limits. Float
 * readers first pass NormalizeFloat, which checks the syntax and rewrites it for std::from_chars.
 * FloatToStr takes significant digits and exponent from std::to_chars scientific output and lays
 * them out fixed or with an exponent. Overloads without a separator read the process-wide regional
 * one at each call.
 */
#include "platform/os/number_format.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/os/locale.h"
#include "platform/os/sys_errors.h"

namespace qvn::platform {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view Trimmed(std::string_view t) {
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
  return t;
}

int HexDigit(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads a decimal or hexadecimal ("$1F", "0x1F") magnitude with a sign into
// the range [Min, Max].
bool ParseInteger(std::string_view Text, __int128 Min, __int128 Max, __int128& Value) {
  std::string_view t = Trimmed(Text);
  bool negative = false;
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
    negative = t[0] == '-';
    t.remove_prefix(1);
  }
  // "$1F" and "0x1F" both select base 16; "0x" alone is not a prefix (size must exceed 2), so it
  // fails later on the 'x'.
  int base = 10;
  if (!t.empty() && t[0] == '$') {
    base = 16;
    t.remove_prefix(1);
  } else if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
    base = 16;
    t.remove_prefix(2);
  }
  if (t.empty()) return false;
  __int128 v = 0;
  for (char c : t) {
    const int d = base == 10 ? (IsDigit(c) ? c - '0' : -1) : HexDigit(c);
    if (d < 0) return false;
    v = v * base + d;
    // The magnitude may reach Max + 1 because the negative limit is one larger: for int32
    // "-2147483648" passes here and becomes INT32_MIN when negated, while "2147483648" passes here
    // but fails the range check below.
    if (v > Max + 1) return false;  // also keeps v far from the 128-bit limit
  }
  if (negative) v = -v;
  if (v < Min || v > Max) return false;
  Value = v;
  return true;
}

[[noreturn]] void NotAnInteger(std::string_view Text) {
  throw EConvertError("'" + std::string(Text) + "' is not a valid integer value");
}

[[noreturn]] void NotAFloat(std::string_view Text) {
  throw EConvertError("'" + std::string(Text) + "' is not a valid floating point value");
}

// Checks the float syntax and rewrites it with '.' as the separator, so that
// the standard reader never sees a regional form or words like "inf".
bool NormalizeFloat(std::string_view Text, char DecimalSeparator, std::string& Out) {
  const std::string_view t = Trimmed(Text);
  size_t i = 0;
  Out.clear();
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
    if (t[i] == '-') Out += '-';
    ++i;
  }
  // digits counts integer and fraction digits together, so ".5" and "5." are accepted but a lone
  // sign or separator is not; words such as "inf" or "nan" fail here too.
  size_t digits = 0;
  while (i < t.size() && IsDigit(t[i])) {
    Out += t[i++];
    ++digits;
  }
  // With ',' as separator "1,5E3" becomes "1.5e3"; a '.' is then no separator and stops the scan,
  // so the text is invalid.
  if (i < t.size() && t[i] == DecimalSeparator) {
    Out += '.';
    ++i;
    while (i < t.size() && IsDigit(t[i])) {
      Out += t[i++];
      ++digits;
    }
  }
  if (digits == 0) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    Out += 'e';
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) Out += t[i++];
    size_t expDigits = 0;
    while (i < t.size() && IsDigit(t[i])) {
      Out += t[i++];
      ++expDigits;
    }
    if (expDigits == 0) return false;
  }
  // Anything left over, such as a thousands separator in "1,000" read with '.', makes the text
  // invalid.
  return i == t.size();
}

}  // namespace

bool TryStrToInt(std::string_view Text, int32_t& Value) {
  __int128 v = 0;
  if (!ParseInteger(Text, INT32_MIN, INT32_MAX, v)) return false;
  Value = static_cast<int32_t>(v);
  return true;
}

bool TryStrToInt64(std::string_view Text, int64_t& Value) {
  __int128 v = 0;
  if (!ParseInteger(Text, INT64_MIN, INT64_MAX, v)) return false;
  Value = static_cast<int64_t>(v);
  return true;
}

int32_t StrToInt(std::string_view Text) {
  int32_t v = 0;
  if (!TryStrToInt(Text, v)) NotAnInteger(Text);
  return v;
}

int64_t StrToInt64(std::string_view Text) {
  int64_t v = 0;
  if (!TryStrToInt64(Text, v)) NotAnInteger(Text);
  return v;
}

bool TryStrToFloat(std::string_view Text, long double& Value, char DecimalSeparator) {
  std::string normal;
  if (!NormalizeFloat(Text, DecimalSeparator, normal)) return false;
  long double v = 0;
  const auto r = std::from_chars(normal.data(), normal.data() + normal.size(), v);
  if (r.ec == std::errc::result_out_of_range) {
    // Too small to hold is zero; too large is no value.
    const char* e = std::strchr(normal.c_str(), 'e');
    // The exponent's sign decides: "1e-99999" gives zero, "1e99999" fails.
    if (!e || e[1] != '-') return false;
    v = 0;
  } else if (r.ec != std::errc() || r.ptr != normal.data() + normal.size()) {
    return false;
  }
  Value = v;
  return true;
}

bool TryStrToFloat(std::string_view Text, long double& Value) {
  return TryStrToFloat(Text, Value, DecimalSeparator());
}

long double StrToFloat(std::string_view Text, char DecimalSeparator) {
  long double v = 0;
  if (!TryStrToFloat(Text, v, DecimalSeparator)) NotAFloat(Text);
  return v;
}

long double StrToFloat(std::string_view Text) { return StrToFloat(Text, DecimalSeparator()); }

bool TryStrToCurr(std::string_view Text, double& Value) {
  long double v = 0;
  if (!TryStrToFloat(Text, v)) return false;
  // Four decimals are kept by scaling and rounding to an integer: "1.23456" gives 12345.6, rounded
  // to 12346, so 1.2346; nearbyint follows the current rounding mode.
  const long double scaled = std::nearbyint(v * 10000.0L);
  // 9.2e18 is just under INT64_MAX (about 9.22e18), so an accepted scaled amount fits a signed
  // 64-bit integer; CurrToStr checks the same bound before casting.
  if (!std::isfinite(scaled) || std::fabs(scaled) > 9.2e18L) return false;
  Value = static_cast<double>(scaled / 10000.0L);
  return true;
}

double StrToCurr(std::string_view Text) {
  double v = 0;
  if (!TryStrToCurr(Text, v)) NotAFloat(Text);
  return v;
}

std::string FloatToStr(long double Value, int Precision, char DecimalSeparator) {
  if (std::isnan(Value)) return "NAN";
  if (std::isinf(Value)) return Value < 0 ? "-INF" : "INF";
  if (Value == 0) return "0";
  // Precision is clamped to 1..18 significant digits; to_chars is asked for Precision - 1 digits
  // after the point.
  if (Precision < 1) Precision = 1;
  if (Precision > 18) Precision = 18;
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, Value, std::chars_format::scientific, Precision - 1);
  const std::string_view sci(buf, static_cast<size_t>(r.ptr - buf));  // [-]d.ddde[+-]xx
  const size_t ePos = sci.find('e');
  std::string digits;
  // Only the digits before the 'e' are kept: 1234.5 at precision 15 gives "1.23450000000000e+03",
  // digits "12345" after trimming zeros, exponent 3.
  for (char c : sci.substr(0, ePos)) {
    if (IsDigit(c)) digits += c;
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  const int exponent = std::atoi(std::string(sci.substr(ePos + 1)).c_str());

  std::string out = Value < 0 ? "-" : "";
  // Exponent form when integer digits would exceed the precision or the value is below 1E-5:
  // 1.5e20 gives "1.5E20", 1e-6 gives "1E-6"; 1e-5 (exponent -5) stays fixed as "0.00001".
  if (exponent >= Precision || exponent < -5) {
    out += digits[0];
    if (digits.size() > 1) {
      out += DecimalSeparator;
      out += digits.substr(1);
    }
    out += 'E';
    out += std::to_string(exponent);
    return out;
  }
  if (exponent < 0) {
    out += '0';
    out += DecimalSeparator;
    out.append(static_cast<size_t>(-exponent - 1), '0');
    out += digits;
    return out;
  }
  // For 1234.5 intDigits is 4, giving "1234" + separator + "5"; for 1500, digits "15" are padded
  // to "1500" with no separator.
  const size_t intDigits = static_cast<size_t>(exponent) + 1;
  if (digits.size() <= intDigits) {
    out += digits;
    out.append(intDigits - digits.size(), '0');
  } else {
    out += digits.substr(0, intDigits);
    out += DecimalSeparator;
    out += digits.substr(intDigits);
  }
  return out;
}

std::string FloatToStr(long double Value, int Precision) {
  return FloatToStr(Value, Precision, DecimalSeparator());
}

std::string CurrToStr(double Value) {
  const long double scaled = std::nearbyint(static_cast<long double>(Value) * 10000.0L);
  // Amounts that are not finite or beyond the scaled bound fall back to FloatToStr with 15 digits.
  if (!std::isfinite(scaled) || std::fabs(scaled) > 9.2e18L) return FloatToStr(Value, 15);
  const int64_t s = static_cast<int64_t>(scaled);
  const uint64_t magnitude = s < 0 ? 0 - static_cast<uint64_t>(s) : static_cast<uint64_t>(s);
  std::string out = s < 0 ? "-" : "";
  out += std::to_string(magnitude / 10000);
  std::string fraction = std::to_string(magnitude % 10000);
  // The fraction is padded to four digits before zeros are dropped: 12.0005 scales to 120005,
  // fraction "5" becomes "0005"; 12.5 gives "5000" then "5"; a whole amount gets no separator.
  fraction.insert(0, 4 - fraction.size(), '0');
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  if (!fraction.empty()) {
    out += DecimalSeparator();
    out += fraction;
  }
  return out;
}

}  // namespace qvn::platform
