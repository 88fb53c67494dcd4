// The cost of the cursor over the table data it drives: a forward scan of a
// million-record disk table and 100 000 key searches on its primary key,
// once through the cursor and once straight on the table data with the same
// cursor state. The cursor adds a lock and a check per call, so the times of
// each pair (Cursor... against TableData...) should stay close.
//
// The database lies in the system's temporary folder ($TMPDIR). On a busy
// machine the CPU times of the pairs compare better than their wall times.

#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/session/cursor.h"
#include "engine/session/local_session.h"
#include "engine/types/variant.h"

namespace qvn {
namespace {

constexpr int32_t kRecords = 1000000;
constexpr int32_t kSearches = 100000;

std::string BenchPath() {
  std::string path = (std::filesystem::temp_directory_path() / "qvn_bench_cursor.qvn").string();
  std::filesystem::remove(path);
  return path;
}

// One disk table of kRecords rows (ID 0.., NAME), opened once for all runs.
struct TBenchTable {
  TBenchTable() : Session("DB", BenchPath()) {
    Session.CreateDatabase();
    Session.SetConnected(true);
    Cursor = std::make_unique<TQVNLocalCursor>(Session);
    TQVNFieldDefs fields;
    TQVNFieldDef* id = fields.AddCreated();
    id->SetName("ID");
    id->SetFieldDefDataType(bftSignedInt32, 0);
    TQVNFieldDef* name = fields.AddCreated();
    name->SetName("NAME");
    name->SetFieldDefDataType(bftVarchar, 20);
    TQVNIndexDefs indexes;
    TQVNIndexDef* pk = indexes.AddCreated();
    pk->SetName("PK");
    pk->AssignByNames({"ID"}, {"ASC"}, {"CASE"});
    pk->SetPrimary(true);
    pk->SetUnique(true);
    Cursor->FTableName = "BENCH";
    Cursor->CreateTable(fields, indexes, TQVNConstraintDefs());
    Cursor->OpenTable();
    TQVNVariant text;
    text.SetAsAnsiString("a name of a row");
    // Committed in parts, so that the session's private pages stay few.
    for (int32_t i = 0; i < kRecords; ++i) {
      if (i % 100000 == 0) Session.StartTransaction();
      Cursor->InternalInitRecord(Cursor->FCurrentRecordBuffer, true);
      TQVNVariant v;
      v.SetAsInteger(i);
      Cursor->SetFieldValue(v, 0, true);
      Cursor->SetFieldValue(text, 1, true);
      Cursor->InternalPost(true);
      if (Cursor->FErrorCode != QVNCursorOK) throw std::runtime_error("an insert failed");
      if (i % 100000 == 100000 - 1) Session.Commit(false);
    }
    std::mt19937 rng(7);
    for (int32_t i = 0; i < kSearches; ++i) Keys.push_back(static_cast<int32_t>(rng() % kRecords));
  }
  void SetKey(int32_t Key) {
    TQVNVariant v;
    v.SetAsInteger(Key);
    Cursor->InternalInitRecord(Cursor->FKeyBuffer, false);
    Cursor->SetFieldValue(v, 0, true, Cursor->FKeyBuffer);
    Cursor->FKeyFieldCount = 1;
  }

  ~TBenchTable() {
    const std::string path = Session.DatabaseFileName();
    Cursor.reset();
    Session.SetConnected(false);
    std::filesystem::remove(path);
  }

  TQVNLocalSession Session;
  std::unique_ptr<TQVNLocalCursor> Cursor;
  std::vector<int32_t> Keys;
};

TBenchTable& Table() {
  static TBenchTable table;
  return table;
}

template <bool ThroughCursor>
void BM_ForwardScan(benchmark::State& State) {
  TQVNLocalCursor& c = *Table().Cursor;
  c.SetIndexName("");
  TQVNTableData& table = c.TableData();
  int64_t rows = 0;
  for (auto _ : State) {
    c.InternalFirst();
    for (;;) {
      const TQVNGetRecordResult r =
          ThroughCursor ? c.GetRecordBuffer(grmNext) : table.GetRecordBuffer(c, grmNext);
      if (r != grrOK) break;
      ++rows;
    }
  }
  if (rows != State.iterations() * int64_t{kRecords}) State.SkipWithError("the scan missed records");
  State.SetItemsProcessed(rows);
}
BENCHMARK(BM_ForwardScan<true>)->Name("CursorForwardScan")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ForwardScan<false>)->Name("TableDataForwardScan")->Unit(benchmark::kMillisecond);

template <bool ThroughCursor>
void BM_KeySearches(benchmark::State& State) {
  TBenchTable& bench = Table();
  TQVNLocalCursor& c = *bench.Cursor;
  c.SetIndexName("PK");
  TQVNTableData& table = c.TableData();
  int64_t found = 0;
  for (auto _ : State) {
    for (int32_t key : bench.Keys) {
      bench.SetKey(key);
      found += ThroughCursor ? c.FindKey(scEqual) : table.FindKey(c, scEqual);
    }
  }
  if (found != State.iterations() * int64_t{kSearches}) State.SkipWithError("a key was not found");
  State.SetItemsProcessed(found);
}
BENCHMARK(BM_KeySearches<true>)->Name("CursorKeySearches")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeySearches<false>)->Name("TableDataKeySearches")->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qvn

BENCHMARK_MAIN();
