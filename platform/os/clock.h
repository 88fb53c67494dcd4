#pragma once
// The platform's clock: pausing the calling thread and a millisecond tick count.

#include <cstdint>

namespace qvn::platform {

void Sleep(uint32_t Milliseconds);

// Milliseconds since an arbitrary start, wrapping at 2^32 like the platform's
// tick count: measure an interval as an unsigned difference of two readings.
uint32_t GetTickCount();
// The same clock without wrapping.
uint64_t GetTickCount64();

}  // namespace qvn::platform
