#pragma once
// Numbers as text under the regional settings (platform/os/locale.h).
//
// The readers ignore surrounding blanks and accept an optional sign; any
// other character makes the text invalid. The float reader takes the decimal
// separator it is given (the regional one by default) and an exponent
// ("1,5E3"). The writers use the platform's general form: fixed notation while
// the value has no more integer digits than the precision and is not below
// 1E-5, else "1.5E20" / "1E-10" (no plus sign, no leading exponent zeros).

#include <cstdint>
#include <string>
#include <string_view>

namespace qvn::platform {

bool TryStrToInt(std::string_view Text, int32_t& Value);
bool TryStrToInt64(std::string_view Text, int64_t& Value);
// EConvertError "'%s' is not a valid integer value".
int32_t StrToInt(std::string_view Text);
int64_t StrToInt64(std::string_view Text);

bool TryStrToFloat(std::string_view Text, long double& Value, char DecimalSeparator);
bool TryStrToFloat(std::string_view Text, long double& Value);  // regional separator
// EConvertError "'%s' is not a valid floating point value".
long double StrToFloat(std::string_view Text, char DecimalSeparator);
long double StrToFloat(std::string_view Text);

// A currency amount: the regional float form rounded to four decimals.
bool TryStrToCurr(std::string_view Text, double& Value);
double StrToCurr(std::string_view Text);

// Precision is the number of significant digits (15 for doubles, 7 for singles).
std::string FloatToStr(long double Value, int Precision, char DecimalSeparator);
std::string FloatToStr(long double Value, int Precision = 15);  // regional separator
// A currency amount with at most four decimals, trailing zeros dropped.
std::string CurrToStr(double Value);

}  // namespace qvn::platform
