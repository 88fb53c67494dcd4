// B+-tree throughput on the disk page manager with a warm cache: inserts, point
// lookups and full ordered scans of integer keys and 40-byte text keys, in
// sequential and random order.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "engine/btree/btree_page.h"
#include "engine/core/meta/field_defs.h"
#include "engine/core/meta/index_defs.h"
#include "engine/core/meta/record_buffer.h"
#include "engine/storage/file/disk_page_manager.h"

namespace qvn {
namespace {

// The single session ID used for every tree call and for cancelling changes.
constexpr int32_t kSession = 0;
constexpr int64_t kIntKeys = 1000000;
// Fewer text keys than integer keys, since each text key is 40 bytes.
constexpr int64_t kTextKeys = 200000;

// One index in a fresh database file, over one column of the given type.
struct TBenchIndex {
  // Each instance gets its own file name from the static counter, and any leftover file of that
  // name is removed first, so the tree starts empty.
  TBenchIndex(TQVNBaseFieldType Type, int32_t Size) {
    Path =
        (std::filesystem::temp_directory_path() / ("qvn_bench_btree_" + std::to_string(++Counter) + ".qvn"))
            .string();
    std::filesystem::remove(Path);
    Pages.CreateAndOpenDatabase(Path, {}, 4096, 8);
    // The largest cache, so the timings are for a warm cache rather than disk reads.
    Pages.SetCacheCapacity(TQVNPageManager::MaxCacheCapacity);
    TQVNFieldDef* f = Fields.AddCreated();
    f->SetName("K");
    f->SetFieldDefDataType(Type, Size);
    Fields.RecalcFieldOffsets();
    Def.SetColumnCount(1);
    Def.GetIndexColumn(0).SetFieldName("K");
    // The whole value and its terminator enter the key, so no part is cut and
    // lookups never read records.
    Def.GetIndexColumn(0).SetMaxIndexedSize(f->MemoryDataSize());
    Key.Assign(Def, &Fields, nullptr);
    Tree = std::make_unique<TQVNBTree>(Key, Pages);
    Tree->CreateRoot(kSession);
    Record.assign(static_cast<size_t>(Fields.GetMemoryRecordBufferSize()), 0);
    KeyBuffer = Key.AllocShortKeyBuffer();
  }
  // Pending changes are cancelled, not kept, before the file is closed and deleted.
  ~TBenchIndex() {
    Pages.CancelChanges(kSession);
    Pages.CloseDatabase();
    std::filesystem::remove(Path);
  }
  // Uses one record and one key buffer per index, so the returned pointer is valid only until the
  // next MakeKey call. The record is zeroed first, so bytes of a longer earlier value never leak
  // into the key.
  const uint8_t* MakeKey(const void* Value, size_t Size) {
    std::fill(Record.begin(), Record.end(), 0);
    std::memcpy(Record.data() + Fields.GetFieldDef(0)->MemoryOffset(), Value, Size);
    Key.MakeShortKeyFromRecordBuffer(Record.data(), KeyBuffer.data());
    return KeyBuffer.data();
  }
  // Splits N into a page number and a slot at 100 slots per page: 12345 becomes page 123, slot 45.
  // Each N in range gets a distinct reference.
  static std::vector<uint8_t> RefOf(int64_t N) {
    std::vector<uint8_t> r(QVNPageItemIDSize);
    EncodePageItemID({static_cast<int32_t>(N / 100), static_cast<uint16_t>(N % 100)},
                     std::span<uint8_t, QVNPageItemIDSize>(r.data(), QVNPageItemIDSize));
    return r;
  }

  static inline int Counter = 0;
  std::string Path;
  TQVNDiskPageManager Pages;
  TQVNFieldDefs Fields;
  TQVNIndexDef Def;
  TQVNRecordKeyRef Key;
  std::unique_ptr<TQVNBTree> Tree;
  std::vector<uint8_t> Record;
  TQVNKeyBuffer KeyBuffer;
};

// A fixed seed gives the same random order on every run, so the results can be compared.
std::vector<int64_t> Order(int64_t Count, bool Random) {
  std::vector<int64_t> v(static_cast<size_t>(Count));
  std::iota(v.begin(), v.end(), 0);
  if (Random) std::shuffle(v.begin(), v.end(), std::mt19937_64(42));
  return v;
}

// "customer-" (9 characters), N in 10 digits, "-" (1) and N*7 in 20 digits make exactly 40
// characters, filling the column. The zero padding makes text order match numeric order, so the
// sequential runs insert in sorted order.
std::string TextOf(int64_t N) {
  char buf[41];
  std::snprintf(buf, sizeof buf, "customer-%010lld-%020lld", static_cast<long long>(N),
                static_cast<long long>(N * 7));
  return std::string(buf, 40);
}

template <typename MakeKey>
void Fill(TBenchIndex& Index, const std::vector<int64_t>& Keys, MakeKey Make) {
  for (int64_t n : Keys) {
    const uint8_t* k = Make(Index, n);
    Index.Tree->InsertLeafEntry(kSession, k, TBenchIndex::RefOf(n).data());
  }
}

const uint8_t* IntKey(TBenchIndex& Index, int64_t N) {
  const auto v = static_cast<int32_t>(N);
  return Index.MakeKey(&v, 4);
}
const uint8_t* TextKey(TBenchIndex& Index, int64_t N) {
  const std::string s = TextOf(N);
  return Index.MakeKey(s.data(), s.size());
}

template <typename MakeKey>
void RunInsert(benchmark::State& State, TQVNBaseFieldType Type, int32_t Size, int64_t Count, MakeKey Make) {
  // Argument 0 keeps sequential order and 1 shuffles. The order is built outside the timed loop.
  const auto keys = Order(Count, State.range(0) != 0);
  for (auto _ : State) {
    // A fresh index each iteration, so the timing includes creating and deleting its file.
    TBenchIndex index(Type, Size);
    Fill(index, keys, Make);
  }
  State.SetItemsProcessed(State.iterations() * Count);
}

template <typename MakeKey>
void RunLookup(benchmark::State& State, TQVNBaseFieldType Type, int32_t Size, int64_t Count, MakeKey Make) {
  TBenchIndex index(Type, Size);
  // Always filled in sequential order, outside the timing; only the probe order follows the
  // argument.
  Fill(index, Order(Count, false), Make);
  const auto probes = Order(Count, State.range(0) != 0);
  TQVNKeyPath path;
  for (auto _ : State) {
    for (int64_t n : probes) {
      const uint8_t* k = Make(index, n);
      // Looks up the exact key and reference pair that Fill inserted for n.
      if (!index.Tree->FindEntry(kSession, k, TBenchIndex::RefOf(n).data(), path))
        State.SkipWithError("missing");
    }
  }
  State.SetItemsProcessed(State.iterations() * Count);
}

void RunScan(benchmark::State& State, TQVNBaseFieldType Type, int32_t Size, int64_t Count,
             const uint8_t* (*Make)(TBenchIndex&, int64_t)) {
  TBenchIndex index(Type, Size);
  Fill(index, Order(Count, State.range(0) != 0), Make);
  TQVNKeyPath path;
  std::vector<uint8_t> key, reference;
  for (auto _ : State) {
    int64_t seen = 0;
    for (bool ok = index.Tree->GetFirstPosition(kSession, path); ok;
         ok = index.Tree->StepNext(kSession, path)) {
      index.Tree->ReadEntry(kSession, path, key, reference);
      ++seen;
    }
    // Every inserted key must be visited exactly once per scan.
    if (seen != Count) State.SkipWithError("scan count");
  }
  State.SetItemsProcessed(State.iterations() * Count);
}

void BM_IntInsert(benchmark::State& s) { RunInsert(s, bftSignedInt32, 0, kIntKeys, IntKey); }
void BM_IntLookup(benchmark::State& s) { RunLookup(s, bftSignedInt32, 0, kIntKeys, IntKey); }
void BM_IntScan(benchmark::State& s) { RunScan(s, bftSignedInt32, 0, kIntKeys, IntKey); }
void BM_TextInsert(benchmark::State& s) { RunInsert(s, bftVarchar, 40, kTextKeys, TextKey); }
void BM_TextLookup(benchmark::State& s) { RunLookup(s, bftVarchar, 40, kTextKeys, TextKey); }
void BM_TextScan(benchmark::State& s) { RunScan(s, bftVarchar, 40, kTextKeys, TextKey); }

// Argument 0: sequential order, 1: random order.
BENCHMARK(BM_IntInsert)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IntLookup)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);
// Scans run three iterations, while inserts and lookups run one.
BENCHMARK(BM_IntScan)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextInsert)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextLookup)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextScan)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qvn

BENCHMARK_MAIN();
