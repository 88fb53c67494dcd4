#pragma once
// The native error codes of the components: the dataset and the query. Each
// code names one error (the architecture test holds the engine to it).

#include <cstdint>

namespace qvn {

// ---- Session and database components --------------------------------------------
inline constexpr int32_t QVNErrInvalidSessionName = 20002;

// ---- Dataset ---------------------------------------------------------------------
inline constexpr int32_t QVNErrCreateCursorHandle = 20001;
inline constexpr int32_t QVNErrNoCursor = 10999;

// ---- Query -----------------------------------------------------------------------
inline constexpr int32_t QVNErrNoSQLStatement = 20034;

}  // namespace qvn
