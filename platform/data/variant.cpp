/*
 * Implements TVariant's factories for kinds with no plain C++ type, its conversions and its
 * equality. Each As... reader switches on FType and returns from the field that kind uses (FInt,
 * FDouble, FText or FElements). Every kind it cannot convert falls through to the [[noreturn]]
 * CastError, which throws EVariantError naming both kinds. Text goes through the platform's number
 * and date parsers. Conversions from a fraction to an integer go through TryRoundToInt64, so
 * out-of-range values raise an error instead of wrapping.
 */
#include "platform/data/variant.h"

#include <cmath>
#include <limits>

#include "platform/data/rounding.h"
#include "platform/os/date_time.h"
#include "platform/os/locale.h"
#include "platform/os/number_format.h"

namespace qvn::platform {

namespace {

// False when TryStrToFloat rejects the text; otherwise the long double result is narrowed to
// double.
bool TryTextToDouble(std::string_view text, double& value) {
  long double number = 0;
  if (!TryStrToFloat(text, number)) return false;
  value = static_cast<double>(number);
  return true;
}

}  // namespace

TVariant TVariant::Null() {
  TVariant value;
  value.FType = varNull;
  return value;
}

// Takes an amount that is already scaled: 12.34 is passed as 123400.
TVariant TVariant::FromCurrency(int64_t scaled) {
  TVariant value;
  value.FType = varCurrency;
  value.FInt = scaled;
  return value;
}

TVariant TVariant::FromDateTime(double days) {
  TVariant value;
  value.FType = varDate;
  value.FDouble = days;
  return value;
}

// Bytes are kept as chars in FText, which is why AsString returns bytes unchanged and AsBytes also
// accepts text.
TVariant TVariant::FromBytes(std::vector<uint8_t> bytes) {
  TVariant value;
  value.FType = varBytes;
  value.FText.assign(bytes.begin(), bytes.end());
  return value;
}

TVariant TVariant::FromBytes(std::string_view bytes) {
  TVariant value;
  value.FType = varBytes;
  value.FText.assign(bytes);
  return value;
}

bool TVariant::IsNumeric() const {
  return FType == varInteger || FType == varInt64 || FType == varDouble || FType == varCurrency;
}

const char* TVariant::TypeName(TVarType type) {
  switch (type) {
    case varEmpty:
      return "Empty";
    case varNull:
      return "Null";
    case varBoolean:
      return "Boolean";
    case varInteger:
      return "Integer";
    case varInt64:
      return "Int64";
    case varDouble:
      return "Double";
    case varCurrency:
      return "Currency";
    case varDate:
      return "Date";
    case varString:
      return "String";
    case varBytes:
      return "Array of Byte";
    case varArray:
      return "Array of Variant";
  }
  return "Unknown";
}

void TVariant::CastError(TVarType target) const {
  throw EVariantError(std::string("Could not convert variant of type (") + TypeName(FType) + ") into type (" +
                      TypeName(target) + ")");
}

bool TVariant::AsBoolean() const {
  switch (FType) {
    case varBoolean:
    case varInteger:
    case varInt64:
    case varCurrency:
      return FInt != 0;
    case varDouble:
    case varDate:
      return FDouble != 0;
    case varString: {
      // Checks the case-insensitive words first, then any number. "TRUE" gives true, "0.0" gives
      // false, and "abc" falls through to CastError.
      if (SameText(FText, "true")) return true;
      if (SameText(FText, "false")) return false;
      double number = 0;
      if (TryTextToDouble(FText, number)) return number != 0;
      break;
    }
    default:
      break;
  }
  CastError(varBoolean);
}

int64_t TVariant::AsInt64() const {
  switch (FType) {
    case varBoolean:
    case varInteger:
    case varInt64:
      return FInt;
    case varCurrency: {
      int64_t result = 0;
      // Currency is turned back into units before rounding, so 123400 (12.34) gives 12.
      if (TryRoundToInt64(static_cast<double>(FInt) / 10000.0, result)) return result;
      break;
    }
    case varDouble:
    case varDate: {
      int64_t result = 0;
      if (TryRoundToInt64(FDouble, result)) return result;
      break;
    }
    case varString: {
      int64_t result = 0;
      // The integer parser runs first so that large integers such as 9007199254740993 keep every
      // digit, which a double cannot hold. Only text like "2.7" reaches the number parser and is
      // then rounded.
      if (TryStrToInt64(FText, result)) return result;
      double number = 0;
      if (TryTextToDouble(FText, number) && TryRoundToInt64(number, result)) return result;
      break;
    }
    default:
      break;
  }
  CastError(varInt64);
}

int32_t TVariant::AsInteger() const {
  const int64_t value = AsInt64();
  // Out-of-range values raise EIntOverflow, not EVariantError: 3000000000 converts to Int64 but
  // not to Integer.
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) {
    throw EIntOverflow();
  }
  return static_cast<int32_t>(value);
}

double TVariant::AsDouble() const {
  switch (FType) {
    case varBoolean:
    case varInteger:
    case varInt64:
      return static_cast<double>(FInt);
    case varCurrency:
      return static_cast<double>(FInt) / 10000.0;
    case varDouble:
    case varDate:
      return FDouble;
    case varString: {
      double number = 0;
      if (TryTextToDouble(FText, number)) return number;
      break;
    }
    default:
      break;
  }
  CastError(varDouble);
}

int64_t TVariant::AsCurrency() const {
  switch (FType) {
    case varCurrency:
      return FInt;
    case varString: {
      double amount = 0;
      int64_t scaled = 0;
      if (TryTextToDouble(FText, amount) && TryRoundToInt64(amount * 10000.0, scaled)) return scaled;
      break;
    }
    case varBoolean:
    case varInteger:
    case varInt64:
      // The bounds keep FInt * 10000 inside int64_t. 922337203685477 is the largest value
      // accepted; 922337203685478 raises EIntOverflow.
      if (FInt <= std::numeric_limits<int64_t>::max() / 10000 &&
          FInt >= std::numeric_limits<int64_t>::min() / 10000) {
        return FInt * 10000;
      }
      throw EIntOverflow();
    case varDouble:
    case varDate: {
      int64_t scaled = 0;
      // A double whose scaled value does not fit raises EOverflow, whereas text that fails the
      // same rounding ends in CastError.
      if (TryRoundToInt64(FDouble * 10000.0, scaled)) return scaled;
      throw EOverflow();
    }
    default:
      break;
  }
  CastError(varCurrency);
}

double TVariant::AsDateTime() const {
  switch (FType) {
    case varDate:
    case varDouble:
      return FDouble;
    // Booleans are not accepted as dates. Integers count whole days, so 2 means day 2.
    case varInteger:
    case varInt64:
      return static_cast<double>(FInt);
    case varCurrency:
      return static_cast<double>(FInt) / 10000.0;
    case varString: {
      TDateTime value = 0;
      if (TryStrToDateTime(FText, value)) return value;
      // Unparsable text raises EConvertError quoting the text itself, not the generic variant
      // message.
      throw EConvertError("'" + FText + "' is not a valid date and time");
    }
    default:
      break;
  }
  CastError(varDate);
}

std::string TVariant::AsString() const {
  switch (FType) {
    case varEmpty:
    case varNull:
      return std::string();
    case varBoolean:
      return FInt != 0 ? "True" : "False";
    case varInteger:
    case varInt64:
      return std::to_string(FInt);
    case varCurrency:
      // The scaled integer is turned back into units first, so 123400 is formatted by CurrToStr as
      // 12.34.
      return CurrToStr(static_cast<double>(FInt) / 10000.0);
    case varDouble:
      return FloatToStr(FDouble);
    case varDate:
      return DateTimeToStr(FDouble);
    case varString:
    case varBytes:
      // Bytes come back as their raw chars, which need not be valid UTF-8.
      return FText;
    case varArray:
      break;
  }
  CastError(varString);
}

std::vector<uint8_t> TVariant::AsBytes() const {
  if (FType == varBytes || FType == varString) return std::vector<uint8_t>(FText.begin(), FText.end());
  if (FType == varEmpty || FType == varNull) return {};
  CastError(varBytes);
}

const std::vector<TVariant>& TVariant::Elements() const {
  if (FType != varArray) CastError(varArray);
  return FElements;
}

const TVariant& TVariant::Element(size_t index) const {
  if (FType == varArray) {
    if (index >= FElements.size()) throw EVariantError("Variant array index out of bounds");
    return FElements[index];
  }
  // A value that is not an array has exactly one element, so any index other than 0 throws.
  if (index != 0) throw EVariantError("Variant array index out of bounds");
  return *this;
}

bool TVariant::operator==(const TVariant& other) const {
  // Kinds must match first, so Integer 1 and Int64 1 differ. Doubles compare with ==, so a NaN
  // never equals even itself, and arrays compare element by element through this same operator.
  if (FType != other.FType) return false;
  switch (FType) {
    case varEmpty:
    case varNull:
      return true;
    case varBoolean:
    case varInteger:
    case varInt64:
    case varCurrency:
      return FInt == other.FInt;
    case varDouble:
    case varDate:
      return FDouble == other.FDouble;
    case varString:
    case varBytes:
      return FText == other.FText;
    case varArray:
      return FElements == other.FElements;
  }
  return false;
}

}  // namespace qvn::platform
