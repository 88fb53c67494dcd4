#pragma once
// Type-safe text formatting in the engine's message style.
//
// Engine messages are written with the platform's format placeholders:
//   %[index:][-][width][.precision]type   with type one of d u x e f g n m p s
// ("%.5d" zero-pads to five digits, "%5d" blank-pads, "%-10s" left-aligns,
// "%*d" takes the width from the arguments, "%%" is a percent sign).
// Arguments carry their type, so a placeholder that does not fit its argument,
// or one with no argument left, is detected and reported by throwing
// EQVNFormatError; the text itself is never handed to printf.

#include <cstdint>
#include <initializer_list>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qvn {

// A placeholder and its argument did not fit, or the pattern is malformed.
class EQVNFormatError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// One formatting argument: an integer, a floating-point number, a text or a pointer.
class TQVNFormatArg {
 public:
  TQVNFormatArg(int v) : FValue(static_cast<int64_t>(v)) {}
  TQVNFormatArg(long v) : FValue(static_cast<int64_t>(v)) {}
  TQVNFormatArg(long long v) : FValue(static_cast<int64_t>(v)) {}
  TQVNFormatArg(unsigned v) : FValue(static_cast<int64_t>(v)) {}
  TQVNFormatArg(unsigned long v) : FValue(static_cast<uint64_t>(v)) {}
  TQVNFormatArg(unsigned long long v) : FValue(static_cast<uint64_t>(v)) {}
  TQVNFormatArg(short v) : FValue(static_cast<int64_t>(v)) {}
  TQVNFormatArg(unsigned short v) : FValue(static_cast<int64_t>(v)) {}
  TQVNFormatArg(signed char v) : FValue(static_cast<int64_t>(v)) {}
  TQVNFormatArg(unsigned char v) : FValue(static_cast<int64_t>(v)) {}
  TQVNFormatArg(double v) : FValue(static_cast<long double>(v)) {}
  TQVNFormatArg(long double v) : FValue(v) {}
  TQVNFormatArg(float v) : FValue(static_cast<long double>(v)) {}
  TQVNFormatArg(const char* v) : FValue(std::string(v ? v : "")) {}
  TQVNFormatArg(std::string v) : FValue(std::move(v)) {}
  TQVNFormatArg(std::string_view v) : FValue(std::string(v)) {}
  TQVNFormatArg(char v) : FValue(std::string(1, v)) {}
  TQVNFormatArg(const void* v) : FValue(v) {}
  TQVNFormatArg(bool) = delete;  // the platform's format has no boolean placeholder

  using Value = std::variant<int64_t, uint64_t, long double, std::string, const void*>;
  const Value& Get() const { return FValue; }

 private:
  Value FValue;
};

// Formats Pattern with Args; throws EQVNFormatError on a placeholder that has no
// fitting argument. Extra arguments are ignored, as the platform does.
std::string FormatText(std::string_view Pattern, std::span<const TQVNFormatArg> Args);

inline std::string FormatText(std::string_view Pattern, std::initializer_list<TQVNFormatArg> Args) {
  return FormatText(Pattern, std::span<const TQVNFormatArg>(Args.begin(), Args.size()));
}

}  // namespace qvn
