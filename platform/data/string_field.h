#pragma once
// Text fields: 8-bit (UTF-8) strings, fixed-width strings, wide (UTF-16)
// strings and GUIDs in their text form.

#include "platform/data/field.h"

namespace qvn::platform {

// ftString, or ftFixedChar when FixedChar is set. Size counts bytes; a text
// longer than Size is cut at a character boundary when stored.
class TStringField : public TField {
 public:
  explicit TStringField(TComponent* AOwner = nullptr);

  int32_t DataSize() const override { return Size() + 1; }
  bool FixedChar() const { return DataType() == ftFixedChar; }
  void SetFixedChar(bool Value);

  std::string AsString() const override;
  void SetAsString(const std::string& Value) override;
  int32_t AsInteger() const override;
  void SetAsInteger(int32_t Value) override { SetAsString(std::to_string(Value)); }
  int64_t AsLargeInt() const override;
  void SetAsLargeInt(int64_t Value) override { SetAsString(std::to_string(Value)); }
  double AsFloat() const override;
  void SetAsFloat(double Value) override;
  // T, t, Y, y and 1 start a true text; F, f, N, n, 0 and an empty text are false.
  bool AsBoolean() const override;
  void SetAsBoolean(bool Value) override { SetAsString(Value ? "T" : "F"); }
  double AsDateTime() const override;
  void SetAsDateTime(double Value) override;
  TVariant Value() const override;
  void SetValue(const TVariant& Value) override;

 protected:
  TStringField(TComponent* AOwner, TFieldType DataType, int32_t DefaultSize);
  int32_t DefaultDisplayWidth() const override { return Size(); }
};

// ftGuid: a GUID as "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}", Size 38.
class TGuidField : public TStringField {
 public:
  explicit TGuidField(TComponent* AOwner = nullptr);
};

// ftWideString: Size counts UTF-16 units; the accessors speak UTF-8.
class TWideStringField : public TStringField {
 public:
  explicit TWideStringField(TComponent* AOwner = nullptr);

  int32_t DataSize() const override { return (Size() + 1) * 2; }
  std::string AsString() const override;
  void SetAsString(const std::string& Value) override;
};

}  // namespace qvn::platform
