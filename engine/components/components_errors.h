#pragma once
// The native error codes of the components: the dataset and the query. Each
// code names one error (the architecture test holds the engine to it).

#include <cstdint>

namespace qvn {

// ---- Session and database components --------------------------------------------
inline constexpr int32_t QVNErrInvalidSessionName = 20002;
// The automatic repair at open failed; the message carries the repair's reason.
inline constexpr int32_t QVNErrCannotConvertDatabase = 20238;
// Whole-file repair is not part of this build.
inline constexpr int32_t QVNErrRepairNotAvailable = 31550;
// The file system refused to delete or rename a database file.
inline constexpr int32_t QVNErrDeleteDatabaseFile = 31551;
inline constexpr int32_t QVNErrRenameDatabaseFile = 31552;

// ---- Dataset ---------------------------------------------------------------------
inline constexpr int32_t QVNErrCreateCursorHandle = 20001;
inline constexpr int32_t QVNErrNoCursor = 10999;

// ---- Query -----------------------------------------------------------------------
inline constexpr int32_t QVNErrNoSQLStatement = 20034;

}  // namespace qvn
