// Type promotion and comparison of engine values.

#include <array>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include "engine/types/types_errors.h"
#include "engine/types/variant.h"
#include "engine/types/variant_cast.h"
#include "platform/os/locale.h"

namespace qvn {

namespace {

// The common type of a left operand (row) and a right operand (column) over
// the base types 1 to 22 in their ordinal order. The table is not symmetric
// on purpose: each cell is the type the engine has always computed in.
constexpr std::array<std::string_view, 22> PromotionRows = {
    //  Ch WC Vc WV I1 I2 I4 I8 U1 U2 U4 Sg Db Ex Dt Tm DT Bl Cl WL Lg Cu
    "Ch Ch WC Vc WV Ch Ch Ch Ch Ch Ch Ch Ch Ch Ch Ch Ch Ch -- Ch WC Ch Ch",
    "WC WC WC WC WV WC WC WC WC WC WC WC WC WC WC WC WC WC -- WC WC WC WC",
    "Vc Vc WC Vc WV Vc Vc Vc Vc Vc Vc Vc Vc Vc Vc Vc Vc Vc -- Vc WV Vc Vc",
    "WV WV WV WV WV WV WV WV WV WV WV WV WV WV WV WV WV WV -- WV WV WV WV",
    "I1 Ch WC Vc WV I1 I2 I4 I8 I2 U2 U4 Sg Db Ex Dt Tm DT -- -- -- I1 Cu",
    "I2 Ch WC Vc WV I2 I2 I4 I8 I2 U2 U4 Sg Db Ex Dt Tm DT -- -- -- I2 Cu",
    "I4 Ch WC Vc WV I4 I4 I4 I8 I4 I4 I8 Sg Db Ex Dt Tm DT -- -- -- I4 Cu",
    "I8 Ch WC Vc WV I8 I8 I8 I8 I8 I8 I8 Sg Db Ex Dt Tm DT -- -- -- I8 Cu",
    "U1 Ch WC Vc WV I2 I2 I4 I8 U1 U2 U4 Sg Db Ex Dt Tm DT -- -- -- U1 Cu",
    "U2 Ch WC Vc WV I4 I4 I4 I8 U2 U2 U4 Sg Db Ex Dt Tm DT -- -- -- U2 Cu",
    "U4 Ch WC Vc WV I8 I8 I8 I8 U4 U4 U4 Sg Db Ex Dt Tm DT -- -- -- U4 Cu",
    "Sg Ch WC Vc WV Sg Sg Sg Sg Sg Sg Sg Sg Db Ex Dt Tm DT -- -- -- Sg Cu",
    "Db Ch WC Vc WV Db Db Db Db Db Db Db Db Db Ex Dt Tm DT -- -- -- Db Cu",
    "Ex Ch WC Vc WV Ex Ex Ex Ex Ex Ex Ex Ex Ex Ex Dt Tm DT -- -- -- Ex Cu",
    "Dt Ch WC Vc WV Dt Dt Dt Dt Dt Dt Dt Dt Dt Dt Dt DT DT -- -- -- -- --",
    "Tm Ch WC Vc WV Tm Tm Tm Tm Tm Tm Tm Tm Tm Tm DT Tm DT -- -- -- -- --",
    "DT Ch WC Vc WV DT DT DT DT DT DT DT DT DT DT DT DT DT -- -- -- -- --",
    "Bl -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- --",
    "Cl Ch WC Vc WV -- -- -- -- -- -- -- -- -- -- -- -- -- -- Ch WC -- --",
    "WL WC WC WV WV -- -- -- -- -- -- -- -- -- -- -- -- -- -- WC WC -- --",
    "Lg Ch WC Vc WV I1 I2 I4 I8 U1 U2 U4 Sg Db Ex -- -- -- -- -- -- Lg --",
    "Cu Ch WC Vc WV Cu Cu Cu Cu Cu Cu Cu Sg Db Ex -- -- -- -- -- -- -- Cu",
};

// The codes are listed in the same order as the table's columns, and the code at index i stands
// for base type i + 1: "Ch" is type 1 and "Cu" type 22.
constexpr std::array<std::string_view, 22> PromotionCodes = {"Ch", "WC", "Vc", "WV", "I1", "I2", "I4", "I8",
                                                             "U1", "U2", "U4", "Sg", "Db", "Ex", "Dt", "Tm",
                                                             "DT", "Bl", "Cl", "WL", "Lg", "Cu"};

// A linear search; any text not in the list, "--" included, gives bftUnknown, which is how the
// table marks pairs that have no common type.
constexpr TQVNBaseFieldType CodeToType(std::string_view Code) {
  for (size_t i = 0; i < PromotionCodes.size(); ++i) {
    if (PromotionCodes[i] == Code) return static_cast<TQVNBaseFieldType>(i + 1);
  }
  return bftUnknown;
}

using TPromotionTable = std::array<std::array<TQVNBaseFieldType, 22>, 22>;

// Each row string starts with its own code and a space, so the code in column col begins at offset
// 3 + 3 * col. Column 0 is at 3, and column 21 is at 66, with a length of 2. A mistyped code
// silently becomes bftUnknown.
constexpr TPromotionTable BuildPromotionTable() {
  TPromotionTable t{};
  for (size_t row = 0; row < 22; ++row) {
    for (size_t col = 0; col < 22; ++col) t[row][col] = CodeToType(PromotionRows[row].substr(3 + col * 3, 2));
  }
  return t;
}

// Built at compile time, so a lookup is plain indexing with each type's ordinal minus 1.
constexpr TPromotionTable PromotionTable = BuildPromotionTable();

// These two checks pin down the asymmetry and the string parsing: I1 with U2 gives U2, but U2 with
// I1 gives I4.
static_assert(PromotionTable[4][9] == bftUnsignedInt16);  // I1 with U2
static_assert(PromotionTable[9][4] == bftSignedInt32);    // U2 with I1

[[noreturn]] void IncompatibleTypes(TQVNBaseFieldType Left, TQVNBaseFieldType Right) {
  throw EQVNException(QVNErrCompareIncompatibleTypes, "Cannot compare Incompatible DataTypes: '%s' and '%s'",
                      {QVNTypeName(Left), QVNTypeName(Right)});
}

// Uses only operator< and always returns -1, 0 or 1.
template <typename T>
int Order(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

template <typename T>
T ReadAs(const uint8_t* p) {
  T v;
  // memcpy reads the value from any byte offset, whether or not the data is aligned for T.
  std::memcpy(&v, p, sizeof(T));
  return v;
}

// Floats that are unordered (a NaN) count as greater.
int FloatOrder(long double a, long double b) {
  // With a NaN on either side, both tests fail. Two NaNs therefore never compare equal, and
  // swapping the operands still gives 1.
  if (a < b) return -1;
  if (a == b) return 0;
  return 1;
}

long double ReadFloat(const uint8_t* p, TQVNBaseFieldType t) {
  if (t == bftSingle) return ReadAs<float>(p);
  // Currency is read as an 8-byte double, like bftDouble.
  if (t == bftDouble || t == bftCurrency) return ReadAs<double>(p);
  long double v = 0;
  // Only 10 bytes are copied into a zeroed long double, so any wider remainder of it stays zero.
  std::memcpy(&v, p, 10);
  return v;
}

int CompareText8(std::string_view Left, std::string_view Right, bool CaseInsensitive, int32_t CompareLength) {
  // A negative CompareLength means no limit; otherwise both texts are cut to that length before
  // collation.
  if (CompareLength >= 0) {
    Left = platform::Utf8Truncate(Left, static_cast<size_t>(CompareLength));
    Right = platform::Utf8Truncate(Right, static_cast<size_t>(CompareLength));
  }
  try {
    return platform::CompareUtf8(Left, Right, CaseInsensitive);
  } catch (const std::runtime_error&) {
    // A failure of the platform collation is reported with the fixed code -2 in its message.
    throw EQVNException(QVNErrCompareUnknownResult, "Unknown return code: %d", {-2});
  }
}

int CompareText16(std::u16string_view Left, std::u16string_view Right, bool CaseInsensitive,
                  int32_t CompareLength) {
  // Same length rule as the 8-bit texts; a platform failure is reported as missing Unicode
  // support.
  if (CompareLength >= 0) {
    Left = platform::Utf16Truncate(Left, static_cast<size_t>(CompareLength));
    Right = platform::Utf16Truncate(Right, static_cast<size_t>(CompareLength));
  }
  try {
    return platform::CompareUtf16(Left, Right, CaseInsensitive);
  } catch (const std::runtime_error&) {
    throw EQVNException(QVNErrUnicodeNotSupported, "Unicode is not supported by your version of  Windows.");
  }
}

// Byte strings compare byte by byte: a collation would take distinct byte
// strings that are not valid text for equal.
int CompareBytes(const uint8_t* Left, int32_t LeftSize, const uint8_t* Right, int32_t RightSize,
                 int32_t CompareLength) {
  // Sizes include one terminator byte, so the content length is size minus 1: a size of 4 gives 3
  // bytes. A size of 0 or less gives 0.
  size_t l = LeftSize > 0 ? static_cast<size_t>(LeftSize - 1) : 0;
  size_t r = RightSize > 0 ? static_cast<size_t>(RightSize - 1) : 0;
  if (CompareLength >= 0) {
    l = std::min(l, static_cast<size_t>(CompareLength));
    r = std::min(r, static_cast<size_t>(CompareLength));
  }
  // memcmp runs over the shorter length only when both sides have bytes. On an equal prefix the
  // shorter string comes first: "ab" against "abc" gives memcmp 0, then Order(2, 3) = -1. An empty
  // side always orders before a non-empty one.
  const int c = l && r ? std::memcmp(Left, Right, std::min(l, r)) : 0;
  if (c != 0) return c < 0 ? -1 : 1;
  return Order(l, r);
}

// Both values are non-NULL data of type T.
int CompareSameType(const uint8_t* L, int32_t LS, const uint8_t* R, int32_t RS, TQVNBaseFieldType T,
                    bool CaseInsensitive, int32_t CompareLength) {
  // Fixed-size types are checked against their data size, which excludes texts, byte strings and
  // BLOBs. If either buffer is shorter, the unknown-type error is raised before any value is read.
  if (!IsStringBaseType(T) && T != bftBytes && T != bftVarBytes && T > bftUnknown && T < bftBFile &&
      !IsBlobBaseType(T) && (LS < GetBaseFieldDataSize(T, 0) || RS < GetBaseFieldDataSize(T, 0))) {
    throw EQVNException(QVNErrUnknownDataTypeToCompare, "Unknown DataType: '%s'", {QVNTypeName(T)});
  }
  switch (T) {
    case bftChar:
    case bftVarchar:
      return CompareText8(QVNText8Of(L, LS), QVNText8Of(R, RS), CaseInsensitive, CompareLength);
    case bftWideChar:
    case bftWideVarchar:
      return CompareText16(QVNText16Of(L, LS), QVNText16Of(R, RS), CaseInsensitive, CompareLength);
    case bftBytes:
    case bftVarBytes:
      return CompareBytes(L, LS, R, RS, CompareLength);
    case bftSignedInt8:
      return Order(ReadAs<int8_t>(L), ReadAs<int8_t>(R));
    case bftSignedInt16:
      return Order(ReadAs<int16_t>(L), ReadAs<int16_t>(R));
    case bftSignedInt32:
    case bftDate:
    case bftTime:
      // Dates (day numbers) and times (milliseconds) are held as 32-bit signed integers and order
      // as such.
      return Order(ReadAs<int32_t>(L), ReadAs<int32_t>(R));
    case bftSignedInt64:
      return Order(ReadAs<int64_t>(L), ReadAs<int64_t>(R));
    case bftUnsignedInt8:
      return Order(ReadAs<uint8_t>(L), ReadAs<uint8_t>(R));
    case bftUnsignedInt16:
      return Order(ReadAs<uint16_t>(L), ReadAs<uint16_t>(R));
    case bftUnsignedInt32:
      return Order(ReadAs<uint32_t>(L), ReadAs<uint32_t>(R));
    case bftSingle:
    case bftDouble:
    case bftExtended:
    case bftCurrency:
      return FloatOrder(ReadFloat(L, T), ReadFloat(R, T));
    case bftDateTime: {
      const TQVNDateTime a = ReadQVNDateTime(L);
      const TQVNDateTime b = ReadQVNDateTime(R);
      // The time is only consulted when the dates are equal.
      const int d = Order(a.Date, b.Date);
      return d != 0 ? d : Order(a.Time, b.Time);
    }
    case bftLogical:
      // Any nonzero 16-bit value counts as true, so false orders before true.
      return Order(ReadAs<uint16_t>(L) != 0, ReadAs<uint16_t>(R) != 0);
    default:
      throw EQVNException(QVNErrUnknownDataTypeToCompare, "Unknown DataType: '%s'", {QVNTypeName(T)});
  }
}

// Compares non-NULL values; PartialKey limits the texts to the length of the
// right one.
int CompareData(const uint8_t* L, int32_t LS, TQVNBaseFieldType LT, const uint8_t* R, int32_t RS,
                TQVNBaseFieldType RT, bool CaseInsensitive, bool PartialKey, int32_t CompareLength) {
  // CLOBs skip this shortcut and go through the table: Cl with Cl gives Ch and WL with WL gives
  // WC, so both sides are cast to text first.
  if (LT == RT && LT != bftClob && LT != bftWideClob) {
    // The limit becomes the right value's length without its terminator. An 8-bit "ab" with RS 3
    // gives 2, so "abcd" on the left compares equal. Wide sizes are in bytes, so RS 6 gives 2
    // units.
    if (PartialKey) CompareLength = IsWideStringBaseType(RT) ? RS / 2 - 1 : RS - 1;
    return CompareSameType(L, LS, R, RS, LT, CaseInsensitive, CompareLength);
  }
  // Comparison mode makes a text against a date value use the date type.
  const TQVNBaseFieldType common = GetCommonDataType(LT, RT, true);
  if (common == bftUnknown) IncompatibleTypes(LT, RT);
  std::vector<uint8_t> left, right;
  // Cast results live in left and right until the comparison returns, so L and R stay valid.
  // QVNCastData raises if a cast fails.
  if (LT != common) {
    left = QVNCastData(L, LS, LT, common);
    L = left.data();
    LS = static_cast<int32_t>(left.size());
  }
  if (RT != common) {
    right = QVNCastData(R, RS, RT, common);
    R = right.data();
    RS = static_cast<int32_t>(right.size());
  }
  // The limit is recomputed from the right value's cast form, and only when the common type is
  // text.
  if (PartialKey && IsStringBaseType(common)) {
    CompareLength = IsWideStringBaseType(common) ? RS / 2 - 1 : RS - 1;
  }
  return CompareSameType(L, LS, R, RS, common, CaseInsensitive, CompareLength);
}

}  // namespace

TQVNBaseFieldType GetCommonDataType(TQVNBaseFieldType Left, TQVNBaseFieldType Right, bool ForComparison) {
  // Types outside bftChar to bftCurrency, bftUnknown included, have no common type.
  if (Left < bftChar || Left > bftCurrency || Right < bftChar || Right > bftCurrency) return bftUnknown;
  if (ForComparison) {
    // A text compared with a date value is read as that date value.
    if (IsStringBaseType(Left) && IsDateTimeBaseType(Right)) return Right;
    if (IsDateTimeBaseType(Left) && IsStringBaseType(Right)) return Left;
  }
  // Ordinals index the table minus 1: I1 (5) with U2 (10) reads [4][9], which is U2.
  return PromotionTable[Left - 1][Right - 1];
}

platform::TFieldType GetCommonFieldType(platform::TFieldType Left, platform::TFieldType Right,
                                        bool ForComparison) {
  // Field types the engine cannot map raise EQVNException; mapping them to bftUnknown makes the
  // function return ftUnknown instead of throwing.
  auto baseOf = [](platform::TFieldType t) {
    try {
      return AdvancedTypeToBaseType(FieldTypeToAdvancedType(t));
    } catch (const EQVNException&) {
      return bftUnknown;
    }
  };
  const TQVNBaseFieldType left = baseOf(Left);
  const TQVNBaseFieldType right = baseOf(Right);
  const TQVNBaseFieldType common = GetCommonDataType(left, right, ForComparison);
  if (common == bftUnknown) return platform::ftUnknown;
  // When an input already has the common base type, its own field type is returned rather than one
  // rebuilt from the base type.
  if (left == common) return Left;
  if (right == common) return Right;
  return AdvancedTypeToFieldType(BaseTypeToAdvancedType(common));
}

int QVNCompareData(const uint8_t* LeftData, int32_t LeftSize, TQVNBaseFieldType LeftType,
                   const uint8_t* RightData, int32_t RightSize, TQVNBaseFieldType RightType,
                   bool CaseInsensitive, int32_t CompareLength) {
  // A null data pointer stands for NULL: NULL orders below any value, and two NULLs are equal.
  if (!LeftData) return RightData ? -1 : 0;
  if (!RightData) return 1;
  const int r = CompareData(LeftData, LeftSize, LeftType, RightData, RightSize, RightType, CaseInsensitive,
                            false, CompareLength);
  // Collation results can be any signed number, so they are folded to -1, 0 or 1.
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

TQVNCompareResult TQVNVariant::Compare(const TQVNVariant& Value, bool TrueFalseNullLogic,
                                       bool CaseInsensitive, bool PartialKey) const {
  const bool leftNull = IsNull();
  const bool rightNull = Value.IsNull();
  // With TrueFalseNullLogic the result tells which side is NULL. Otherwise NULL orders lowest and
  // two NULLs are equal.
  if (leftNull || rightNull) {
    if (TrueFalseNullLogic)
      return leftNull && rightNull ? cmprBothNull : (leftNull ? cmprLeftNull : cmprRightNull);
    return leftNull && rightNull ? cmprEqual : (leftNull ? cmprLower : cmprGreater);
  }
  // The length is -1 (no limit) unless PartialKey sets it from the right value.
  const int r = CompareData(pData(), DataSize(), DataType(), Value.pData(), Value.DataSize(),
                            Value.DataType(), CaseInsensitive, PartialKey, -1);
  return r < 0 ? cmprLower : (r > 0 ? cmprGreater : cmprEqual);
}

}  // namespace qvn
