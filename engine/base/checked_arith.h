#pragma once
// Sizes and counters computed "with overflow checks": a result that does not
// fit its type raises the platform's integer overflow instead of wrapping.

#include <concepts>

#include "platform/os/sys_errors.h"

namespace qvn {

template <std::integral T>
T QVNCheckedAdd(T A, T B) {
  T result;
  if (__builtin_add_overflow(A, B, &result)) throw platform::EIntOverflow();
  return result;
}

template <std::integral T>
T QVNCheckedMul(T A, T B) {
  T result;
  if (__builtin_mul_overflow(A, B, &result)) throw platform::EIntOverflow();
  return result;
}

}  // namespace qvn
