#pragma once
// Column types of the engine.
//
// Every column has an advanced type (what the user declared) and a base type
// (what the engine keeps in record buffers, keys and values). Both ordinals are
// stored in table metadata and must never change.
//
// One read-only table (SQLFieldTypes) ties advanced types, base types, SQL type
// names and the dataset framework's field types together. Every mapping is a
// search of that table from its first row that stops at the first match, so the
// order of the rows decides the answers (a platform ftWideString maps to
// aftWideChar because the WIDECHAR rows come before the WIDESTRING rows).
//
// Memory size of a column in a record buffer (FieldSize = declared size, bytes
// for 8-bit text and byte arrays, UTF-16 code units for wide text):
//   bftChar, bftVarchar, bftBytes, bftVarBytes   FieldSize + 1
//   bftWideChar, bftWideVarchar                  (FieldSize + 1) * 2
//   8/16/32/64-bit integers                      1, 2, 4, 8
//   bftSingle, bftDouble, bftExtended            4, 8, 10 (x87 80-bit)
//   bftDate, bftTime                             4 (day number, ms since midnight)
//   bftDateTime                                  8 (TQVNDateTime)
//   bftBlob, bftClob, bftWideClob                10 in memory, 6 on disk
//   bftLogical                                   2 (0 false, 0xFFFF true)
//   bftCurrency                                  8 (IEEE double holding the amount)

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/data/field_type.h"

namespace qvn {

enum TQVNBaseFieldType : uint8_t {
  bftUnknown,        // 0
  bftChar,           // 1
  bftWideChar,       // 2
  bftVarchar,        // 3
  bftWideVarchar,    // 4
  bftSignedInt8,     // 5
  bftSignedInt16,    // 6
  bftSignedInt32,    // 7
  bftSignedInt64,    // 8
  bftUnsignedInt8,   // 9
  bftUnsignedInt16,  // 10
  bftUnsignedInt32,  // 11
  bftSingle,         // 12
  bftDouble,         // 13
  bftExtended,       // 14
  bftDate,           // 15
  bftTime,           // 16
  bftDateTime,       // 17
  bftBlob,           // 18
  bftClob,           // 19
  bftWideClob,       // 20
  bftLogical,        // 21
  bftCurrency,       // 22
  bftBytes,          // 23
  bftVarBytes,       // 24
  bftBFile,          // 25: not supported by any table
};

inline constexpr int BaseFieldTypeCount = bftBFile + 1;

enum TQVNAdvancedFieldType : uint8_t {
  aftUnknown,          // 0
  aftChar,             // 1
  aftString,           // 2
  aftWideChar,         // 3
  aftWideString,       // 4
  aftShortint,         // 5
  aftSmallint,         // 6
  aftInteger,          // 7
  aftLargeint,         // 8
  aftByte,             // 9
  aftWord,             // 10
  aftCardinal,         // 11
  aftAutoInc,          // 12
  aftAutoIncShortint,  // 13
  aftAutoIncSmallint,  // 14
  aftAutoIncInteger,   // 15
  aftAutoIncLargeint,  // 16
  aftAutoIncByte,      // 17
  aftAutoIncWord,      // 18
  aftAutoIncCardinal,  // 19
  aftSingle,           // 20
  aftDouble,           // 21
  aftExtended,         // 22
  aftBoolean,          // 23
  aftCurrency,         // 24
  aftDate,             // 25
  aftTime,             // 26
  aftDateTime,         // 27
  aftTimeStamp,        // 28
  aftBytes,            // 29
  aftVarBytes,         // 30
  aftBlob,             // 31
  aftGraphic,          // 32
  aftMemo,             // 33
  aftFormattedMemo,    // 34
  aftWideMemo,         // 35
  aftGuid,             // 36
};

inline constexpr int AdvancedFieldTypeCount = aftGuid + 1;

// One row of the SQL field type table.
struct TSQLFieldType {
  std::string_view SqlName;  // upper case
  TQVNAdvancedFieldType AdvancedFieldType;
  TQVNBaseFieldType BaseFieldType;
  platform::TFieldType FieldType;
};

inline constexpr int SQLFieldTypeCount = 62;

// The table, row 1 at index 0.
extern const std::array<TSQLFieldType, SQLFieldTypeCount> SQLFieldTypes;

// First-match lookups; see the table's order above.
TQVNBaseFieldType AdvancedTypeToBaseType(TQVNAdvancedFieldType AdvancedType);  // bftUnknown
TQVNAdvancedFieldType BaseTypeToAdvancedType(TQVNBaseFieldType BaseType);      // aftUnknown
// Raises 30289 "Unknown DataType: '%s'" (the ordinal) for a type not in the table.
TQVNAdvancedFieldType FieldTypeToAdvancedType(platform::TFieldType FieldType);
platform::TFieldType AdvancedTypeToFieldType(TQVNAdvancedFieldType AdvancedType);  // ftUnknown
std::string_view AdvancedTypeToSqlName(TQVNAdvancedFieldType AdvancedType);        // "Unknown"
std::string_view BaseTypeToSqlName(TQVNBaseFieldType BaseType);                    // "Unknown"
// The name is compared in upper case; aftUnknown when no row has it.
TQVNAdvancedFieldType SqlNameToAdvancedType(std::string_view SqlName);

// Memory size of a column in a record buffer; raises 30050 "Unknown DataType: '%s'"
// for bftUnknown, bftBFile and values out of range, and the platform's
// integer-overflow error when the size does not fit 32 bits.
int32_t GetBaseFieldDataSize(TQVNBaseFieldType BaseType, int32_t FieldSize);
// Size in a stored record: the memory size, except 6 bytes for the BLOB types.
int32_t GetBaseFieldDiskSize(TQVNBaseFieldType BaseType, int32_t FieldSize);

inline constexpr int32_t BlobMemorySize = 10;
inline constexpr int32_t BlobDiskSize = 6;

// Type classes over the base types.
constexpr bool IsStringBaseType(TQVNBaseFieldType t) { return t >= bftChar && t <= bftWideVarchar; }
constexpr bool IsWideStringBaseType(TQVNBaseFieldType t) { return t == bftWideChar || t == bftWideVarchar; }
constexpr bool IsBlobBaseType(TQVNBaseFieldType t) { return t >= bftBlob && t <= bftWideClob; }
constexpr bool IsNumericBaseType(TQVNBaseFieldType t) {
  return (t >= bftSignedInt8 && t <= bftExtended) || t == bftCurrency;
}
constexpr bool IsIntegerBaseType(TQVNBaseFieldType t) { return t >= bftSignedInt8 && t <= bftUnsignedInt32; }
constexpr bool IsFloatBaseType(TQVNBaseFieldType t) { return t >= bftSingle && t <= bftExtended; }
constexpr bool IsDateTimeBaseType(TQVNBaseFieldType t) { return t >= bftDate && t <= bftDateTime; }

// Type classes over the advanced types.
constexpr bool IsStringAdvancedType(TQVNAdvancedFieldType t) {
  return (t >= aftChar && t <= aftWideString) || t == aftGuid;
}
constexpr bool IsWideStringAdvancedType(TQVNAdvancedFieldType t) {
  return t == aftWideChar || t == aftWideString;
}
constexpr bool IsBlobAdvancedType(TQVNAdvancedFieldType t) { return t >= aftBlob && t <= aftWideMemo; }
constexpr bool IsAutoIncAdvancedType(TQVNAdvancedFieldType t) {
  return t >= aftAutoInc && t <= aftAutoIncCardinal;
}
constexpr bool IsBytesAdvancedType(TQVNAdvancedFieldType t) { return t == aftBytes || t == aftVarBytes; }
bool IsNumericAdvancedType(TQVNAdvancedFieldType t);
bool IsDateTimeAdvancedType(TQVNAdvancedFieldType t);
// A declared size applies to the column.
constexpr bool IsSizedAdvancedType(TQVNAdvancedFieldType t) {
  return ((t >= aftChar && t <= aftWideString) || IsBytesAdvancedType(t));
}
// A CAST may convert to the type and a UNION may pair columns of it.
constexpr bool IsCastTargetAdvancedType(TQVNAdvancedFieldType t) {
  return (t >= aftChar && t <= aftTimeStamp) || (t >= aftMemo && t <= aftWideMemo);
}

// ---------------------------------------------------------------------------
// Dates and times.
//
// The engine counts days from 0001-01-01 = day 1 (proleptic Gregorian calendar);
// the platform's date-time is a double of days since 1899-12-30 with the time of
// day as its fraction. 1899-12-30 is day QVNDateDelta.

inline constexpr int32_t QVNDateDelta = 693594;
inline constexpr int32_t MSecsPerDay = 86400000;
// The date of a value that has no date (a date-time holding only a time).
inline constexpr int32_t QVNNoDate = INT32_MIN;

// 8 bytes in record buffers: Date then Time, each a little-endian Integer.
struct TQVNDateTime {
  int32_t Date = 0;  // day number, 0001-01-01 is 1
  int32_t Time = 0;  // milliseconds since midnight, 0 to 86 399 999

  friend bool operator==(const TQVNDateTime&, const TQVNDateTime&) = default;
};
static_assert(sizeof(TQVNDateTime) == 8);

// Record-buffer form of a TQVNDateTime.
void WriteQVNDateTime(uint8_t* Dest, TQVNDateTime Value);
TQVNDateTime ReadQVNDateTime(const uint8_t* Source);

// Platform date-time -> engine values. The day is the value truncated toward
// zero plus QVNDateDelta (the platform's integer-overflow error when that does
// not fit 32 bits); the time is the fraction of a day in milliseconds, rounded
// to nearest (ties to even). A fraction that rounds up to a whole day moves the
// value to the next midnight rather than giving an impossible time.
int32_t DateTimeToQVNDate(double DateTime);
int32_t DateTimeToQVNTime(double DateTime);
TQVNDateTime DateTimeToQVNDateTime(double DateTime);

// Engine values -> platform date-time.
double QVNDateToDateTime(int32_t Date);
double QVNTimeToDateTime(int32_t Time);  // fraction of a day
double QVNDateTimeToDateTime(TQVNDateTime Value);

// Calendar helpers over day numbers; EncodeQVNDate raises the platform's
// EConvertError "Invalid argument to date encode" for an impossible date,
// EncodeQVNTime "Invalid argument to time encode" for an impossible time.
bool TryEncodeQVNDate(int Year, int Month, int Day, int32_t& Date);
int32_t EncodeQVNDate(int Year, int Month, int Day);
void DecodeQVNDate(int32_t Date, int& Year, int& Month, int& Day);
bool TryEncodeQVNTime(int Hour, int Minute, int Second, int MSec, int32_t& Time);
int32_t EncodeQVNTime(int Hour, int Minute, int Second, int MSec);
void DecodeQVNTime(int32_t Time, int& Hour, int& Minute, int& Second, int& MSec);

// Fixed-form text of dates and times: runs of decimal digits of exactly the
// required lengths (date 4-2-2, time 2-2-2, date-time 4-2-2-2-2-2), each run
// ended by one character that is not a digit, which is skipped whatever it is
// ("2022-11-20", "2022/11/20 10:30:00"). False when the text has another form;
// an impossible date or time raises the encode error above.
bool TryParseQVNDate(std::string_view Text, int32_t& Date);
bool TryParseQVNTime(std::string_view Text, int32_t& Time);
bool TryParseQVNDateTime(std::string_view Text, TQVNDateTime& Value);

}  // namespace qvn
