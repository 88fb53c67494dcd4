// How a query meets the stored tables it reads: the locks it holds while it
// executes (against another process's writer), a count answered without
// reading rows, reading along an existing index in place of sorting a copy,
// and a table of another database file.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/errors/exceptions.h"
#include "engine/session/cursor.h"
#include "engine/session/database_registry.h"
#include "engine/session/local_session.h"
#include "engine/sql/query/ao_operators.h"
#include "engine/sql/query/local_query_context.h"
#include "engine/sql/query/query_errors.h"
#include "engine/sql/query/query_table_locks.h"
#include "engine/sql/query/sql_processor.h"
#include "engine/sql/query/sql_select.h"
#include "engine/storage/engines/engines_errors.h"
#include "platform/os/clock.h"
#include "tests/engine/sql/query/query_test_support.h"
#include "tests/support/child_process.h"

namespace qvn::test {
namespace {

// Returns a path that no earlier call in this process returned: the static counter goes up on
// every call, so the first call with Stem "select_tables" ends in "select_tables1.qvn". Any file
// left at that path by an earlier run is deleted, so CreateDatabase starts from nothing.
std::string NewDatabasePath(const std::string& Stem) {
  static std::atomic<int> counter{0};
  std::filesystem::create_directories(QVN_TEST_TMP_DIR);
  std::string path = std::string(QVN_TEST_TMP_DIR) + "/" + Stem + std::to_string(++counter) + ".qvn";
  std::filesystem::remove(path);
  return path;
}

// The parent and the child open the same file through this helper, so both sessions are named "DB"
// and both have multi-user mode switched on.
std::unique_ptr<TQVNLocalSession> MultiUserSession(const std::string& Path) {
  auto session = std::make_unique<TQVNLocalSession>("DB", Path);
  session->SetMultiUser(true);
  return session;
}

// The other process: takes and gives up the write lock of table T as the
// parent says, and reports whether each lock was granted.
QVN_CHILD_TEST(SelectTablesChild, WritesTable) {
  // The path comes from the "path" parameter that StartChild passes, which is the parent's
  // database file.
  std::unique_ptr<TQVNLocalSession> session = MultiUserSession(ChildParameter("path"));
  session->SetConnected(true);
  TQVNLocalCursor c(*session);
  c.FTableName = "T";
  c.OpenTable();
  // StartChild waits for this line, so the parent sends no command until table T is open here.
  ReportToParent("ready");
  // Each command except "stop" gets a reply. Child() in the parent reads a "done 0" or "done 1"
  // reply, and "hold briefly" also sends a later "released" line.
  for (;;) {
    std::optional<std::string> command = WaitForParent();
    // If no command arrives, the child fails here and does not loop forever.
    ASSERT_TRUE(command.has_value());
    // TearDown sends "stop", then waits for the child to close the table and end.
    if (*command == "stop") break;
    if (*command == "hold") {
      // "hold" keeps the write lock after replying. It stays held until a "release" command.
      ReportToParent(c.LockTable(ltRW, 1, 0, false) ? "done 1" : "done 0");
    } else if (*command == "release") {
      ReportToParent(c.UnlockTable(ltRW, true) ? "done 1" : "done 0");
    } else if (*command == "hold briefly") {
      ReportToParent(c.LockTable(ltRW, 1, 0, false) ? "done 1" : "done 0");
      // The write lock is still held when the parent's query starts, so that query must wait for
      // it. The unlock and the "released" line follow the pause.
      platform::Sleep(300);
      c.UnlockTable(ltRW, true);
      ReportToParent("released");
    } else if (*command == "try") {
      // A probe: a granted lock is given back at once, so "try" changes nothing. It answers 1 only
      // when no lock in the parent blocks the writer.
      const bool granted = c.LockTable(ltRW, 1, 0, false);
      if (granted) c.UnlockTable(ltRW, true);
      ReportToParent(granted ? "done 1" : "done 0");
    }
  }
  c.CloseTable();
}

// Each test gets its own database file holding table T with three rows. Row 2 has a NULL Name,
// which the count tests rely on.
class SelectTablesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FPath = NewDatabasePath("select_tables");
    FSession = MultiUserSession(FPath);
    FSession->CreateDatabase();
    FSession->SetConnected(true);
    FContext = std::make_unique<TQVNLocalSQLQueryContext>(*FSession);
    Script(
        "create table T (ID integer, Name varchar(10)); "
        "insert into T values (1, 'a'), (2, NULL), (3, 'c')");
  }
  // The child is stopped while the parent's session still exists. Passed() carries any assertion
  // that failed inside the child, and its log is attached.
  void TearDown() override {
    if (FChild) {
      FChild->Send("stop");
      EXPECT_TRUE(FChild->Wait());
      EXPECT_TRUE(FChild->Passed()) << FChild->Log();
    }
    // The context is released before the session because it was built on a reference to that
    // session.
    FContext.reset();
    FSession.reset();
  }

  // A single text may hold several statements separated by semicolons. Each call uses a fresh
  // processor on the shared context.
  void Script(const std::string& SQL) {
    TQVNSQLProcessor processor(*FContext);
    processor.PrepareStatement(SQL);
    processor.ExecuteQuery();
  }

  // The child's log path reuses NewDatabasePath with ".log" appended, for example
  // "select_tables_child2.qvn.log". The ASSERT ends only StartChild, so a test must not go on to
  // talk to a child that never became ready.
  void StartChild() {
    FChild = std::make_unique<TChildProcess>("SelectTablesChild.WritesTable",
                                             std::map<std::string, std::string>{{"path", FPath}},
                                             NewDatabasePath("select_tables_child") + ".log");
    ASSERT_TRUE(FChild->WaitForLine("ready")) << FChild->Log();
  }
  // The child's answer to Command: 1 when its lock was granted.
  int Child(const std::string& Command) {
    // The child waits up to 10000 for one reply. Any reply not starting with "done " fails the
    // test and returns -1, which never equals an expected 0 or 1. For "done 1", substr(5) gives
    // "1".
    FChild->Send(Command);
    std::optional<std::string> line = FChild->NextLine(10000);
    if (!line || !line->starts_with("done ")) {
      ADD_FAILURE() << "child answered " << line.value_or("nothing") << "\n" << FChild->Log();
      return -1;
    }
    return std::stoi(line->substr(5));
  }

  std::string FPath;
  std::unique_ptr<TQVNLocalSession> FSession;
  std::unique_ptr<TQVNLocalSQLQueryContext> FContext;
  std::unique_ptr<TChildProcess> FChild;
};

// The table operator at the bottom of a query's tree of one table.
TQVNAOTable& TableOperator(TQueryRun& Run) {
  // The command of a plain SELECT is expected to be a TQVNSQLUnion. The walk follows only left
  // children, which for a query over one table ends at its table operator.
  auto* query = dynamic_cast<TQVNSQLUnion*>(Run.Command.get());
  EXPECT_NE(query, nullptr);
  TQVNAO* op = query->RootAO();
  while (!op->IsTable()) op = op->LeftAO();
  return static_cast<TQVNAOTable&>(*op);
}

TEST_F(SelectTablesTest, QueryWaitsForAnotherProcessesWriterAndLeavesNoLockBehind) {
  // The child holds T's write lock before the query opens, so the ordered rows can only arrive
  // once the child has let go.
  StartChild();
  ASSERT_EQ(Child("hold briefly"), 1);
  {
    TQueryRun run(*FContext, "select ID from T order by ID");
    EXPECT_EQ(run.Rows(), (std::vector<TRow>{{"1"}, {"2"}, {"3"}}));
    EXPECT_TRUE(FChild->WaitForLine("released", 10000));
    // The copy is still open, the table no longer locked by the query.
    EXPECT_EQ(Child("try"), 1);
  }
  // The third argument asks for a live result. After its rows are read, the child's probe is still
  // granted.
  TQueryRun live(*FContext, "select * from T where ID > 1", true);
  EXPECT_EQ(live.Rows().size(), 2u);
  EXPECT_EQ(Child("try"), 1);
}

TEST_F(SelectTablesTest, FailedQueryLeavesNoLockBehind) {
  StartChild();
  // A scalar sub-query with several rows fails while the query executes;
  // the processor keeps the failed statement until its next run.
  TQVNSQLProcessor processor(*FContext);
  // The sub-query yields all three IDs, so the scalar comparison fails at execution, not at
  // prepare.
  processor.PrepareStatement("select ID from T where ID = (select ID from T)");
  // The processor stays in scope holding the failed statement, yet the probe below is granted, so
  // the failure released the read lock.
  EXPECT_THROW(processor.OpenQuery(), EQVNException);
  EXPECT_EQ(Child("try"), 1);
}

TEST_F(SelectTablesTest, TableLocksAreHeldUntilReleasedAndGiveUpAfterTheirAttempts) {
  StartChild();
  TQVNAOTable op(*FContext, *FSession, "T", "");
  ASSERT_EQ(Child("hold"), 1);
  // While the child holds the write lock, the guard's constructor throws after its attempts
  // instead of returning. The code is QVNErrReadLockCheckRecord and the text is "Table is locked".
  try {
    TQVNQueryTableLocks locks(op, 3, 10);
    ADD_FAILURE() << "locked a table another process writes";
  } catch (const EQVNException& e) {
    EXPECT_EQ(e.NativeError, QVNErrReadLockCheckRecord);
    EXPECT_EQ(e.Text(), "Table is locked");
  }
  ASSERT_EQ(Child("release"), 1);
  {
    TQVNQueryTableLocks locks(op, 3, 10);
    // While the guard holds its lock, the child's probe is refused (0). Release lets go before the
    // guard is destroyed.
    EXPECT_EQ(Child("try"), 0);
    locks.Release();
    EXPECT_EQ(Child("try"), 1);
  }
  {
    // A guard that was not released (its query failed) lets go too.
    TQVNQueryTableLocks locks(op, 3, 10);
  }
  EXPECT_EQ(Child("try"), 1);
}

// ReadsRows false means the table operator read no rows. Of the cases, only the two with count(*)
// alone and no WHERE or HAVING expect false. A WHERE, a count of a column that skips NULLs (Name
// gives 2, not 3) or a HAVING all make it read rows.
TEST_F(SelectTablesTest, CountOfEveryRowComesFromTheRecordCount) {
  struct TCase {
    std::string SQL;
    TRow Expected;
    bool ReadsRows;
  };
  const std::vector<TCase> cases = {
      {"select count(*) from T", {"3"}, false},
      {"select count(*) as n, count(*) from T", {"3", "3"}, false},
      {"select count(*) from T where ID > 1", {"2"}, true},
      {"select count(*), count(Name) from T", {"3", "2"}, true},
      {"select count(*) from T having count(*) > 5", {}, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.SQL);
    TQueryRun run(*FContext, c.SQL);
    std::vector<TRow> rows = run.Rows();
    // An empty Expected means no result row at all (HAVING rejects 3 > 5), not one empty row.
    EXPECT_EQ(rows, c.Expected.empty() ? std::vector<TRow>{} : std::vector<TRow>{c.Expected});
    EXPECT_EQ(TableOperator(run).RowsRead() > 0, c.ReadsRows);
  }
  // On an empty table, count(*) still yields one row, "0".
  Script("delete from T");
  TQueryRun empty(*FContext, "select count(*) from T");
  EXPECT_EQ(empty.Rows(), (std::vector<TRow>{{"0"}}));
}

// Of the five dates, ID 4 (2023-12-31) falls outside the range. Ascending order gives 2 (01-15), 5
// (02-01), 3 (02-10), 1 (03-01).
TEST_F(SelectTablesTest, CopyIsReadAlongAnIndexThatServesItsOrder) {
  Script(
      "create table Ucenici (ID integer, Datum1Uplate date); "
      "create index ByDate on Ucenici (Datum1Uplate); "
      "insert into Ucenici values (1, date '2024-03-01'), (2, date '2024-01-15'), (3, date '2024-02-10'), "
      "(4, date '2023-12-31'), (5, date '2024-02-01')");
  const std::string range =
      "select ID from Ucenici where Datum1Uplate between date '2024-01-01' and date '2024-12-31' ";
  struct TCase {
    std::string OrderBy;
    std::vector<TRow> Expected;
    bool IndexServes;
  };
  // The column name's case and an explicit "asc" do not stop the ByDate index from serving.
  // Descending order on it, or ordering by ID, needs a temporary index on the copy.
  const std::vector<TCase> cases = {
      {"order by Datum1Uplate", {{"2"}, {"5"}, {"3"}, {"1"}}, true},
      {"order by datum1uplate asc", {{"2"}, {"5"}, {"3"}, {"1"}}, true},
      {"order by Datum1Uplate desc", {{"1"}, {"3"}, {"5"}, {"2"}}, false},
      {"order by ID desc", {{"5"}, {"3"}, {"2"}, {"1"}}, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.OrderBy);
    TQueryRun run(*FContext, range + c.OrderBy);
    EXPECT_EQ(run.Rows(), c.Expected);
    // tableIndex is the index the table scan used. copyIndex is the index of the result copy, and
    // it is empty when no sort was needed.
    const std::string tableIndex = TableOperator(run).Cursor().IndexName();
    const std::string copyIndex = run.Cursor().IndexName();
    if (c.IndexServes) {
      EXPECT_EQ(tableIndex, "ByDate");
      EXPECT_EQ(copyIndex, "") << "the copy was sorted although the table's index serves";
    } else {
      EXPECT_EQ(tableIndex, "");
      EXPECT_TRUE(copyIndex.starts_with("TEMPORARY_INDEX_")) << copyIndex;
    }
  }
}

TEST_F(SelectTablesTest, TableOfAnotherDatabaseFileIsOpenForTheStatement) {
  // The other file is created and filled through its own session. That session is destroyed at the
  // end of the block, before the registry count is taken.
  const std::string otherPath = NewDatabasePath("select_tables_other");
  {
    TQVNLocalSession other("OTHER", otherPath);
    other.CreateDatabase();
    other.SetConnected(true);
    TQVNLocalSQLQueryContext context(other);
    TQVNSQLProcessor processor(context);
    processor.PrepareStatement(
        "create table Other (ID integer, Note varchar(5)); insert into Other values (3, 'x'), (1, 'y')");
    processor.ExecuteQuery();
  }
  const size_t before = TQVNDatabaseRegistry::Instance().DiskDatabaseCount();
  {
    // The quoted file path names the database. The join matches IDs 1 and 3 of Other with T's rows
    // 1 and 3.
    TQueryRun run(*FContext, "select O.ID, O.Note, T.Name from \"" + otherPath +
                                 "\".Other O, T where O.ID = T.ID order by O.ID");
    EXPECT_EQ(run.Rows(), (std::vector<TRow>{{"1", "y", "a"}, {"3", "x", "c"}}));
    // The other file counts as one more open disk database only while the statement exists.
    // Destroying the run brings the count back to before.
    EXPECT_EQ(TQVNDatabaseRegistry::Instance().DiskDatabaseCount(), before + 1);
  }
  EXPECT_EQ(TQVNDatabaseRegistry::Instance().DiskDatabaseCount(), before);
  // A live query on a table of the other file returns its row too.
  TQueryRun live(*FContext, "select * from \"" + otherPath + "\".Other where ID = 3", true);
  EXPECT_EQ(live.Rows(), (std::vector<TRow>{{"3", "x"}}));
}

}  // namespace
}  // namespace qvn::test
