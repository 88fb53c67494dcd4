#pragma once
// TQVNVariant: the engine's typed value, one value of one base field type or
// NULL. Parameters, constants and results of expressions, default values and
// field values all travel in one.
//
// Data layout by base type (DataSize in bytes):
//   bftChar, bftVarchar            UTF-8 bytes + a zero byte
//   bftWideChar, bftWideVarchar    UTF-16 units + a zero unit
//   integers                       1, 2, 4, 8 bytes, native order
//   bftSingle/Double/Extended      4 / 8 / 10 (x87 80-bit)
//   bftDate, bftTime               Integer day number / milliseconds
//   bftDateTime                    TQVNDateTime
//   bftBlob, bftClob, bftWideClob  the bytes + one zero byte
//   bftLogical                     16-bit, 0 false, 0xFFFF true
//   bftCurrency                    double holding the amount
//   bftBytes, bftVarBytes          the bytes + one zero byte
//
// An empty text is NULL: a value set to an empty text, or converted into one,
// is NULL of its type. The date QVNNoDate marks a date-time without a date.
//
// A value owns its data or borrows it (SetData / Assign without copying): a
// borrowed buffer is never written or freed and must outlive the link; every
// setter and Clear drops the link. Copies of a value always own their data.
// Conversions build the new data first, so a failing conversion leaves the
// value as it was. The size of a type's data is GetBaseFieldDataSize
// (field_types.h) for the fixed types; texts and byte data carry their length.
// Owned data lives in the value itself up to 16 bytes and beyond that in a
// block of the engine memory manager, which the value keeps while it grows no
// larger (so refilling a value allocates nothing).

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "engine/base/little_endian.h"
#include "engine/base/memory_manager.h"
#include "engine/errors/exceptions.h"
#include "engine/types/field_types.h"
#include "engine/types/types_errors.h"
#include "platform/data/field_type.h"

namespace qvn {

enum TQVNCompareResult : uint8_t {
  cmprEqual,
  cmprLower,
  cmprGreater,
  cmprLeftNull,
  cmprRightNull,
  cmprBothNull,
};

// The common type of two operands by the promotion table; bftUnknown when they
// have none. ForComparison makes a text against a date, time or date-time give
// the date type (either order).
TQVNBaseFieldType GetCommonDataType(TQVNBaseFieldType Left, TQVNBaseFieldType Right, bool ForComparison);
// The same over the dataset framework's field types: whichever operand's type
// maps to the common base type, else the field type of that base type.
platform::TFieldType GetCommonFieldType(platform::TFieldType Left, platform::TFieldType Right,
                                        bool ForComparison);

// Compares two raw values of the given types, a nil Data being NULL: -1 for
// lower or left NULL, 1 for greater or right NULL, 0 otherwise. Texts compare
// by the collation over at most CompareLength characters (bytes of UTF-8, units
// of UTF-16, never splitting a character); -1 compares whole values.
int QVNCompareData(const uint8_t* LeftData, int32_t LeftSize, TQVNBaseFieldType LeftType,
                   const uint8_t* RightData, int32_t RightSize, TQVNBaseFieldType RightType,
                   bool CaseInsensitive, int32_t CompareLength = -1);

class TQVNVariant {
 public:
  TQVNVariant() = default;  // untyped NULL
  explicit TQVNVariant(TQVNBaseFieldType DataType) : FDataType(DataType) {}
  TQVNVariant(const TQVNVariant& Source);
  TQVNVariant(TQVNVariant&& Source) noexcept;
  TQVNVariant& operator=(const TQVNVariant& Source);
  TQVNVariant& operator=(TQVNVariant&& Source) noexcept;
  ~TQVNVariant();

  TQVNBaseFieldType DataType() const { return FDataType; }
  // On NULL: a value with a buffer is cleared to the type, else only the type
  // changes. Otherwise the value is cast; a failing cast leaves NULL of the
  // new type without raising.
  void SetDataType(TQVNBaseFieldType DataType);
  int32_t DataSize() const { return FDataSize; }
  bool IsNull() const { return FIsNull || !HasData(); }
  // The data; nil when there is none.
  const uint8_t* pData() const;
  bool IsDataLinked() const { return FIsDataLinked; }

  // Frees an owned buffer; type DataType, size 0, not linked, NULL.
  void Clear(TQVNBaseFieldType DataType = bftUnknown);
  // Only sets the NULL flag; buffer and type stay.
  void SetNull();
  // Takes type, size and NULL flag of Source; a NULL source stops there. With
  // CopyDataFlag the data is copied into an owned buffer, else borrowed.
  void Assign(const TQVNVariant& Source, bool CopyDataFlag);
  // Without CopyDataFlag borrows Buffer; with it copies Size bytes.
  void SetData(const void* Buffer, int32_t Size, TQVNBaseFieldType DataType, bool CopyDataFlag);
  // False for NULL and for an empty text; 20056 "Buffer size exceeded" when a
  // MaxSize other than -1 is below DataSize.
  bool CopyDataToAddress(void* Buffer, int32_t MaxSize) const;

  // Type tests on the value's own type.
  bool IsStringDataType() const { return IsStringBaseType(FDataType); }
  bool IsWideStringDataType() const { return IsWideStringBaseType(FDataType); }
  bool IsNumericDataType() const { return IsNumericBaseType(FDataType); }
  bool IsBlobDataType() const { return IsBlobBaseType(FDataType); }
  bool IsDateTimeDataType() const { return IsDateTimeBaseType(FDataType); }
  // Characters of a text value (bytes of UTF-8, units of UTF-16); -1 for NULL
  // and for other types.
  int32_t StrLen() const;

  // Readers: a NULL value gives "" for the texts and raises 30016 "Value is
  // Null" for the others; another type is converted (the cast errors).
  int8_t AsShortint() const;
  int16_t AsSmallint() const;
  int32_t AsInteger() const;
  int64_t AsInt64() const;
  uint8_t AsByte() const;
  uint16_t AsWord() const;
  uint32_t AsCardinal() const;
  uint32_t AsLongWord() const { return AsCardinal(); }
  float AsSingle() const;
  double AsDouble() const;
  long double AsExtended() const;
  std::string AsAnsiString() const;
  std::u16string AsWideString() const;
  int32_t AsQVNDate() const;
  int32_t AsQVNTime() const;
  TQVNDateTime AsQVNDateTime() const;
  // Platform date-times; a value without a date gives its time on 1899-12-30.
  double AsTDate() const;
  double AsTTime() const;
  double AsTDateTime() const;
  bool AsBoolean() const;
  bool AsLogical() const { return AsBoolean(); }
  double AsCurrency() const;

  // Writers: an untyped value takes the writer's type; a typed value keeps its
  // type and converts the new value into it (a bftDate set from text parses
  // the text as a date). An empty text leaves the value NULL.
  void SetAsShortint(int8_t Value);
  void SetAsSmallint(int16_t Value);
  void SetAsInteger(int32_t Value);
  void SetAsInt64(int64_t Value);
  void SetAsByte(uint8_t Value);
  void SetAsWord(uint16_t Value);
  void SetAsCardinal(uint32_t Value);
  void SetAsLongWord(uint32_t Value) { SetAsCardinal(Value); }
  void SetAsSingle(float Value);
  void SetAsDouble(double Value);
  void SetAsExtended(long double Value);
  void SetAsAnsiString(std::string_view Value);
  void SetAsWideString(std::u16string_view Value);
  void SetAsQVNDate(int32_t Value);
  void SetAsQVNTime(int32_t Value);
  void SetAsQVNDateTime(TQVNDateTime Value);
  void SetAsTDate(double Value);
  void SetAsTTime(double Value);
  void SetAsTDateTime(double Value);
  void SetAsBoolean(bool Value);
  void SetAsLogical(bool Value) { SetAsBoolean(Value); }
  void SetAsCurrency(double Value);
  // Bytes as a bftBlob value (an empty byte string is NULL).
  void SetAsBlob(std::string_view Bytes);

  // Converts the value to NewDataType; NULL becomes NULL of that type.
  void Cast(TQVNBaseFieldType NewDataType);
  // Unary minus: signed integers, floats, currency and dates in their own
  // type; an unsigned value becomes the next wider signed type, so that its
  // negation keeps its value (WORD 5 gives -5); a logical is inverted; other
  // types raise 30123. NULL stays NULL.
  void InvertValue();
  // The result replaces this value. Integer results that do not fit the common
  // type raise an engine error instead of wrapping.
  void Add(const TQVNVariant& Value);
  void Sub(const TQVNVariant& Value);
  void Mul(const TQVNVariant& Value);
  void Division(const TQVNVariant& Value);
  TQVNCompareResult Compare(const TQVNVariant& Value, bool TrueFalseNullLogic, bool CaseInsensitive,
                            bool PartialKey) const;
  // A wide text that survives the trip to 8-bit text and back becomes
  // bftVarchar; one that does not (ill-formed UTF-16) stays wide.
  void TryToReduceWideStringToAnsiString();

  // Stream form: type (1 byte), NULL flag (1 byte, 0xFF for NULL), and for a
  // value: size (Integer, little-endian) and the data. Stream is any object with
  // WriteBytes(const void*, int64_t Count, int32_t NativeErrorCode) /
  // ReadBytes(void*, int64_t Count, int32_t NativeErrorCode) that raises on
  // failure with the code given.
  template <typename Stream>
  void SaveToStream(Stream& S) const;
  template <typename Stream>
  void LoadFromStream(Stream& S);

 private:
  static constexpr int32_t InlineCapacity = 16;

  bool HasData() const { return FIsDataLinked || FHasOwned; }
  // Drops a link and makes room for Size owned bytes, reusing the buffer when
  // it is large enough; sets the size, not the type or the NULL flag.
  uint8_t* PrepareOwned(int32_t Size);
  // Replaces the data by a copy of Size bytes; the value becomes non-NULL.
  void StoreOwned(const void* Data, int32_t Size, TQVNBaseFieldType DataType);
  // The setters' common path: Data is a value of type R.
  void SetRaw(const void* Data, int32_t Size, TQVNBaseFieldType R);
  // Reads the value as the fixed-size type R into Dest.
  void GetRaw(void* Dest, int32_t Size, TQVNBaseFieldType R) const;
  void Arithmetic(char Operator, const TQVNVariant& Value);
  // Checks data read from a stream against its type and takes a copy.
  void LoadData(TQVNBaseFieldType DataType, int32_t Size, const uint8_t* Data);

  TQVNBaseFieldType FDataType = bftUnknown;
  int32_t FDataSize = 0;
  bool FIsDataLinked = false;
  bool FIsNull = true;
  bool FHasOwned = false;                // an owned buffer holds the data
  const uint8_t* FLinkedData = nullptr;  // the borrowed buffer
  uint8_t FInline[InlineCapacity] = {};  // owned data of up to InlineCapacity bytes
  TQVNMemoryBuffer FHeap;                // owned data beyond that
  int32_t FHeapCapacity = 0;
};

// ---------------------------------------------------------------------------

template <typename Stream>
void TQVNVariant::SaveToStream(Stream& S) const {
  const uint8_t type = FDataType;
  const uint8_t isNull = IsNull() ? 0xFF : 0;
  S.WriteBytes(&type, 1, QVNErrWriteValueType);
  S.WriteBytes(&isNull, 1, QVNErrWriteValueNullFlag);
  if (isNull) return;
  const auto size = static_cast<uint32_t>(FDataSize);
  uint8_t sizeBytes[4];
  PutLE(sizeBytes, size);
  S.WriteBytes(sizeBytes, 4, QVNErrWriteValueSize);
  S.WriteBytes(pData(), FDataSize, QVNErrWriteValueData);
}

template <typename Stream>
void TQVNVariant::LoadFromStream(Stream& S) {
  Clear();
  uint8_t type = 0;
  uint8_t isNull = 0;
  S.ReadBytes(&type, 1, QVNErrReadValueType);
  S.ReadBytes(&isNull, 1, QVNErrReadValueNullFlag);
  if (isNull) {
    FDataType = static_cast<TQVNBaseFieldType>(type);
    return;
  }
  uint8_t sizeBytes[4] = {};
  S.ReadBytes(sizeBytes, 4, QVNErrReadValueSize);
  const int32_t size = GetLE<int32_t>(sizeBytes);
  // The data is read in pieces, so that a damaged size fails at the end of the
  // stream instead of reserving its amount of memory first.
  std::string data;
  int64_t left = size;
  if (left < 0) left = -1;
  while (left > 0) {
    const int64_t piece = left < 65536 ? left : 65536;
    const size_t at = data.size();
    data.resize(at + static_cast<size_t>(piece));
    S.ReadBytes(data.data() + at, piece, QVNErrReadValueData);
    left -= piece;
  }
  LoadData(static_cast<TQVNBaseFieldType>(type), size, reinterpret_cast<const uint8_t*>(data.data()));
}

}  // namespace qvn
