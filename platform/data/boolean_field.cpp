/*
 * Converts a 16-bit boolean flag to and from text, integers and variants. The text side uses the
 * true and false words split out of DisplayValues, and every setter ends in SetAsBoolean, which
 * writes through SetData.
 */
#include "platform/data/boolean_field.h"

#include "platform/data/database_error.h"
#include "platform/os/locale.h"

namespace qvn::platform {

namespace {

// True when Part is a non-empty, case-insensitive prefix of Whole: for Whole "True", both "t" and
// "TRUE" match, but "" and "Truer" do not.
bool StartsWithText(const std::string& Whole, const std::string& Part) {
  return !Part.empty() && Part.size() <= Whole.size() && SameText(Whole.substr(0, Part.size()), Part);
}

}  // namespace

TBooleanField::TBooleanField(TComponent* AOwner) : TField(AOwner), FDisplayValues("True;False") {
  SetDataType(ftBoolean);
}

void TBooleanField::SetDisplayValues(const std::string& Value) {
  const size_t separator = Value.find(';');
  // Rejects a missing separator or an empty side: ";False" (separator 0) and "True;" (separator at
  // the last index) both fail. Only the first ';' splits, so "Y;N;X" gives the false text "N;X".
  if (separator == std::string::npos || separator == 0 || separator + 1 == Value.size()) {
    DatabaseError("'" + Value + "' is not a valid boolean display value for field '" + DisplayName() + "'");
  }
  FDisplayValues = Value;
  FTrueText = Value.substr(0, separator);
  FFalseText = Value.substr(separator + 1);
  PropertyChanged(false);
}

bool TBooleanField::AsBoolean() const {
  uint16_t value = 0;
  return GetData(&value) && value != 0;
}

void TBooleanField::SetAsBoolean(bool Value) {
  // True is stored with all bits set.
  const uint16_t value = Value ? 0xFFFF : 0;
  SetData(&value);
}

std::string TBooleanField::AsString() const {
  uint16_t value = 0;
  if (!GetData(&value)) return std::string();
  return value != 0 ? FTrueText : FFalseText;
}

void TBooleanField::SetAsString(const std::string& Value) {
  if (Value.empty()) {
    Clear();
    return;
  }
  // The true text is tried first, so a prefix shared by both texts (such as "x" with "xa;xb") sets
  // true.
  if (StartsWithText(FTrueText, Value)) {
    SetAsBoolean(true);
  } else if (StartsWithText(FFalseText, Value)) {
    SetAsBoolean(false);
  } else {
    InvalidValue(Value, "boolean");
  }
}

TVariant TBooleanField::Value() const {
  uint16_t value = 0;
  if (!GetData(&value)) return TVariant::Null();
  return TVariant(value != 0);
}

void TBooleanField::SetValue(const TVariant& Value) {
  if (Value.IsNull()) {
    Clear();
    return;
  }
  if (Value.IsText()) {
    SetAsString(Value.AsString());
    return;
  }
  SetAsBoolean(Value.AsBoolean());
}

}  // namespace qvn::platform
