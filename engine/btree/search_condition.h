#pragma once
// Key conditions of index scans. The scan search conditions of the table core
// will take this type over; until then the B-trees define it here.

#include <cstdint>

namespace qvn {

enum TQVNSearchCondition : uint8_t {
  scNone,
  scEqual,
  scLower,
  scLowerEqual,
  scGreater,
  scGreaterEqual,
};

}  // namespace qvn
