// The same SQL workloads on this engine (the SQL processor over a local
// session) and on SQLite, in one run, each with its own file in one
// temporary folder. Both engines make a commit durable: SQLite runs with
// synchronous=FULL, and here every transaction ends with COMMIT FLUSH and
// every autocommit statement is followed by a flush of the file. Both use
// 4096-byte pages and a cache of 1000 pages (this engine's fixed bound).
//
// Main table T (ID INTEGER primary key, K INTEGER, NAME VARCHAR(20),
// GRP INTEGER, VAL INTEGER, CAT VARCHAR(10)): K a shuffled copy of ID, NAME
// a text spread over letters, GRP = ID mod 100, VAL pseudo-random, CAT one of
// five values, UREF = ID mod 1000 pointing into the 1000-row table U.
//
// Both engines run a repeated statement the way an application does: one
// prepared statement with parameters ('?'), new values set before each run.
// Here that is one SQL processor per statement, which keeps the statement it
// parsed while its text stays the same; SQLite binds values to its prepared
// statement. Statements run once are plain texts on both.
//
// Prints, per workload, both times and SQLite's time over ours: above 1.0
// means this engine is faster. "--rows=N" sets the main table's size
// (100 000 by default) for a quick run. A workload of repeated queries stops
// on this engine after "--budget=S" seconds (30 by default), and SQLite then
// runs the same number of queries, so the ratio still compares equal work.
// "--only=A,B" runs just the workloads whose names contain one of the given
// texts (for profiling one of them); the workloads that build data later
// ones read still run, untimed and unprinted.

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/errors/exceptions.h"
#include "engine/session/cursor.h"
#include "engine/session/local_session.h"
#include "engine/sql/expr/sql_params.h"
#include "engine/sql/query/local_query_context.h"
#include "engine/sql/query/sql_processor.h"
#include "engine/types/variant.h"

namespace qvn {
namespace {

constexpr int32_t kPageSize = 4096;
constexpr int32_t kCachePages = 1000;
constexpr int32_t kSmallTableRows = 1000;
constexpr int32_t kAutocommitInserts = 1000;
constexpr int32_t kPointSelects = 10000;
constexpr int32_t kRangeSelects = 1000;
constexpr int32_t kRangeWidth = 100;
constexpr int32_t kScanSelects = 100;

// The data of one row, the same for both engines.
struct TRow {
  int32_t ID;
  int32_t K;
  std::string Name;
  int32_t Grp;
  int32_t Val;
  std::string Cat;
  int32_t URef;
};

std::string NameOf(uint32_t Seed) {
  std::string name;
  for (int i = 0; i < 8; ++i) {
    name += static_cast<char>('A' + Seed % 26);
    Seed = Seed / 26 + Seed * 7 + 13;
  }
  return name;
}

std::vector<TRow> MakeRows(int32_t Count, uint64_t Seed) {
  std::mt19937_64 random(Seed);
  std::vector<int32_t> keys(static_cast<size_t>(Count));
  std::iota(keys.begin(), keys.end(), 0);
  std::shuffle(keys.begin(), keys.end(), random);
  std::vector<TRow> rows;
  rows.reserve(static_cast<size_t>(Count));
  for (int32_t id = 0; id < Count; ++id) {
    const auto r = static_cast<uint32_t>(random());
    rows.push_back({id, keys[static_cast<size_t>(id)], NameOf(r), id % 100, static_cast<int32_t>(r % 1000000),
                    "CAT" + std::to_string(id % 5), id % kSmallTableRows});
  }
  return rows;
}

// ---- this engine ------------------------------------------------------------------

class TQvnRunner {
 public:
  explicit TQvnRunner(const std::string& Path) {
    FSession = std::make_unique<TQVNLocalSession>("BENCH", Path);
    FSession->SetPageSize(kPageSize);
    FSession->CreateDatabase();
    FSession->SetConnected(true);
    FContext = std::make_unique<TQVNLocalSQLQueryContext>(*FSession);
    FProcessor = std::make_unique<TQVNSQLProcessor>(*FContext);
  }
  ~TQvnRunner() {
    FProcessor.reset();
    FContext.reset();
    FSession.reset();
  }

  void Exec(const std::string& SQL) {
    FProcessor->PrepareStatement(SQL);
    FProcessor->ExecuteQuery();
  }
  // Reads every row of a query's result, each of its fields once; the count of rows.
  int64_t Query(const std::string& SQL) {
    FProcessor->PrepareStatement(SQL);
    TQVNLocalCursor* cursor = FProcessor->OpenQuery();
    if (cursor == nullptr) throw std::runtime_error("no result: " + SQL);
    const int32_t fields = cursor->FVisibleFieldDefs.GetCount();
    int64_t rows = 0;
    TQVNVariant value;
    while (cursor->GetRecordBuffer(grmNext) == grrOK) {
      for (int32_t f = 0; f < fields; ++f) cursor->GetFieldValue(value, f, false);
      ++rows;
    }
    return rows;
  }
  int64_t RowsAffected() const { return FProcessor->RowsAffected(); }
  TQVNLocalSession& Session() { return *FSession; }
  TQVNLocalSQLQueryContext& Context() { return *FContext; }

 private:
  std::unique_ptr<TQVNLocalSession> FSession;
  std::unique_ptr<TQVNLocalSQLQueryContext> FContext;
  std::unique_ptr<TQVNSQLProcessor> FProcessor;
};

// One statement text with '?' parameters on its own processor: values are
// set by position (1-based, as SQLite counts) before each run.
class TQvnStatement {
 public:
  TQvnStatement(TQvnRunner& Runner, const std::string& SQL)
      : FProcessor(std::make_unique<TQVNSQLProcessor>(Runner.Context())) {
    FProcessor->PrepareStatement(SQL);
  }

  TQvnStatement& Bind(int Index, int32_t Value) {
    Param(Index).SetAsInteger(Value);
    return *this;
  }
  TQvnStatement& Bind(int Index, const std::string& Value) {
    Param(Index).SetAsAnsiString(Value);
    return *this;
  }
  void Execute() { FProcessor->ExecuteQuery(); }
  // Reads every row of the result, each of its fields once; the count of rows.
  int64_t Run() {
    TQVNLocalCursor* cursor = FProcessor->OpenQuery();
    if (cursor == nullptr) throw std::runtime_error("no result");
    const int32_t fields = cursor->FVisibleFieldDefs.GetCount();
    int64_t rows = 0;
    TQVNVariant value;
    while (cursor->GetRecordBuffer(grmNext) == grrOK) {
      for (int32_t f = 0; f < fields; ++f) cursor->GetFieldValue(value, f, false);
      ++rows;
    }
    return rows;
  }

 private:
  TQVNSQLParam& Param(int Index) {
    TQVNSQLParams& params = FProcessor->SQLParams();
    while (params.Count() < Index) params.AddCreated();
    return *params.GetValue(Index - 1);
  }

  std::unique_ptr<TQVNSQLProcessor> FProcessor;
};

// ---- SQLite -----------------------------------------------------------------------

class TSqliteStatement {
 public:
  TSqliteStatement(sqlite3* Db, const std::string& SQL) : FDb(Db) {
    if (sqlite3_prepare_v2(Db, SQL.c_str(), -1, &FStmt, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string("sqlite prepare: ") + sqlite3_errmsg(Db) + ": " + SQL);
  }
  ~TSqliteStatement() { sqlite3_finalize(FStmt); }
  TSqliteStatement(const TSqliteStatement&) = delete;
  TSqliteStatement& operator=(const TSqliteStatement&) = delete;

  TSqliteStatement& Bind(int Index, int32_t Value) {
    sqlite3_bind_int(FStmt, Index, Value);
    return *this;
  }
  TSqliteStatement& Bind(int Index, const std::string& Value) {
    sqlite3_bind_text(FStmt, Index, Value.c_str(), static_cast<int>(Value.size()), SQLITE_TRANSIENT);
    return *this;
  }
  // Steps through every row, reading each column once; the count of rows.
  int64_t Run() {
    int64_t rows = 0;
    int rc;
    while ((rc = sqlite3_step(FStmt)) == SQLITE_ROW) {
      const int columns = sqlite3_column_count(FStmt);
      for (int c = 0; c < columns; ++c)
        if (sqlite3_column_type(FStmt, c) == SQLITE_TEXT)
          sqlite3_column_text(FStmt, c);
        else
          sqlite3_column_int64(FStmt, c);
      ++rows;
    }
    if (rc != SQLITE_DONE) throw std::runtime_error(std::string("sqlite step: ") + sqlite3_errmsg(FDb));
    sqlite3_reset(FStmt);
    sqlite3_clear_bindings(FStmt);
    return rows;
  }

 private:
  sqlite3* FDb;
  sqlite3_stmt* FStmt = nullptr;
};

class TSqliteRunner {
 public:
  explicit TSqliteRunner(const std::string& Path) {
    if (sqlite3_open(Path.c_str(), &FDb) != SQLITE_OK) throw std::runtime_error("sqlite open " + Path);
    Exec("PRAGMA page_size=" + std::to_string(kPageSize));
    Exec("PRAGMA cache_size=" + std::to_string(kCachePages));
    Exec("PRAGMA synchronous=FULL");
  }
  ~TSqliteRunner() { sqlite3_close(FDb); }
  TSqliteRunner(const TSqliteRunner&) = delete;
  TSqliteRunner& operator=(const TSqliteRunner&) = delete;

  void Exec(const std::string& SQL) {
    char* error = nullptr;
    if (sqlite3_exec(FDb, SQL.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      std::string text = error != nullptr ? error : "?";
      sqlite3_free(error);
      throw std::runtime_error("sqlite: " + text + ": " + SQL);
    }
  }
  TSqliteStatement Prepare(const std::string& SQL) { return TSqliteStatement(FDb, SQL); }
  int64_t Changes() const { return sqlite3_changes(FDb); }

 private:
  sqlite3* FDb = nullptr;
};

// ---- the workloads ----------------------------------------------------------------

const char* const kMainColumns =
    "(ID INTEGER PRIMARY KEY, K INTEGER, NAME VARCHAR(20), GRP INTEGER, VAL INTEGER, CAT VARCHAR(10), "
    "UREF INTEGER)";
const char* const kInsertMainParams = " (ID, K, NAME, GRP, VAL, CAT, UREF) VALUES (?, ?, ?, ?, ?, ?, ?)";

template <class TStatement>
void BindRow(TStatement& S, const TRow& R) {
  S.Bind(1, R.ID).Bind(2, R.K).Bind(3, R.Name).Bind(4, R.Grp).Bind(5, R.Val).Bind(6, R.Cat).Bind(7, R.URef);
}

struct TWorkload {
  std::string Name;
  bool BuildsData;              // later workloads read what it leaves
  std::function<void()> Setup;  // untimed, run before both engines' timed parts
  std::function<int64_t()> Ours;
  std::function<int64_t()> Sqlite;
};

double Seconds(const std::function<int64_t()>& Work, int64_t& Result) {
  const auto start = std::chrono::steady_clock::now();
  Result = Work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int32_t IntOption(int argc, char** argv, const char* Name, int32_t Default, int32_t Least) {
  const size_t length = std::strlen(Name);
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], Name, length) == 0) return std::max(Least, std::atoi(argv[i] + length));
  return Default;
}

// The texts of "--only=A,B"; empty when every workload runs.
std::vector<std::string> OnlyOption(int argc, char** argv) {
  std::vector<std::string> texts;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--only=", 7) != 0) continue;
    std::string list = argv[i] + 7;
    for (size_t start = 0; start <= list.size();) {
      const size_t comma = std::min(list.find(',', start), list.size());
      if (comma > start) texts.push_back(list.substr(start, comma - start));
      start = comma + 1;
    }
  }
  return texts;
}

bool Selected(const std::vector<std::string>& Only, const std::string& Name) {
  return Only.empty() || std::any_of(Only.begin(), Only.end(),
                                     [&](const std::string& T) { return Name.find(T) != std::string::npos; });
}

int Run(int argc, char** argv) {
  const std::vector<std::string> only = OnlyOption(argc, argv);
  const int32_t rows = IntOption(argc, argv, "--rows=", 100000, 1000);
  const int32_t budget = IntOption(argc, argv, "--budget=", 30, 1);
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("qvn_bench_sql_" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  int result = 0;
  {
    TQvnRunner qvn((folder / "bench.qvn").string());
    TSqliteRunner lite((folder / "bench.sqlite").string());
    const std::vector<TRow> data = MakeRows(rows, 21);
    std::vector<TRow> shuffled = data;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937_64(7));
    std::mt19937_64 random(99);
    auto pick = [&](int32_t Bound) { return static_cast<int32_t>(random() % static_cast<uint64_t>(Bound)); };
    const int32_t tenth = rows / 10;

    for (const char* ddl : {"CREATE TABLE T ", "CREATE TABLE R "}) {
      qvn.Exec(std::string(ddl) + kMainColumns);
      lite.Exec(std::string(ddl) + kMainColumns);
    }
    const std::string smallTable = "CREATE TABLE U (ID INTEGER PRIMARY KEY, LABEL VARCHAR(20))";
    const std::string autoTable = "CREATE TABLE A (ID INTEGER PRIMARY KEY, NAME VARCHAR(20))";
    for (const std::string& ddl : {smallTable, autoTable}) {
      qvn.Exec(ddl);
      lite.Exec(ddl);
    }

    auto insertOurs = [&](const char* Table, const std::vector<TRow>& Rows) {
      qvn.Exec("START TRANSACTION");
      TQvnStatement s(qvn, std::string("INSERT INTO ") + Table + kInsertMainParams);
      for (const TRow& r : Rows) {
        BindRow(s, r);
        s.Execute();
      }
      qvn.Exec("COMMIT FLUSH");
      return static_cast<int64_t>(Rows.size());
    };
    auto insertSqlite = [&](const char* Table, const std::vector<TRow>& Rows) {
      lite.Exec("BEGIN");
      TSqliteStatement s = lite.Prepare(std::string("INSERT INTO ") + Table + kInsertMainParams);
      for (const TRow& r : Rows) {
        BindRow(s, r);
        s.Run();
      }
      lite.Exec("COMMIT");
      return static_cast<int64_t>(Rows.size());
    };
    // A statement on each engine, run Count times with the values Values(i) gives.
    // Ours runs first and stops at the time budget; SQLite then runs as many.
    int32_t repeated = 0;
    std::string note;
    auto repeatOurs = [&](int32_t Count, const std::string& SQL,
                          const std::function<void(TQvnStatement&, int32_t)>& Bind) {
      const auto stop = std::chrono::steady_clock::now() + std::chrono::seconds(budget);
      TQvnStatement s(qvn, SQL);
      int64_t total = 0;
      for (repeated = 0; repeated < Count && std::chrono::steady_clock::now() < stop; ++repeated) {
        Bind(s, repeated);
        total += s.Run();
      }
      if (repeated < Count)
        note = "  (budget: " + std::to_string(repeated) + " of " + std::to_string(Count) + ")";
      return total;
    };
    auto repeatSqlite = [&](int32_t Count, const std::string& SQL,
                            const std::function<void(TSqliteStatement&, int32_t)>& Bind) {
      TSqliteStatement s = lite.Prepare(SQL);
      int64_t total = 0;
      for (int32_t i = 0; i < std::min(Count, repeated); ++i) {
        Bind(s, i);
        total += s.Run();
      }
      return total;
    };
    // One data-changing statement in a durable transaction.
    auto changeOurs = [&](const std::string& SQL) {
      qvn.Exec("START TRANSACTION");
      qvn.Exec(SQL);
      const int64_t changed = qvn.RowsAffected();
      qvn.Exec("COMMIT FLUSH");
      return changed;
    };
    auto changeSqlite = [&](const std::string& SQL) {
      lite.Exec("BEGIN");
      lite.Exec(SQL);
      const int64_t changed = lite.Changes();
      lite.Exec("COMMIT");
      return changed;
    };

    // The values each repeated query uses, drawn once so both engines get the same.
    std::vector<int32_t> points(kPointSelects), ranges(kRangeSelects), scans(kScanSelects);
    std::vector<std::string> prefixes(kScanSelects);
    for (auto& p : points) p = pick(rows);
    for (auto& p : ranges) p = pick(rows - kRangeWidth);
    for (auto& p : scans) p = data[static_cast<size_t>(pick(rows))].Val;
    for (auto& p : prefixes) p = NameOf(static_cast<uint32_t>(pick(1 << 30))).substr(0, 2);

    const std::string groupBy = "SELECT GRP, COUNT(*), SUM(VAL) FROM T GROUP BY GRP";
    const std::string join = "SELECT T.ID, U.LABEL FROM T INNER JOIN U ON T.UREF = U.ID";
    const std::string distinct = "SELECT DISTINCT CAT FROM T";
    const std::string update = "UPDATE T SET VAL = VAL + 1 WHERE ID BETWEEN " + std::to_string(tenth) +
                               " AND " + std::to_string(2 * tenth - 1);
    const std::string erase = "DELETE FROM T WHERE ID BETWEEN " + std::to_string(5 * tenth) + " AND " +
                              std::to_string(6 * tenth - 1);

    std::vector<TWorkload> workloads = {
        {"insert, key order, 1 transaction", true, nullptr, [&] { return insertOurs("T", data); },
         [&] { return insertSqlite("T", data); }},
        {"insert, random order, 1 transaction", false, nullptr, [&] { return insertOurs("R", shuffled); },
         [&] { return insertSqlite("R", shuffled); }},
        {"1000 autocommit inserts", false, nullptr,
         [&] {
           TQvnStatement s(qvn, "INSERT INTO A (ID, NAME) VALUES (?, ?)");
           for (int32_t i = 0; i < kAutocommitInserts; ++i) {
             s.Bind(1, i).Bind(2, NameOf(static_cast<uint32_t>(i)));
             s.Execute();
             qvn.Session().FlushBuffers();
           }
           return int64_t{kAutocommitInserts};
         },
         [&] {
           TSqliteStatement s = lite.Prepare("INSERT INTO A (ID, NAME) VALUES (?, ?)");
           for (int32_t i = 0; i < kAutocommitInserts; ++i) {
             s.Bind(1, i).Bind(2, NameOf(static_cast<uint32_t>(i)));
             s.Run();
           }
           return int64_t{kAutocommitInserts};
         }},
        {"CREATE INDEX on a text column", true, nullptr,
         [&] {
           qvn.Exec("CREATE INDEX T_NAME ON T (NAME)");
           return int64_t{0};
         },
         [&] {
           lite.Exec("CREATE INDEX T_NAME ON T (NAME)");
           return int64_t{0};
         }},
        {"10000 point SELECTs by primary key", false, nullptr,
         [&] {
           return repeatOurs(kPointSelects, "SELECT * FROM T WHERE ID = ?",
                             [&](TQvnStatement& S, int32_t i) { S.Bind(1, points[static_cast<size_t>(i)]); });
         },
         [&] {
           return repeatSqlite(
               kPointSelects, "SELECT * FROM T WHERE ID = ?",
               [&](TSqliteStatement& S, int32_t i) { S.Bind(1, points[static_cast<size_t>(i)]); });
         }},
        {"1000 range SELECTs, indexed integer", false,
         [&] {
           qvn.Exec("CREATE INDEX T_K ON T (K)");
           lite.Exec("CREATE INDEX T_K ON T (K)");
         },
         [&] {
           return repeatOurs(kRangeSelects, "SELECT ID, K FROM T WHERE K BETWEEN ? AND ?",
                             [&](TQvnStatement& S, int32_t i) {
                               const int32_t low = ranges[static_cast<size_t>(i)];
                               S.Bind(1, low).Bind(2, low + kRangeWidth - 1);
                             });
         },
         [&] {
           return repeatSqlite(kRangeSelects, "SELECT ID, K FROM T WHERE K BETWEEN ? AND ?",
                               [&](TSqliteStatement& S, int32_t i) {
                                 const int32_t low = ranges[static_cast<size_t>(i)];
                                 S.Bind(1, low).Bind(2, low + kRangeWidth - 1);
                               });
         }},
        {"100 full scans, unindexed condition", false, nullptr,
         [&] {
           return repeatOurs(kScanSelects, "SELECT ID, VAL FROM T WHERE VAL = ?",
                             [&](TQvnStatement& S, int32_t i) { S.Bind(1, scans[static_cast<size_t>(i)]); });
         },
         [&] {
           return repeatSqlite(
               kScanSelects, "SELECT ID, VAL FROM T WHERE VAL = ?",
               [&](TSqliteStatement& S, int32_t i) { S.Bind(1, scans[static_cast<size_t>(i)]); });
         }},
        {"GROUP BY, COUNT/SUM, 100 groups", false, nullptr, [&] { return qvn.Query(groupBy); },
         [&] { return lite.Prepare(groupBy).Run(); }},
        {"join with a 1000-row table", false,
         [&] {
           for (auto* runner : {&qvn}) {
             runner->Exec("START TRANSACTION");
             for (int32_t i = 0; i < kSmallTableRows; ++i)
               runner->Exec("INSERT INTO U (ID, LABEL) VALUES (" + std::to_string(i) + ", 'L" +
                            std::to_string(i) + "')");
             runner->Exec("COMMIT FLUSH");
           }
           lite.Exec("BEGIN");
           for (int32_t i = 0; i < kSmallTableRows; ++i)
             lite.Exec("INSERT INTO U (ID, LABEL) VALUES (" + std::to_string(i) + ", 'L" + std::to_string(i) +
                       "')");
           lite.Exec("COMMIT");
         },
         [&] { return qvn.Query(join); }, [&] { return lite.Prepare(join).Run(); }},
        {"ORDER BY unindexed column, top 10", false, nullptr,
         [&] { return qvn.Query("SELECT TOP 10 ID, VAL FROM T ORDER BY VAL DESC"); },
         [&] { return lite.Prepare("SELECT ID, VAL FROM T ORDER BY VAL DESC LIMIT 10").Run(); }},
        {"100 LIKE prefix scans", false, nullptr,
         [&] {
           return repeatOurs(
               kScanSelects, "SELECT ID, NAME FROM T WHERE NAME LIKE ?",
               [&](TQvnStatement& S, int32_t i) { S.Bind(1, prefixes[static_cast<size_t>(i)] + "%"); });
         },
         [&] {
           return repeatSqlite(
               kScanSelects, "SELECT ID, NAME FROM T WHERE NAME LIKE ?",
               [&](TSqliteStatement& S, int32_t i) { S.Bind(1, prefixes[static_cast<size_t>(i)] + "%"); });
         }},
        {"UPDATE 10% by range", false, nullptr, [&] { return changeOurs(update); },
         [&] { return changeSqlite(update); }},
        {"DELETE 10% by range", false, nullptr, [&] { return changeOurs(erase); },
         [&] { return changeSqlite(erase); }},
        {"SELECT DISTINCT, 5 values", false, nullptr, [&] { return qvn.Query(distinct); },
         [&] { return lite.Prepare(distinct).Run(); }},
    };

    std::printf("bench_sql: %d rows, files in %s\n", rows, folder.string().c_str());
    std::printf("%-40s %12s %12s %8s  %s\n", "workload", "ours ms", "sqlite ms", "ratio", "rows ours/sqlite");
    int faster = 0;
    double worst = 1e9;
    size_t run = 0;
    for (const TWorkload& w : workloads) {
      if (w.Setup) w.Setup();
      if (!Selected(only, w.Name)) {
        if (w.BuildsData) {
          int64_t ignored = 0;
          Seconds(w.Ours, ignored);
          Seconds(w.Sqlite, ignored);
        }
        continue;
      }
      ++run;
      note.clear();
      int64_t ourRows = 0, liteRows = 0;
      const double ours = Seconds(w.Ours, ourRows);
      const double sqlite = Seconds(w.Sqlite, liteRows);
      const double ratio = sqlite / std::max(ours, 1e-9);
      faster += ratio >= 1.0 ? 1 : 0;
      worst = std::min(worst, ratio);
      std::printf("%-40s %12.1f %12.1f %8.2f  %lld/%lld%s%s\n", w.Name.c_str(), ours * 1000, sqlite * 1000,
                  ratio, static_cast<long long>(ourRows), static_cast<long long>(liteRows),
                  ourRows == liteRows ? "" : "  (results differ)", note.c_str());
      std::fflush(stdout);
      if (ourRows != liteRows) result = 1;
    }
    std::printf("ratio >= 1.0 on %d of %zu workloads; lowest ratio %.2f\n", faster, run, worst);
  }
  std::filesystem::remove_all(folder);
  return result;
}

}  // namespace
}  // namespace qvn

int main(int argc, char** argv) {
  try {
    return qvn::Run(argc, argv);
  } catch (const qvn::EQVNException& e) {
    std::fprintf(stderr, "bench_sql: engine error %d: %s\n", e.NativeError, e.what());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_sql: %s\n", e.what());
  }
  return 2;
}
