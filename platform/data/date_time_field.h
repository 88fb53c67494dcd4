#pragma once
// Date and time fields, all holding the platform's date-time double (days
// since 1899-12-30). Their texts follow the regional settings
// (platform/os/date_time.h).

#include "platform/data/field.h"

namespace qvn::platform {

// ftDateTime.
class TDateTimeField : public TField {
 public:
  explicit TDateTimeField(TComponent* AOwner = nullptr);

  int32_t DataSize() const override { return 8; }
  std::string AsString() const override;
  void SetAsString(const std::string& Value) override;
  double AsDateTime() const override;
  void SetAsDateTime(double Value) override;
  double AsFloat() const override { return AsDateTime(); }
  void SetAsFloat(double Value) override { SetAsDateTime(Value); }
  TVariant Value() const override;
  void SetValue(const TVariant& Value) override;

 protected:
  TDateTimeField(TComponent* AOwner, TFieldType DataType);
  // The part of a date-time this kind keeps, and its text both ways.
  virtual double Normalize(double Value) const { return Value; }
  virtual std::string FormatValue(double Value) const;
  virtual double ParseText(const std::string& Text) const;
  int32_t DefaultDisplayWidth() const override { return 18; }
};

// ftDate: the whole days only.
class TDateField : public TDateTimeField {
 public:
  explicit TDateField(TComponent* AOwner = nullptr);

 protected:
  double Normalize(double Value) const override;
  std::string FormatValue(double Value) const override;
  double ParseText(const std::string& Text) const override;
  int32_t DefaultDisplayWidth() const override { return 10; }
};

// ftTime: the time of day only.
class TTimeField : public TDateTimeField {
 public:
  explicit TTimeField(TComponent* AOwner = nullptr);

 protected:
  double Normalize(double Value) const override;
  std::string FormatValue(double Value) const override;
  double ParseText(const std::string& Text) const override;
  int32_t DefaultDisplayWidth() const override { return 8; }
};

// ftTimeStamp: a date-time.
class TSQLTimeStampField : public TDateTimeField {
 public:
  explicit TSQLTimeStampField(TComponent* AOwner = nullptr);
};

}  // namespace qvn::platform
