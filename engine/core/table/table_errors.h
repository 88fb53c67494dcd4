#pragma once
// The native error codes of the table engine core. Each code names one error
// (the architecture test holds the engine to it).

#include <cstdint>

namespace qvn {

// ---- Scan search conditions -------------------------------------------------
inline constexpr int32_t QVNErrInvalidScanCondition = 10388;
inline constexpr int32_t QVNErrScanConditionItemNo = 10413;
inline constexpr int32_t QVNErrScanConditionNil = 10414;

}  // namespace qvn
