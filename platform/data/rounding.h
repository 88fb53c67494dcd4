#pragma once
// Rounding of doubles to integers, as the platform's Round does.

#include <cstdint>

namespace qvn::platform {

// Rounds half to even; false when the result does not fit 64 bits (or the
// value is not a number).
bool TryRoundToInt64(double value, int64_t& result);

}  // namespace qvn::platform
