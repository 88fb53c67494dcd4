#pragma once
// Helpers shared by the tests of engine values.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/errors/exceptions.h"
#include "engine/types/variant.h"

namespace qvn::testing_values {

// Runs f and returns the native code of the EQVNException it raises (0 when it
// raises nothing); the message text goes to Text when given.
inline int32_t NativeErrorOf(const std::function<void()>& f, std::string* Text = nullptr) {
  try {
    f();
  } catch (const EQVNException& e) {
    if (Text) *Text = e.Text();
    return e.NativeError;
  }
  return 0;
}

inline TQVNVariant Int(int32_t v) {
  TQVNVariant x;
  x.SetAsInteger(v);
  return x;
}

inline TQVNVariant Text(std::string_view v) {
  TQVNVariant x;
  x.SetAsAnsiString(v);
  return x;
}

inline TQVNVariant Wide(std::u16string_view v) {
  TQVNVariant x;
  x.SetAsWideString(v);
  return x;
}

inline TQVNVariant Dbl(double v) {
  TQVNVariant x;
  x.SetAsDouble(v);
  return x;
}

inline TQVNVariant DateOf(int Year, int Month, int Day) {
  TQVNVariant x;
  x.SetAsQVNDate(EncodeQVNDate(Year, Month, Day));
  return x;
}

inline TQVNVariant DateTimeOf(int32_t Date, int Hour, int Minute) {
  TQVNVariant x;
  x.SetAsQVNDateTime({Date, EncodeQVNTime(Hour, Minute, 0, 0)});
  return x;
}

// A value of type T set from text (through the cast of the setter).
inline TQVNVariant Typed(TQVNBaseFieldType T, std::string_view v) {
  TQVNVariant x(T);
  x.SetAsAnsiString(v);
  return x;
}

}  // namespace qvn::testing_values
