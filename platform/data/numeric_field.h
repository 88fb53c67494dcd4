#pragma once
// Number fields: integers of 16, 32 and 64 bits, auto-increments, and
// floating-point amounts (float, currency, BCD: all held as a double).
//
// A minimum and maximum of 0 and 0 mean "the type's range"; a value outside
// the allowed range raises "%s is not a valid value for field '%s'. The
// allowed range is %s to %s".

#include "platform/data/field.h"

namespace qvn::platform {

class TNumericField : public TField {
 protected:
  explicit TNumericField(TComponent* AOwner);
  [[noreturn]] void RangeError(const std::string& Value, const std::string& Min,
                               const std::string& Max) const;
};

// ftInteger (int32_t); also the base of the smaller integer kinds.
class TIntegerField : public TNumericField {
 public:
  explicit TIntegerField(TComponent* AOwner = nullptr);

  int32_t DataSize() const override { return FDataSize; }
  int64_t MinValue() const { return FMinValue; }
  void SetMinValue(int64_t Value) { FMinValue = Value; }
  int64_t MaxValue() const { return FMaxValue; }
  void SetMaxValue(int64_t Value) { FMaxValue = Value; }

  std::string AsString() const override;
  void SetAsString(const std::string& Value) override;
  int32_t AsInteger() const override;
  void SetAsInteger(int32_t Value) override { WriteValue(Value); }
  int64_t AsLargeInt() const override;
  void SetAsLargeInt(int64_t Value) override { WriteValue(Value); }
  double AsFloat() const override { return static_cast<double>(AsLargeInt()); }
  void SetAsFloat(double Value) override;
  int64_t AsCurrency() const override { return AsLargeInt() * 10000; }
  void SetAsCurrency(int64_t Value) override { SetAsFloat(static_cast<double>(Value) / 10000.0); }
  bool AsBoolean() const override { return AsLargeInt() != 0; }
  void SetAsBoolean(bool Value) override { WriteValue(Value ? 1 : 0); }
  TVariant Value() const override;
  void SetValue(const TVariant& Value) override;

 protected:
  TIntegerField(TComponent* AOwner, TFieldType DataType, int32_t DataSize, bool IsUnsigned, int64_t TypeMin,
                int64_t TypeMax);
  bool ReadValue(int64_t& Value) const;
  void WriteValue(int64_t Value);

 private:
  int32_t FDataSize;
  bool FUnsigned;
  int64_t FTypeMin;
  int64_t FTypeMax;
  int64_t FMinValue = 0;
  int64_t FMaxValue = 0;
};

// ftSmallint (int16_t).
class TSmallintField : public TIntegerField {
 public:
  explicit TSmallintField(TComponent* AOwner = nullptr);
};

// ftWord (uint16_t).
class TWordField : public TIntegerField {
 public:
  explicit TWordField(TComponent* AOwner = nullptr);
};

// ftAutoInc (int32_t), filled in by the dataset.
class TAutoIncField : public TIntegerField {
 public:
  explicit TAutoIncField(TComponent* AOwner = nullptr);
};

// ftLargeint (int64_t).
class TLargeintField : public TNumericField {
 public:
  explicit TLargeintField(TComponent* AOwner = nullptr);

  int32_t DataSize() const override { return 8; }
  std::string AsString() const override;
  void SetAsString(const std::string& Value) override;
  int32_t AsInteger() const override;
  void SetAsInteger(int32_t Value) override { SetAsLargeInt(Value); }
  int64_t AsLargeInt() const override;
  void SetAsLargeInt(int64_t Value) override;
  double AsFloat() const override { return static_cast<double>(AsLargeInt()); }
  void SetAsFloat(double Value) override;
  int64_t AsCurrency() const override;
  void SetAsCurrency(int64_t Value) override { SetAsFloat(static_cast<double>(Value) / 10000.0); }
  bool AsBoolean() const override { return AsLargeInt() != 0; }
  void SetAsBoolean(bool Value) override { SetAsLargeInt(Value ? 1 : 0); }
  TVariant Value() const override;
  void SetValue(const TVariant& Value) override;
};

// ftFloat (double); the base of currency and BCD.
class TFloatField : public TNumericField {
 public:
  explicit TFloatField(TComponent* AOwner = nullptr);

  int32_t DataSize() const override { return 8; }
  // Shows the value as an amount of money.
  bool Currency() const { return FCurrency; }
  void SetCurrency(bool Value);
  int32_t Precision() const { return FPrecision; }
  void SetPrecision(int32_t Value) { FPrecision = Value; }
  double MinValue() const { return FMinValue; }
  void SetMinValue(double Value) { FMinValue = Value; }
  double MaxValue() const { return FMaxValue; }
  void SetMaxValue(double Value) { FMaxValue = Value; }

  std::string AsString() const override;
  void SetAsString(const std::string& Value) override;
  int32_t AsInteger() const override;
  void SetAsInteger(int32_t Value) override { SetAsFloat(Value); }
  int64_t AsLargeInt() const override;
  void SetAsLargeInt(int64_t Value) override { SetAsFloat(static_cast<double>(Value)); }
  double AsFloat() const override;
  void SetAsFloat(double Value) override;
  int64_t AsCurrency() const override;
  void SetAsCurrency(int64_t Value) override { SetAsFloat(static_cast<double>(Value) / 10000.0); }
  bool AsBoolean() const override { return AsFloat() != 0; }
  void SetAsBoolean(bool Value) override { SetAsFloat(Value ? 1 : 0); }
  TVariant Value() const override;
  void SetValue(const TVariant& Value) override;

 protected:
  TFloatField(TComponent* AOwner, TFieldType DataType, bool IsCurrency);
  void GetText(std::string& Text, bool DisplayText) const override;

 private:
  bool FCurrency;
  int32_t FPrecision = 15;
  double FMinValue = 0;
  double FMaxValue = 0;
};

// ftCurrency: a float field shown as money; Value is a currency variant.
class TCurrencyField : public TFloatField {
 public:
  explicit TCurrencyField(TComponent* AOwner = nullptr);
  TVariant Value() const override;
};

// ftBCD, held as a double.
class TBCDField : public TFloatField {
 public:
  explicit TBCDField(TComponent* AOwner = nullptr);
};

}  // namespace qvn::platform
