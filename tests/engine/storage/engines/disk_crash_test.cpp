// A disk database survives its writer's death and its file's failures.
//
// Transaction N of the content model writes known rows: it inserts three
// rows, rewrites one row of transaction N - 1 and deletes one of transaction
// N - 2, BLOBs included (small ones and ones larger than a page). So the
// content after any number of whole transactions is known, and a file holds
// either exactly the content of the last transaction reported committed (or
// of the one after it, whose report the death cut off), or the open says it
// needs repair. Nothing half written passes, and every index agrees with a
// scan of the table.
//
// Three ways to die: a child process committing in a loop (connected
// single-user or multi-user) is killed with SIGKILL at random moments; one commit's k-th write fails, for
// every k; and the power fails after any write of one commit, with the writes that were not yet durable lost,
// kept or torn.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/errors/exceptions.h"
#include "engine/storage/engines/disk_database_data.h"
#include "engine/storage/engines/disk_table_data.h"
#include "engine/storage/file/lock_type.h"
#include "tests/engine/storage/engines/disk_table_checks.h"
#include "tests/support/child_process.h"
#include "tests/support/disk_test_session.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/power_cut_file_system.h"

namespace qvn::test {
namespace {

std::string TestPath(const std::string& Name) {
  return std::string(QVN_TEST_TMP_DIR) + "/disk_crash_" + Name;
}

// ---- the content model ---------------------------------------------------------

// Table T (ID INTEGER primary key, V INTEGER indexed, S VARCHAR(40) indexed, B BLOB).
const std::vector<TTestField> kFields = {
    {"ID", bftSignedInt32, 0}, {"V", bftSignedInt32, 0}, {"S", bftVarchar, 40}, {"B", bftBlob, 0}};
const std::vector<TTestIndex> kIndexes = {{"PK_T", {"ID"}, true}, {"BY_V", {"V"}}, {"BY_S", {"S"}}};
const std::vector<TIndexKey> kIndexKeys = {{"PK_T", {0}}, {"BY_V", {1}}, {"BY_S", {2}}};

// The BLOB of row Id in its Version-th form: sizes from empty (NULL) to a
// few pages, bytes that depend on both.
TTestValue BlobOf(int64_t Id, int64_t Version) {
  const int64_t kind = (Id + Version) % 5;
  if (kind == 0) return std::monostate{};
  const size_t size =
      kind == 4 ? 9000 + static_cast<size_t>(Id % 7) * 100 : static_cast<size_t>(kind) * 37 + 5;
  TTestBytes bytes(size);
  for (size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<uint8_t>(Id * 31 + Version * 7 + static_cast<int64_t>(i));
  return bytes;
}

TTestRow NewRow(int64_t Id, int64_t N) { return {Id, N, "r" + std::to_string(Id), BlobOf(Id, 0)}; }
TTestRow RewrittenRow(int64_t Id, int64_t N) { return {Id, -N, "u" + std::to_string(Id), BlobOf(Id, N)}; }

// One transaction's steps, in the order they are made.
struct TModelStep {
  enum { msInsert, msUpdate, msDelete } Kind;
  int64_t Id;
  TTestRow Row;
};

std::vector<TModelStep> TransactionSteps(int64_t N) {
  std::vector<TModelStep> steps;
  if (N >= 2) steps.push_back({TModelStep::msUpdate, 3 * (N - 1), RewrittenRow(3 * (N - 1), N)});
  for (int64_t id = 3 * N; id < 3 * N + 3; ++id) steps.push_back({TModelStep::msInsert, id, NewRow(id, N)});
  if (N >= 3) steps.push_back({TModelStep::msDelete, 3 * (N - 2) + 1, {}});
  return steps;
}

// The rows after transactions 1..N, ordered by ID.
std::vector<TTestRow> ModelAfter(int64_t N) {
  std::map<int64_t, TTestRow> rows;
  for (int64_t t = 1; t <= N; ++t)
    for (const TModelStep& s : TransactionSteps(t)) {
      if (s.Kind == TModelStep::msDelete)
        rows.erase(s.Id);
      else
        rows[s.Id] = s.Row;
    }
  std::vector<TTestRow> out;
  for (auto& [id, row] : rows) out.push_back(row);
  return out;
}

// Runs transaction N on the open table and commits it.
void RunTransaction(TDiskTestDatabase& Database, TDiskTestSession& Session, TDiskTestTable& Table,
                    int64_t N) {
  Session.Transaction = true;
  // A multi-user writer holds the table's write-intent lock as a cursor
  // does; the commit turns it into a read-write lock and lets both go.
  if (Session.GrantedMultiUser && !Table.Table().LockTable(Session.ID, ltXIRW, 2250, 40, true))
    throw std::runtime_error("table lock refused");
  for (const TModelStep& s : TransactionSteps(N)) {
    bool done = false;
    if (s.Kind == TModelStep::msInsert) done = Table.Insert(s.Row);
    if (s.Kind == TModelStep::msUpdate) done = Table.Update(s.Id, s.Row);
    if (s.Kind == TModelStep::msDelete) done = Table.Delete(s.Id);
    if (!done)
      throw std::runtime_error("step of transaction " + std::to_string(N) + " failed on row " +
                               std::to_string(s.Id));
  }
  Session.Transaction = false;
  Database.Data().Commit(Session.ID, false);
}

// A new database with table T and transactions 1..N committed.
void CreateModelDatabase(const std::string& Path, int64_t N) {
  TDiskTestDatabase db(Path);
  TDiskTestSession session;
  db.Data().ConnectSession(session);
  {
    TDiskTestTable t(db.Data(), session, "T");
    t.Create(kFields, kIndexes);
    t.Open();
    for (int64_t n = 1; n <= N; ++n) RunTransaction(db, session, t, n);
  }
  db.Data().DisconnectSession(session);
}

// What a file holds after a death.
struct TFileVerdict {
  bool RepairNeeded = false;
  int64_t Transactions = -1;  // the model state it matches; -1 none
  std::string Failure;        // what made the file unreadable, if anything
};

// Opens the file and matches its table with the model after From..To
// transactions; also checks every index against the scan.
TFileVerdict Examine(const std::string& Path, int64_t From, int64_t To) {
  TFileVerdict verdict;
  TDiskTestDatabase db(Path, {}, false);
  TDiskTestSession session;
  try {
    db.Data().ConnectSession(session);
  } catch (const EQVNException& e) {
    verdict.Failure = std::string("connect: ") + e.what();
    return verdict;
  }
  verdict.RepairNeeded = session.RepairNeeded;
  if (!verdict.RepairNeeded) {
    try {
      TDiskTestTable t(db.Data(), session, "T");
      t.Open();
      std::vector<TTestRow> rows = ScanAndCheckIndexes(t, kIndexKeys);
      std::sort(rows.begin(), rows.end());
      for (int64_t n = From; n <= To && verdict.Transactions < 0; ++n)
        if (rows == ModelAfter(n)) verdict.Transactions = n;
      EXPECT_EQ(t.Count(), static_cast<int64_t>(rows.size()));
    } catch (const std::exception& e) {
      verdict.Failure = std::string("read: ") + e.what();
    }
  }
  db.Data().DisconnectSession(session);
  return verdict;
}

std::vector<uint8_t> ReadBytes(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
}
void WriteBytes(const std::string& Path, const std::vector<uint8_t>& Bytes) {
  std::ofstream out(Path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
}

// ---- a writer killed at random moments -------------------------------------------

// Commits transactions FIRST, FIRST + 1, ... until killed; reports each
// commit once it returned.
QVN_CHILD_TEST(DiskCrashChild, CommitLoop) {
  TDiskTestDatabase db(ChildParameter("FILE"), {}, false);
  TDiskTestSession session(ChildIntParameter("MULTI_USER") != 0);
  db.Data().ConnectSession(session);
  TDiskTestTable t(db.Data(), session, "T");
  t.Open();
  ReportToParent("ready");
  for (int64_t n = ChildIntParameter("FIRST");; ++n) {
    RunTransaction(db, session, t, n);
    ReportToParent("committed " + std::to_string(n));
  }
}

// Parameter: the killed writer's connection is multi-user (its slot and
// table locks die with it) or single-user.
class DiskCrashKills : public ::testing::TestWithParam<bool> {};

TEST_P(DiskCrashKills, EveryReportedCommitSurvivesAKillAndNothingHalfWrittenShows) {
  constexpr int kKills = 30;
  const bool multiUser = GetParam();
  const std::string path = TestPath("killed.qvn");
  std::mt19937 random(20261215);
  int64_t state = 0;  // transactions the file holds
  int repairs = 0;
  int64_t longest = 0;
  CreateModelDatabase(path, 0);
  const auto started = std::chrono::steady_clock::now();
  for (int kill = 0; kill < kKills; ++kill) {
    TChildProcess child(
        "DiskCrashChild.CommitLoop",
        {{"FILE", path}, {"FIRST", std::to_string(state + 1)}, {"MULTI_USER", multiUser ? "1" : "0"}},
        TestPath("killed.log"));
    ASSERT_TRUE(child.WaitForLine("ready")) << child.Log();
    // Some kills land before the first commit, most in the middle of one;
    // every fifth comes only after a commit, however slow the machine.
    if (kill % 5 == 4) {
      int64_t n = 0;
      for (std::optional<std::string> line; !(line && ParseReport(*line, "committed", n));)
        ASSERT_TRUE(line = child.NextLine()) << child.Log();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 250));
    child.Kill();
    ASSERT_TRUE(child.Killed()) << child.Log();
    int64_t reported = state;
    for (const std::string& line : child.DrainLines()) {
      int64_t n = 0;
      if (ParseReport(line, "committed", n)) reported = n;
    }
    TFileVerdict verdict = Examine(path, reported, reported + 1);
    ASSERT_EQ(verdict.Failure, "") << "after kill " << kill;
    if (verdict.RepairNeeded) {
      // A file flagged for repair is honest about it; start over.
      ++repairs;
      CreateModelDatabase(path, 0);
      state = 0;
      continue;
    }
    ASSERT_GE(verdict.Transactions, 0) << "after kill " << kill << " the table matches neither transaction "
                                       << reported << " nor " << reported + 1;
    state = verdict.Transactions;
    longest = std::max(longest, state);
  }
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count();
  std::cout << "kills: " << kKills << ", flagged for repair: " << repairs
            << ", most transactions kept: " << longest << ", " << seconds << " s\n";
  RecordProperty("RepairFlags", repairs);
  EXPECT_GT(longest, 0) << "no kill came after a commit";
  std::filesystem::remove(path);
}

INSTANTIATE_TEST_SUITE_P(Connections, DiskCrashKills, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& Info) {
                           return Info.param ? "MultiUser" : "SingleUser";
                         });

// ---- one commit's k-th write fails ------------------------------------------------

TEST(DiskCrashTest, AWriteFailingAtAnyPointOfACommitLeavesTheCommitWholeOrAbsent) {
  constexpr int64_t kBase = 3;
  const std::string base = TestPath("faulty_base.qvn");
  const std::string path = TestPath("faulty.qvn");
  CreateModelDatabase(base, kBase);
  const std::vector<uint8_t> baseBytes = ReadBytes(base);
  int failed = 0, flagged = 0;
  for (int k = 0;; ++k) {
    WriteBytes(path, baseBytes);
    TFaultyFileSystem fs;
    bool committed = false;
    bool limitReached = false;
    {
      TQVNDiskDatabaseSettings settings;
      settings.FileSystem = &fs;
      TDiskTestDatabase db(path, settings, false);
      TDiskTestSession session;
      db.Data().ConnectSession(session);
      {
        TDiskTestTable t(db.Data(), session, "T");
        t.Open();
        fs.WritesBeforeFailure = k;
        try {
          RunTransaction(db, session, t, kBase + 1);
          committed = true;
        } catch (const std::exception&) {
          session.Transaction = false;
        }
        limitReached = fs.WritesBeforeFailure == 0;
        fs.WritesBeforeFailure = -1;
        if (!committed) {
          try {
            db.Data().Rollback(session.ID);
          } catch (const EQVNException&) {
          }
        }
      }
      try {
        db.Data().DisconnectSession(session);
      } catch (const EQVNException&) {
      }
    }
    TFileVerdict verdict = Examine(path, kBase, kBase + 1);
    ASSERT_EQ(verdict.Failure, "") << "write " << k;
    if (committed) {
      EXPECT_FALSE(verdict.RepairNeeded) << "write " << k;
      EXPECT_EQ(verdict.Transactions, kBase + 1) << "write " << k;
    } else {
      ++failed;
      if (verdict.RepairNeeded)
        ++flagged;
      else
        EXPECT_EQ(verdict.Transactions, kBase) << "a failed commit left part of itself, write " << k;
    }
    // The commit made fewer writes than k: every point was tried.
    if (!limitReached && committed) break;
    ASSERT_LT(k, 2000) << "the commit never ends";
  }
  EXPECT_GT(failed, 0);
  std::cout << "failed commits: " << failed << ", flagged for repair: " << flagged << "\n";
  std::filesystem::remove(base);
  std::filesystem::remove(path);
}

// ---- the power fails during one commit ---------------------------------------------

TEST(DiskCrashTest, APowerCutAfterAnyWriteOfACommitLeavesTheCommitWholeAbsentOrFlagged) {
  constexpr int64_t kBase = 3;
  const std::string base = TestPath("power_base.qvn");
  const std::string path = TestPath("power.qvn");
  const std::string image = TestPath("power_image.qvn");
  CreateModelDatabase(base, kBase);
  const std::vector<uint8_t> baseBytes = ReadBytes(base);
  WriteBytes(path, baseBytes);
  TPowerCutFileSystem fs;
  size_t commitStart = 0;
  {
    TQVNDiskDatabaseSettings settings;
    settings.FileSystem = &fs;
    TDiskTestDatabase db(path, settings, false);
    TDiskTestSession session;
    db.Data().ConnectSession(session);
    {
      TDiskTestTable t(db.Data(), session, "T");
      t.Open();
      commitStart = fs.Events.size();
      RunTransaction(db, session, t, kBase + 1);
    }
    db.Data().DisconnectSession(session);
  }
  // Writes made before the transaction (opening) are durable in the image's start.
  std::vector<uint8_t> start = DiskImageAfterCut(baseBytes, fs.Events, commitStart, cvAllKept, 0);
  std::vector<TFileEvent> events(fs.Events.begin() + static_cast<std::ptrdiff_t>(commitStart),
                                 fs.Events.end());
  int flagged = 0, old = 0, complete = 0;
  for (size_t cut = 0; cut <= events.size(); ++cut) {
    for (TCutVariant variant : {cvAllLost, cvAllKept, cvSomeKept}) {
      WriteBytes(image, DiskImageAfterCut(start, events, cut, variant, static_cast<uint32_t>(cut)));
      TFileVerdict verdict = Examine(image, kBase, kBase + 1);
      ASSERT_EQ(verdict.Failure, "") << "cut after event " << cut << ", variant " << variant;
      if (verdict.RepairNeeded) {
        ++flagged;
        continue;
      }
      ASSERT_GE(verdict.Transactions, 0) << "cut after event " << cut << ", variant " << variant
                                         << ": the table is neither before nor after the commit";
      (verdict.Transactions == kBase ? old : complete)++;
    }
  }
  // A cut after the whole commit keeps it when everything written was kept.
  EXPECT_GT(complete, 0);
  std::cout << "cut points: " << events.size() + 1 << ", flagged: " << flagged << ", before: " << old
            << ", after: " << complete << "\n";
  std::filesystem::remove(base);
  std::filesystem::remove(path);
  std::filesystem::remove(image);
}

}  // namespace
}  // namespace qvn::test
