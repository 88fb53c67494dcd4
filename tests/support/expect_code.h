#pragma once
// What an action raises: expectations on the engine exception, and its code.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "engine/errors/exceptions.h"

namespace qvn::test {

// Action raises EQVNException with native code Code.
inline void ExpectCode(const std::function<void()>& Action, int32_t Code) {
  try {
    Action();
    ADD_FAILURE() << "no exception, expected native error " << Code;
  } catch (const EQVNException& e) {
    EXPECT_EQ(e.NativeError, Code) << e.what();
  }
}

// Action raises EQVNException with native code Code and message Text.
inline void ExpectCode(const std::function<void()>& Action, int32_t Code, const std::string& Text) {
  try {
    Action();
    ADD_FAILURE() << "no exception, expected native error " << Code << ": " << Text;
  } catch (const EQVNException& e) {
    EXPECT_EQ(e.NativeError, Code) << e.what();
    EXPECT_EQ(e.Text(), Text);
  }
}

// The native code Action raises (and its message in *Text when given); 0 when
// it raises nothing.
inline int32_t NativeErrorOf(const std::function<void()>& Action, std::string* Text = nullptr) {
  try {
    Action();
  } catch (const EQVNException& e) {
    if (Text) *Text = e.Text();
    return e.NativeError;
  }
  return 0;
}

}  // namespace qvn::test
