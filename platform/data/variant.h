#pragma once
// The dataset framework's loosely typed value: what a field's Value, a
// parameter's value and the key values of Locate and Lookup carry.
//
// A value is empty (never assigned), null, or holds exactly one of the kinds
// below. Text is UTF-8. A date-time is the platform's double: days since
// 1899-12-30, the fraction being the time of day. Currency is an integer
// scaled by 10 000. An array holds several values (the keys of a Locate over
// several fields, the results of a Lookup of several fields).
//
// The As... readers convert between kinds the way the platform's variants do
// (text to number parses the text, number to boolean is "not zero" and so on);
// a conversion that has no meaning (null to a number, "abc" to an integer)
// throws EVariantError.

#include <concepts>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/os/sys_errors.h"

namespace qvn::platform {

enum TVarType : uint8_t {
  varEmpty,     // never assigned
  varNull,      // the SQL null
  varBoolean,   // bool
  varInteger,   // int32_t
  varInt64,     // int64_t
  varDouble,    // double
  varCurrency,  // int64_t scaled by 10 000
  varDate,      // double days since 1899-12-30
  varString,    // UTF-8 text
  varBytes,     // raw bytes
  varArray,     // a list of values
};

// A conversion between variant kinds that cannot be made: "Could not convert
// variant of type (Null) into type (Integer)".
class EVariantError : public EConvertError {
 public:
  using EConvertError::EConvertError;
};

class TVariant {
 public:
  TVariant() = default;  // empty
  TVariant(bool value) : FType(varBoolean), FInt(value ? 1 : 0) {}
  TVariant(int32_t value) : FType(varInteger), FInt(value) {}
  TVariant(int64_t value) : FType(varInt64), FInt(value) {}
  // Any other integer kind (uint32_t, size_t, long long ...): an Integer when
  // every value of the kind fits 32 bits, else an Int64.
  template <std::integral T>
  TVariant(T value) : FType(FitsInteger<T>() ? varInteger : varInt64), FInt(static_cast<int64_t>(value)) {}
  TVariant(double value) : FType(varDouble), FDouble(value) {}
  TVariant(std::string value) : FType(varString), FText(std::move(value)) {}
  TVariant(std::string_view value) : FType(varString), FText(value) {}
  TVariant(const char* value) : FType(varString), FText(value) {}
  TVariant(std::vector<TVariant> elements) : FType(varArray), FElements(std::move(elements)) {}

  static TVariant Null();
  static TVariant FromCurrency(int64_t scaled);
  static TVariant FromDateTime(double days);
  static TVariant FromBytes(std::vector<uint8_t> bytes);
  static TVariant FromBytes(std::string_view bytes);

  TVarType VarType() const { return FType; }
  // Null or empty: the value carries nothing.
  bool IsNull() const { return FType == varNull || FType == varEmpty; }
  bool IsEmpty() const { return FType == varEmpty; }
  bool IsArray() const { return FType == varArray; }
  bool IsNumeric() const;  // integer, int64, double or currency
  bool IsText() const { return FType == varString; }

  bool AsBoolean() const;
  int32_t AsInteger() const;  // throws when the value does not fit 32 bits
  int64_t AsInt64() const;
  double AsDouble() const;
  int64_t AsCurrency() const;  // scaled by 10 000, rounded to nearest
  double AsDateTime() const;
  std::string AsString() const;                   // null and empty give ""
  std::vector<uint8_t> AsBytes() const;           // text gives its bytes
  const std::vector<TVariant>& Elements() const;  // throws unless an array
  size_t ElementCount() const { return FType == varArray ? FElements.size() : 1; }
  // The i-th element of an array, or the value itself when it is no array
  // and i is 0: callers treat one key and a list of keys alike.
  const TVariant& Element(size_t index) const;

  // Kind and contents equal (1 and 1.0 are not the same value here).
  bool operator==(const TVariant& other) const;

  // The name of a kind in conversion error messages ("Integer", "Null" ...).
  static const char* TypeName(TVarType type);

 private:
  template <class T>
  static constexpr bool FitsInteger() {
    return std::is_signed_v<T> ? sizeof(T) <= 4 : sizeof(T) < 4;
  }
  [[noreturn]] void CastError(TVarType target) const;

  TVarType FType = varEmpty;
  int64_t FInt = 0;                 // boolean, integer, int64, currency
  double FDouble = 0;               // double, date
  std::string FText;                // string; bytes kept as raw chars
  std::vector<TVariant> FElements;  // array
};

}  // namespace qvn::platform
