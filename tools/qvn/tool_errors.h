#pragma once
// The native error codes of the qvn tool's own reads of a database file.

#include <cstdint>

namespace qvn {

// ---- info ------------------------------------------------------------------------
inline constexpr int32_t QVNErrInfoReadHeader = 31280;
inline constexpr int32_t QVNErrInfoReadCryptoHeader = 31281;
inline constexpr int32_t QVNErrInfoReadLockedBytes = 31282;
inline constexpr int32_t QVNErrInfoReadObjectID = 31283;
inline constexpr int32_t QVNErrInfoReadPageType = 31284;

}  // namespace qvn
