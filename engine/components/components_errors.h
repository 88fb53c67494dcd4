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
inline constexpr int32_t QVNErrSetFieldDataState = 10007;
inline constexpr int32_t QVNErrFieldNotInIndex = 20019;
inline constexpr int32_t QVNErrCannotRetrieveRecord = 10026;
inline constexpr int32_t QVNErrPostClosed = 10029;
inline constexpr int32_t QVNErrPostState = 10030;
inline constexpr int32_t QVNErrPostReadOnly = 10032;
inline constexpr int32_t QVNErrDeleteClosed = 10068;
inline constexpr int32_t QVNErrDeleteReadOnly = 10069;
inline constexpr int32_t QVNErrAddRecordClosed = 10075;
inline constexpr int32_t QVNErrAddRecordState = 10076;
inline constexpr int32_t QVNErrAddRecordReadOnly = 10077;
inline constexpr int32_t QVNErrLocateClosed = 10271;
inline constexpr int32_t QVNErrCannotFindIndex = 10325;
inline constexpr int32_t QVNErrBlobReadOnly = 10107;
inline constexpr int32_t QVNErrBlobUnavailable = 31540;

// ---- Query -----------------------------------------------------------------------
inline constexpr int32_t QVNErrNoSQLStatement = 20034;
inline constexpr int32_t QVNErrPrepareOpenQuery = 30141;
inline constexpr int32_t QVNErrNoSQLStatementToPrepare = 30142;

}  // namespace qvn
