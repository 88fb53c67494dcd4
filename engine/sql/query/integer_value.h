#pragma once
// Values of the integer-like types (the signed and unsigned integers, dates
// and times) read from their stored bytes as 64-bit integers of the same
// order, so that keys of such columns hash and compare as plain integers.

#include <cstdint>

#include "engine/types/field_types.h"

namespace qvn {

bool QVNIsIntegerLikeType(TQVNBaseFieldType Type);

// The value of Type held in the first bytes of Data; false for a type that
// is not integer-like or when Size is too small for it.
bool QVNReadIntegerValue(TQVNBaseFieldType Type, const uint8_t* Data, int32_t Size, int64_t& Value);

}  // namespace qvn
