#pragma once
// The native error codes of the types layer: field types and engine values.
// Each code names one error (the architecture test holds the engine to it).

#include <cstdint>

namespace qvn {

// ---- Field types -----------------------------------------------------------------
// A field type's memory size asked for a type without one.
inline constexpr int32_t QVNErrUnknownDataTypeSize = 30050;
// An advanced type asked for a type ordinal outside the table.
inline constexpr int32_t QVNErrUnknownDataTypeOrdinal = 30289;

// ---- Values ----------------------------------------------------------------------
inline constexpr int32_t QVNErrValueIsNull = 30016;
inline constexpr int32_t QVNErrCopyValueData = 30054;
inline constexpr int32_t QVNErrValueBufferSizeExceeded = 20056;
inline constexpr int32_t QVNErrWriteValueType = 10179;
inline constexpr int32_t QVNErrWriteValueNullFlag = 10180;
inline constexpr int32_t QVNErrWriteValueSize = 10181;
inline constexpr int32_t QVNErrWriteValueData = 10182;
inline constexpr int32_t QVNErrReadValueType = 10183;
inline constexpr int32_t QVNErrReadValueNullFlag = 10184;
inline constexpr int32_t QVNErrReadValueSize = 10185;
// The data of a stored value is missing or does not make a value of its type.
inline constexpr int32_t QVNErrReadValueData = 10186;

// ---- Comparison ------------------------------------------------------------------
inline constexpr int32_t QVNErrCompareIncompatibleTypes = 30044;
inline constexpr int32_t QVNErrCompareUnknownResult = 30045;
inline constexpr int32_t QVNErrUnicodeNotSupported = 30046;
// A value (or an index key) of a type that has no comparison.
inline constexpr int32_t QVNErrUnknownDataTypeToCompare = 30047;

// ---- Conversion ------------------------------------------------------------------
// A supported conversion failed on the value.
inline constexpr int32_t QVNErrCastFailed = 30051;
// A pair of types without a conversion.
inline constexpr int32_t QVNErrCastUnsupported = 30052;

// ---- Arithmetic ------------------------------------------------------------------
inline constexpr int32_t QVNErrInvertNonNumeric = 30123;
inline constexpr int32_t QVNErrAddNonNumeric = 30124;
inline constexpr int32_t QVNErrSubtractNonNumeric = 30125;
inline constexpr int32_t QVNErrMultiplyNonNumeric = 30126;
inline constexpr int32_t QVNErrDivideNonNumeric = 30127;
inline constexpr int32_t QVNErrDivision = 30128;
inline constexpr int32_t QVNErrAddOverflow = 30511;
inline constexpr int32_t QVNErrSubtractOverflow = 30512;
inline constexpr int32_t QVNErrMultiplyOverflow = 30513;
inline constexpr int32_t QVNErrNegateOverflow = 30514;

// ---- Platform variants -----------------------------------------------------------
inline constexpr int32_t QVNErrUnsupportedPlatformVariant = 30113;
inline constexpr int32_t QVNErrUnsupportedValueForPlatform = 30114;

}  // namespace qvn
