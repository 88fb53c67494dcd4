/*
 * Converts text fields between their stored buffer and the typed accessors. Narrow fields keep a
 * zero-terminated UTF-8 buffer of Size+1 bytes, wide fields a zero-terminated UTF-16 buffer of
 * (Size+1)*2 bytes. The string setters build a full zeroed buffer and hand it to SetData, and the
 * getters read it back through ReadData. The number, boolean and date accessors go through
 * AsString and SetAsString, so they see the same truncation.
 */
#include "platform/data/string_field.h"

#include <cstring>
#include <limits>

#include "platform/os/date_time.h"
#include "platform/os/locale.h"
#include "platform/os/number_format.h"

namespace qvn::platform {

TStringField::TStringField(TComponent* AOwner) : TStringField(AOwner, ftString, 20) {}

TStringField::TStringField(TComponent* AOwner, TFieldType DataType, int32_t DefaultSize) : TField(AOwner) {
  SetDataType(DataType);
  SetSize(DefaultSize);
}

void TStringField::SetFixedChar(bool Value) { SetDataType(Value ? ftFixedChar : ftString); }

std::string TStringField::AsString() const {
  const std::vector<uint8_t> data = ReadData();
  if (data.empty()) return std::string();
  const char* text = reinterpret_cast<const char*>(data.data());
  // strnlen stops at the first zero byte without reading past the buffer, so the text ends at the
  // terminator or at the buffer's end.
  return std::string(text, strnlen(text, data.size()));
}

void TStringField::SetAsString(const std::string& Value) {
  std::vector<uint8_t> data(static_cast<size_t>(DataSize()), 0);
  // Text is limited to Size bytes, so the extra byte of DataSize stays zero as the terminator,
  // e.g. Size 20 gives a 21-byte buffer.
  const std::string_view text = Utf8Truncate(Value, static_cast<size_t>(std::max(Size(), 0)));
  std::memcpy(data.data(), text.data(), text.size());
  SetData(data.data());
}

int64_t TStringField::AsLargeInt() const {
  const std::string text = AsString();
  int64_t value = 0;
  if (!TryStrToInt64(text, value)) InvalidValue(text, "integer");
  return value;
}

int32_t TStringField::AsInteger() const {
  const int64_t value = AsLargeInt();
  // A value that parses as 64-bit but lies outside the int32 range, e.g. 3000000000, is reported
  // as invalid rather than wrapped.
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) {
    InvalidValue(std::to_string(value), "integer");
  }
  return static_cast<int32_t>(value);
}

double TStringField::AsFloat() const {
  const std::string text = AsString();
  long double value = 0;
  if (!TryStrToFloat(text, value)) InvalidValue(text, "floating point");
  return static_cast<double>(value);
}

void TStringField::SetAsFloat(double Value) { SetAsString(FloatToStr(Value)); }

bool TStringField::AsBoolean() const {
  const std::string text = AsString();
  if (text.empty()) return false;
  // Only the first character decides, so Yes and 1000 are both true.
  switch (text[0]) {
    case 'T':
    case 't':
    case 'Y':
    case 'y':
    case '1':
      return true;
    case 'F':
    case 'f':
    case 'N':
    case 'n':
    case '0':
      return false;
    default:
      InvalidValue(text, "boolean");
  }
}

double TStringField::AsDateTime() const { return StrToDateTime(AsString()); }

void TStringField::SetAsDateTime(double Value) { SetAsString(DateTimeToStr(Value)); }

TVariant TStringField::Value() const {
  if (IsNull()) return TVariant::Null();
  return TVariant(AsString());
}

void TStringField::SetValue(const TVariant& Value) {
  if (Value.IsNull()) {
    Clear();
    return;
  }
  SetAsString(Value.AsString());
}

TGuidField::TGuidField(TComponent* AOwner) : TStringField(AOwner, ftGuid, 38) {}

TWideStringField::TWideStringField(TComponent* AOwner) : TStringField(AOwner, ftWideString, 20) {}

std::string TWideStringField::AsString() const {
  const std::vector<uint8_t> data = ReadData();
  if (data.empty()) return std::string();
  std::u16string text;
  for (size_t i = 0; i + 1 < data.size(); i += 2) {
    char16_t unit;
    // Copied with memcpy because the byte buffer need not be aligned for char16_t; an odd trailing
    // byte is never read.
    std::memcpy(&unit, data.data() + i, sizeof unit);
    if (unit == 0) break;
    text += unit;
  }
  return Utf16ToUtf8(text);
}

void TWideStringField::SetAsString(const std::string& Value) {
  std::vector<uint8_t> data(static_cast<size_t>(DataSize()), 0);
  const std::u16string wide = Utf8ToUtf16(Value);
  // Truncation counts UTF-16 units, so Size 20 holds at most 20 units and the buffer's last two
  // bytes stay zero.
  const std::u16string_view text = Utf16Truncate(wide, static_cast<size_t>(std::max(Size(), 0)));
  std::memcpy(data.data(), text.data(), text.size() * sizeof(char16_t));
  SetData(data.data());
}

}  // namespace qvn::platform
