// The disk table engine driven directly (no SQL), on a database of
// 4096-byte pages: 100 000 inserts in one transaction; 10 000 inserts each
// committed on its own with the flush on; a full scan; 100 000 random point
// lookups by primary key. Table T (N INTEGER primary key, S VARCHAR(20)).
//
// A committed insert is bound by the disk's syncs, so the same run measures
// the machine's rate of writing 4 KiB and fdatasync-ing it on a file beside
// the database, and reports the committed inserts as a ratio to it (each
// commit syncs three times with the flush on: about a third is the bound).
//
// The files lie in the system's temporary folder ($TMPDIR), which should be
// on the disk being measured. Rates are wall-clock.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/core/meta/field_defs.h"
#include "engine/core/meta/index_defs.h"
#include "engine/core/meta/record_buffer.h"
#include "engine/core/table/cursor_state.h"
#include "engine/core/table/index_manager.h"
#include "engine/storage/engines/disk_database_data.h"
#include "engine/storage/engines/disk_table_data.h"
#include "platform/os/os_file.h"

namespace qvn {
namespace {

constexpr int64_t kRows = 100000;
constexpr int64_t kCommittedRows = 10000;
constexpr int64_t kLookups = 100000;
constexpr int32_t kSyncsMeasured = 300;

std::string BenchPath(const std::string& Name) {
  std::string path = (std::filesystem::temp_directory_path() / ("qvn_bench_disk_" + Name)).string();
  std::filesystem::remove(path);
  return path;
}

std::vector<int32_t> Shuffled(int64_t Count, uint64_t Seed) {
  std::vector<int32_t> v(static_cast<size_t>(Count));
  std::iota(v.begin(), v.end(), 0);
  std::shuffle(v.begin(), v.end(), std::mt19937_64(Seed));
  return v;
}

// A single-user session; its transaction is the cursor's.
class TBenchSession : public TQVNDatabaseSession {
 public:
  int32_t SessionID() const override { return FID; }
  void SetSessionID(int32_t Value) override { FID = Value; }

 private:
  int32_t FID = -1;
};

// A database file of 4096-byte pages holding table T, one session connected
// and one cursor open on the table.
class TBenchDatabase {
 public:
  explicit TBenchDatabase(const std::string& Name) : FPath(BenchPath(Name)) {
    TQVNDiskDatabaseSettings settings;
    settings.PageSize = 4096;
    Database = std::make_unique<TQVNDiskDatabaseData>(FPath, settings);
    Database->CreateDatabase();
    Database->ConnectSession(Session);
    Cursor.FTableName = "T";
    Cursor.FSessionID = Session.SessionID();
    Table = static_cast<TQVNDiskTableData*>(Database->FindOrCreateTableData(Cursor));
    TQVNFieldDefs fields;
    TQVNFieldDef* n = fields.AddCreated();
    n->SetName("N");
    n->SetFieldDefDataType(bftSignedInt32, 0);
    TQVNFieldDef* s = fields.AddCreated();
    s->SetName("S");
    s->SetFieldDefDataType(bftVarchar, 20);
    TQVNIndexDefs indexes;
    TQVNIndexDef& pk = *indexes.AddCreated();
    pk.SetName("PK_T");
    pk.AssignByNames({"N"}, {"ASC"}, {"CASE"});
    pk.SetUnique(true);
    pk.SetPrimary(true);
    Table->CreateTable(Cursor, fields, indexes, TQVNConstraintDefs());
    Cursor.FTableData = Table;
    Table->OpenTable(Cursor);
    Cursor.InitRecordLayout(*Table);
    const TQVNFieldDefs& defs = Table->FieldManager().FieldDefs();
    NOffset = defs.GetFieldDef(0)->MemoryOffset();
    SOffset = defs.GetFieldDef(1)->MemoryOffset();
    RecordSize = Table->FieldManager().MemoryRecordSize();
    PrimaryID = Table->IndexManager().IndexDefs().GetIndexDefByName("PK_T")->ObjectID();
  }
  ~TBenchDatabase() {
    Table->CloseTable(Cursor);
    Table->FreeIfNoCursorsConnected();
    Database->DisconnectSession(Session);
    Database.reset();
    std::filesystem::remove(FPath);
  }
  TBenchDatabase(const TBenchDatabase&) = delete;
  TBenchDatabase& operator=(const TBenchDatabase&) = delete;

  const std::string& Path() const { return FPath; }

  void Insert(int32_t N) {
    uint8_t* buffer = Cursor.FCurrentRecordBuffer;
    std::memset(buffer, 0, static_cast<size_t>(RecordSize));
    SetFieldNull(buffer, 0, false);
    SetFieldNull(buffer, 1, false);
    std::memcpy(buffer + NOffset, &N, sizeof N);
    char text[24];
    std::snprintf(text, sizeof text, "s%08d", N);
    std::memcpy(buffer + SOffset, text, std::strlen(text));
    if (!Table->InsertRecord(Cursor)) throw std::runtime_error("insert failed");
  }
  void StartTransaction() { Cursor.FInTransaction = true; }
  void Commit(bool Flush) {
    Cursor.FInTransaction = false;
    Database->Commit(Session.SessionID(), Flush);
  }
  int32_t CurrentN() const {
    int32_t n = 0;
    std::memcpy(&n, Cursor.FCurrentRecordBuffer + NOffset, sizeof n);
    return n;
  }
  void SetKey(int32_t N) {
    SetFieldNull(Cursor.FKeyBuffer, 0, false);
    std::memcpy(Cursor.FKeyBuffer + NOffset, &N, sizeof N);
    Cursor.FKeyFieldCount = 1;
  }

  std::unique_ptr<TQVNDiskDatabaseData> Database;
  TBenchSession Session;
  TQVNDiskTableData* Table = nullptr;
  TQVNCursorState Cursor;
  int32_t NOffset = 0;
  int32_t SOffset = 0;
  int32_t RecordSize = 0;
  int32_t PrimaryID = -1;

 private:
  std::string FPath;
};

// One filled table shared by the read benchmarks.
TBenchDatabase& Filled() {
  static std::unique_ptr<TBenchDatabase> db = [] {
    auto d = std::make_unique<TBenchDatabase>("read.qvn");
    d->StartTransaction();
    for (int32_t n : Shuffled(kRows, 42)) d->Insert(n);
    d->Commit(true);
    return d;
  }();
  return *db;
}

// Writes of one 4 KiB page, each followed by fdatasync, a second, on a file
// in the database's folder; 0 when the file cannot be made.
double SyncRate(const std::string& BesidePath) {
  const std::string path = BesidePath + ".sync";
  int error = 0;
  auto file = platform::PosixFileSystem().Create(path, platform::ofsExclusive, error);
  if (!file) return 0;
  std::vector<uint8_t> page(4096, 0x5A);
  file->WriteAt(page, 0);
  file->Flush();
  const auto start = std::chrono::steady_clock::now();
  for (int32_t i = 0; i < kSyncsMeasured; ++i) {
    ++page[0];
    if (!file->WriteAt(page, 0) || !file->Flush()) return 0;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  file->Close();
  std::filesystem::remove(path);
  return kSyncsMeasured / seconds;
}

void BM_InsertOneTransaction(benchmark::State& State) {
  const auto keys = Shuffled(kRows, 42);
  for (auto _ : State) {
    State.PauseTiming();
    auto db = std::make_unique<TBenchDatabase>("insert.qvn");
    State.ResumeTiming();
    db->StartTransaction();
    for (int32_t n : keys) db->Insert(n);
    db->Commit(true);
    State.PauseTiming();
    db.reset();
    State.ResumeTiming();
  }
  State.counters["rows_per_s"] =
      benchmark::Counter(static_cast<double>(State.iterations() * kRows), benchmark::Counter::kIsRate);
}

// Each insert is a transaction of its own, committed with the flush on; the
// machine's sync rate is measured beside it.
void BM_InsertCommittedEach(benchmark::State& State) {
  const auto keys = Shuffled(kCommittedRows, 43);
  double syncs = 0;
  for (auto _ : State) {
    State.PauseTiming();
    auto db = std::make_unique<TBenchDatabase>("committed.qvn");
    syncs = SyncRate(db->Path());
    State.ResumeTiming();
    for (int32_t n : keys) {
      db->StartTransaction();
      db->Insert(n);
      db->Commit(true);
    }
    State.PauseTiming();
    db.reset();
    State.ResumeTiming();
  }
  const double rows = static_cast<double>(State.iterations() * kCommittedRows);
  State.counters["rows_per_s"] = benchmark::Counter(rows, benchmark::Counter::kIsRate);
  State.counters["fdatasync_per_s"] = syncs;
  // rows_per_s / fdatasync_per_s, filled in from the same run's time.
  State.counters["rows_per_sync"] =
      benchmark::Counter(syncs > 0 ? rows / syncs : 0, benchmark::Counter::kIsRate);
}

void BM_Scan(benchmark::State& State) {
  TBenchDatabase& db = Filled();
  db.Cursor.FIndexID = -1;
  for (auto _ : State) {
    db.Cursor.SetFirstPosition();
    int64_t seen = 0;
    while (db.Table->GetRecordBuffer(db.Cursor, grmNext) == grrOK) ++seen;
    if (seen != kRows) State.SkipWithError("the scan missed rows");
  }
  State.counters["rows_per_s"] =
      benchmark::Counter(static_cast<double>(State.iterations() * kRows), benchmark::Counter::kIsRate);
}

// FindKey on the primary key and a read of the record found.
void BM_PointLookup(benchmark::State& State) {
  TBenchDatabase& db = Filled();
  const auto probes = Shuffled(kLookups, 7);
  db.Cursor.FIndexID = db.PrimaryID;
  for (auto _ : State) {
    for (int32_t n : probes) {
      db.SetKey(n);
      if (!db.Table->FindKey(db.Cursor, scEqual) ||
          db.Table->GetRecordBuffer(db.Cursor, grmCurrent) != grrOK || db.CurrentN() != n) {
        State.SkipWithError("a key was not found");
        return;
      }
    }
  }
  db.Cursor.FIndexID = -1;
  State.counters["lookups_per_s"] =
      benchmark::Counter(static_cast<double>(State.iterations() * kLookups), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_InsertOneTransaction)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InsertCommittedEach)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Scan)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PointLookup)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace qvn

BENCHMARK_MAIN();
