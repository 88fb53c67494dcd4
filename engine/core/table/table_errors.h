#pragma once
// Native error codes raised by the table engine core, by unit. Each code
// names one error (the architecture test holds the engine to it).

#include <cstdint>

namespace qvn {

// Table data
// A search or locate given no expression.
inline constexpr int32_t QVNErrLocateExpressionNil = 10272;
// A key search on a cursor that has no index.
inline constexpr int32_t QVNErrKeySearchWithoutIndex = 20258;

inline constexpr int32_t QVNErrConstraintKindNotImplemented = 30058;
// A BLOB stream asked of a storage that keeps no BLOBs.
inline constexpr int32_t QVNErrBlobStreamNotImplemented = 31430;
inline constexpr int32_t QVNErrTableWithoutFields = 10131;
inline constexpr int32_t QVNErrDeleteOpenTable = 20017;
inline constexpr int32_t QVNErrRenameOpenTable = 10150;
inline constexpr int32_t QVNErrRenameFieldNotFound = 30343;
inline constexpr int32_t QVNErrRenameFieldExists = 30344;
inline constexpr int32_t QVNErrIndexIDNotFound = 10324;
// A table data without the manager or page manager its storage supplies.
inline constexpr int32_t QVNErrTableManagerMissing = 31420;

// Database data

// Index manager
inline constexpr int32_t QVNErrIndexNotFound = 20018;
// A temporary index name that stays taken after every attempt.
inline constexpr int32_t QVNErrTemporaryIndexName = 31421;

// Constraint manager
inline constexpr int32_t QVNErrPKIndexNotFound = 30325;
inline constexpr int32_t QVNErrUniqueIndexNotFound = 30326;
inline constexpr int32_t QVNErrPKFieldNotFound = 30331;
inline constexpr int32_t QVNErrUniqueFieldNotFound = 30332;
inline constexpr int32_t QVNErrColumnConstraintFieldNotFound = 30027;
inline constexpr int32_t QVNErrLinkConstraintNotImplemented = 30037;
inline constexpr int32_t QVNErrNotNullFieldNoNotFound = 30024;
inline constexpr int32_t QVNErrCheckFieldNoNotFound = 30028;
inline constexpr int32_t QVNErrPKFieldNoNotFound = 30329;
inline constexpr int32_t QVNErrPKNull = 30330;
inline constexpr int32_t QVNErrPKDuplicate = 30319;
inline constexpr int32_t QVNErrUniqueDuplicate = 30320;
inline constexpr int32_t QVNErrNotNullViolated = 30026;
inline constexpr int32_t QVNErrCheckBelowMin = 30029;
inline constexpr int32_t QVNErrCheckAboveMax = 30030;
inline constexpr int32_t QVNErrCheckConstraintNotImplemented = 30036;
// Every candidate name for an unnamed constraint is taken.
inline constexpr int32_t QVNErrConstraintAutoName = 31422;

// Scan search conditions
inline constexpr int32_t QVNErrInvalidScanCondition = 10388;
inline constexpr int32_t QVNErrScanConditionItemNo = 10413;
inline constexpr int32_t QVNErrScanConditionNil = 10414;

}  // namespace qvn
