// Several processes share one database file in multi-user mode: they insert
// and update rows of one table in short transactions, create tables at the
// same moment, and take connection slots up to the file's limit. Each
// process is the test executable started again in a child role; the
// processes meet through the file alone.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>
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

namespace qvn::test {
namespace {

std::string TestPath(const std::string& Name) {
  return std::string(QVN_TEST_TMP_DIR) + "/disk_multi_process_" + Name;
}

int64_t AsInt(const TTestValue& Value) { return std::get<int64_t>(Value); }

// ---- writers in short transactions ---------------------------------------------

// Table T1 (ID auto-increment primary key, OWNER, SEQ, V), unique on (OWNER, SEQ).
const std::vector<TTestField> kWriterFields = {{"ID", bftSignedInt32, 0, true},
                                               {"OWNER", bftSignedInt32, 0},
                                               {"SEQ", bftSignedInt32, 0},
                                               {"V", bftSignedInt32, 0}};
const std::vector<TTestIndex> kWriterIndexes = {{"PK_T1", {"ID"}, true},
                                                {"BY_OWNER", {"OWNER", "SEQ"}, false, true}};
const std::vector<TIndexKey> kWriterIndexKeys = {{"PK_T1", {0}}, {"BY_OWNER", {1, 2}}};

constexpr int32_t kPostTries = 2250;
constexpr int32_t kPostDelayMS = 40;
constexpr int32_t kRecordTries = 15;
constexpr int32_t kRecordDelayMS = 100;

// What a dataset's cursor does around the table data in a multi-user
// database: the table lock for the change (read-write intent inside a
// transaction), the record lock while a record is edited, the shared
// counters reloaded before auto-increments are given out.
class TMultiUserWriter {
 public:
  TMultiUserWriter(TDiskTestDatabase& Database, TDiskTestSession& Session, const std::string& TableName)
      : FDatabase(Database), FSession(Session), FTable(Database.Data(), Session, TableName) {}

  TDiskTestTable& Table() { return FTable; }

  void StartTransaction() { FSession.Transaction = true; }
  void Commit() {
    FSession.Transaction = false;
    FDatabase.Data().Commit(FSession.ID, false);
  }

  // Inserts Row (its ID given out by the table) and answers the ID.
  int64_t Insert(const TTestRow& Row) {
    TQVNDiskTableData& table = FTable.Table();
    LockForChange();
    table.LoadMostUpdated(FSession.ID);
    if (!FTable.Insert(Row)) throw std::runtime_error("insert failed");
    const int64_t id = AsInt(FTable.ReadRow()[0]);
    UnlockAfterChange();
    return id;
  }

  // Rewrites the row whose ID is Id with Row (its ID kept).
  void Update(int64_t Id, TTestRow Row) {
    TQVNDiskTableData& table = FTable.Table();
    LockForChange();
    if (!FTable.StandOn(Id)) throw std::runtime_error("row to update not found");
    const TQVNPageItemID record = FTable.Cursor.FCurrentRecordID;
    if (!table.LockRecord(FSession.ID, record, kRecordTries, kRecordDelayMS))
      throw std::runtime_error("record lock refused");
    Row[0] = Id;
    const bool done = FTable.Update(Id, Row);
    table.UnlockRecord(FSession.ID, record);
    if (!done) throw std::runtime_error("update failed");
    UnlockAfterChange();
  }

 private:
  TQVNLockType ChangeLock() const { return FSession.Transaction ? ltXIRW : ltRW; }
  void LockForChange() {
    if (!FTable.Table().LockTable(FSession.ID, ChangeLock(), kPostTries, kPostDelayMS, true))
      throw std::runtime_error("table lock refused");
  }
  // Outside a transaction the lock goes at once; inside one the commit clears it.
  void UnlockAfterChange() {
    if (!FSession.Transaction) FTable.Table().UnlockTable(FSession.ID, ltRW, false);
  }

  TDiskTestDatabase& FDatabase;
  TDiskTestSession& FSession;
  TDiskTestTable FTable;
};

// Process OWNER of PROCESSES, with SESSIONS sessions, runs TRANSACTIONS
// transactions, session after session. Transaction t inserts row
// (OWNER, t) with V 0 and sets V of row (OWNER, t - 1) to 1; every third
// one runs outside a transaction (each change commits at once). Every
// ROUND transactions the process waits until every process has got as far,
// which it sees only through the others' commits.
QVN_CHILD_TEST(DiskMultiProcessChild, Writer) {
  const int64_t owner = ChildIntParameter("OWNER");
  const int64_t processes = ChildIntParameter("PROCESSES");
  const int64_t sessionCount = ChildIntParameter("SESSIONS");
  const int64_t transactions = ChildIntParameter("TRANSACTIONS");
  const int64_t round = ChildIntParameter("ROUND");
  TDiskTestDatabase db(ChildParameter("FILE"), {}, false);
  std::vector<std::unique_ptr<TDiskTestSession>> sessions;
  std::vector<std::unique_ptr<TMultiUserWriter>> writers;
  for (int64_t s = 0; s < sessionCount; ++s) {
    sessions.push_back(std::make_unique<TDiskTestSession>(true));
    db.Data().ConnectSession(*sessions.back());
    ASSERT_TRUE(sessions.back()->GrantedMultiUser);
    writers.push_back(std::make_unique<TMultiUserWriter>(db, *sessions.back(), "T1"));
    writers.back()->Table().Open();
  }
  ReportToParent("ready");
  ASSERT_EQ(WaitForParent(), "go");

  int64_t previousId = -1;
  int64_t mostSeenBeyondOwn = 0;
  for (int64_t t = 0; t < transactions; ++t) {
    TMultiUserWriter& w = *writers[static_cast<size_t>(t % sessionCount)];
    const bool inTransaction = t % 3 != 2;
    if (inTransaction) w.StartTransaction();
    const int64_t id = w.Insert({std::monostate{}, owner, t, int64_t{0}});
    if (previousId >= 0) w.Update(previousId, {std::monostate{}, owner, t - 1, int64_t{1}});
    if (inTransaction) w.Commit();
    previousId = id;
    if ((t + 1) % round != 0) continue;
    // The round's barrier: everybody's rows of this round are committed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    int64_t count = 0;
    while ((count = w.Table().Count()) < (t + 1) * processes) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the others' commits never showed: " << count;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    mostSeenBeyondOwn = std::max(mostSeenBeyondOwn, count - (t + 1));
  }
  ReportToParent("seen_beyond_own " + std::to_string(mostSeenBeyondOwn));
  for (size_t s = 0; s < sessions.size(); ++s) {
    writers[s]->Table().Close();
    db.Data().DisconnectSession(*sessions[s]);
  }
}

void CreateWriterDatabase(const std::string& Path) {
  TDiskTestDatabase db(Path);
  TDiskTestSession session;
  db.Data().ConnectSession(session);
  {
    TDiskTestTable t(db.Data(), session, "T1");
    t.Create(kWriterFields, kWriterIndexes);
  }
  db.Data().DisconnectSession(session);
}

struct TWriterCase {
  int Processes;
  int Sessions;
};

class DiskMultiProcessWriters : public ::testing::TestWithParam<TWriterCase> {};

TEST_P(DiskMultiProcessWriters, EveryCommittedRowIsThereOnceWithAUniqueKey) {
  const TWriterCase c = GetParam();
  constexpr int64_t kTransactions = 24;
  constexpr int64_t kRound = 6;
  const std::string path = TestPath("writers_" + std::to_string(c.Processes) + ".qvn");
  CreateWriterDatabase(path);

  std::vector<std::unique_ptr<TChildProcess>> children;
  for (int p = 0; p < c.Processes; ++p)
    children.push_back(std::make_unique<TChildProcess>(
        "DiskMultiProcessChild.Writer",
        std::map<std::string, std::string>{{"FILE", path},
                                           {"OWNER", std::to_string(p)},
                                           {"PROCESSES", std::to_string(c.Processes)},
                                           {"SESSIONS", std::to_string(c.Sessions)},
                                           {"TRANSACTIONS", std::to_string(kTransactions)},
                                           {"ROUND", std::to_string(kRound)}},
        TestPath("writer_" + std::to_string(p) + ".log")));
  for (auto& child : children) ASSERT_TRUE(child->WaitForLine("ready")) << child->Log();
  for (auto& child : children) child->Send("go");
  for (auto& child : children) {
    ASSERT_TRUE(child->Wait(300000)) << child->Log();
    int64_t beyond = -1;
    for (const std::string& line : child->DrainLines(1000)) ParseReport(line, "seen_beyond_own", beyond);
    // Each round's barrier was passed on the others' rows.
    EXPECT_GE(beyond, (c.Processes - 1) * kRound) << child->Log();
  }

  TDiskTestDatabase db(path, {}, false);
  TDiskTestSession session;
  db.Data().ConnectSession(session);
  {
    TDiskTestTable t(db.Data(), session, "T1");
    t.Open();
    const std::vector<TTestRow> rows = ScanAndCheckIndexes(t, kWriterIndexKeys);
    EXPECT_EQ(rows.size(), static_cast<size_t>(c.Processes * kTransactions));
    std::set<int64_t> ids;
    std::map<std::pair<int64_t, int64_t>, int64_t> values;
    for (const TTestRow& row : rows) {
      EXPECT_TRUE(ids.insert(AsInt(row[0])).second) << "auto-increment value given twice: " << AsInt(row[0]);
      EXPECT_TRUE(values.emplace(std::make_pair(AsInt(row[1]), AsInt(row[2])), AsInt(row[3])).second)
          << "row stored twice";
    }
    for (int64_t p = 0; p < c.Processes; ++p)
      for (int64_t s = 0; s < kTransactions; ++s) {
        auto it = values.find({p, s});
        ASSERT_NE(it, values.end()) << "row " << p << "/" << s << " is missing";
        EXPECT_EQ(it->second, s + 1 < kTransactions ? 1 : 0) << "row " << p << "/" << s;
      }
  }
  db.Data().DisconnectSession(session);
  std::filesystem::remove(path);
}

INSTANTIATE_TEST_SUITE_P(ProcessesAndSessions, DiskMultiProcessWriters,
                         ::testing::Values(TWriterCase{2, 2}, TWriterCase{4, 1}),
                         [](const ::testing::TestParamInfo<TWriterCase>& Info) {
                           return std::to_string(Info.param.Processes) + "Processes" +
                                  std::to_string(Info.param.Sessions) + "Sessions";
                         });

// ---- tables created at the same moment --------------------------------------------

std::string JoinedTables(TQVNDiskDatabaseData& Database) {
  TQVNStringList list;
  Database.GetTablesList(list);
  std::sort(list.begin(), list.end());
  std::string joined;
  for (const std::string& name : list) joined += (joined.empty() ? "" : ",") + name;
  return joined;
}

// Creates table NAME when the parent says "go"; lists the tables on "list".
QVN_CHILD_TEST(DiskMultiProcessChild, TableCreator) {
  TDiskTestDatabase db(ChildParameter("FILE"), {}, false);
  TDiskTestSession session(true);
  db.Data().ConnectSession(session);
  ReportToParent("ready");
  ASSERT_EQ(WaitForParent(), "go");
  {
    TDiskTestTable t(db.Data(), session, ChildParameter("NAME"));
    t.Create({{"A", bftSignedInt32, 0}}, {{"PK_" + ChildParameter("NAME"), {"A"}, true}});
  }
  ReportToParent("created");
  ASSERT_EQ(WaitForParent(), "list");
  ReportToParent("tables " + JoinedTables(db.Data()));
  db.Data().DisconnectSession(session);
}

TEST(DiskMultiProcessTest, TwoProcessesCreatingTablesAtOnceBothKeepTheirTables) {
  const std::string path = TestPath("tables.qvn");
  {
    TDiskTestDatabase db(path);
    TDiskTestSession session;
    db.Data().ConnectSession(session);
    TDiskTestTable t(db.Data(), session, "T1");
    t.Create({{"A", bftSignedInt32, 0}});
    t.Close();
    db.Data().DisconnectSession(session);
  }
  std::set<std::string> names = {"T1"};
  std::string expected;
  for (int round = 0; round < 4; ++round) {
    const std::string a = "T2_" + std::to_string(round);
    const std::string b = "T3_" + std::to_string(round);
    names.insert({a, b});
    expected.clear();
    for (const std::string& name : names) expected += (expected.empty() ? "" : ",") + name;
    TChildProcess first("DiskMultiProcessChild.TableCreator", {{"FILE", path}, {"NAME", a}},
                        TestPath("create_a.log"));
    TChildProcess second("DiskMultiProcessChild.TableCreator", {{"FILE", path}, {"NAME", b}},
                         TestPath("create_b.log"));
    ASSERT_TRUE(first.WaitForLine("ready")) << first.Log();
    ASSERT_TRUE(second.WaitForLine("ready")) << second.Log();
    first.Send("go");
    second.Send("go");
    ASSERT_TRUE(first.WaitForLine("created")) << first.Log();
    ASSERT_TRUE(second.WaitForLine("created")) << second.Log();
    first.Send("list");
    second.Send("list");
    EXPECT_EQ(first.NextLine(), "tables " + expected) << first.Log();
    EXPECT_EQ(second.NextLine(), "tables " + expected) << second.Log();
    EXPECT_TRUE(first.Wait()) << first.Log();
    EXPECT_TRUE(second.Wait()) << second.Log();
  }
  // Every table is whole: it opens and is empty.
  TDiskTestDatabase db(path, {}, false);
  TDiskTestSession session;
  db.Data().ConnectSession(session);
  EXPECT_EQ(JoinedTables(db.Data()), expected);
  for (const std::string& name : names) {
    TDiskTestTable t(db.Data(), session, name);
    t.Open();
    EXPECT_EQ(t.Count(), 0) << name;
  }
  db.Data().DisconnectSession(session);
  std::filesystem::remove(path);
}

// ---- a table left idle between statements --------------------------------------------

// Adds the index BY_B to table T on "go".
QVN_CHILD_TEST(DiskMultiProcessChild, IndexAdder) {
  TDiskTestDatabase db(ChildParameter("FILE"), {}, false);
  TDiskTestSession session(true);
  db.Data().ConnectSession(session);
  ReportToParent("ready");
  ASSERT_EQ(WaitForParent(), "go");
  {
    TDiskTestTable t(db.Data(), session, "T");
    t.Open();
    TQVNIndexDefs defs;
    TDiskTestTable::AddIndexes(defs, {{"BY_B", {"B"}}});
    t.Table().AddIndex(*defs.GetIndexDef(0), &t.Cursor);
    t.Close();
  }
  ReportToParent("added");
  db.Data().DisconnectSession(session);
}

// The table data of a table that no cursor uses stays with its definition for
// the next cursor of the process; when another process has changed the
// table's structure meanwhile, that cursor sees the new structure.
TEST(DiskMultiProcessTest, ATableLeftIdleSeesAnIndexAnotherProcessAdded) {
  const std::string path = TestPath("idle.qvn");
  {
    TDiskTestDatabase db(path);
    TDiskTestSession session;
    db.Data().ConnectSession(session);
    TDiskTestTable t(db.Data(), session, "T");
    t.Create({{"A", bftSignedInt32, 0}, {"B", bftSignedInt32, 0}}, {{"PK_T", {"A"}, true}});
    t.Open();
    ASSERT_TRUE(t.Insert({1, 10}));
    t.Close();
    db.Data().DisconnectSession(session);
  }
  TDiskTestDatabase db(path, {}, false);
  TDiskTestSession session(true);
  db.Data().ConnectSession(session);
  TDiskTestTable t(db.Data(), session, "T");
  t.Open();
  EXPECT_EQ(t.Count(), 1);
  EXPECT_EQ(t.Table().IndexManager().IndexDefs().GetCount(), 1);
  t.Close();
  // Idle, the table data stays, and a cursor takes it up unchanged.
  EXPECT_NE(db.Data().FindTableData(t.Cursor), nullptr);
  t.Open();
  EXPECT_EQ(t.Count(), 1);
  t.Close();

  TChildProcess adder("DiskMultiProcessChild.IndexAdder", {{"FILE", path}}, TestPath("idle_adder.log"));
  ASSERT_TRUE(adder.WaitForLine("ready")) << adder.Log();
  adder.Send("go");
  ASSERT_TRUE(adder.WaitForLine("added")) << adder.Log();
  EXPECT_TRUE(adder.Wait()) << adder.Log();

  t.Open();
  const TQVNIndexDefs& indexes = t.Table().IndexManager().IndexDefs();
  ASSERT_EQ(indexes.GetCount(), 2);
  EXPECT_EQ(indexes.GetIndexDef(1)->Name(), "BY_B");
  EXPECT_EQ(t.Count(), 1);
  t.Close();
  db.Data().DisconnectSession(session);
  std::filesystem::remove(path);
}

// Adds the index BY_B to table T on "go", waiting for the table as long as an
// exclusive open does; reports "added" or "refused <code>".
QVN_CHILD_TEST(DiskMultiProcessChild, WaitingIndexAdder) {
  TDiskTestDatabase db(ChildParameter("FILE"), {}, false);
  TDiskTestSession session(true);
  db.Data().ConnectSession(session);
  ReportToParent("ready");
  ASSERT_EQ(WaitForParent(), "go");
  std::string outcome = "added";
  try {
    TDiskTestTable t(db.Data(), session, "T");
    t.Open();
    TQVNIndexDefs defs;
    TDiskTestTable::AddIndexes(defs, {{"BY_B", {"B"}}});
    t.Table().AddIndex(*defs.GetIndexDef(0), &t.Cursor);
    t.Close();
  } catch (const EQVNException& e) {
    outcome = "refused " + std::to_string(e.NativeError);
  }
  ReportToParent(outcome);
  db.Data().DisconnectSession(session);
}

// A transaction that changed a table holds it: its cursors open the idle
// table without looking for changes to its definition, since another process
// must wait for the commit to make one. After the commit the change comes,
// and the next cursor sees it.
TEST(DiskMultiProcessTest, AnIndexAddedWhileATransactionHoldsTheTableIsSeenAfterTheCommit) {
  const std::string path = TestPath("held.qvn");
  {
    TDiskTestDatabase db(path);
    TDiskTestSession session;
    db.Data().ConnectSession(session);
    TDiskTestTable t(db.Data(), session, "T");
    t.Create({{"A", bftSignedInt32, 0}, {"B", bftSignedInt32, 0}}, {{"PK_T", {"A"}, true}});
    db.Data().DisconnectSession(session);
  }
  TDiskTestDatabase db(path, {}, false);
  TDiskTestSession session(true);
  db.Data().ConnectSession(session);
  TChildProcess adder("DiskMultiProcessChild.WaitingIndexAdder", {{"FILE", path}},
                      TestPath("held_adder.log"));
  ASSERT_TRUE(adder.WaitForLine("ready")) << adder.Log();

  TDiskTestTable t(db.Data(), session, "T");
  session.Transaction = true;
  for (int32_t row = 1; row <= 3; ++row) {
    t.Open();
    ASSERT_TRUE(t.Table().LockTable(session.ID, ltXIRW, kPostTries, kPostDelayMS, true));
    ASSERT_TRUE(t.Insert({row, 10 * row}));
    t.Close();
    if (row == 1) adder.Send("go");
  }
  // The adder is still waiting: the table kept its one index.
  t.Open();
  EXPECT_EQ(t.Count(), 3);
  EXPECT_EQ(t.Table().IndexManager().IndexDefs().GetCount(), 1);
  t.Close();
  session.Transaction = false;
  db.Data().Commit(session.ID, false);

  ASSERT_EQ(adder.NextLine(), "added") << adder.Log();
  EXPECT_TRUE(adder.Wait()) << adder.Log();
  t.Open();
  const TQVNIndexDefs& indexes = t.Table().IndexManager().IndexDefs();
  ASSERT_EQ(indexes.GetCount(), 2);
  EXPECT_EQ(indexes.GetIndexDef(1)->Name(), "BY_B");
  EXPECT_EQ(t.Count(), 3);
  t.Close();
  db.Data().DisconnectSession(session);
  std::filesystem::remove(path);
}

// ---- the connection limit -----------------------------------------------------------

// Connects SESSIONS multi-user sessions and holds them until "stop"; reports
// "connected <ids>" or "refused <code> <message>".
QVN_CHILD_TEST(DiskMultiProcessChild, Connector) {
  TDiskTestDatabase db(ChildParameter("FILE"), {}, false);
  std::vector<std::unique_ptr<TDiskTestSession>> sessions;
  std::string ids;
  try {
    for (int64_t s = 0; s < ChildIntParameter("SESSIONS"); ++s) {
      sessions.push_back(std::make_unique<TDiskTestSession>(true));
      db.Data().ConnectSession(*sessions.back());
      ids += " " + std::to_string(sessions.back()->ID);
    }
  } catch (const EQVNException& e) {
    sessions.pop_back();
    ReportToParent("refused " + std::to_string(e.NativeError) + " " + e.Text());
  }
  if (sessions.size() == static_cast<size_t>(ChildIntParameter("SESSIONS")))
    ReportToParent("connected" + ids + " of " + std::to_string(db.Data().GetDBFileConnectionsCount()));
  WaitForParent();
  for (auto& s : sessions) db.Data().DisconnectSession(*s);
}

TEST(DiskMultiProcessTest, TheFourthConnectionOfAThreeSlotFileFailsUntilAHolderDies) {
  const std::string path = TestPath("slots.qvn");
  {
    TQVNDiskDatabaseSettings settings;
    settings.MaxSessionCount = 3;
    TDiskTestDatabase db(path, settings);
  }
  auto connector = [&](int Sessions, const std::string& Name) {
    return std::make_unique<TChildProcess>(
        "DiskMultiProcessChild.Connector",
        std::map<std::string, std::string>{{"FILE", path}, {"SESSIONS", std::to_string(Sessions)}},
        TestPath("slots_" + Name + ".log"));
  };
  auto two = connector(2, "two");
  ASSERT_EQ(two->NextLine(), "connected 0 1 of 2") << two->Log();
  auto one = connector(1, "one");
  ASSERT_EQ(one->NextLine(), "connected 2 of 3") << one->Log();

  auto refused = connector(1, "refused");
  EXPECT_EQ(
      refused->NextLine(),
      "refused 20094 Cannot connect session. Maximum connections quantity exceeded or database is open in "
      "single-user mode")
      << refused->Log();
  refused->Send("stop");
  EXPECT_TRUE(refused->Wait()) << refused->Log();

  // A holder that dies without disconnecting frees its slot with its file handle.
  one->Kill();
  auto next = connector(1, "next");
  EXPECT_EQ(next->NextLine(), "connected 2 of 3") << next->Log();
  next->Send("stop");
  two->Send("stop");
  EXPECT_TRUE(next->Wait()) << next->Log();
  EXPECT_TRUE(two->Wait()) << two->Log();
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace qvn::test
