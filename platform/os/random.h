#pragma once
// The platform's pseudo-random numbers: a 32-bit linear congruential
// generator (seed := seed * 134775813 + 1) whose Random(Range) is the high
// half of seed * Range, so 0 <= Random(Range) < Range.
//
// The process-wide generator is seeded from the clock and the system's entropy
// on first use, so that independent processes do not draw the same numbers;
// tests seed it, or use a TRandomGenerator of their own, to repeat a sequence.

#include <cstdint>

namespace qvn::platform {

class TRandomGenerator {
 public:
  explicit TRandomGenerator(uint32_t Seed = 0) : FSeed(Seed) {}
  // 0 <= result < Range; 0 when Range <= 0.
  int32_t Random(int32_t Range);
  // 0 <= result < 1.
  double RandomFloat();
  uint32_t Seed() const { return FSeed; }
  void SetSeed(uint32_t Seed) { FSeed = Seed; }

 private:
  uint32_t Next();
  uint32_t FSeed;
};

// The process-wide generator (thread-safe).
int32_t Random(int32_t Range);
double RandomFloat();
void SetRandSeed(uint32_t Seed);
// Seeds the process-wide generator from the clock and the system's entropy.
void Randomize();

}  // namespace qvn::platform
