#pragma once
// The platform's run-time errors of conversions and arithmetic.
//
// Engine code that calls a platform conversion (text to number, date encode)
// or does checked arithmetic receives these; where the engine has its own
// message for a failure it catches them and raises an engine error instead.

#include <stdexcept>
#include <string>

namespace qvn::platform {

// A text that is not a number or date, or an impossible date or time.
class EConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Base of the arithmetic errors, so that callers can tell them from others.
class EMathError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An integer result that does not fit its type.
class EIntOverflow : public EMathError {
 public:
  EIntOverflow() : EMathError("Integer overflow") {}
};

// An integer division by zero.
class EDivByZero : public EMathError {
 public:
  EDivByZero() : EMathError("Division by zero") {}
};

// A floating-point division of a non-zero value by zero.
class EZeroDivide : public EMathError {
 public:
  EZeroDivide() : EMathError("Floating point division by zero") {}
};

// A floating-point result too large for its type.
class EOverflow : public EMathError {
 public:
  EOverflow() : EMathError("Floating point overflow") {}
};

// A floating-point operation without a defined result (0 / 0).
class EInvalidOp : public EMathError {
 public:
  EInvalidOp() : EMathError("Invalid floating point operation") {}
};

}  // namespace qvn::platform
