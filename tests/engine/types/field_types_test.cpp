/*
 * Checks the tables that translate between platform field types, engine base and advanced types
 * and SQL type names. It also checks the size rules, the type class predicates and the day-number
 * encoding of dates and times. Each test calls free functions from field_types.h directly.
 * Failures are read through EQVNException's NativeError and Text, or through the platform
 * exceptions EIntOverflow and EConvertError.
 */
#include "engine/types/field_types.h"

#include <gtest/gtest.h>

#include "engine/errors/exceptions.h"
#include "engine/types/types_errors.h"
#include "platform/os/sys_errors.h"

namespace qvn {
namespace {

using namespace platform;

// Walks every row of SQLFieldTypes. A new row fails here if its name has a lower-case letter, or
// if it reuses an earlier row's name with a different advanced type, because the lookup returns
// the earlier row's type.
TEST(FieldTypeTable, EveryRowIsReachableInItsOrderAndNamesAreUpperCase) {
  for (const TSQLFieldType& row : SQLFieldTypes) {
    for (char c : row.SqlName) EXPECT_FALSE(c >= 'a' && c <= 'z') << row.SqlName;
    // A name always maps to the first row that carries it, which has the same
    // advanced type in this table.
    EXPECT_EQ(SqlNameToAdvancedType(row.SqlName), row.AdvancedFieldType) << row.SqlName;
  }
}

// Several platform types share an advanced type, and each reverse mapping returns one row per
// value. These pairs pin which row each lookup reaches first.
TEST(FieldTypeTable, FirstMatchingRowWins) {
  struct Case {
    TFieldType Platform;
    TQVNAdvancedFieldType Advanced;
  };
  const Case cases[] = {
      {ftWideString, aftWideChar}, {ftBCD, aftDouble},          {ftWord, aftWord},
      {ftAutoInc, aftAutoInc},     {ftFixedChar, aftChar},      {ftString, aftString},
      {ftSmallint, aftSmallint},   {ftLargeint, aftLargeint},   {ftFloat, aftDouble},
      {ftBoolean, aftBoolean},     {ftTimeStamp, aftTimeStamp}, {ftOraClob, aftBlob},
      {ftMemo, aftMemo},           {ftGuid, aftGuid},           {ftWideMemo, aftWideMemo},
  };
  // The ordinal is streamed so that a failure names the platform type that mapped wrongly.
  for (const Case& c : cases) EXPECT_EQ(FieldTypeToAdvancedType(c.Platform), c.Advanced) << int(c.Platform);

  EXPECT_EQ(BaseTypeToAdvancedType(bftChar), aftChar);
  EXPECT_EQ(BaseTypeToAdvancedType(bftVarchar), aftString);
  EXPECT_EQ(BaseTypeToAdvancedType(bftClob), aftMemo);
  EXPECT_EQ(BaseTypeToAdvancedType(bftDouble), aftDouble);
  EXPECT_EQ(BaseTypeToAdvancedType(bftSignedInt32), aftInteger);
  // bftBFile has no advanced type and maps to aftUnknown rather than raising.
  EXPECT_EQ(BaseTypeToAdvancedType(bftBFile), aftUnknown);
  // A GUID is stored as the fixed-length character base type.
  EXPECT_EQ(AdvancedTypeToBaseType(aftGuid), bftChar);
  EXPECT_EQ(AdvancedTypeToBaseType(aftTimeStamp), bftDateTime);
  EXPECT_EQ(AdvancedTypeToBaseType(aftAutoIncCardinal), bftUnsignedInt32);
  EXPECT_EQ(AdvancedTypeToBaseType(aftUnknown), bftUnknown);

  EXPECT_EQ(AdvancedTypeToFieldType(aftDouble), ftFloat);
  EXPECT_EQ(AdvancedTypeToFieldType(aftBlob), ftBlob);
  // The reverse mapping may widen: the byte type comes back as ftWord, and the unsigned 32-bit and
  // large auto-increment types come back as ftLargeint.
  EXPECT_EQ(AdvancedTypeToFieldType(aftByte), ftWord);
  EXPECT_EQ(AdvancedTypeToFieldType(aftCardinal), ftLargeint);
  EXPECT_EQ(AdvancedTypeToFieldType(aftAutoIncLargeint), ftLargeint);
  EXPECT_EQ(AdvancedTypeToFieldType(aftUnknown), ftUnknown);

  // Advanced SQL names come from the table, so aftDouble reads FLOAT and aftBoolean reads LOGICAL.
  // A value with no name gives the mixed-case text Unknown.
  EXPECT_EQ(AdvancedTypeToSqlName(aftDouble), "FLOAT");
  EXPECT_EQ(AdvancedTypeToSqlName(aftBoolean), "LOGICAL");
  EXPECT_EQ(AdvancedTypeToSqlName(aftAutoInc), "AUTOINC");
  EXPECT_EQ(AdvancedTypeToSqlName(aftUnknown), "Unknown");
  EXPECT_EQ(BaseTypeToSqlName(bftChar), "CHAR");
  // Base names match the advanced types they map to above: bftVarchar reads STRING and bftClob
  // reads MEMO.
  EXPECT_EQ(BaseTypeToSqlName(bftVarchar), "STRING");
  EXPECT_EQ(BaseTypeToSqlName(bftClob), "MEMO");
  EXPECT_EQ(BaseTypeToSqlName(bftBFile), "Unknown");
}

// Matching ignores case, so varchar2 and WideClob both resolve. Unlike FieldTypeToAdvancedType, an
// unknown or empty name returns aftUnknown instead of raising.
TEST(FieldTypeTable, SqlNamesAreCaseInsensitive) {
  EXPECT_EQ(SqlNameToAdvancedType("varchar2"), aftString);
  EXPECT_EQ(SqlNameToAdvancedType("WideClob"), aftWideMemo);
  EXPECT_EQ(SqlNameToAdvancedType("NUMBER"), aftUnknown);
  EXPECT_EQ(SqlNameToAdvancedType(""), aftUnknown);
}

// A platform type missing from the table raises QVNErrUnknownDataTypeOrdinal. Its message quotes
// the numeric ordinal rather than a type name.
TEST(FieldTypeTable, PlatformTypeOutsideTheTableRaises30289WithItsOrdinal) {
  try {
    FieldTypeToAdvancedType(ftFixedWideChar);
    // Reached only if no exception was thrown.
    FAIL();
  } catch (const EQVNException& e) {
    EXPECT_EQ(e.NativeError, QVNErrUnknownDataTypeOrdinal);
    EXPECT_EQ(e.Text(), "Unknown DataType: '38'");
  }
  // ftUnknown has no table row either, so it raises too.
  EXPECT_THROW(FieldTypeToAdvancedType(ftUnknown), EQVNException);
}

// Text types take one byte more than FieldSize, so 10 gives 11 and 0 gives 1. Wide text takes two
// bytes per character plus that extra unit: (10 + 1) * 2 = 22 and (1 + 1) * 2 = 4. Byte types
// follow the text rule, and fixed types ignore FieldSize, so bftSignedInt8 with 99 still takes 1.
// Large objects take 10 bytes in memory and 6 on disk, whatever FieldSize says.
TEST(FieldTypeSizes, MemoryAndDiskSizes) {
  struct Case {
    TQVNBaseFieldType Type;
    int32_t FieldSize;
    int32_t Memory;
    int32_t Disk;
  };
  const Case cases[] = {
      {bftChar, 10, 11, 11},     {bftVarchar, 0, 1, 1},       {bftWideVarchar, 10, 22, 22},
      {bftWideChar, 1, 4, 4},    {bftBytes, 16, 17, 17},      {bftVarBytes, 3, 4, 4},
      {bftSignedInt8, 99, 1, 1}, {bftUnsignedInt16, 0, 2, 2}, {bftSignedInt32, 0, 4, 4},
      {bftSignedInt64, 0, 8, 8}, {bftSingle, 0, 4, 4},        {bftDouble, 0, 8, 8},
      {bftExtended, 0, 10, 10},  {bftDate, 0, 4, 4},          {bftTime, 0, 4, 4},
      {bftDateTime, 0, 8, 8},    {bftBlob, 0, 10, 6},         {bftClob, 5, 10, 6},
      {bftWideClob, 0, 10, 6},   {bftLogical, 0, 2, 2},       {bftCurrency, 0, 8, 8},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GetBaseFieldDataSize(c.Type, c.FieldSize), c.Memory) << int(c.Type);
    EXPECT_EQ(GetBaseFieldDiskSize(c.Type, c.FieldSize), c.Disk) << int(c.Type);
  }
}

// Every unhandled base type, including ordinals cast from plain integers, raises
// QVNErrUnknownDataTypeSize with the same text rather than returning a size.
TEST(FieldTypeSizes, UnknownTypesAndOverflowFail) {
  for (auto t :
       {bftUnknown, bftBFile, static_cast<TQVNBaseFieldType>(26), static_cast<TQVNBaseFieldType>(200)}) {
    try {
      GetBaseFieldDataSize(t, 1);
      FAIL() << int(t);
    } catch (const EQVNException& e) {
      EXPECT_EQ(e.NativeError, QVNErrUnknownDataTypeSize);
      EXPECT_EQ(e.Text(), "Unknown DataType: 'Unknown'");
    }
  }
  // INT32_MAX + 1 overflows the char size. For wide chars, (1073741823 + 1) * 2 = 2147483648 is
  // one past INT32_MAX, so EIntOverflow is raised instead of a wrapped size.
  EXPECT_THROW(GetBaseFieldDataSize(bftChar, INT32_MAX), EIntOverflow);
  EXPECT_THROW(GetBaseFieldDataSize(bftWideChar, INT32_MAX / 2), EIntOverflow);
}

// CLOB is not a string base type and logical is not numeric. A GUID counts as a string advanced
// type but not as a sized one.
TEST(FieldTypeClasses, Members) {
  EXPECT_TRUE(IsStringBaseType(bftWideVarchar));
  EXPECT_FALSE(IsStringBaseType(bftClob));
  EXPECT_TRUE(IsNumericBaseType(bftCurrency));
  EXPECT_FALSE(IsNumericBaseType(bftLogical));
  EXPECT_TRUE(IsNumericAdvancedType(aftAutoIncByte));
  EXPECT_TRUE(IsDateTimeAdvancedType(aftTimeStamp));
  EXPECT_TRUE(IsStringAdvancedType(aftGuid));
  EXPECT_FALSE(IsSizedAdvancedType(aftGuid));
  EXPECT_TRUE(IsSizedAdvancedType(aftVarBytes));
  // Sweeps every advanced ordinal. Only the six listed types are refused as cast targets: unknown,
  // the two byte types, BLOB, graphic and GUID.
  for (int t = 0; t < AdvancedFieldTypeCount; ++t) {
    const auto a = static_cast<TQVNAdvancedFieldType>(t);
    const bool expected = !(a == aftUnknown || a == aftBytes || a == aftVarBytes || a == aftBlob ||
                            a == aftGraphic || a == aftGuid);
    EXPECT_EQ(IsCastTargetAdvancedType(a), expected) << t;
  }
}

// Day numbers count from 1 for 0001-01-01. 1899-12-30, the date that platform value 0.0 maps to
// below, is day 693594, so a platform day count is added to that offset.
TEST(QVNDateTime, DayNumbers) {
  EXPECT_EQ(EncodeQVNDate(1, 1, 1), 1);
  EXPECT_EQ(EncodeQVNDate(1899, 12, 30), 693594);
  EXPECT_EQ(EncodeQVNDate(2024, 8, 20), 693594 + 45524);
  int y = 0, m = 0, d = 0;
  // Each boundary day decodes and then encodes back to itself.
  for (int32_t n : {1, 59, 60, 365, 366, 693594, 730119, 730120, 3652059}) {
    DecodeQVNDate(n, y, m, d);
    EXPECT_EQ(EncodeQVNDate(y, m, d), n);
  }
  DecodeQVNDate(730120, y, m, d);  // 2000 is a leap year of the 400-year rule
  EXPECT_EQ(y, 2000);
  EXPECT_EQ(m, 1);
  EXPECT_EQ(d, 1);
  // Impossible days raise EConvertError rather than rolling over. 1900 is a century year with no
  // 29 February.
  EXPECT_THROW(EncodeQVNDate(2023, 2, 29), EConvertError);
  EXPECT_THROW(EncodeQVNDate(1900, 2, 29), EConvertError);
  EXPECT_NO_THROW(EncodeQVNDate(2000, 2, 29));
}

// A platform value becomes 693594 plus its whole days, with the fraction of a day in milliseconds.
// For example, 45524.5 gives day 693594 + 45524 at 0.5 * 86400000 = 43200000. A negative value
// keeps its fraction as time of day, so -1.25 is day 693593 at 21600000 (six hours), and it
// converts back to -1.25.
TEST(QVNDateTime, PlatformDateTimeConversions) {
  EXPECT_EQ(DateTimeToQVNDateTime(0.0), (TQVNDateTime{693594, 0}));
  EXPECT_EQ(DateTimeToQVNDateTime(45524.5), (TQVNDateTime{693594 + 45524, 43200000}));
  EXPECT_EQ(DateTimeToQVNDateTime(-1.25), (TQVNDateTime{693593, 21600000}));
  EXPECT_DOUBLE_EQ(QVNDateTimeToDateTime({693593, 21600000}), -1.25);
  EXPECT_DOUBLE_EQ(QVNDateTimeToDateTime({693594 + 45524, 43200000}), 45524.5);
  // A fraction a hair below a whole day rounds to the next midnight.
  EXPECT_EQ(DateTimeToQVNDateTime(10.0 - 1e-12), (TQVNDateTime{693594 + 10, 0}));
  // 0.75 of a day is 18 hours, which is 64800000 ms.
  EXPECT_EQ(DateTimeToQVNTime(0.75), 64800000);
  EXPECT_DOUBLE_EQ(QVNTimeToDateTime(64800000), 0.75);
  // 3.0e9 days plus the offset exceed int32, so the date conversion raises EIntOverflow.
  EXPECT_THROW(DateTimeToQVNDate(3.0e9), EIntOverflow);

  // The date is written as four little-endian bytes, followed by the time. So 0x01020304 puts 0x04
  // first and 0x01 fourth, and -2 starts the time with 0xFE.
  uint8_t buf[8];
  WriteQVNDateTime(buf, {0x01020304, -2});
  EXPECT_EQ(buf[0], 0x04);
  EXPECT_EQ(buf[3], 0x01);
  EXPECT_EQ(buf[4], 0xFE);
  EXPECT_EQ(ReadQVNDateTime(buf), (TQVNDateTime{0x01020304, -2}));
}

// The fixed form needs a four-digit year and a two-digit month and day at fixed places. Any single
// character separates them, and one trailing character is tolerated. A wrong shape returns false,
// while the right shape with an out-of-range value throws EConvertError.
TEST(QVNDateTime, FixedFormParsing) {
  int32_t date = 0, time = 0;
  TQVNDateTime dt;
  EXPECT_TRUE(TryParseQVNDate("2022-11-20", date));
  EXPECT_EQ(date, EncodeQVNDate(2022, 11, 20));
  EXPECT_TRUE(TryParseQVNDate("2022/11/20", date));
  EXPECT_TRUE(TryParseQVNDate("2022x11x20.", date));  // one trailing character is skipped
  EXPECT_FALSE(TryParseQVNDate("2022-11-20 10", date));
  EXPECT_FALSE(TryParseQVNDate("22-11-20", date));
  EXPECT_FALSE(TryParseQVNDate("2022-1-20", date));
  EXPECT_FALSE(TryParseQVNDate("2022-11", date));
  EXPECT_FALSE(TryParseQVNDate("", date));
  EXPECT_THROW(TryParseQVNDate("2022-13-01", date), EConvertError);

  // A time needs hours, minutes and seconds: 10:30:15 is ((10 * 60 + 30) * 60 + 15) * 1000 ms.
  EXPECT_TRUE(TryParseQVNTime("10:30:15", time));
  EXPECT_EQ(time, ((10 * 60 + 30) * 60 + 15) * 1000);
  EXPECT_FALSE(TryParseQVNTime("10:30", time));
  EXPECT_THROW(TryParseQVNTime("25:00:00", time), EConvertError);

  EXPECT_TRUE(TryParseQVNDateTime("2022-11-20 10:30:15", dt));
  EXPECT_EQ(dt, (TQVNDateTime{EncodeQVNDate(2022, 11, 20), time}));
  // A date-time must include its time part.
  EXPECT_FALSE(TryParseQVNDateTime("2022-11-20", dt));
  // Three digits after a point are the milliseconds.
  EXPECT_TRUE(TryParseQVNDateTime("2022-11-20 10:30:15.250", dt));
  EXPECT_EQ(dt, (TQVNDateTime{EncodeQVNDate(2022, 11, 20), time + 250}));
  // A fourth digit or a non-digit after the point makes the whole text fail.
  EXPECT_FALSE(TryParseQVNDateTime("2022-11-20 10:30:15.2x0", dt));
  EXPECT_FALSE(TryParseQVNDateTime("2022-11-20 10:30:15.2500", dt));
}

}  // namespace
}  // namespace qvn
