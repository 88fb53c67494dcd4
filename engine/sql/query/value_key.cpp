/*
 * Turns a value into bytes that stand in for it in equality tests, and orders two values of one
 * keyed type. A NULL's key is a single zero byte; any other key starts with a one byte, then bytes
 * chosen by base type. Texts and byte data carry a length prefix. Floating values are widened to
 * the extended form with -0 folded into 0, and a NaN gets no key at all.
 */
#include "engine/sql/query/value_key.h"

#include <cmath>
#include <cstring>
#include <string_view>

#include "engine/types/variant_cast.h"

namespace qvn {

namespace {

void AppendBytes(std::string& Key, const void* Data, size_t Size) {
  Key.append(static_cast<const char*>(Data), Size);
}

// A length first, so that a key of several values splits only one way.
void AppendSized(std::string& Key, const void* Data, size_t Size) {
  // The length goes in the machine's own byte order; keys are only compared byte for byte and
  // never read back.
  const auto length = static_cast<uint32_t>(Size);
  AppendBytes(Key, &length, sizeof(length));
  AppendBytes(Key, Data, Size);
}

// memcpy reads the value from bytes that need not be aligned. Currency is held as a double; any
// other type is read as the ten bytes of an extended value.
long double FloatOf(const uint8_t* Data, TQVNBaseFieldType Type) {
  if (Type == bftSingle) {
    float v = 0;
    std::memcpy(&v, Data, sizeof(v));
    return v;
  }
  if (Type == bftDouble || Type == bftCurrency) {
    double v = 0;
    std::memcpy(&v, Data, sizeof(v));
    return v;
  }
  long double v = 0;
  std::memcpy(&v, Data, 10);
  return v;
}

bool IsFloatKeyType(TQVNBaseFieldType Type) {
  return Type == bftSingle || Type == bftDouble || Type == bftExtended || Type == bftCurrency;
}

}  // namespace

// A type not listed here makes QVNAppendValueKey return vkrNone.
bool QVNHasValueKey(TQVNBaseFieldType Type) {
  switch (Type) {
    case bftChar:
    case bftVarchar:
    case bftWideChar:
    case bftWideVarchar:
    case bftBytes:
    case bftVarBytes:
    case bftSignedInt8:
    case bftSignedInt16:
    case bftSignedInt32:
    case bftSignedInt64:
    case bftUnsignedInt8:
    case bftUnsignedInt16:
    case bftUnsignedInt32:
    case bftDate:
    case bftTime:
    case bftDateTime:
    case bftLogical:
    case bftSingle:
    case bftDouble:
    case bftExtended:
    case bftCurrency:
      return true;
    default:
      return false;
  }
}

TQVNValueKeyResult QVNAppendValueKey(std::string& Key, const TQVNVariant& Value) {
  // A non-NULL key always starts with the byte one, so a NULL's key can never equal a value's key.
  if (Value.IsNull()) {
    Key.push_back('\0');
    return vkrKey;
  }
  const TQVNBaseFieldType type = Value.DataType();
  if (!QVNHasValueKey(type)) return vkrNone;
  const uint8_t* data = Value.pData();
  const int32_t size = Value.DataSize();
  // A value shorter than its type is no value to compare (the comparison
  // itself refuses it).
  if (!IsStringBaseType(type) && type != bftBytes && type != bftVarBytes &&
      size < GetBaseFieldDataSize(type, 0))
    return vkrNone;
  Key.push_back('\1');
  switch (type) {
    case bftChar:
    case bftVarchar: {
      const std::string_view text = QVNText8Of(data, size);
      AppendSized(Key, text.data(), text.size());
      return vkrKey;
    }
    case bftWideChar:
    case bftWideVarchar: {
      // The text runs to its first zero unit.
      size_t units = static_cast<size_t>(size) / 2;
      for (size_t i = 0; i < units; ++i) {
        uint16_t unit = 0;
        std::memcpy(&unit, data + 2 * i, sizeof(unit));
        if (unit == 0) {
          units = i;
          break;
        }
      }
      AppendSized(Key, data, units * 2);
      return vkrKey;
    }
    case bftBytes:
    case bftVarBytes:
      // The last byte of byte data is no part of the value.
      AppendSized(Key, data, size > 0 ? static_cast<size_t>(size - 1) : 0);
      return vkrKey;
    case bftDateTime: {
      // Date and time are keyed as the two parts ReadQVNDateTime gives, not as the stored bytes.
      const TQVNDateTime v = ReadQVNDateTime(data);
      AppendBytes(Key, &v.Date, sizeof(v.Date));
      AppendBytes(Key, &v.Time, sizeof(v.Time));
      return vkrKey;
    }
    case bftLogical: {
      uint16_t v = 0;
      std::memcpy(&v, data, sizeof(v));
      // Every nonzero stored value gets the same key byte, so two different nonzero encodings key
      // as equal.
      Key.push_back(v != 0 ? '\1' : '\0');
      return vkrKey;
    }
    case bftSingle:
    case bftDouble:
    case bftExtended:
    case bftCurrency: {
      long double v = FloatOf(data, type);
      // A NaN equals nothing, itself included, so it gets no key; vkrUnique tells the caller to
      // treat the row as unlike any other.
      if (std::isnan(v)) return vkrUnique;
      if (v == 0) v = 0;  // -0 equals 0
      // The ten bytes that hold an extended value; the rest is padding.
      AppendBytes(Key, &v, 10);
      return vkrKey;
    }
    default:
      // Integers, dates and times: equal exactly when their bytes are.
      AppendBytes(Key, data, static_cast<size_t>(GetBaseFieldDataSize(type, 0)));
      return vkrKey;
  }
}

// NULLs sort first and two NULLs are level. The NaN rule applies only when both values have the
// same floating type and full size; NaN against 1.0 gives 1.
int QVNCompareKeyedValues(const TQVNVariant& A, const TQVNVariant& B) {
  const bool nullA = A.IsNull();
  const bool nullB = B.IsNull();
  if (nullA || nullB) return nullA == nullB ? 0 : (nullA ? -1 : 1);
  const TQVNBaseFieldType type = A.DataType();
  if (IsFloatKeyType(type) && B.DataType() == type && A.DataSize() >= GetBaseFieldDataSize(type, 0) &&
      B.DataSize() >= GetBaseFieldDataSize(type, 0)) {
    const bool nanA = std::isnan(FloatOf(A.pData(), type));
    const bool nanB = std::isnan(FloatOf(B.pData(), type));
    if (nanA || nanB) return nanA == nanB ? 0 : (nanA ? 1 : -1);
  }
  return QVNCompareData(A.pData(), A.DataSize(), A.DataType(), B.pData(), B.DataSize(), B.DataType(), false);
}

}  // namespace qvn
