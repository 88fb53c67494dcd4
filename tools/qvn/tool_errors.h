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

// ---- info --tables --------------------------------------------------------------
// A table stays locked by a writer for longer than a reader waits.
inline constexpr int32_t QVNErrInfoTableLocked = 31490;
// A B-tree, page chain or BLOB chain of a table does not hold together.
inline constexpr int32_t QVNErrInfoStructureDamaged = 31491;
// Writers keep the database header locked for longer than a reader waits.
inline constexpr int32_t QVNErrInfoDatabaseLocked = 31492;

// ---- export ------------------------------------------------------------------
// The database file to export is missing.
inline constexpr int32_t QVNErrExportNoDatabase = 31631;
// A table named with --tables is not in the database.
inline constexpr int32_t QVNErrExportNoTable = 31632;

}  // namespace qvn
