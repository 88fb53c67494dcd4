// Speed of the block compressors (one 102400-byte BLOB block, English-like
// text and random bytes, modes 1, 5 and 9) and of the page ciphers (the
// 4056-byte data part of a 4096-byte page). Bytes/s are of uncompressed data.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/codec/compression.h"
#include "engine/codec/encryption.h"

namespace qvn {
namespace {

// The size of one BLOB block, the unit the compressors work on.
constexpr size_t kBlock = 102400;
// The data part of a page that the ciphers process: 4096 page bytes less 40.
constexpr size_t kPageData = 4056;

// A linear congruential step. Only the top 8 bits are returned, because the low bits of this
// generator repeat with short periods.
uint32_t Next(uint32_t& seed) {
  seed = seed * 1664525u + 1013904223u;
  return seed >> 24;
}

// A fixed seed gives the same bytes on every run.
std::vector<uint8_t> RandomData(size_t n) {
  uint32_t seed = 5;
  std::vector<uint8_t> out(n);
  for (uint8_t& b : out) b = static_cast<uint8_t>(Next(seed));
  return out;
}

// Random words from the list, each followed by a space, or about once in twelve by a full stop and
// a newline. The last word is cut to make exactly n bytes.
std::vector<uint8_t> TextData(size_t n) {
  static const char* const kWords[] = {"the",    "of",     "and",    "to",     "in",      "a",      "is",
                                       "that",   "for",    "it",     "as",     "was",     "with",   "be",
                                       "pupil",  "paid",   "school", "month",  "teacher", "record", "amount",
                                       "window", "garden", "winter", "summer", "village", "market", "letter"};
  uint32_t seed = 9;
  std::string text;
  while (text.size() < n) {
    text += kWords[Next(seed) % (sizeof kWords / sizeof kWords[0])];
    text += Next(seed) % 12 == 0 ? ".\n" : " ";
  }
  text.resize(n);
  return std::vector<uint8_t>(text.begin(), text.end());
}

// Both blocks are built once, on first use, and shared by every compression benchmark.
const std::vector<uint8_t>& Data(bool Text) {
  static const std::vector<uint8_t> text = TextData(kBlock), random = RandomData(kBlock);
  return Text ? text : random;
}

// Args: algorithm, mode, 1 for text / 0 for random.
void BM_Compress(benchmark::State& state) {
  const auto alg = static_cast<TQVNCompressionAlgorithm>(state.range(0));
  const auto mode = static_cast<uint8_t>(state.range(1));
  const std::vector<uint8_t>& data = Data(state.range(2) != 0);
  std::vector<uint8_t> packed;
  for (auto _ : state) {
    // The same packed vector is refilled on each pass.
    if (!QVNCompressBuffer(alg, mode, data, packed)) state.SkipWithError("compression failed");
    benchmark::DoNotOptimize(packed.data());
  }
  // Counts input bytes, so the rates of text and random data compare directly.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
  // The last packed size over the input size; for example 0.3 means the block shrank to 30
  // percent.
  state.counters["ratio"] = static_cast<double>(packed.size()) / static_cast<double>(data.size());
  state.SetLabel(std::string(QVNCompressionAlgorithmName(alg)) + (state.range(2) ? " text" : " random"));
}

void BM_Decompress(benchmark::State& state) {
  const auto alg = static_cast<TQVNCompressionAlgorithm>(state.range(0));
  const auto mode = static_cast<uint8_t>(state.range(1));
  const std::vector<uint8_t>& data = Data(state.range(2) != 0);
  std::vector<uint8_t> packed, unpacked;
  // Compressed once, outside the timed loop, so only decompression is measured.
  QVNCompressBuffer(alg, mode, data, packed);
  for (auto _ : state) {
    // The decompressor is given the original size of the block.
    if (!QVNDecompressBuffer(alg, packed, static_cast<int64_t>(data.size()), unpacked))
      state.SkipWithError("decompression failed");
    benchmark::DoNotOptimize(unpacked.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
  state.SetLabel(std::string(QVNCompressionAlgorithmName(alg)) + (state.range(2) ? " text" : " random"));
}

// Three algorithms, three modes and two kinds of data give 18 runs for each benchmark.
void CompressionArgs(benchmark::internal::Benchmark* b) {
  for (int alg : {acaZLIB, acaBZIP, acaPPM})
    for (int mode : {1, 5, 9})
      for (int text : {1, 0}) b->Args({alg, mode, text});
}

BENCHMARK(BM_Compress)->Apply(CompressionArgs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decompress)->Apply(CompressionArgs)->Unit(benchmark::kMillisecond);

// Arg: the crypto algorithm. Each call keys a fresh cipher, as the page writer does.
void BM_EncryptPage(benchmark::State& state) {
  const auto alg = static_cast<TQVNCryptoAlgorithm>(state.range(0));
  std::vector<uint8_t> page = RandomData(kPageData);
  for (auto _ : state) {
    // The same buffer is passed on every pass, and the call's result decides whether the run is
    // marked failed.
    if (!QVNEncrypt(alg, page, "page password")) state.SkipWithError("encryption failed");
    benchmark::DoNotOptimize(page.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPageData));
  state.SetLabel(std::string(CryptoAlgorithmName(alg)));
}

void BM_DecryptPage(benchmark::State& state) {
  const auto alg = static_cast<TQVNCryptoAlgorithm>(state.range(0));
  std::vector<uint8_t> page = RandomData(kPageData);
  for (auto _ : state) {
    if (!QVNDecrypt(alg, page, "page password")) state.SkipWithError("decryption failed");
    benchmark::DoNotOptimize(page.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPageData));
  state.SetLabel(std::string(CryptoAlgorithmName(alg)));
}

// Runs every algorithm value from craRijndael_128 through craSquare, both ends included.
BENCHMARK(BM_EncryptPage)->DenseRange(craRijndael_128, craSquare);
BENCHMARK(BM_DecryptPage)->DenseRange(craRijndael_128, craSquare);

}  // namespace
}  // namespace qvn

BENCHMARK_MAIN();
