// The disk table engine driven directly (no SQL), on a database of
// 4096-byte pages: 100 000 inserts in one transaction; 10 000 inserts each
// committed on its own with the flush on; a full scan; 100 000 random point
// lookups by primary key. Table T (N INTEGER primary key, S VARCHAR(20)).
//
// A committed insert is bound by the disk's syncs, so the same run measures
// the machine's rate of writing 4 KiB and fdatasync-ing it on a file beside
// the database (before and after the inserts), and reports the committed
// inserts as a ratio to it, beside the syncs each commit made (counted
// through the file seam): the ratio is bound by about one over that count.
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
constexpr size_t kCommitsPerSample = 500;
constexpr int32_t kSyncsPerSample = 100;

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

// The process's files, with every flush counted: how many syncs a commit makes.
class TSyncCountingFile final : public platform::TOSFile {
 public:
  TSyncCountingFile(std::unique_ptr<platform::TOSFile> Inner, int64_t& Syncs)
      : FInner(std::move(Inner)), FSyncs(Syncs) {}
  int64_t ReadAt(std::span<uint8_t> Buffer, int64_t Position) override {
    return FInner->ReadAt(Buffer, Position);
  }
  bool WriteAt(std::span<const uint8_t> Data, int64_t Position) override {
    return FInner->WriteAt(Data, Position);
  }
  bool GetSize(int64_t& Size) override { return FInner->GetSize(Size); }
  bool SetSize(int64_t Size) override { return FInner->SetSize(Size); }
  bool Flush() override {
    ++FSyncs;
    return FInner->Flush();
  }
  bool LockRange(int64_t Offset, int64_t Count) override { return FInner->LockRange(Offset, Count); }
  bool UnlockRange(int64_t Offset, int64_t Count) override { return FInner->UnlockRange(Offset, Count); }
  bool Close() override { return FInner->Close(); }
  int LastError() const override { return FInner->LastError(); }

 private:
  std::unique_ptr<platform::TOSFile> FInner;
  int64_t& FSyncs;
};

class TSyncCountingFileSystem final : public platform::TOSFileSystem {
 public:
  int64_t Syncs = 0;

  std::unique_ptr<platform::TOSFile> Open(const std::string& P, platform::TOSFileAccess A,
                                          platform::TOSFileShare S, int& E) override {
    return Wrap(Real().Open(P, A, S, E));
  }
  std::unique_ptr<platform::TOSFile> Create(const std::string& P, platform::TOSFileShare S, int& E) override {
    return Wrap(Real().Create(P, S, E));
  }
  bool Delete(const std::string& P, int& E) override { return Real().Delete(P, E); }
  bool Rename(const std::string& F, const std::string& T, int& E) override { return Real().Rename(F, T, E); }
  bool Exists(const std::string& P) override { return Real().Exists(P); }
  bool IsReadOnly(const std::string& P) override { return Real().IsReadOnly(P); }
  bool SetReadOnly(const std::string& P, bool R, int& E) override { return Real().SetReadOnly(P, R, E); }
  int64_t FreeDiskSpace(const std::string& P) override { return Real().FreeDiskSpace(P); }
  std::string TempFileName(std::string_view P, int& E) override { return Real().TempFileName(P, E); }
  std::unique_ptr<platform::TOSFile> CreateTempFile(std::string_view P, int& E) override {
    return Wrap(Real().CreateTempFile(P, E));
  }
  std::string ErrorText(int E) override { return Real().ErrorText(E); }

 private:
  static platform::TOSFileSystem& Real() { return platform::PosixFileSystem(); }
  std::unique_ptr<platform::TOSFile> Wrap(std::unique_ptr<platform::TOSFile> Inner) {
    if (!Inner) return nullptr;
    return std::make_unique<TSyncCountingFile>(std::move(Inner), Syncs);
  }
};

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
  static const std::string& TableName() {
    static const std::string name = "T";
    return name;
  }

  explicit TBenchDatabase(const std::string& Name) : FPath(BenchPath(Name)) {
    TQVNDiskDatabaseSettings settings;
    settings.PageSize = 4096;
    settings.FileSystem = &Files;
    Database = std::make_unique<TQVNDiskDatabaseData>(FPath, settings);
    Database->CreateDatabase();
    Database->ConnectSession(Session);
    Cursor.FTableName = TableName();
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

  TSyncCountingFileSystem Files;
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
// The machine's own pace: writes of one 4 KiB page in place, each followed
// by fdatasync, on a file in the database's folder.
class TSyncMeter {
 public:
  explicit TSyncMeter(const std::string& BesidePath) : FPath(BesidePath + ".sync") {
    int error = 0;
    FFile = platform::PosixFileSystem().Create(FPath, platform::ofsExclusive, error);
    if (FFile) FFile->WriteAt(FPage, 0);
  }
  ~TSyncMeter() {
    if (FFile) FFile->Close();
    std::filesystem::remove(FPath);
  }
  TSyncMeter(const TSyncMeter&) = delete;
  TSyncMeter& operator=(const TSyncMeter&) = delete;

  // Count more syncs; false when the file cannot be written or synced.
  bool Measure(int32_t Count) {
    if (!FFile) return false;
    const auto start = std::chrono::steady_clock::now();
    for (int32_t i = 0; i < Count; ++i) {
      ++FPage[0];
      if (!FFile->WriteAt(FPage, 0) || !FFile->Flush()) return false;
    }
    FSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    FSyncs += Count;
    return true;
  }
  double Rate() const { return FSeconds > 0 ? static_cast<double>(FSyncs) / FSeconds : 0; }

 private:
  std::string FPath;
  std::unique_ptr<platform::TOSFile> FFile;
  std::vector<uint8_t> FPage = std::vector<uint8_t>(4096, 0x5A);
  int64_t FSyncs = 0;
  double FSeconds = 0;
};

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
  int64_t commitSyncs = 0;
  for (auto _ : State) {
    State.PauseTiming();
    auto db = std::make_unique<TBenchDatabase>("committed.qvn");
    // The disk is shared and its pace drifts: the machine's rate is sampled
    // between blocks of commits, over the same stretch of time.
    TSyncMeter meter(db->Path());
    const int64_t syncsBefore = db->Files.Syncs;
    for (size_t from = 0; from < keys.size(); from += kCommitsPerSample) {
      if (!meter.Measure(kSyncsPerSample)) State.SkipWithError("cannot write and sync beside the database");
      State.ResumeTiming();
      for (size_t i = from; i < std::min(keys.size(), from + kCommitsPerSample); ++i) {
        db->StartTransaction();
        db->Insert(keys[i]);
        db->Commit(true);
      }
      State.PauseTiming();
    }
    commitSyncs += db->Files.Syncs - syncsBefore;
    syncs = meter.Rate();
    db.reset();
    State.ResumeTiming();
  }
  const double rows = static_cast<double>(State.iterations() * kCommittedRows);
  State.counters["rows_per_s"] = benchmark::Counter(rows, benchmark::Counter::kIsRate);
  State.counters["fdatasync_per_s"] = syncs;
  State.counters["syncs_per_commit"] = static_cast<double>(commitSyncs) / rows;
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
