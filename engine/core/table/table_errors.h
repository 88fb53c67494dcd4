#pragma once
// Native error codes raised by the table engine core, by unit.

#include <cstdint>

namespace qvn {

// Table data
// A search or locate given no expression.
inline constexpr int32_t QVNErrLocateExpressionNil = 10272;
// A key search on a cursor that has no index.
inline constexpr int32_t QVNErrKeySearchWithoutIndex = 20258;

// Database data

// Index manager

// Constraint manager

// Scan search conditions

}  // namespace qvn
