// A memory table of 1 000 000 rows (N INTEGER with a unique primary index,
// S VARCHAR(20) with a secondary index) driven through the table data and a
// cursor, as the engine drives it: inserts outside a transaction, full scans
// in both index orders, random point lookups by key next to the same lookups
// in a std::map holding the same records, and short key ranges.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "engine/core/meta/field_defs.h"
#include "engine/core/meta/index_defs.h"
#include "engine/core/meta/record_buffer.h"
#include "engine/core/table/cursor_state.h"
#include "engine/core/table/index_manager.h"
#include "engine/core/table/table_data.h"
#include "engine/storage/engines/memory_database_data.h"

namespace qvn {
namespace {

constexpr int64_t kRows = 1000000;
constexpr int64_t kLookups = 1000000;
constexpr int64_t kRanges = 10000;
constexpr int32_t kRangeRows = 40;
constexpr int32_t kSession = 0;  // every session of the memory database has id 0

// The S value of row N: its order differs from N's.
std::string TextOf(int64_t N) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "s%08lld", static_cast<long long>((N * 7919) % kRows));
  return buf;
}

std::vector<int32_t> Shuffled(int64_t Count, uint64_t Seed) {
  std::vector<int32_t> v(static_cast<size_t>(Count));
  std::iota(v.begin(), v.end(), 0);
  std::shuffle(v.begin(), v.end(), std::mt19937_64(Seed));
  return v;
}

void AddIndex(TQVNIndexDefs& Indexes, const std::string& Name, const std::string& Column, bool Primary) {
  TQVNIndexDef& def = *Indexes.AddCreated();
  def.SetName(Name);
  def.AssignByNames({Column}, {"ASC"}, {"CASE"});
  def.SetUnique(Primary);
  def.SetPrimary(Primary);
}

// The table T (N, S) in a memory database with one cursor open on it.
class TBenchTable {
 public:
  static const std::string& TableName() {
    static const std::string name = "T";
    return name;
  }

  TBenchTable() {
    TQVNCursorState opener;
    opener.FTableName = TableName();
    opener.FSessionID = kSession;
    Table = Database.CreateTableData(opener);
    TQVNFieldDefs fields;
    TQVNFieldDef* n = fields.AddCreated();
    n->SetName("N");
    n->SetFieldDefDataType(bftSignedInt32, 0);
    TQVNFieldDef* s = fields.AddCreated();
    s->SetName("S");
    s->SetFieldDefDataType(bftVarchar, 20);
    TQVNIndexDefs indexes;
    AddIndex(indexes, "PK_T", "N", true);
    AddIndex(indexes, "BY_S", "S", false);
    Table->CreateTable(opener, fields, indexes, TQVNConstraintDefs());
    Cursor.FTableName = opener.FTableName;
    Cursor.FSessionID = kSession;
    Cursor.InitRecordLayout(*Table);
    Table->OpenTable(Cursor);
    const TQVNFieldDefs& defs = Table->FieldManager().FieldDefs();
    NOffset = defs.GetFieldDef(0)->MemoryOffset();
    SOffset = defs.GetFieldDef(1)->MemoryOffset();
    SSize = defs.GetFieldDef(1)->MemoryDataSize();
    RecordSize = Table->FieldManager().MemoryRecordSize();
    const TQVNIndexDefs& list = Table->IndexManager().IndexDefs();
    PrimaryID = list.GetIndexDefByName("PK_T")->ObjectID();
    SecondaryID = list.GetIndexDefByName("BY_S")->ObjectID();
  }
  ~TBenchTable() { Table->CloseTable(Cursor); }
  TBenchTable(const TBenchTable&) = delete;
  TBenchTable& operator=(const TBenchTable&) = delete;

  // Row N as a memory record in Buffer.
  void MakeRecord(uint8_t* Buffer, int32_t N) const {
    std::memset(Buffer, 0, static_cast<size_t>(RecordSize));
    SetFieldNull(Buffer, 0, false);
    SetFieldNull(Buffer, 1, false);
    std::memcpy(Buffer + NOffset, &N, sizeof N);
    const std::string s = TextOf(N);
    std::memcpy(Buffer + SOffset, s.data(), std::min<size_t>(s.size(), static_cast<size_t>(SSize - 1)));
  }
  void Insert(int32_t N) {
    MakeRecord(Cursor.FCurrentRecordBuffer, N);
    Table->InsertRecord(Cursor);
  }
  void Fill(const std::vector<int32_t>& Keys) {
    for (int32_t n : Keys) Insert(n);
  }
  int32_t CurrentN() const {
    int32_t n = 0;
    std::memcpy(&n, Cursor.FCurrentRecordBuffer + NOffset, sizeof n);
    return n;
  }
  // The primary key N in the cursor's key buffer.
  void SetKey(int32_t N) {
    SetFieldNull(Cursor.FKeyBuffer, 0, false);
    std::memcpy(Cursor.FKeyBuffer + NOffset, &N, sizeof N);
    Cursor.FKeyFieldCount = 1;
  }

  TQVNMemoryDatabaseData Database;
  TQVNTableData* Table = nullptr;
  TQVNCursorState Cursor;
  int32_t NOffset = 0;
  int32_t SOffset = 0;
  int32_t SSize = 0;
  int32_t RecordSize = 0;
  int32_t PrimaryID = -1;
  int32_t SecondaryID = -1;
};

// One filled table shared by the read benchmarks.
TBenchTable& Filled() {
  static std::unique_ptr<TBenchTable> table = [] {
    auto t = std::make_unique<TBenchTable>();
    t->Fill(Shuffled(kRows, 42));
    return t;
  }();
  return *table;
}

// The thread's CPU time in seconds: the machine is shared, and the table's and
// the map's lookups run one after the other.
double CPUSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void BM_Insert(benchmark::State& State) {
  const auto keys = Shuffled(kRows, 42);
  for (auto _ : State) {
    State.PauseTiming();
    auto table = std::make_unique<TBenchTable>();
    State.ResumeTiming();
    table->Fill(keys);
    State.PauseTiming();
    table.reset();
    State.ResumeTiming();
  }
  State.counters["rows_per_s"] =
      benchmark::Counter(static_cast<double>(State.iterations() * kRows), benchmark::Counter::kIsRate);
}

// Argument 0: primary index order, 1: secondary index order.
void BM_Scan(benchmark::State& State) {
  TBenchTable& t = Filled();
  t.Cursor.FIndexID = State.range(0) == 0 ? t.PrimaryID : t.SecondaryID;
  for (auto _ : State) {
    t.Cursor.SetFirstPosition();
    int64_t seen = 0;
    while (t.Table->GetRecordBuffer(t.Cursor, grmNext) == grrOK) ++seen;
    if (seen != kRows) State.SkipWithError("the scan missed rows");
  }
  State.counters["rows_per_s"] =
      benchmark::Counter(static_cast<double>(State.iterations() * kRows), benchmark::Counter::kIsRate);
}

// FindKey and a read of the record, then the same lookups in a std::map of
// the same records.
void BM_PointLookup(benchmark::State& State) {
  TBenchTable& t = Filled();
  using TRecord = std::array<uint8_t, 64>;
  if (t.RecordSize > static_cast<int32_t>(sizeof(TRecord))) {
    State.SkipWithError("record larger than the map's record");
    return;
  }
  std::map<int64_t, TRecord> map;
  for (int32_t n = 0; n < kRows; ++n) {
    TRecord r{};
    t.MakeRecord(r.data(), n);
    map.emplace(n, r);
  }
  const auto probes = Shuffled(kLookups, 7);
  t.Cursor.FIndexID = t.PrimaryID;
  std::vector<uint8_t> out(static_cast<size_t>(t.RecordSize));
  double tableSeconds = 0;
  double mapSeconds = 0;
  for (auto _ : State) {
    int64_t sum = 0;
    double start = CPUSeconds();
    for (int32_t n : probes) {
      t.SetKey(n);
      if (!t.Table->FindKey(t.Cursor, scEqual) || t.Table->GetRecordBuffer(t.Cursor, grmCurrent) != grrOK) {
        State.SkipWithError("a key was not found");
        return;
      }
      sum += t.CurrentN();
    }
    tableSeconds += CPUSeconds() - start;
    start = CPUSeconds();
    for (int32_t n : probes) {
      auto it = map.find(n);
      if (it == map.end()) {
        State.SkipWithError("a key was not in the map");
        return;
      }
      std::memcpy(out.data(), it->second.data(), out.size());
      int32_t v = 0;
      std::memcpy(&v, out.data() + t.NOffset, sizeof v);
      sum -= v;
    }
    mapSeconds += CPUSeconds() - start;
    if (sum != 0) State.SkipWithError("the table and the map disagree");
  }
  const double lookups = static_cast<double>(State.iterations() * kLookups);
  State.counters["table_rows_per_s"] = lookups / tableSeconds;
  State.counters["map_rows_per_s"] = lookups / mapSeconds;
  State.counters["table_to_map"] = mapSeconds / tableSeconds;
}

// A key range of kRangeRows rows on the primary index: FindKey to its first
// key, then next steps while the key is in the range.
void BM_RangeSearch(benchmark::State& State) {
  TBenchTable& t = Filled();
  t.Cursor.FIndexID = t.PrimaryID;
  std::mt19937 random(11);
  std::vector<int32_t> starts(static_cast<size_t>(kRanges));
  for (int32_t& s : starts) s = static_cast<int32_t>(random() % (kRows - kRangeRows));
  int64_t rows = 0;
  for (auto _ : State) {
    for (int32_t lo : starts) {
      const int32_t hi = lo + kRangeRows - 1;
      t.SetKey(lo);
      if (!t.Table->FindKey(t.Cursor, scGreaterEqual)) continue;
      TQVNGetRecordResult r = t.Table->GetRecordBuffer(t.Cursor, grmCurrent);
      int32_t seen = 0;
      while (r == grrOK && t.CurrentN() <= hi) {
        ++seen;
        r = t.Table->GetRecordBuffer(t.Cursor, grmNext);
      }
      if (seen != kRangeRows) {
        State.SkipWithError("a range missed rows");
        return;
      }
      rows += seen;
    }
  }
  State.counters["rows_per_s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_Insert)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Scan)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PointLookup)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RangeSearch)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qvn

BENCHMARK_MAIN();
