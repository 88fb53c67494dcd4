/*
 * Keeps one process-wide generator behind a mutex, seeded once on first use from system entropy
 * mixed with the tick count; Random, RandomFloat and SetRandSeed each take the lock, so calls from
 * several threads draw from one shared sequence.
 */
#include "platform/os/random.h"

#include <mutex>
#include <random>

#include "platform/os/clock.h"

namespace qvn::platform {

uint32_t TRandomGenerator::Next() {
  FSeed = FSeed * 134775813u + 1u;
  return FSeed;
}

int32_t TRandomGenerator::Random(int32_t Range) {
  if (Range <= 0) return 0;
  // The result is the high 32 bits of the draw times Range: with Range 10, a draw of 2^31 gives 5,
  // and no draw can reach Range.
  uint64_t product = static_cast<uint64_t>(Next()) * static_cast<uint64_t>(Range);
  return static_cast<int32_t>(product >> 32);
}

double TRandomGenerator::RandomFloat() { return static_cast<double>(Next()) / 4294967296.0; }

namespace {

uint32_t FreshSeed() {
  std::random_device entropy;
  return entropy() ^ GetTickCount();
}

struct TProcessGenerator {
  std::mutex Lock;
  TRandomGenerator Generator{FreshSeed()};
};

TProcessGenerator& ProcessGenerator() {
  static TProcessGenerator generator;
  return generator;
}

}  // namespace

int32_t Random(int32_t Range) {
  TProcessGenerator& g = ProcessGenerator();
  std::lock_guard lock(g.Lock);
  return g.Generator.Random(Range);
}

double RandomFloat() {
  TProcessGenerator& g = ProcessGenerator();
  std::lock_guard lock(g.Lock);
  return g.Generator.RandomFloat();
}

void SetRandSeed(uint32_t Seed) {
  TProcessGenerator& g = ProcessGenerator();
  std::lock_guard lock(g.Lock);
  g.Generator.SetSeed(Seed);
}

void Randomize() { SetRandSeed(FreshSeed()); }

}  // namespace qvn::platform
