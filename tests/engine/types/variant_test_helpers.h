#pragma once
// Helpers shared by the tests of engine values.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/errors/exceptions.h"
#include "engine/types/variant.h"
#include "tests/support/expect_code.h"

namespace qvn::test {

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

}  // namespace qvn::test
