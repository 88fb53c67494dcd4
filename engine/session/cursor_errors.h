#pragma once
// Native error codes raised by cursors, by unit. Each code
// names one error (the architecture test holds the engine to it).

#include <cstdint>

namespace qvn {

// Cursor
inline constexpr int32_t QVNErrCursorTableNotFound = 10028;
inline constexpr int32_t QVNErrProjectionListLengths = 10321;
inline constexpr int32_t QVNErrProjectionEmpty = 10322;
inline constexpr int32_t QVNErrProjectionFieldNotFound = 10323;
inline constexpr int32_t QVNErrGetFieldValueNo = 10317;
inline constexpr int32_t QVNErrSetFieldValueNo = 20193;
inline constexpr int32_t QVNErrGetFieldValueDirectNo = 20191;
inline constexpr int32_t QVNErrSetFieldValueDirectNo = 20192;
inline constexpr int32_t QVNErrGetFieldDataNo = 10005;
inline constexpr int32_t QVNErrSetFieldDataNo = 10006;
// A table lock asked of (or given back by) a cursor without a table; the
// codes its readers know for this are taken by the disk engine's read locks.
inline constexpr int32_t QVNErrLockTableNil = 31522;
inline constexpr int32_t QVNErrUnlockTableNil = 31523;
inline constexpr int32_t QVNErrBlobFieldNo = 10110;
// A second stream for writing on a BLOB column (10115 is the disk stream's
// write to a read-only stream).
inline constexpr int32_t QVNErrBlobAlreadyOpen = 31524;
inline constexpr int32_t QVNErrDeleteTableNotFound = 20132;
inline constexpr int32_t QVNErrDeleteTableNoData = 10027;
inline constexpr int32_t QVNErrEmptyTableNotFound = 20133;
inline constexpr int32_t QVNErrEmptyTableNoData = 10073;
inline constexpr int32_t QVNErrRenameTableNotFound = 20134;
inline constexpr int32_t QVNErrRenameTableNoData = 10151;
// A rename onto another table's name, or onto the table's own name (the
// codes its readers know are the file header's).
inline constexpr int32_t QVNErrRenameTableExists = 31525;
inline constexpr int32_t QVNErrRenameTableIntoItself = 31526;
inline constexpr int32_t QVNErrLockTableDataNil = 10260;
inline constexpr int32_t QVNErrUnlockTableDataNil = 10261;
inline constexpr int32_t QVNErrAddIndexExists = 20022;
inline constexpr int32_t QVNErrDeleteIndexNotFound = 20021;
inline constexpr int32_t QVNErrCopySourceFieldNo = 10501;
inline constexpr int32_t QVNErrCopyDestFieldNo = 10502;
// A record operation of a cursor that has no open table.
inline constexpr int32_t QVNErrCursorNotOpen = 31520;
// A cursor made for a session that is not connected to a database.
inline constexpr int32_t QVNErrCursorSessionNotConnected = 31521;

}  // namespace qvn
