#pragma once
// Native error codes raised by the table engine core, by unit. Each code
// names one error (the architecture test holds the engine to it).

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
inline constexpr int32_t QVNErrInvalidScanCondition = 10388;
inline constexpr int32_t QVNErrScanConditionItemNo = 10413;
inline constexpr int32_t QVNErrScanConditionNil = 10414;

}  // namespace qvn
