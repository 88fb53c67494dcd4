// Point reads of a memory table by record id: a million random lookups in the
// memory record manager against the same lookups in a std::map from id to
// record, over a million 64-byte records. The record manager's read is a
// bounds check, a delete flag test and one copy, so it should beat the map's
// tree walk by a wide margin.

#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "engine/storage/engines/memory_record_manager.h"

namespace qvn {
namespace {

constexpr int32_t kRecords = 1000000;
constexpr int32_t kRecordSize = 64;

std::vector<int32_t> RandomIds() {
  std::mt19937 rng(42);
  std::vector<int32_t> ids(1000000);
  for (int32_t& id : ids) id = static_cast<int32_t>(rng() % kRecords);
  return ids;
}

void BM_MemoryRecordManagerPointReads(benchmark::State& State) {
  TQVNMemoryRecordManager m(kRecordSize, 1000);
  std::vector<uint8_t> record(kRecordSize, 1);
  TQVNPageItemID id;
  for (int32_t i = 0; i < kRecords; ++i) m.AddRecord(0, record.data(), id);
  const std::vector<int32_t> ids = RandomIds();
  TQVNNavigationInfo nav;
  nav.GetRecordMode = grmCurrent;
  nav.RecordBuffer = record.data();
  for (auto _ : State) {
    for (int32_t n : ids) {
      nav.RecordID = TQVNPageItemID{n, 0};
      m.GetRecordBuffer(0, nav);
      benchmark::DoNotOptimize(record.data());
    }
  }
  State.SetItemsProcessed(State.iterations() * static_cast<int64_t>(ids.size()));
}
BENCHMARK(BM_MemoryRecordManagerPointReads)->Unit(benchmark::kMillisecond);

void BM_StdMapPointReads(benchmark::State& State) {
  std::map<int32_t, std::vector<uint8_t>> map;
  for (int32_t i = 0; i < kRecords; ++i) map.emplace(i, std::vector<uint8_t>(kRecordSize, 1));
  const std::vector<int32_t> ids = RandomIds();
  std::vector<uint8_t> record(kRecordSize);
  for (auto _ : State) {
    for (int32_t n : ids) {
      auto it = map.find(n);
      if (it != map.end()) std::memcpy(record.data(), it->second.data(), kRecordSize);
      benchmark::DoNotOptimize(record.data());
    }
  }
  State.SetItemsProcessed(State.iterations() * static_cast<int64_t>(ids.size()));
}
BENCHMARK(BM_StdMapPointReads)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qvn

BENCHMARK_MAIN();
