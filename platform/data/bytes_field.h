#pragma once
// Byte-string fields of a declared Size: fixed (ftBytes) and variable
// (ftVarBytes, whose native data starts with a 16-bit length).

#include "platform/data/field.h"

namespace qvn::platform {

// ftBytes: exactly Size bytes; a shorter value is padded with zeros.
class TBytesField : public TField {
 public:
  explicit TBytesField(TComponent* AOwner = nullptr);

  int32_t DataSize() const override { return Size(); }
  // The bytes as they are (not text).
  std::string AsString() const override;
  void SetAsString(const std::string& Value) override;
  TVariant Value() const override;
  void SetValue(const TVariant& Value) override;

 protected:
  TBytesField(TComponent* AOwner, TFieldType DataType);
  // The bytes of a native buffer, and a native buffer of bytes.
  virtual std::string Unpack(const std::vector<uint8_t>& Data) const;
  virtual std::vector<uint8_t> Pack(const std::string& Bytes) const;
  void GetText(std::string& Text, bool DisplayText) const override;
};

// ftVarBytes: a little-endian 16-bit length, then up to Size bytes.
class TVarBytesField : public TBytesField {
 public:
  explicit TVarBytesField(TComponent* AOwner = nullptr);

  int32_t DataSize() const override { return Size() + 2; }

 protected:
  std::string Unpack(const std::vector<uint8_t>& Data) const override;
  std::vector<uint8_t> Pack(const std::string& Bytes) const override;
};

}  // namespace qvn::platform
