#pragma once
// Numbers as text, the way fields and variants show and read them: "." is the
// decimal separator, 15 significant digits, an exponent as "1E20".

#include <cstdint>
#include <string>
#include <string_view>

namespace qvn::platform {

std::string FloatToStr(double value);
// A currency amount (scaled by 10 000) with at most four decimals, trailing
// zeros dropped: 12.5, -0.0001, 7.
std::string CurrToStr(int64_t scaled);

// Surrounding blanks are ignored; anything else that is not part of the
// number makes the text invalid.
bool TryStrToInt64(std::string_view text, int64_t& value);
bool TryStrToFloat(std::string_view text, double& value);
// Rounds to four decimals; false when the amount does not fit.
bool TryStrToCurr(std::string_view text, int64_t& scaled);

// Rounds half to even, as the platform's Round does; false when the result
// does not fit 64 bits (or the value is not a number).
bool TryRoundToInt64(double value, int64_t& result);

}  // namespace qvn::platform
