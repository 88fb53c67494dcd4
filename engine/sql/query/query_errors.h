#pragma once
// The native error codes of the SQL statements: the processor, the parse
// helpers, the data and structure statements and the transactions (and, in
// their own section, SELECT compilation and the relational operators). Each
// code names one error (the architecture test holds the engine to it).

#include <cstdint>

namespace qvn {

// ---- Processor ---------------------------------------------------------------
inline constexpr int32_t QVNErrProcessorBlankScript = 30145;
inline constexpr int32_t QVNErrProcessorBlankCommand = 30146;
inline constexpr int32_t QVNErrCreateObjectTypeExpected = 30147;
inline constexpr int32_t QVNErrCreateEndOfCommand = 30148;
inline constexpr int32_t QVNErrDropObjectTypeExpected = 30149;
inline constexpr int32_t QVNErrDropEndOfCommand = 30150;
inline constexpr int32_t QVNErrAlterObjectTypeExpected = 30151;
inline constexpr int32_t QVNErrAlterEndOfCommand = 30152;
inline constexpr int32_t QVNErrSQLTokenExpected = 30153;
inline constexpr int32_t QVNErrSQLTokenExpectedNotWord = 30154;
inline constexpr int32_t QVNErrRenameEndOfCommand = 30353;
inline constexpr int32_t QVNErrEndOfCommandExpected = 20260;

// ---- Parse helpers -------------------------------------------------------------
inline constexpr int32_t QVNErrCommandEndOfCommand = 30161;
inline constexpr int32_t QVNErrRefTableNameExpected = 30230;
inline constexpr int32_t QVNErrRefTableNameAfterMemory = 30231;
inline constexpr int32_t QVNErrRefAliasExpected = 30177;
inline constexpr int32_t QVNErrRefQuotedPasswordExpected = 30238;
inline constexpr int32_t QVNErrFieldListUnexpectedToken = 10406;
inline constexpr int32_t QVNErrFieldListNameExpected = 10407;
inline constexpr int32_t QVNErrFieldListNameExpectedEnd = 10408;
inline constexpr int32_t QVNErrFieldRefListNotField = 10409;
inline constexpr int32_t QVNErrFieldRefListUnexpectedToken = 10410;
inline constexpr int32_t QVNErrFieldRefListNameExpected = 10411;
inline constexpr int32_t QVNErrFieldRefListNameExpectedEnd = 10412;

// ---- SELECT compilation and relational operators ------------------------------

}  // namespace qvn
