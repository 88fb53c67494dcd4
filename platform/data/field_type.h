#pragma once
// The dataset framework's field data types.
//
// The ordinal values follow the platform's own enumeration, so a type's number
// (shown in error messages and kept by callers that persist field definitions)
// is the same as on the platform. New members may only be appended.

#include <cstdint>

namespace qvn::platform {

enum TFieldType : uint8_t {
  ftUnknown,        // 0
  ftString,         // 1
  ftSmallint,       // 2
  ftInteger,        // 3
  ftWord,           // 4
  ftBoolean,        // 5
  ftFloat,          // 6
  ftCurrency,       // 7
  ftBCD,            // 8
  ftDate,           // 9
  ftTime,           // 10
  ftDateTime,       // 11
  ftBytes,          // 12
  ftVarBytes,       // 13
  ftAutoInc,        // 14
  ftBlob,           // 15
  ftMemo,           // 16
  ftGraphic,        // 17
  ftFmtMemo,        // 18
  ftParadoxOle,     // 19
  ftDBaseOle,       // 20
  ftTypedBinary,    // 21
  ftCursor,         // 22
  ftFixedChar,      // 23
  ftWideString,     // 24
  ftLargeint,       // 25
  ftADT,            // 26
  ftArray,          // 27
  ftReference,      // 28
  ftDataSet,        // 29
  ftOraBlob,        // 30
  ftOraClob,        // 31
  ftVariant,        // 32
  ftInterface,      // 33
  ftIDispatch,      // 34
  ftGuid,           // 35
  ftTimeStamp,      // 36
  ftFMTBcd,         // 37
  ftFixedWideChar,  // 38
  ftWideMemo,       // 39
  ftOraTimeStamp,   // 40
  ftOraInterval,    // 41
};

// The number of members, for tables indexed by TFieldType.
inline constexpr int FieldTypeCount = ftOraInterval + 1;

}  // namespace qvn::platform
