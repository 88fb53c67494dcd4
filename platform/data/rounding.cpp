#include "platform/data/rounding.h"

#include <cmath>

namespace qvn::platform {

bool TryRoundToInt64(double value, int64_t& result) {
  if (!std::isfinite(value)) return false;
  const double rounded = std::nearbyint(value);  // the default mode rounds half to even
  // 2^63 is exactly representable; anything at or above it does not fit.
  if (rounded >= 9223372036854775808.0 || rounded < -9223372036854775808.0) return false;
  result = static_cast<int64_t>(rounded);
  return true;
}

}  // namespace qvn::platform
