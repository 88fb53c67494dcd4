// TQVNCursor: column values in the dataset framework's field-data form, the
// buffers an owner allocates through the cursor and positions kept on the heap.
//
// The framework's form of a value depends only on the platform field type that
// the column's declared type maps to; the record buffer keeps the base type's
// form. Where the two differ in width or kind (a 1-byte integer under a 16- or
// 32-bit field, single and extended reals under a double, day numbers under the
// platform's date-time) the value is converted, otherwise copied.

#include <algorithm>
#include <cstring>

#include "engine/base/little_endian.h"
#include "engine/base/memory_manager.h"
#include "engine/core/meta/record_buffer.h"
#include "engine/core/table/table_data.h"
#include "engine/errors/exceptions.h"
#include "engine/session/cursor.h"
#include "engine/session/cursor_errors.h"
#include "engine/types/field_types.h"
#include "platform/data/field_type.h"

namespace qvn {

namespace {

using platform::TFieldType;

template <class T>
T ReadNative(const void* Buffer) {
  T value;
  std::memcpy(&value, Buffer, sizeof(T));
  return value;
}

template <class T>
void WriteNative(void* Buffer, T Value) {
  std::memcpy(Buffer, &Value, sizeof(T));
}

// An integer column's value, sign- or zero-extended from its stored width.
int64_t ReadStoredInteger(const uint8_t* Data, TQVNBaseFieldType Type) {
  switch (Type) {
    case bftSignedInt8:
      return static_cast<int8_t>(Data[0]);
    case bftSignedInt16:
      return GetLE<int16_t>(Data);
    case bftSignedInt32:
      return GetLE<int32_t>(Data);
    case bftSignedInt64:
      return GetLE<int64_t>(Data);
    case bftUnsignedInt8:
      return Data[0];
    case bftUnsignedInt16:
      return GetLE<uint16_t>(Data);
    case bftUnsignedInt32:
      return GetLE<uint32_t>(Data);
    default:
      return 0;
  }
}

// Keeps the low bytes that the column's width holds.
void WriteStoredInteger(uint8_t* Data, TQVNBaseFieldType Type, int64_t Value) {
  switch (Type) {
    case bftSignedInt8:
    case bftUnsignedInt8:
      Data[0] = static_cast<uint8_t>(Value);
      return;
    case bftSignedInt16:
    case bftUnsignedInt16:
      PutLE<uint16_t>(Data, static_cast<uint16_t>(Value));
      return;
    case bftSignedInt32:
    case bftUnsignedInt32:
      PutLE<uint32_t>(Data, static_cast<uint32_t>(Value));
      return;
    case bftSignedInt64:
      PutLE<int64_t>(Data, Value);
      return;
    default:
      return;
  }
}

double ReadStoredReal(const uint8_t* Data, TQVNBaseFieldType Type) {
  switch (Type) {
    case bftSingle:
      return ReadNative<float>(Data);
    case bftExtended: {
      long double value = 0;
      std::memcpy(&value, Data, 10);
      return static_cast<double>(value);
    }
    default:
      return ReadNative<double>(Data);
  }
}

void WriteStoredReal(uint8_t* Data, TQVNBaseFieldType Type, double Value) {
  switch (Type) {
    case bftSingle:
      WriteNative(Data, static_cast<float>(Value));
      return;
    case bftExtended: {
      const long double value = Value;
      std::memcpy(Data, &value, 10);
      return;
    }
    default:
      WriteNative(Data, Value);
      return;
  }
}

// Characters (bytes or 16-bit units) of a text before its terminating zero,
// at most Limit.
int32_t TextLength(const uint8_t* Data, int32_t Unit, int32_t Limit) {
  int32_t length = 0;
  while (length < Limit && (Data[length * Unit] != 0 || (Unit == 2 && Data[length * Unit + 1] != 0)))
    ++length;
  return length;
}

bool IsIntegerFieldType(TFieldType Type) {
  return Type == platform::ftSmallint || Type == platform::ftWord || Type == platform::ftInteger ||
         Type == platform::ftAutoInc || Type == platform::ftLargeint;
}

void WriteNativeInteger(void* Buffer, TFieldType Type, int64_t Value) {
  switch (Type) {
    case platform::ftSmallint:
      WriteNative(Buffer, static_cast<int16_t>(Value));
      return;
    case platform::ftWord:
      WriteNative(Buffer, static_cast<uint16_t>(Value));
      return;
    case platform::ftLargeint:
      WriteNative(Buffer, Value);
      return;
    default:
      WriteNative(Buffer, static_cast<int32_t>(Value));
      return;
  }
}

int64_t ReadNativeInteger(const void* Buffer, TFieldType Type) {
  switch (Type) {
    case platform::ftSmallint:
      return ReadNative<int16_t>(Buffer);
    case platform::ftWord:
      return ReadNative<uint16_t>(Buffer);
    case platform::ftLargeint:
      return ReadNative<int64_t>(Buffer);
    default:
      return ReadNative<int32_t>(Buffer);
  }
}

// Copies a stored value into the framework's buffer.
void FetchValue(const TQVNFieldDef& Def, const uint8_t* Data, void* Buffer) {
  const TQVNBaseFieldType base = Def.BaseFieldType();
  const TFieldType type = AdvancedTypeToFieldType(Def.AdvancedFieldType());
  if (IsStringBaseType(base)) {
    const int32_t unit = IsWideStringBaseType(base) ? 2 : 1;
    const int32_t length = TextLength(Data, unit, Def.MemoryDataSize() / unit - 1);
    std::memcpy(Buffer, Data, static_cast<size_t>(length * unit));
    std::memset(static_cast<uint8_t*>(Buffer) + length * unit, 0, static_cast<size_t>(unit));
    return;
  }
  if (IsIntegerFieldType(type)) {
    WriteNativeInteger(Buffer, type, ReadStoredInteger(Data, base));
    return;
  }
  switch (base) {
    case bftSingle:
    case bftDouble:
    case bftExtended:
    case bftCurrency:
      WriteNative(Buffer, ReadStoredReal(Data, base));
      return;
    case bftDate:
      WriteNative(Buffer, QVNDateToDateTime(GetLE<int32_t>(Data)));
      return;
    case bftTime:
      WriteNative(Buffer, QVNTimeToDateTime(GetLE<int32_t>(Data)));
      return;
    case bftDateTime:
      WriteNative(Buffer, QVNDateTimeToDateTime(ReadQVNDateTime(Data)));
      return;
    case bftLogical:
      WriteNative(Buffer, GetLE<uint16_t>(Data));
      return;
    case bftBytes:
      std::memcpy(Buffer, Data, static_cast<size_t>(Def.FieldSize()));
      return;
    case bftVarBytes:
      // The record keeps no length: every byte of the column is the value.
      WriteNative(Buffer, static_cast<uint16_t>(Def.FieldSize()));
      std::memcpy(static_cast<uint8_t*>(Buffer) + sizeof(uint16_t), Data,
                  static_cast<size_t>(Def.FieldSize()));
      return;
    default:
      return;
  }
}

// Stores the framework's value into the column (zeroed before); false when the
// value is an empty text, which is stored as NULL.
bool StoreValue(const TQVNFieldDef& Def, const void* Buffer, uint8_t* Data) {
  const TQVNBaseFieldType base = Def.BaseFieldType();
  const TFieldType type = AdvancedTypeToFieldType(Def.AdvancedFieldType());
  const auto* source = static_cast<const uint8_t*>(Buffer);
  if (IsStringBaseType(base)) {
    const int32_t unit = IsWideStringBaseType(base) ? 2 : 1;
    // A text longer than the column keeps the characters that fit.
    const int32_t length = TextLength(source, unit, Def.MemoryDataSize() / unit - 1);
    std::memcpy(Data, source, static_cast<size_t>(length * unit));
    return length > 0;
  }
  if (IsIntegerFieldType(type)) {
    WriteStoredInteger(Data, base, ReadNativeInteger(Buffer, type));
    return true;
  }
  switch (base) {
    case bftSingle:
    case bftDouble:
    case bftExtended:
    case bftCurrency:
      WriteStoredReal(Data, base, ReadNative<double>(Buffer));
      return true;
    case bftDate:
      PutLE<int32_t>(Data, DateTimeToQVNDate(ReadNative<double>(Buffer)));
      return true;
    case bftTime:
      PutLE<int32_t>(Data, DateTimeToQVNTime(ReadNative<double>(Buffer)));
      return true;
    case bftDateTime:
      WriteQVNDateTime(Data, DateTimeToQVNDateTime(ReadNative<double>(Buffer)));
      return true;
    case bftLogical:
      // True is kept with every bit set, whatever non-zero value came in.
      PutLE<uint16_t>(Data, ReadNative<uint16_t>(Buffer) != 0 ? 0xFFFF : 0);
      return true;
    case bftBytes:
      std::memcpy(Data, source, static_cast<size_t>(Def.FieldSize()));
      return true;
    case bftVarBytes: {
      const uint16_t length = ReadNative<uint16_t>(Buffer);
      const int32_t kept = std::min<int32_t>(length, Def.FieldSize());
      std::memcpy(Data, source + sizeof(uint16_t), static_cast<size_t>(kept));
      return true;
    }
    default:
      return true;
  }
}

}  // namespace

bool TQVNCursor::GetFieldData(int32_t FieldNo, void* Buffer, const uint8_t* RecordBuffer) const {
  const int32_t no = TableFieldNo(FieldNo, false, QVNErrGetFieldDataNo);
  const uint8_t* record = RecordBuffer ? RecordBuffer : FCurrentRecordBuffer;
  if (record == nullptr || IsFieldNull(record, no)) return false;
  const TQVNFieldDef& def = *FFieldDefs.GetFieldDef(no);
  if (Buffer == nullptr || IsBlobAdvancedType(def.AdvancedFieldType())) return true;
  FetchValue(def, record + def.MemoryOffset(), Buffer);
  return true;
}

void TQVNCursor::SetFieldData(int32_t FieldNo, const void* Buffer, uint8_t* RecordBuffer) {
  const int32_t no = TableFieldNo(FieldNo, false, QVNErrSetFieldDataNo);
  uint8_t* record = RecordBuffer ? RecordBuffer : FCurrentRecordBuffer;
  const TQVNFieldDef& def = *FFieldDefs.GetFieldDef(no);
  if (IsBlobAdvancedType(def.AdvancedFieldType())) {
    if (Buffer == nullptr) SetFieldNull(record, no, true);
    return;
  }
  uint8_t* data = record + def.MemoryOffset();
  std::memset(data, 0, static_cast<size_t>(def.MemoryDataSize()));
  SetFieldNull(record, no, Buffer == nullptr || !StoreValue(def, Buffer, data));
}

uint8_t* TQVNCursor::AllocateRecordBuffer() const { return QVNMemoryManager().AllocMem(FRecordBufferSize); }

uint8_t* TQVNCursor::AllocateKeyRecordBuffer() const { return QVNMemoryManager().GetMem(FKeyBufferSize); }

void TQVNCursor::InternalInitKeyBuffer(uint8_t* RecordBuffer) {
  std::memset(RecordBuffer, 0, static_cast<size_t>(FKeyBufferSize));
  InternalInitRecord(RecordBuffer, false);
}

void TQVNCursor::FreeRecordBuffer(uint8_t*& Buffer) const {
  if (Buffer == nullptr) return;
  if (FTableData != nullptr) FTableData->ClearBlobsCacheInRecordBuffer(Buffer);
  QVNMemoryManager().FreeAndNillMem(Buffer);
}

TQVNCursorPosition* TQVNCursor::SaveHeapPosition() const { return new TQVNCursorPosition(SavePosition()); }

void TQVNCursor::RestorePosition(const TQVNCursorPosition* Position) {
  if (Position != nullptr) TQVNCursorState::RestorePosition(*Position);
}

void TQVNCursor::FreePosition(TQVNCursorPosition*& Position) {
  delete Position;
  Position = nullptr;
}

}  // namespace qvn
