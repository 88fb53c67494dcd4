/*
 * Implements the numeric field classes over raw record buffers, read with GetData and written with
 * SetData. TIntegerField covers 2- and 4-byte integers, and Smallint, Word and AutoInc are
 * configurations of its storage width, signedness and type bounds. TLargeintField stores an int64
 * and TFloatField a double, which TCurrencyField and TBCDField reuse. Text, variant and typed
 * setters each lead into a write path that checks range and reports problems through InvalidValue,
 * RangeError or AccessError. A null field reads as empty text, a null variant or zero, and empty
 * text or a null variant clears it.
 */
#include "platform/data/numeric_field.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "platform/data/database_error.h"
#include "platform/data/rounding.h"
#include "platform/os/number_format.h"

namespace qvn::platform {

// Numbers are right-aligned by default.
TNumericField::TNumericField(TComponent* AOwner) : TField(AOwner) { SetAlignment(taRightJustify); }

void TNumericField::RangeError(const std::string& Value, const std::string& Min,
                               const std::string& Max) const {
  DatabaseError(Value + " is not a valid value for field '" + DisplayName() + "'. The allowed range is " +
                Min + " to " + Max);
}

// ---- integer kinds ----

TIntegerField::TIntegerField(TComponent* AOwner)
    : TIntegerField(AOwner, ftInteger, 4, false, std::numeric_limits<int32_t>::min(),
                    std::numeric_limits<int32_t>::max()) {}

// DataSize selects the stored width: ReadValue and WriteValue treat 2 as two bytes and any other
// value as four. IsUnsigned matters only at width 2. TypeMin and TypeMax are the hard limits that
// WriteValue intersects with MinValue and MaxValue.
TIntegerField::TIntegerField(TComponent* AOwner, TFieldType DataType, int32_t DataSize, bool IsUnsigned,
                             int64_t TypeMin, int64_t TypeMax)
    : TNumericField(AOwner),
      FDataSize(DataSize),
      FUnsigned(IsUnsigned),
      FTypeMin(TypeMin),
      FTypeMax(TypeMax) {
  SetDataType(DataType);
}

bool TIntegerField::ReadValue(int64_t& Value) const {
  // The buffer holds up to four bytes. Copying through memcpy avoids unaligned reads and keeps the
  // record's native byte order.
  uint8_t data[4] = {};
  if (!GetData(data)) return false;
  if (FDataSize == 2) {
    // Word values widen as unsigned, so the largest Word reads as 65535 rather than -1.
    if (FUnsigned) {
      uint16_t v;
      std::memcpy(&v, data, 2);
      Value = v;
    } else {
      int16_t v;
      std::memcpy(&v, data, 2);
      Value = v;
    }
  } else {
    int32_t v;
    std::memcpy(&v, data, 4);
    Value = v;
  }
  return true;
}

void TIntegerField::WriteValue(int64_t Value) {
  // MinValue and MaxValue both zero mean there is no user range. Otherwise the user range is
  // intersected with the type's: a Smallint with MinValue 0 and MaxValue 100000 accepts 0 to
  // 32767.
  const bool ranged = FMinValue != 0 || FMaxValue != 0;
  const int64_t low = ranged ? std::max(FMinValue, FTypeMin) : FTypeMin;
  const int64_t high = ranged ? std::min(FMaxValue, FTypeMax) : FTypeMax;
  if (Value < low || Value > high)
    RangeError(std::to_string(Value), std::to_string(low), std::to_string(high));
  // The range check above keeps the value within the type's bounds, so the narrowing casts keep it
  // unchanged.
  uint8_t data[4] = {};
  if (FDataSize == 2) {
    const uint16_t v = static_cast<uint16_t>(Value);
    std::memcpy(data, &v, 2);
  } else {
    const int32_t v = static_cast<int32_t>(Value);
    std::memcpy(data, &v, 4);
  }
  SetData(data);
}

std::string TIntegerField::AsString() const {
  int64_t value = 0;
  return ReadValue(value) ? std::to_string(value) : std::string();
}

void TIntegerField::SetAsString(const std::string& Value) {
  if (Value.empty()) {
    Clear();
    return;
  }
  int64_t value = 0;
  if (!TryStrToInt64(Value, value)) InvalidValue(Value, "integer");
  WriteValue(value);
}

// Every stored value of these kinds fits in 32 bits, so the cast keeps it.
int32_t TIntegerField::AsInteger() const { return static_cast<int32_t>(AsLargeInt()); }

int64_t TIntegerField::AsLargeInt() const {
  int64_t value = 0;
  return ReadValue(value) ? value : 0;
}

void TIntegerField::SetAsFloat(double Value) {
  int64_t value = 0;
  // Rounds half to even, so 2.5 stores 2 and 3.5 stores 4. Only values beyond 64 bits fail here,
  // reported with the type's bounds; WriteValue then applies the real range.
  if (!TryRoundToInt64(Value, value))
    RangeError(FloatToStr(Value), std::to_string(FTypeMin), std::to_string(FTypeMax));
  WriteValue(value);
}

TVariant TIntegerField::Value() const {
  int64_t value = 0;
  if (!ReadValue(value)) return TVariant::Null();
  // Always returns a 32-bit variant, which holds every width this class stores.
  return TVariant(static_cast<int32_t>(value));
}

void TIntegerField::SetValue(const TVariant& Value) {
  if (Value.IsNull()) {
    Clear();
    return;
  }
  // Non-null variants go through WriteValue, so the same range rules apply as for the typed
  // setters.
  WriteValue(Value.AsInt64());
}

TSmallintField::TSmallintField(TComponent* AOwner)
    : TIntegerField(AOwner, ftSmallint, 2, false, std::numeric_limits<int16_t>::min(),
                    std::numeric_limits<int16_t>::max()) {}

TWordField::TWordField(TComponent* AOwner)
    : TIntegerField(AOwner, ftWord, 2, true, 0, std::numeric_limits<uint16_t>::max()) {}

TAutoIncField::TAutoIncField(TComponent* AOwner)
    : TIntegerField(AOwner, ftAutoInc, 4, false, std::numeric_limits<int32_t>::min(),
                    std::numeric_limits<int32_t>::max()) {}

// ---- 64-bit integers ----

TLargeintField::TLargeintField(TComponent* AOwner) : TNumericField(AOwner) { SetDataType(ftLargeint); }

std::string TLargeintField::AsString() const {
  int64_t value = 0;
  return GetData(&value) ? std::to_string(value) : std::string();
}

void TLargeintField::SetAsString(const std::string& Value) {
  if (Value.empty()) {
    Clear();
    return;
  }
  int64_t value = 0;
  if (!TryStrToInt64(Value, value)) InvalidValue(Value, "integer");
  SetAsLargeInt(value);
}

// Values outside int32 are reported through RangeError rather than truncated.
int32_t TLargeintField::AsInteger() const {
  const int64_t value = AsLargeInt();
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) {
    RangeError(std::to_string(value), std::to_string(std::numeric_limits<int32_t>::min()),
               std::to_string(std::numeric_limits<int32_t>::max()));
  }
  return static_cast<int32_t>(value);
}

int64_t TLargeintField::AsLargeInt() const {
  int64_t value = 0;
  return GetData(&value) ? value : 0;
}

// Every int64 is accepted; MinValue and MaxValue are not consulted here.
void TLargeintField::SetAsLargeInt(int64_t Value) { SetData(&Value); }

void TLargeintField::SetAsFloat(double Value) {
  int64_t value = 0;
  if (!TryRoundToInt64(Value, value))
    RangeError(FloatToStr(Value), "-9223372036854775808", "9223372036854775807");
  SetAsLargeInt(value);
}

int64_t TLargeintField::AsCurrency() const {
  const int64_t value = AsLargeInt();
  // The check keeps value * 10000 from overflowing: 922337203685477 is the largest amount that
  // converts.
  if (value > std::numeric_limits<int64_t>::max() / 10000 ||
      value < std::numeric_limits<int64_t>::min() / 10000) {
    AccessError("Currency");
  }
  return value * 10000;
}

TVariant TLargeintField::Value() const {
  int64_t value = 0;
  if (!GetData(&value)) return TVariant::Null();
  return TVariant(value);
}

void TLargeintField::SetValue(const TVariant& Value) {
  if (Value.IsNull()) {
    Clear();
    return;
  }
  SetAsLargeInt(Value.AsInt64());
}

// ---- floating point ----

TFloatField::TFloatField(TComponent* AOwner) : TFloatField(AOwner, ftFloat, false) {}

TFloatField::TFloatField(TComponent* AOwner, TFieldType DataType, bool IsCurrency)
    : TNumericField(AOwner), FCurrency(IsCurrency) {
  SetDataType(DataType);
}

// Only a real change calls PropertyChanged(false).
void TFloatField::SetCurrency(bool Value) {
  if (FCurrency == Value) return;
  FCurrency = Value;
  PropertyChanged(false);
}

double TFloatField::AsFloat() const {
  double value = 0;
  return GetData(&value) ? value : 0;
}

void TFloatField::SetAsFloat(double Value) {
  if (!std::isfinite(Value)) InvalidValue(FloatToStr(Value), "floating point");
  // Non-finite values are rejected first. The user range applies only when either bound is
  // nonzero, as for integers.
  if ((FMinValue != 0 || FMaxValue != 0) && (Value < FMinValue || Value > FMaxValue)) {
    RangeError(FloatToStr(Value), FloatToStr(FMinValue), FloatToStr(FMaxValue));
  }
  SetData(&Value);
}

std::string TFloatField::AsString() const {
  double value = 0;
  return GetData(&value) ? FloatToStr(value) : std::string();
}

void TFloatField::SetAsString(const std::string& Value) {
  if (Value.empty()) {
    Clear();
    return;
  }
  long double value = 0;
  if (!TryStrToFloat(Value, value)) InvalidValue(Value, "floating point");
  SetAsFloat(static_cast<double>(value));
}

int32_t TFloatField::AsInteger() const {
  const int64_t value = AsLargeInt();
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) {
    RangeError(std::to_string(value), std::to_string(std::numeric_limits<int32_t>::min()),
               std::to_string(std::numeric_limits<int32_t>::max()));
  }
  return static_cast<int32_t>(value);
}

int64_t TFloatField::AsLargeInt() const {
  int64_t value = 0;
  // Rounds half to even and reports AccessError when the double does not fit in int64.
  if (!TryRoundToInt64(AsFloat(), value)) AccessError("LargeInt");
  return value;
}

int64_t TFloatField::AsCurrency() const {
  int64_t value = 0;
  // 1.23456 becomes 12345.6, which rounds to 12346 ten-thousandths.
  if (!TryRoundToInt64(AsFloat() * 10000.0, value)) AccessError("Currency");
  return value;
}

TVariant TFloatField::Value() const {
  double value = 0;
  if (!GetData(&value)) return TVariant::Null();
  return TVariant(value);
}

void TFloatField::SetValue(const TVariant& Value) {
  if (Value.IsNull()) {
    Clear();
    return;
  }
  SetAsFloat(Value.AsDouble());
}

void TFloatField::GetText(std::string& Text, bool DisplayText) const {
  double value = 0;
  if (!GetData(&value)) {
    Text.clear();
    return;
  }
  // The two-decimal form applies only to display text, so 3.14159 displays as "3.14" while the
  // edit text stays "3.14159".
  if (DisplayText && FCurrency) {
    // Money shows two decimals.
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.2f", value);
    Text = buffer;
    return;
  }
  Text = FloatToStr(value);
}

TCurrencyField::TCurrencyField(TComponent* AOwner) : TFloatField(AOwner, ftCurrency, true) {}

// Builds the variant from the scaled amount rather than the double, so 2.5 is reported as 25000
// ten-thousandths.
TVariant TCurrencyField::Value() const {
  if (IsNull()) return TVariant::Null();
  return TVariant::FromCurrency(AsCurrency());
}

// BCD values are held as a double, with the currency flag off.
TBCDField::TBCDField(TComponent* AOwner) : TFloatField(AOwner, ftBCD, false) {}

}  // namespace qvn::platform
