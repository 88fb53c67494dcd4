/*
 * TQVNVariant holds one engine value of a base type. Its bytes are either owned, kept inline up to
 * InlineCapacity or in a heap buffer, or linked to memory it does not own. Typed setters go
 * through SetRaw, which converts incoming bytes with QVNCastData into the value's current type
 * when that type is set. Getters go through GetRaw, which converts out to the requested type. The
 * null flag is kept apart from the data, so a null value keeps its type and may keep its size and
 * bytes. Text that converts to empty turns the value into a null of the target type.
 */
#include "engine/types/variant.h"

#include <cstring>
#include <utility>
#include <vector>

#include "engine/types/types_errors.h"
#include "engine/types/variant_cast.h"
#include "platform/os/locale.h"

namespace qvn {

namespace {

// Shared by the getters: reading a null value raises 30016.
[[noreturn]] void ValueIsNull() { throw EQVNException(QVNErrValueIsNull, "Value is Null"); }

// Non-string types are never empty text. A wide buffer of at most 2 bytes holds no more than the
// terminator, e.g. {0,0}. SetRaw and Cast use this to turn empty converted text into a null.
bool IsEmptyTextData(TQVNBaseFieldType Type, const std::vector<uint8_t>& Bytes) {
  if (!IsStringBaseType(Type)) return false;
  return IsWideStringBaseType(Type) ? Bytes.size() <= 2 || (Bytes[0] == 0 && Bytes[1] == 0)
                                    : Bytes.empty() || Bytes[0] == 0;
}

// True when P points into the Size bytes at Start.
bool Within(const uint8_t* P, const uint8_t* Start, int32_t Size) {
  // A null start or a non-positive size contains nothing. Comparing as integers allows pointers
  // into unrelated objects.
  if (!Start || Size <= 0) return false;
  const auto p = reinterpret_cast<uintptr_t>(P);
  const auto s = reinterpret_cast<uintptr_t>(Start);
  return p >= s && p < s + static_cast<uintptr_t>(Size);
}

}  // namespace

// StoreOwned marks the copy non-null, so the null flag is restored afterwards. A null source that
// still holds bytes keeps them in the copy, and the size is copied even without data.
TQVNVariant::TQVNVariant(const TQVNVariant& Source) : FDataType(Source.FDataType) {
  if (Source.HasData()) StoreOwned(Source.pData(), Source.FDataSize, Source.FDataType);
  FDataSize = Source.FDataSize;
  FIsNull = Source.FIsNull;
}

// Delegates to move assignment, which leaves Source cleared to a null value.
TQVNVariant::TQVNVariant(TQVNVariant&& Source) noexcept { *this = std::move(Source); }

// The copy is built before anything changes, so a failing allocation leaves *this as it was.
TQVNVariant& TQVNVariant::operator=(const TQVNVariant& Source) {
  if (this != &Source) {
    TQVNVariant copy(Source);
    *this = std::move(copy);
  }
  return *this;
}

// The whole inline buffer is copied because pData chooses it by size alone. Source loses its heap
// and owned flag before Clear, so it ends as an empty null.
TQVNVariant& TQVNVariant::operator=(TQVNVariant&& Source) noexcept {
  if (this == &Source) return *this;
  FDataType = Source.FDataType;
  FDataSize = Source.FDataSize;
  FIsDataLinked = Source.FIsDataLinked;
  FIsNull = Source.FIsNull;
  FHasOwned = Source.FHasOwned;
  FLinkedData = Source.FLinkedData;
  std::memcpy(FInline, Source.FInline, InlineCapacity);
  FHeap = std::move(Source.FHeap);
  FHeapCapacity = Source.FHeapCapacity;
  Source.FHeapCapacity = 0;
  Source.FHasOwned = false;
  Source.Clear();
  return *this;
}

TQVNVariant::~TQVNVariant() = default;

// Linked data wins over owned data. Owned data lives inline when it fits, else on the heap. It is
// nullptr when there is neither.
const uint8_t* TQVNVariant::pData() const {
  if (FIsDataLinked) return FLinkedData;
  if (!FHasOwned) return nullptr;
  return FDataSize <= InlineCapacity ? FInline : FHeap.Data();
}

// An existing heap buffer is reused when large enough. A value that once held 100 bytes on the
// heap reuses it for 40 bytes above InlineCapacity. The heap is kept even when the data moves
// inline. A negative size or a failed allocation raises 30054.
uint8_t* TQVNVariant::PrepareOwned(int32_t Size) {
  if (Size < 0) throw EQVNException(QVNErrCopyValueData, "Cannot copy data into new memory");
  if (Size > InlineCapacity && FHeapCapacity < Size) {
    // Allocated before anything changes, so a failure leaves the value as it was.
    TQVNMemoryBuffer heap;
    try {
      heap = TQVNMemoryBuffer(Size, false);
    } catch (const EQVNException&) {
      throw EQVNException(QVNErrCopyValueData, "Cannot copy data into new memory");
    }
    FHeap = std::move(heap);
    FHeapCapacity = Size;
  }
  FIsDataLinked = false;
  FLinkedData = nullptr;
  FDataSize = Size;
  FHasOwned = true;
  return Size <= InlineCapacity ? FInline : FHeap.Data();
}

void TQVNVariant::StoreOwned(const void* Data, int32_t Size, TQVNBaseFieldType DataType) {
  // The source may be this value's own buffer, which PrepareOwned may replace.
  const auto* bytes = static_cast<const uint8_t*>(Data);
  std::vector<uint8_t> keep;
  // Only this value's own buffers are checked, because linked memory is not touched by
  // PrepareOwned.
  if (Size > 0 && (Within(bytes, FInline, InlineCapacity) || Within(bytes, FHeap.Data(), FHeapCapacity))) {
    keep.assign(bytes, bytes + Size);
    bytes = keep.data();
  }
  uint8_t* dest = PrepareOwned(Size);
  if (Size > 0) std::memcpy(dest, bytes, static_cast<size_t>(Size));
  FDataType = DataType;
  FIsNull = false;
}

// Drops the heap buffer and any link, leaving a null of DataType with size 0.
void TQVNVariant::Clear(TQVNBaseFieldType DataType) {
  FHeap = TQVNMemoryBuffer();
  FHeapCapacity = 0;
  FHasOwned = false;
  FIsDataLinked = false;
  FLinkedData = nullptr;
  FDataType = DataType;
  FDataSize = 0;
  FIsNull = true;
}

// Only the flag changes: the type, size and bytes stay, and pData still returns them.
void TQVNVariant::SetNull() { FIsNull = true; }

// A null value only changes type, dropping any kept bytes. A non-null value is converted, and a
// conversion that throws leaves a null of the new type instead of raising.
void TQVNVariant::SetDataType(TQVNBaseFieldType DataType) {
  if (IsNull()) {
    if (HasData()) {
      Clear(DataType);
    } else {
      FDataType = DataType;
    }
    return;
  }
  try {
    Cast(DataType);
  } catch (const std::exception&) {
    Clear(DataType);
  }
}

// Without CopyDataFlag the value points at Source's bytes, so Source must outlive it and keep its
// storage. A null Source gives a null of its type and size, without data.
void TQVNVariant::Assign(const TQVNVariant& Source, bool CopyDataFlag) {
  if (this == &Source) return;
  Clear(Source.FDataType);
  if (Source.IsNull()) {
    FDataSize = Source.FDataSize;
    return;
  }
  if (CopyDataFlag) {
    StoreOwned(Source.pData(), Source.FDataSize, Source.FDataType);
  } else {
    FLinkedData = Source.pData();
    FIsDataLinked = true;
    FDataSize = Source.FDataSize;
    FIsNull = false;
  }
}

// Linking a null Buffer gives a null value. Copying with Size 0 gives a non-null, empty owned
// value.
void TQVNVariant::SetData(const void* Buffer, int32_t Size, TQVNBaseFieldType DataType, bool CopyDataFlag) {
  if (Size < 0 || (!Buffer && Size > 0))
    throw EQVNException(QVNErrCopyValueData, "Cannot copy data into new memory");
  if (CopyDataFlag) {
    StoreOwned(Buffer, Size, DataType);
    return;
  }
  Clear(DataType);
  FLinkedData = static_cast<const uint8_t*>(Buffer);
  FIsDataLinked = Buffer != nullptr;
  FDataSize = Size;
  FIsNull = Buffer == nullptr;
}

// MaxSize -1 skips the size check. A too-small buffer raises 20056 before the empty-string test.
// Empty text, such as a Varchar holding only its terminator, copies nothing and returns false, as
// null does.
bool TQVNVariant::CopyDataToAddress(void* Buffer, int32_t MaxSize) const {
  if (IsNull()) return false;
  if (MaxSize != -1 && MaxSize < FDataSize)
    throw EQVNException(QVNErrValueBufferSizeExceeded, "Buffer size exceeded");
  if (IsStringDataType() && StrLen() <= 0) return false;
  std::memcpy(Buffer, pData(), static_cast<size_t>(FDataSize));
  return true;
}

// Sizes include the terminator: "abc" is 4 bytes as 8-bit text, giving 3, and 8 bytes as wide
// text, giving 8/2-1 = 3. Null or non-string values give -1.
int32_t TQVNVariant::StrLen() const {
  if (IsNull() || !IsStringDataType()) return -1;
  return IsWideStringDataType() ? FDataSize / 2 - 1 : FDataSize - 1;
}

// ---------------------------------------------------------------------------
// Setters and getters.

void TQVNVariant::SetRaw(const void* Data, int32_t Size, TQVNBaseFieldType R) {
  // In-place overwrite when an owned fixed-size value of the same type and size already exists.
  // Strings are excluded since their sizes vary.
  if (FDataType == R && FHasOwned && !FIsDataLinked && !IsStringBaseType(R) && FDataSize == Size) {
    std::memcpy(const_cast<uint8_t*>(pData()), Data, static_cast<size_t>(Size));
    FIsNull = false;
    return;
  }
  // An untyped value takes the incoming type. A typed one keeps its type and converts the input,
  // e.g. SetAsInteger on a bftDouble value stores a double.
  const TQVNBaseFieldType target = FDataType == bftUnknown ? R : FDataType;
  if (target == R) {
    StoreOwned(Data, Size, R);
    return;
  }
  std::vector<uint8_t> converted = QVNCastData(static_cast<const uint8_t*>(Data), Size, R, target);
  if (IsEmptyTextData(target, converted)) {
    Clear(target);
    return;
  }
  StoreOwned(converted.data(), static_cast<int32_t>(converted.size()), target);
}

void TQVNVariant::GetRaw(void* Dest, int32_t Size, TQVNBaseFieldType R) const {
  if (IsNull()) ValueIsNull();
  // Same type with enough bytes is copied directly. Otherwise the value is converted to R and Size
  // bytes are taken from the result.
  if (FDataType == R && FDataSize >= Size) {
    std::memcpy(Dest, pData(), static_cast<size_t>(Size));
    return;
  }
  const std::vector<uint8_t> converted = QVNCastData(pData(), FDataSize, FDataType, R);
  std::memcpy(Dest, converted.data(), static_cast<size_t>(Size));
}

// Each pair reads and writes through GetRaw and SetRaw with the byte size from the size table,
// e.g. 10 for bftExtended.
#define QVN_FIXED_ACCESSORS(Name, CType, BaseType, Size) \
  CType TQVNVariant::As##Name() const {                  \
    CType v{};                                           \
    GetRaw(&v, Size, BaseType);                          \
    return v;                                            \
  }                                                      \
  void TQVNVariant::SetAs##Name(CType Value) { SetRaw(&Value, Size, BaseType); }

QVN_FIXED_ACCESSORS(Shortint, int8_t, bftSignedInt8, 1)
QVN_FIXED_ACCESSORS(Smallint, int16_t, bftSignedInt16, 2)
QVN_FIXED_ACCESSORS(Integer, int32_t, bftSignedInt32, 4)
QVN_FIXED_ACCESSORS(Int64, int64_t, bftSignedInt64, 8)
QVN_FIXED_ACCESSORS(Byte, uint8_t, bftUnsignedInt8, 1)
QVN_FIXED_ACCESSORS(Word, uint16_t, bftUnsignedInt16, 2)
QVN_FIXED_ACCESSORS(Cardinal, uint32_t, bftUnsignedInt32, 4)
QVN_FIXED_ACCESSORS(Single, float, bftSingle, 4)
QVN_FIXED_ACCESSORS(Double, double, bftDouble, 8)
QVN_FIXED_ACCESSORS(Extended, long double, bftExtended, 10)
QVN_FIXED_ACCESSORS(QVNDate, int32_t, bftDate, 4)
QVN_FIXED_ACCESSORS(QVNTime, int32_t, bftTime, 4)
QVN_FIXED_ACCESSORS(Currency, double, bftCurrency, 8)

#undef QVN_FIXED_ACCESSORS

TQVNDateTime TQVNVariant::AsQVNDateTime() const {
  // The 8-byte record form is two little-endian integers, laid out by ReadQVNDateTime and
  // WriteQVNDateTime.
  uint8_t raw[8];
  GetRaw(raw, 8, bftDateTime);
  return ReadQVNDateTime(raw);
}

void TQVNVariant::SetAsQVNDateTime(TQVNDateTime Value) {
  uint8_t raw[8];
  WriteQVNDateTime(raw, Value);
  SetRaw(raw, 8, bftDateTime);
}

bool TQVNVariant::AsBoolean() const {
  uint16_t v = 0;
  // Any non-zero word reads as true; the setter writes 0xFFFF for true.
  GetRaw(&v, 2, bftLogical);
  return v != 0;
}

void TQVNVariant::SetAsBoolean(bool Value) {
  const uint16_t v = Value ? 0xFFFF : 0;
  SetRaw(&v, 2, bftLogical);
}

// Null gives an empty string. 8-bit text is returned as stored; other types are converted to
// bftVarchar first.
std::string TQVNVariant::AsAnsiString() const {
  if (IsNull()) return {};
  if (FDataType == bftChar || FDataType == bftVarchar) return std::string(QVNText8Of(pData(), FDataSize));
  const std::vector<uint8_t> text = QVNCastData(pData(), FDataSize, FDataType, bftVarchar);
  return std::string(QVNText8Of(text.data(), static_cast<int32_t>(text.size())));
}

std::u16string TQVNVariant::AsWideString() const {
  if (IsNull()) return {};
  if (IsWideStringDataType()) return QVNText16Of(pData(), FDataSize);
  const std::vector<uint8_t> text = QVNCastData(pData(), FDataSize, FDataType, bftWideVarchar);
  return QVNText16Of(text.data(), static_cast<int32_t>(text.size()));
}

void TQVNVariant::SetAsAnsiString(std::string_view Value) {
  // Empty input makes the value a null of its current type, or of bftVarchar when untyped, rather
  // than storing a terminator-only string.
  if (Value.empty()) {
    Clear(FDataType == bftUnknown ? bftVarchar : FDataType);
    return;
  }
  const std::vector<uint8_t> data = QVNText8Data(Value);
  SetRaw(data.data(), static_cast<int32_t>(data.size()), bftVarchar);
}

void TQVNVariant::SetAsWideString(std::u16string_view Value) {
  if (Value.empty()) {
    Clear(FDataType == bftUnknown ? bftWideVarchar : FDataType);
    return;
  }
  const std::vector<uint8_t> data = QVNText16Data(Value);
  SetRaw(data.data(), static_cast<int32_t>(data.size()), bftWideVarchar);
}

void TQVNVariant::SetAsBlob(std::string_view Bytes) {
  if (Bytes.empty()) {
    Clear(FDataType == bftUnknown ? bftBlob : FDataType);
    return;
  }
  const std::vector<uint8_t> data = QVNText8Data(Bytes);
  SetRaw(data.data(), static_cast<int32_t>(data.size()), bftBlob);
}

// The engine keeps a date-time without a date (QVNNoDate); the platform has no
// such value, so its time alone is handed over, on 1899-12-30.
double TQVNVariant::AsTDate() const {
  // A missing date is returned as 0.0, the platform's day zero.
  const int32_t date = AsQVNDate();
  return date == QVNNoDate ? 0.0 : QVNDateToDateTime(date);
}

double TQVNVariant::AsTTime() const { return QVNTimeToDateTime(AsQVNTime()); }

double TQVNVariant::AsTDateTime() const {
  const TQVNDateTime v = AsQVNDateTime();
  if (v.Date == QVNNoDate) return QVNTimeToDateTime(v.Time);
  return QVNDateTimeToDateTime(v);
}

void TQVNVariant::SetAsTDate(double Value) { SetAsQVNDate(DateTimeToQVNDate(Value)); }

void TQVNVariant::SetAsTTime(double Value) { SetAsQVNTime(DateTimeToQVNTime(Value)); }

void TQVNVariant::SetAsTDateTime(double Value) { SetAsQVNDateTime(DateTimeToQVNDateTime(Value)); }

// ---------------------------------------------------------------------------

void TQVNVariant::Cast(TQVNBaseFieldType NewDataType) {
  // An unchanged type is a no-op even for a null holding bytes. A null of another type is cleared,
  // dropping them.
  if (FDataType == NewDataType) return;
  if (IsNull()) {
    Clear(NewDataType);
    return;
  }
  std::vector<uint8_t> converted = QVNCastData(pData(), FDataSize, FDataType, NewDataType);
  if (IsEmptyTextData(NewDataType, converted)) {
    Clear(NewDataType);
    return;
  }
  StoreOwned(converted.data(), static_cast<int32_t>(converted.size()), NewDataType);
}

// Only when every character converts to UTF-8; otherwise the value stays wide. Empty text becomes
// a null bftVarchar.
void TQVNVariant::TryToReduceWideStringToAnsiString() {
  if (!IsWideStringDataType() || IsNull()) return;
  std::string text;
  if (!platform::TryUtf16ToUtf8(AsWideString(), text)) return;
  if (text.empty()) {
    Clear(bftVarchar);
    return;
  }
  const std::vector<uint8_t> data = QVNText8Data(text);
  StoreOwned(data.data(), static_cast<int32_t>(data.size()), bftVarchar);
}

void TQVNVariant::LoadData(TQVNBaseFieldType DataType, int32_t Size, const uint8_t* Data) {
  // Stored bytes are checked before use. Wide text needs an even size of at least 2 ending in two
  // zero bytes. 8-bit text, blobs and byte arrays need at least 1 byte ending in zero. bftUnknown,
  // bftBFile and out-of-range types fail and raise 10186.
  bool valid = Size >= 0;
  if (valid) {
    if (IsStringBaseType(DataType) && IsWideStringBaseType(DataType)) {
      valid = Size >= 2 && Size % 2 == 0 && Data[Size - 1] == 0 && Data[Size - 2] == 0;
    } else if (IsStringBaseType(DataType) || IsBlobBaseType(DataType) || DataType == bftBytes ||
               DataType == bftVarBytes) {
      valid = Size >= 1 && Data[Size - 1] == 0;
    } else if (DataType > bftUnknown && DataType < bftBFile) {
      // With FieldSize 0 this gives the fixed memory size, e.g. 4 for bftSignedInt32. Blobs are
      // handled above, so their 10-byte memory size never applies here.
      valid = Size == GetBaseFieldDataSize(DataType, 0);
    } else {
      valid = false;
    }
  }
  if (!valid) {
    throw EQVNException(QVNErrReadValueData, "Invalid value in stream. Type = %d, Size = %d",
                        {static_cast<int>(DataType), Size});
  }
  // The bytes are copied, so the caller keeps ownership of Data.
  StoreOwned(Data, Size, DataType);
}

}  // namespace qvn
