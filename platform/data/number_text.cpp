/*
 * Converts between numbers and the text that fields show and accept. Formatting uses snprintf and
 * then rewrites the exponent. Parsing trims blanks and an optional leading "+", then requires
 * std::from_chars to consume every remaining character. Currency amounts travel as int64 counts of
 * ten-thousandths, and TryRoundToInt64 supplies the rounding and range check behind currency
 * parsing.
 */
#include "platform/data/number_text.h"

#include <cfenv>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace qvn::platform {

namespace {

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::string FloatToStr(double value) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
  char buffer[40];
  // %.15G keeps 15 significant digits and drops trailing zeros, so 0.1 prints as "0.1" and 1e20 as
  // "1E+20" before the rewrite below.
  std::snprintf(buffer, sizeof buffer, "%.15G", value);
  std::string text(buffer);
  const size_t e = text.find('E');
  if (e == std::string::npos) return text;
  // "1.5E+20" -> "1.5E20", "1E-05" -> "1E-5"
  std::string mantissa = text.substr(0, e);
  std::string exponent = text.substr(e + 1);
  std::string sign;
  if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) {
    if (exponent[0] == '-') sign = "-";
    exponent.erase(0, 1);
  }
  while (exponent.size() > 1 && exponent[0] == '0') exponent.erase(0, 1);
  return mantissa + "E" + sign + exponent;
}

std::string CurrToStr(int64_t scaled) {
  const bool negative = scaled < 0;
  // Work in unsigned so the most negative amount has a magnitude too.
  const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(scaled) : static_cast<uint64_t>(scaled);
  std::string text = std::to_string(magnitude / 10000);
  uint64_t fraction = magnitude % 10000;
  if (fraction != 0) {
    char digits[5];
    // fraction is below 10000, so four digits plus the terminator fit. For 30500, fraction 500
    // becomes "0500", then "05", giving "3.05".
    std::snprintf(digits, sizeof digits, "%04u", static_cast<unsigned>(fraction));
    std::string decimals(digits);
    while (decimals.back() == '0') decimals.pop_back();
    text += "." + decimals;
  }
  return negative ? "-" + text : text;
}

bool TryStrToInt64(std::string_view text, int64_t& value) {
  text = Trim(text);
  // from_chars accepts a leading "-" but not "+", so a "+" is removed here.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  int64_t result = 0;
  // Text outside the int64 range gives result_out_of_range, so "9223372036854775808" returns false
  // and leaves value untouched.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), result);
  if (error != std::errc() || end != text.data() + text.size()) return false;
  value = result;
  return true;
}

bool TryStrToFloat(std::string_view text, double& value) {
  text = Trim(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  double result = 0;
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), result, std::chars_format::general);
  // from_chars also parses "inf" and "nan", which isfinite rejects. Overflowing text fails through
  // the error code.
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(result)) return false;
  value = result;
  return true;
}

bool TryStrToCurr(std::string_view text, int64_t& scaled) {
  double amount = 0;
  if (!TryStrToFloat(text, amount)) return false;
  // Scaling happens before rounding: "12.5" gives 125000.
  return TryRoundToInt64(amount * 10000.0, scaled);
}

bool TryRoundToInt64(double value, int64_t& result) {
  if (!std::isfinite(value)) return false;
  const double rounded = std::nearbyint(value);  // the default mode rounds half to even
  // 2^63 is exactly representable; anything at or above it does not fit.
  if (rounded >= 9223372036854775808.0 || rounded < -9223372036854775808.0) return false;
  result = static_cast<int64_t>(rounded);
  return true;
}

}  // namespace qvn::platform
