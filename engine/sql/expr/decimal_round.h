#pragma once
// Decimal rounding of ROUND(value, digits, mode).

#include <cstdint>

namespace qvn {

// Rounding modes as ROUND numbers them (0 leaves the value as it is).
enum TQVNRoundMode : uint8_t {
  rmNone,
  rmHalfEven,
  rmHalfPos,
  rmHalfNeg,
  rmHalfDown,
  rmHalfUp,
  rmRndNeg,
  rmRndPos,
  rmRndDown,
  rmRndUp
};

// The largest digit count (either sign) that has a meaning for a double.
inline constexpr int32_t MaxRoundDigits = 308;

// Rounds Value to Digits decimal places (a negative count rounds to tens,
// hundreds, ...). A tolerance of a few units in the last place lets values such
// as 2.345, which a double holds as 2.34499..., round as written. A value that
// is not finite is returned as it is. Digits must lie within
// -MaxRoundDigits..MaxRoundDigits (the caller checks).
double RoundDecimal(double Value, int32_t Digits, TQVNRoundMode Mode);

}  // namespace qvn
