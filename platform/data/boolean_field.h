#pragma once
// ftBoolean: a 16-bit flag, shown as the texts of DisplayValues.

#include "platform/data/field.h"

namespace qvn::platform {

class TBooleanField : public TField {
 public:
  explicit TBooleanField(TComponent* AOwner = nullptr);

  int32_t DataSize() const override { return 2; }
  // "TrueText;FalseText", default "True;False". Reading a text accepts either
  // (case-insensitive), or a leading part of one of them.
  const std::string& DisplayValues() const { return FDisplayValues; }
  void SetDisplayValues(const std::string& Value);

  std::string AsString() const override;
  void SetAsString(const std::string& Value) override;
  bool AsBoolean() const override;
  void SetAsBoolean(bool Value) override;
  int32_t AsInteger() const override { return AsBoolean() ? 1 : 0; }
  void SetAsInteger(int32_t Value) override { SetAsBoolean(Value != 0); }
  TVariant Value() const override;
  void SetValue(const TVariant& Value) override;

 protected:
  int32_t DefaultDisplayWidth() const override { return 5; }

 private:
  std::string FDisplayValues;
  std::string FTrueText = "True";
  std::string FFalseText = "False";
};

}  // namespace qvn::platform
