/*
 * Converts between the engine's field type codes: SQL names, advanced types, base storage types
 * and the platform's TFieldType, all through one ordered table. Every lookup takes the first row
 * that matches, so row order settles the answer for a key shared by several rows. Base types also
 * fix the byte sizes of field data in memory and on disk. The rest packs dates and times: a date
 * as a day number shifted by QVNDateDelta, and a time as milliseconds since midnight. It also
 * reads both from fixed-form digit text.
 */
#include "engine/types/field_types.h"

#include <cmath>
#include <limits>
#include <string>

#include "engine/base/checked_arith.h"
#include "engine/base/little_endian.h"
#include "engine/errors/exceptions.h"
#include "engine/types/types_errors.h"
#include "platform/os/date_time.h"
#include "platform/os/sys_errors.h"

namespace qvn {

using platform::EConvertError;
using platform::EIntOverflow;
using platform::TFieldType;
using namespace platform;  // the ft... members of TFieldType

// Order matters because lookups stop at the first match. bftSignedInt32 maps back to aftInteger,
// not aftAutoInc. ftLargeint gives aftLargeint although the CARDINAL and AUTOINCLARGEINT rows use
// it too. aftDouble gives ftFloat from the first FLOAT row, while ftBCD finds the second FLOAT row
// and reads as aftDouble. The extra BLOB rows let each of their field types come back as aftBlob.
const std::array<TSQLFieldType, SQLFieldTypeCount> SQLFieldTypes = {{
    {"CHAR", aftChar, bftChar, ftFixedChar},
    {"FIXEDCHAR", aftChar, bftChar, ftFixedChar},
    {"STRING", aftString, bftVarchar, ftString},
    {"VARCHAR", aftString, bftVarchar, ftString},
    {"VARCHAR2", aftString, bftVarchar, ftString},
    {"WIDECHAR", aftWideChar, bftWideChar, ftWideString},
    {"FIXEDWIDECHAR", aftWideChar, bftWideChar, ftWideString},
    {"WIDESTRING", aftWideString, bftWideVarchar, ftWideString},
    {"WIDEVARCHAR", aftWideString, bftWideVarchar, ftWideString},
    {"SMALLINT", aftSmallint, bftSignedInt16, ftSmallint},
    {"SIGNEDINT16", aftSmallint, bftSignedInt16, ftSmallint},
    {"SHORTINT", aftShortint, bftSignedInt8, ftSmallint},
    {"SIGNEDINT8", aftShortint, bftSignedInt8, ftSmallint},
    {"INTEGER", aftInteger, bftSignedInt32, ftInteger},
    {"SIGNEDINT32", aftInteger, bftSignedInt32, ftInteger},
    {"LARGEINT", aftLargeint, bftSignedInt64, ftLargeint},
    {"INT64", aftLargeint, bftSignedInt64, ftLargeint},
    {"SIGNEDINT64", aftLargeint, bftSignedInt64, ftLargeint},
    {"WORD", aftWord, bftUnsignedInt16, ftWord},
    {"UNSIGNEDINT16", aftWord, bftUnsignedInt16, ftWord},
    {"BYTE", aftByte, bftUnsignedInt8, ftWord},
    {"UNSIGNEDINT8", aftByte, bftUnsignedInt8, ftWord},
    {"CARDINAL", aftCardinal, bftUnsignedInt32, ftLargeint},
    {"UNSIGNEDINT32", aftCardinal, bftUnsignedInt32, ftLargeint},
    {"AUTOINC", aftAutoInc, bftSignedInt32, ftAutoInc},
    {"AUTOINCSHORTINT", aftAutoIncShortint, bftSignedInt8, ftAutoInc},
    {"AUTOINCSMALLINT", aftAutoIncSmallint, bftSignedInt16, ftAutoInc},
    {"AUTOINCINTEGER", aftAutoIncInteger, bftSignedInt32, ftAutoInc},
    {"AUTOINCLARGEINT", aftAutoIncLargeint, bftSignedInt64, ftLargeint},
    {"AUTOINCBYTE", aftAutoIncByte, bftUnsignedInt8, ftAutoInc},
    {"AUTOINCWORD", aftAutoIncWord, bftUnsignedInt16, ftAutoInc},
    {"AUTOINCCARDINAL", aftAutoIncCardinal, bftUnsignedInt32, ftAutoInc},
    {"FLOAT", aftDouble, bftDouble, ftFloat},
    {"FLOAT", aftDouble, bftDouble, ftBCD},
    {"SINGLE", aftSingle, bftSingle, ftFloat},
    {"DOUBLE", aftDouble, bftDouble, ftFloat},
    {"EXTENDED", aftExtended, bftExtended, ftFloat},
    {"LOGICAL", aftBoolean, bftLogical, ftBoolean},
    {"BOOLEAN", aftBoolean, bftLogical, ftBoolean},
    {"BOOL", aftBoolean, bftLogical, ftBoolean},
    {"BIT", aftBoolean, bftLogical, ftBoolean},
    {"CURRENCY", aftCurrency, bftCurrency, ftCurrency},
    {"MONEY", aftCurrency, bftCurrency, ftCurrency},
    {"DATE", aftDate, bftDate, ftDate},
    {"TIME", aftTime, bftTime, ftTime},
    {"DATETIME", aftDateTime, bftDateTime, ftDateTime},
    {"TIMESTAMP", aftTimeStamp, bftDateTime, ftTimeStamp},
    {"BYTES", aftBytes, bftBytes, ftBytes},
    {"VARBYTES", aftVarBytes, bftVarBytes, ftVarBytes},
    {"BLOB", aftBlob, bftBlob, ftBlob},
    {"BLOB", aftBlob, bftBlob, ftParadoxOle},
    {"BLOB", aftBlob, bftBlob, ftTypedBinary},
    {"BLOB", aftBlob, bftBlob, ftDBaseOle},
    {"BLOB", aftBlob, bftBlob, ftOraBlob},
    {"BLOB", aftBlob, bftBlob, ftOraClob},
    {"GRAPHIC", aftGraphic, bftBlob, ftGraphic},
    {"MEMO", aftMemo, bftClob, ftMemo},
    {"CLOB", aftMemo, bftClob, ftMemo},
    {"FORMATTEDMEMO", aftFormattedMemo, bftClob, ftFmtMemo},
    {"WIDEMEMO", aftWideMemo, bftWideClob, ftWideMemo},
    {"WIDECLOB", aftWideMemo, bftWideClob, ftWideMemo},
    {"GUID", aftGuid, bftChar, ftGuid},
}};

namespace {

constexpr std::string_view UnknownTypeName = "Unknown";

// A linear scan that returns nullptr when no row matches. The pointer refers into the static
// table, so it stays valid for the whole program.
template <typename Pred>
const TSQLFieldType* FindFirstRow(Pred Matches) {
  for (const TSQLFieldType& row : SQLFieldTypes) {
    if (Matches(row)) return &row;
  }
  return nullptr;
}

}  // namespace

// An advanced type absent from the table gives bftUnknown; only FieldTypeToAdvancedType raises
// instead.
TQVNBaseFieldType AdvancedTypeToBaseType(TQVNAdvancedFieldType AdvancedType) {
  const auto* row = FindFirstRow([&](const TSQLFieldType& r) { return r.AdvancedFieldType == AdvancedType; });
  return row ? row->BaseFieldType : bftUnknown;
}

TQVNAdvancedFieldType BaseTypeToAdvancedType(TQVNBaseFieldType BaseType) {
  const auto* row = FindFirstRow([&](const TSQLFieldType& r) { return r.BaseFieldType == BaseType; });
  return row ? row->AdvancedFieldType : aftUnknown;
}

TQVNAdvancedFieldType FieldTypeToAdvancedType(TFieldType FieldType) {
  const auto* row = FindFirstRow([&](const TSQLFieldType& r) { return r.FieldType == FieldType; });
  // The message shows the field type's numeric ordinal, since an unlisted type has no name in the
  // table.
  if (!row)
    throw EQVNException(QVNErrUnknownDataTypeOrdinal, "Unknown DataType: '%s'",
                        {std::to_string(static_cast<int>(FieldType))});
  return row->AdvancedFieldType;
}

TFieldType AdvancedTypeToFieldType(TQVNAdvancedFieldType AdvancedType) {
  const auto* row = FindFirstRow([&](const TSQLFieldType& r) { return r.AdvancedFieldType == AdvancedType; });
  return row ? row->FieldType : ftUnknown;
}

// For a type named by several rows, the first name wins: aftString gives STRING, not VARCHAR.
std::string_view AdvancedTypeToSqlName(TQVNAdvancedFieldType AdvancedType) {
  const auto* row = FindFirstRow([&](const TSQLFieldType& r) { return r.AdvancedFieldType == AdvancedType; });
  return row ? row->SqlName : UnknownTypeName;
}

std::string_view BaseTypeToSqlName(TQVNBaseFieldType BaseType) {
  const auto* row = FindFirstRow([&](const TSQLFieldType& r) { return r.BaseFieldType == BaseType; });
  return row ? row->SqlName : UnknownTypeName;
}

// Matching is exact after upper-casing: 'varchar2' gives aftString, while ' integer' with a
// leading space, or an unlisted name, gives aftUnknown.
TQVNAdvancedFieldType SqlNameToAdvancedType(std::string_view SqlName) {
  // Type names are ASCII, so an ASCII upper-casing is exact here.
  std::string upper(SqlName);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  const auto* row = FindFirstRow([&](const TSQLFieldType& r) { return r.SqlName == upper; });
  return row ? row->AdvancedFieldType : aftUnknown;
}

int32_t GetBaseFieldDataSize(TQVNBaseFieldType BaseType, int32_t FieldSize) {
  switch (BaseType) {
    case bftChar:
    case bftVarchar:
    case bftBytes:
    case bftVarBytes:
      // One byte beyond the declared size: a CHAR(20) field takes 21.
      return QVNCheckedAdd<int32_t>(FieldSize, 1);
    case bftWideChar:
    case bftWideVarchar:
      // Two bytes per character over FieldSize + 1: a WIDECHAR(20) field takes 42. The sizes that
      // grow with FieldSize go through the checked add and multiply.
      return QVNCheckedMul<int32_t>(QVNCheckedAdd<int32_t>(FieldSize, 1), 2);
    case bftSignedInt8:
    case bftUnsignedInt8:
      return 1;
    case bftSignedInt16:
    case bftUnsignedInt16:
    case bftLogical:
      return 2;
    case bftSignedInt32:
    case bftUnsignedInt32:
    case bftSingle:
    case bftDate:
    case bftTime:
      return 4;
    case bftSignedInt64:
    case bftDouble:
    case bftDateTime:
    case bftCurrency:
      return 8;
    case bftExtended:
      return 10;
    case bftBlob:
    case bftClob:
    case bftWideClob:
      // BLOB types take a fixed BlobMemorySize in the record buffer, whatever FieldSize is.
      return BlobMemorySize;
    default:
      // The message names the type through BaseTypeToSqlName, which gives 'Unknown' for a base
      // type absent from the table.
      throw EQVNException(QVNErrUnknownDataTypeSize, "Unknown DataType: '%s'", {BaseTypeToSqlName(BaseType)});
  }
}

int32_t GetBaseFieldDiskSize(TQVNBaseFieldType BaseType, int32_t FieldSize) {
  // Only BLOB types differ between disk and memory; every other type takes the same bytes in both.
  if (IsBlobBaseType(BaseType)) return BlobDiskSize;
  return GetBaseFieldDataSize(BaseType, FieldSize);
}

// Goes through the base type, so an advanced type missing from the table is tested as bftUnknown.
bool IsNumericAdvancedType(TQVNAdvancedFieldType t) { return IsNumericBaseType(AdvancedTypeToBaseType(t)); }

bool IsDateTimeAdvancedType(TQVNAdvancedFieldType t) { return IsDateTimeBaseType(AdvancedTypeToBaseType(t)); }

// ---------------------------------------------------------------------------

void WriteQVNDateTime(uint8_t* Dest, TQVNDateTime Value) {
  // Eight bytes: the day number at offset 0 and the milliseconds at offset 4, each little-endian.
  // ReadQVNDateTime reads the same order.
  PutLE<int32_t>(Dest, Value.Date);
  PutLE<int32_t>(Dest + 4, Value.Time);
}

TQVNDateTime ReadQVNDateTime(const uint8_t* Source) {
  return {GetLE<int32_t>(Source), GetLE<int32_t>(Source + 4)};
}

TQVNDateTime DateTimeToQVNDateTime(double DateTime) {
  int64_t days = 0;
  int32_t msecs = 0;
  // SplitDateTime yields whole days and the milliseconds within the day.
  SplitDateTime(DateTime, days, msecs);
  // The shift is done in 64 bits, so a DateTime out of range raises EIntOverflow instead of
  // wrapping the stored day number.
  const int64_t date = days + QVNDateDelta;
  if (date < std::numeric_limits<int32_t>::min() || date > std::numeric_limits<int32_t>::max()) {
    throw EIntOverflow();
  }
  return {static_cast<int32_t>(date), msecs};
}

int32_t DateTimeToQVNDate(double DateTime) { return DateTimeToQVNDateTime(DateTime).Date; }

// Runs the full conversion, so the date range check also applies when only the time is wanted.
int32_t DateTimeToQVNTime(double DateTime) { return DateTimeToQVNDateTime(DateTime).Time; }

double QVNDateToDateTime(int32_t Date) {
  // Subtracting in 64 bits keeps Dates near the int32 limits from overflowing. The result holds
  // whole days with no fraction.
  return static_cast<double>(static_cast<int64_t>(Date) - QVNDateDelta);
}

// Milliseconds become a fraction of a day: 43,200,000 gives 0.5.
double QVNTimeToDateTime(int32_t Time) { return static_cast<double>(Time) / qvn::MSecsPerDay; }

double QVNDateTimeToDateTime(TQVNDateTime Value) {
  return CombineDateTime(static_cast<int64_t>(Value.Date) - QVNDateDelta, Value.Time);
}

bool TryEncodeQVNDate(int Year, int Month, int Day, int32_t& Date) {
  return TryEncodeDayNumber(Year, Month, Day, Date);
}

int32_t EncodeQVNDate(int Year, int Month, int Day) {
  int32_t date = 0;
  // Invalid parts raise EConvertError, where TryEncodeQVNDate answers false.
  if (!TryEncodeDayNumber(Year, Month, Day, date)) throw EConvertError("Invalid argument to date encode");
  return date;
}

void DecodeQVNDate(int32_t Date, int& Year, int& Month, int& Day) {
  if (!TryDecodeDayNumber(Date, Year, Month, Day)) throw EConvertError("Invalid argument to date decode");
}

bool TryEncodeQVNTime(int Hour, int Minute, int Second, int MSec, int32_t& Time) {
  // Each part must lie in its range, so neither a 60th second nor hour 24 is accepted.
  if (Hour < 0 || Hour > 23 || Minute < 0 || Minute > 59 || Second < 0 || Second > 59 || MSec < 0 ||
      MSec > 999) {
    return false;
  }
  // 13:45:30.250 gives (825 x 60 + 30) x 1000 + 250 = 49,530,250. The largest value, 23:59:59.999,
  // is 86,399,999 and fits in int32.
  Time = ((Hour * 60 + Minute) * 60 + Second) * 1000 + MSec;
  return true;
}

int32_t EncodeQVNTime(int Hour, int Minute, int Second, int MSec) {
  int32_t time = 0;
  if (!TryEncodeQVNTime(Hour, Minute, Second, MSec, time))
    throw EConvertError("Invalid argument to time encode");
  return time;
}

void DecodeQVNTime(int32_t Time, int& Hour, int& Minute, int& Second, int& MSec) {
  // Whole days are dropped and negative values wrap forward: -1 decodes as 23:59:59.999.
  int32_t t = Time % qvn::MSecsPerDay;
  if (t < 0) t += qvn::MSecsPerDay;
  MSec = t % 1000;
  t /= 1000;
  Second = t % 60;
  t /= 60;
  Minute = t % 60;
  Hour = t / 60;
}

// ---------------------------------------------------------------------------

namespace {

// Reads the digit groups of a fixed-form text. Each group must have exactly its
// length in digits and is followed by one skipped character or the end; at
// most that one character may follow the last group.
template <size_t N>
bool ReadDigitGroups(std::string_view Text, const std::array<int, N>& Lengths, std::array<int, N>& Values) {
  size_t pos = 0;
  for (size_t g = 0; g < N; ++g) {
    // A separator skip that passed the end means the text stopped before this group: '12:34' fails
    // at the third group.
    if (pos > Text.size()) return false;
    int value = 0;
    int digits = 0;
    while (pos < Text.size() && Text[pos] >= '0' && Text[pos] <= '9') {
      value = value * 10 + (Text[pos] - '0');
      ++pos;
      // More digits than the group allows fail at once, so '123456' without separators is refused.
      if (++digits > Lengths[g]) return false;
    }
    if (digits != Lengths[g]) return false;
    Values[g] = value;
    // Any non-digit separates groups, so '12a34b56' parses like '12:34:56'.
    ++pos;  // the separator, whatever it is (or the end)
  }
  // At most one trailing character is tolerated: '12:34:56Z' passes, '12:34:56Zx' does not.
  return pos >= Text.size();
}

}  // namespace

bool TryParseQVNDate(std::string_view Text, int32_t& Date) {
  std::array<int, 3> v{};
  if (!ReadDigitGroups<3>(Text, {4, 2, 2}, v)) return false;
  // Well-formed digits that make an impossible date, such as month 13, raise EConvertError from
  // EncodeQVNDate instead of answering false.
  Date = EncodeQVNDate(v[0], v[1], v[2]);
  return true;
}

bool TryParseQVNTime(std::string_view Text, int32_t& Time) {
  std::array<int, 3> v{};
  if (!ReadDigitGroups<3>(Text, {2, 2, 2}, v)) return false;
  // The text carries seconds only, so the milliseconds are 0. Hour 24 raises rather than answering
  // false.
  Time = EncodeQVNTime(v[0], v[1], v[2], 0);
  return true;
}

bool TryParseQVNDateTime(std::string_view Text, TQVNDateTime& Value) {
  // Three digits after a point behind the seconds are the milliseconds, so a
  // time stamp written with them reads back whole.
  int msec = 0;
  // 19 is the length of the date, one separator and the time down to the seconds.
  constexpr size_t kSecondsEnd = 19;
  // Only exactly three digits after the point count. Any other length goes whole to
  // ReadDigitGroups, which refuses more than one trailing character.
  if (Text.size() == kSecondsEnd + 4 && Text[kSecondsEnd] == '.') {
    for (size_t i = kSecondsEnd + 1; i < Text.size(); ++i) {
      if (Text[i] < '0' || Text[i] > '9') return false;
      msec = msec * 10 + (Text[i] - '0');
    }
    Text = Text.substr(0, kSecondsEnd);
  }
  std::array<int, 6> v{};
  if (!ReadDigitGroups<6>(Text, {4, 2, 2, 2, 2, 2}, v)) return false;
  // Invalid parts raise EConvertError, as in TryParseQVNDate.
  Value.Date = EncodeQVNDate(v[0], v[1], v[2]);
  Value.Time = EncodeQVNTime(v[3], v[4], v[5], msec);
  return true;
}

}  // namespace qvn
