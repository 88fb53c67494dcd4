#pragma once
// The native error codes of the base layer. Each code names one error (the
// architecture test holds the engine to it).

#include <cstdint>

namespace qvn {

// ---- Memory manager --------------------------------------------------------------
inline constexpr int32_t QVNErrFreeMemInvalidPointer = 30001;
inline constexpr int32_t QVNErrReallocMemInvalidPointer = 30002;
inline constexpr int32_t QVNErrMemoryLimitExceeded = 30004;
inline constexpr int32_t QVNErrMemSizeInvalidPointer = 30005;
inline constexpr int32_t QVNErrReallocMem = 30014;
inline constexpr int32_t QVNErrGetMem = 30015;
inline constexpr int32_t QVNErrMemoryOverrun = 30137;
inline constexpr int32_t QVNErrFreeMem = 30138;
inline constexpr int32_t QVNErrGetMemZeroBytes = 30286;
inline constexpr int32_t QVNErrUnknownGetMemMethod = 30340;

// ---- Lists -----------------------------------------------------------------------
// An item index outside a list of names or definitions, in any layer.
inline constexpr int32_t QVNErrListIndexOutOfBounds = 31203;

}  // namespace qvn
