/*
 * Maps a field's native buffer to a byte string and back through the virtual Pack/Unpack pair,
 * which the accessors and GetText share. The fixed kind copies a zero-padded block of Size bytes.
 * The variable kind puts a little-endian 16-bit length before the bytes and cuts them at Size.
 */
#include "platform/data/bytes_field.h"

#include <algorithm>
#include <cstring>

namespace qvn::platform {

TBytesField::TBytesField(TComponent* AOwner) : TBytesField(AOwner, ftBytes) {}

TBytesField::TBytesField(TComponent* AOwner, TFieldType DataType) : TField(AOwner) {
  SetDataType(DataType);
  SetSize(16);
}

std::string TBytesField::Unpack(const std::vector<uint8_t>& Data) const {
  // Copies exactly Size bytes when the buffer has that many, so the zero padding stays: a 3-byte
  // value in a 16-byte field reads back as 16 bytes.
  return std::string(Data.begin(), Data.begin() + std::min<size_t>(Data.size(), static_cast<size_t>(Size())));
}

std::vector<uint8_t> TBytesField::Pack(const std::string& Bytes) const {
  // At least one byte, so data() has storage even when Size is zero or negative; input bytes
  // beyond Size are dropped.
  std::vector<uint8_t> data(static_cast<size_t>(std::max(DataSize(), 1)), 0);
  std::memcpy(data.data(), Bytes.data(), std::min(Bytes.size(), static_cast<size_t>(std::max(Size(), 0))));
  return data;
}

std::string TBytesField::AsString() const {
  const std::vector<uint8_t> data = ReadData();
  // An empty buffer from ReadData counts as no value, here an empty string and in Value() a null.
  return data.empty() ? std::string() : Unpack(data);
}

void TBytesField::SetAsString(const std::string& Value) {
  const std::vector<uint8_t> data = Pack(Value);
  SetData(data.data());
}

TVariant TBytesField::Value() const {
  const std::vector<uint8_t> data = ReadData();
  if (data.empty()) return TVariant::Null();
  return TVariant::FromBytes(Unpack(data));
}

void TBytesField::SetValue(const TVariant& Value) {
  if (Value.IsNull()) {
    Clear();
    return;
  }
  const std::vector<uint8_t> bytes = Value.AsBytes();
  SetAsString(std::string(bytes.begin(), bytes.end()));
}

// Bytes have no text of their own: the grid shows a hexadecimal dump.
void TBytesField::GetText(std::string& Text, bool) const {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  Text.clear();
  for (unsigned char byte : AsString()) {
    // Each byte becomes two uppercase hex digits, high nibble first: byte 0x3A gives "3A".
    Text += kDigits[byte >> 4];
    Text += kDigits[byte & 15];
  }
}

TVarBytesField::TVarBytesField(TComponent* AOwner) : TBytesField(AOwner, ftVarBytes) {}

std::string TVarBytesField::Unpack(const std::vector<uint8_t>& Data) const {
  if (Data.size() < 2) return std::string();
  // The stored length is capped by the bytes actually present: with a 5-byte buffer whose header
  // says 10, only 3 bytes come back.
  const size_t length = std::min<size_t>(static_cast<size_t>(Data[0] | (Data[1] << 8)), Data.size() - 2);
  return std::string(Data.begin() + 2, Data.begin() + 2 + static_cast<std::ptrdiff_t>(length));
}

std::vector<uint8_t> TVarBytesField::Pack(const std::string& Bytes) const {
  std::vector<uint8_t> data(static_cast<size_t>(DataSize()), 0);
  // Longer input is cut to Size: with Size 4, "abcdef" stores the header bytes 4, 0 and then
  // "abcd".
  const size_t length = std::min(Bytes.size(), static_cast<size_t>(std::max(Size(), 0)));
  data[0] = static_cast<uint8_t>(length & 0xFF);
  data[1] = static_cast<uint8_t>(length >> 8);
  std::memcpy(data.data() + 2, Bytes.data(), length);
  return data;
}

}  // namespace qvn::platform
