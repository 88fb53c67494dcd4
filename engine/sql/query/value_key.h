#pragma once
// A byte form of values that stands in for comparing them: two values have
// the same key exactly when they compare equal case-sensitively, with NULLs
// equal to one another (the equality grouping and DISTINCT use). Hashing and
// comparing keys then replaces comparing values, with no collation at work:
// texts compare equal case-sensitively only when their characters are the
// same.

#include <cstdint>
#include <string>

#include "engine/types/field_types.h"
#include "engine/types/variant.h"

namespace qvn {

enum TQVNValueKeyResult : uint8_t {
  vkrKey,     // the key was appended
  vkrUnique,  // the value equals no value at all, itself included (a NaN)
  vkrNone,    // the value's type has no such form (BLOBs and the like)
};

// Whether values of Type (all of that type) have keys.
bool QVNHasValueKey(TQVNBaseFieldType Type);

// Appends the key of Value to Key. Values of different types are never
// given keys to compare: the caller keys values of one type per column.
TQVNValueKeyResult QVNAppendValueKey(std::string& Key, const TQVNVariant& Value);

// The order of two values of one keyed type: NULL first, then the order
// comparisons give; a NaN after every number and level with another NaN,
// so that the order stays a strict weak one for sorting.
int QVNCompareKeyedValues(const TQVNVariant& A, const TQVNVariant& B);

}  // namespace qvn
