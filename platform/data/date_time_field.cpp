/*
 * Wraps the platform date-time double in field accessors. Every setter passes the value through
 * the virtual Normalize before SetData, and text goes through the virtual ParseText and
 * FormatValue, so the date and time kinds override only these hooks. A null field reads back as 0
 * or as an empty string.
 */
#include "platform/data/date_time_field.h"

#include <cmath>

#include "platform/os/date_time.h"

namespace qvn::platform {

TDateTimeField::TDateTimeField(TComponent* AOwner) : TDateTimeField(AOwner, ftDateTime) {}

TDateTimeField::TDateTimeField(TComponent* AOwner, TFieldType DataType) : TField(AOwner) {
  SetDataType(DataType);
}

std::string TDateTimeField::FormatValue(double Value) const { return DateTimeToStr(Value); }

double TDateTimeField::ParseText(const std::string& Text) const { return StrToDateTime(Text); }

double TDateTimeField::AsDateTime() const {
  double value = 0;
  // A null field reads as 0, the same value as day 0 itself, so callers must use IsNull to tell
  // the two apart.
  return GetData(&value) ? value : 0;
}

void TDateTimeField::SetAsDateTime(double Value) {
  const double value = Normalize(Value);
  SetData(&value);
}

std::string TDateTimeField::AsString() const {
  double value = 0;
  return GetData(&value) ? FormatValue(value) : std::string();
}

void TDateTimeField::SetAsString(const std::string& Value) {
  // Empty text clears the field rather than being parsed.
  if (Value.empty()) {
    Clear();
    return;
  }
  SetAsDateTime(ParseText(Value));
}

TVariant TDateTimeField::Value() const {
  double value = 0;
  if (!GetData(&value)) return TVariant::Null();
  return TVariant::FromDateTime(value);
}

void TDateTimeField::SetValue(const TVariant& Value) {
  if (Value.IsNull()) {
    Clear();
    return;
  }
  // Text variants go through SetAsString, so they are parsed with this kind's ParseText, and an
  // empty text clears the field.
  if (Value.IsText()) {
    SetAsString(Value.AsString());
    return;
  }
  SetAsDateTime(Value.AsDateTime());
}

TDateField::TDateField(TComponent* AOwner) : TDateTimeField(AOwner, ftDate) {}

double TDateField::Normalize(double Value) const { return std::trunc(Value); }

std::string TDateField::FormatValue(double Value) const { return DateToStr(Value); }

double TDateField::ParseText(const std::string& Text) const { return StrToDate(Text); }

TTimeField::TTimeField(TComponent* AOwner) : TDateTimeField(AOwner, ftTime) {}

// Keeps only the day fraction, made positive. 45000.75 gives 0.75, and -1.25 gives |-1.25 - (-1)|
// = 0.25.
double TTimeField::Normalize(double Value) const { return std::fabs(Value - std::trunc(Value)); }

std::string TTimeField::FormatValue(double Value) const { return TimeToStr(Value); }

double TTimeField::ParseText(const std::string& Text) const { return StrToTime(Text); }

TSQLTimeStampField::TSQLTimeStampField(TComponent* AOwner) : TDateTimeField(AOwner, ftTimeStamp) {}

}  // namespace qvn::platform
