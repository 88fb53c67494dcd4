#pragma once
// The native error codes of the qvn tool's own reads of a database file.

#include <cstdint>

namespace qvn {

// ---- info ------------------------------------------------------------------------
inline constexpr int32_t QVNErrInfoReadHeader = 30470;
inline constexpr int32_t QVNErrInfoReadCryptoHeader = 30471;
inline constexpr int32_t QVNErrInfoReadLockedBytes = 30472;
inline constexpr int32_t QVNErrInfoReadObjectID = 30473;
inline constexpr int32_t QVNErrInfoReadPageType = 30474;

}  // namespace qvn
