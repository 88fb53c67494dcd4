/*
 * Rounds a double to a decimal place in steps. It scales by a power of ten and shifts the scaled
 * value by a small tolerance f, in the direction each mode needs. It then rounds to an integer
 * with ties to even and scales back.
 */
#include "engine/sql/expr/decimal_round.h"

#include <cmath>
#include <cstdlib>

namespace qvn {
namespace {

// Ties go to the even neighbour.
double RoundHalfEven(double x) { return std::nearbyint(x); }

}  // namespace

double RoundDecimal(double Value, int32_t Digits, TQVNRoundMode Mode) {
  if (!std::isfinite(Value) || Mode == rmNone) return Value;
  double e = 1.0;
  // e is 10^|Digits| built by repeated multiplication. For Digits = 2, e = 100 and 2.345 scales to
  // about 234.5.
  for (int32_t i = 0; i < std::abs(Digits); ++i) e *= 10.0;
  double f = std::fabs(Value * 5.481726184209375e-16);
  double g;
  if (Digits >= 0) {
    f *= e;
    g = Value * e;
    // Scaled past the precision of a double the value has no digits left to
    // round away.
    if (!std::isfinite(g) || std::fabs(g) >= 4503599627370496.0) return Value;
  } else {
    f /= e;
    g = Value / e;
  }
  double l = std::fabs(g);
  double r = 0;
  switch (Mode) {
    case rmHalfEven:
      r = RoundHalfEven(g - f);
      // Rounds with the tolerance subtracted first. If that lands on an odd integer, it rounds
      // again with the tolerance added.
      if (std::fmod(r, 2.0) != 0) r = RoundHalfEven(g + f);
      break;
    case rmHalfPos:
      r = RoundHalfEven(g + f);
      break;
    case rmHalfNeg:
      r = RoundHalfEven(g - f);
      break;
    case rmHalfDown:
      // The Down and Up modes round the magnitude l, and the sign is put back after scaling.
      r = RoundHalfEven(l - f);
      break;
    case rmHalfUp:
      r = RoundHalfEven(l + f);
      break;
    case rmRndNeg:
      // The Rnd modes shift by 0.5 so that nearest rounding acts as floor or ceiling. For g = 2.3,
      // rmRndNeg gives nearbyint(1.8+f) = 2 and rmRndPos gives nearbyint(2.8-f) = 3.
      r = RoundHalfEven(g + f - 0.5);
      break;
    case rmRndPos:
      r = RoundHalfEven(g - f + 0.5);
      break;
    case rmRndDown:
      r = RoundHalfEven(l + f - 0.5);
      break;
    case rmRndUp:
      r = RoundHalfEven(l - f + 0.5);
      break;
    case rmNone:
      return Value;
  }
  // Undoes the scaling in the direction it was applied.
  double result = Digits >= 0 ? r / e : r * e;
  bool unsignedMode = Mode == rmHalfDown || Mode == rmHalfUp || Mode == rmRndDown || Mode == rmRndUp;
  if (unsignedMode && Value < 0) result = -result;
  return result;
}

}  // namespace qvn
