#pragma once
// The native error codes of the local session, the registry of open
// databases and the local BLOB stream. Each code names one error (the
// architecture test holds the engine to it).

#include <cstdint>

namespace qvn {

// ---- Local session ---------------------------------------------------------------
inline constexpr int32_t QVNErrDatabaseAlreadyOpen = 20092;
inline constexpr int32_t QVNErrNotInTransaction = 20229;
inline constexpr int32_t QVNErrInvalidDatabasePassword = 20298;

// ---- Local BLOB stream -----------------------------------------------------------
inline constexpr int32_t QVNErrWriteReadOnlyBlobStream = 10115;
inline constexpr int32_t QVNErrSizeReadOnlyBlobStream = 10116;

}  // namespace qvn
