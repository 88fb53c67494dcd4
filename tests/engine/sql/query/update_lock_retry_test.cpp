// A batch UPDATE meets a record that another process is editing: the batch
// is cancelled and tried again until the lock is gone, and the count it
// reports is that of the attempt that went through.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/session/cursor.h"
#include "engine/session/local_session.h"
#include "engine/sql/query/local_query_context.h"
#include "engine/sql/query/sql_processor.h"
#include "engine/types/variant.h"
#include "tests/support/child_process.h"
#include "tests/support/faulty_file_system.h"

namespace qvn::test {
namespace {

std::string TempPath(const std::string& Name) {
  std::filesystem::create_directories(QVN_TEST_TMP_DIR);
  return std::string(QVN_TEST_TMP_DIR) + "/" + Name;
}

std::vector<int32_t> ColumnValues(TQVNSQLProcessor& Processor, const std::string& SQL) {
  Processor.PrepareStatement(SQL);
  TQVNLocalCursor* rows = Processor.OpenQuery();
  std::vector<int32_t> values;
  if (rows == nullptr) return values;
  while (rows->GetRecordBuffer(grmNext) == grrOK) {
    TQVNVariant v;
    rows->GetFieldValue(v, 0, false);
    values.push_back(v.IsNull() ? -1 : v.AsInteger());
  }
  return values;
}

std::unique_ptr<TQVNLocalSession> MultiUserSession(const std::string& Path) {
  auto session = std::make_unique<TQVNLocalSession>("DB", Path);
  session->SetMultiUser(true);
  return session;
}

int32_t IntField(TQVNLocalCursor& Cursor, int32_t No) {
  TQVNVariant v;
  Cursor.GetFieldValue(v, No, false);
  return v.IsNull() ? -1 : v.AsInteger();
}

// The other process: edits the row with the given id, so holding its lock,
// for a while, then lets it go.
QVN_CHILD_TEST(UpdateRetryChild, HoldsARecordLock) {
  std::unique_ptr<TQVNLocalSession> session = MultiUserSession(ChildParameter("path"));
  session->SetConnected(true);
  TQVNLocalCursor c(*session);
  c.FTableName = "t";
  c.OpenTable();
  const int32_t id = static_cast<int32_t>(ChildIntParameter("id"));
  bool found = false;
  c.InternalFirst();
  while (!found && c.GetRecordBuffer(grmNext) == grrOK) found = IntField(c, 0) == id;
  ASSERT_TRUE(found);
  std::memcpy(c.FEditRecordBuffer, c.FCurrentRecordBuffer, static_cast<size_t>(c.FRecordSize));
  c.InternalEdit();
  ASSERT_EQ(c.FErrorCode, QVNCursorOK);
  ReportToParent("held");
  std::this_thread::sleep_for(std::chrono::milliseconds(ChildIntParameter("hold_ms")));
  c.InternalCancel(false);
  ReportToParent("released");
  ASSERT_TRUE(WaitForParent().has_value());
  c.CloseTable();
}

TEST(UpdateLockRetryTest, ABatchMeetingARecordLockIsTriedAgainAndCountsEachRowOnce) {
  const std::string path = TempPath("update_lock_retry.qvn");
  std::filesystem::remove(path);
  auto session = MultiUserSession(path);
  session->CreateDatabase();
  session->SetConnected(true);
  TQVNLocalSQLQueryContext context(*session);
  TQVNSQLProcessor processor(context);
  const auto run = [&](const std::string& SQL) {
    processor.PrepareStatement(SQL);
    return processor.OpenQuery();
  };
  run("create table t (id integer, a integer);"
      "insert into t values (1, 10), (2, 20), (3, 30), (4, 40), (5, 50)");

  // The locked row comes after others, so an attempt that meets the lock
  // has already changed and counted rows when it fails. The lock is held
  // longer than one edit waits for a record (15 tries 100 ms apart), so the
  // first attempt fails with the record locked and a later one goes through.
  constexpr int kHoldMS = 2500;
  TChildProcess child("UpdateRetryChild.HoldsARecordLock",
                      {{"path", path}, {"id", "4"}, {"hold_ms", std::to_string(kHoldMS)}},
                      TempPath("update_lock_retry_child.log"));
  ASSERT_TRUE(child.WaitForLine("held")) << child.Log();
  const auto start = std::chrono::steady_clock::now();
  run("update t set a = a + 1");
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(processor.RowsAffected(), 5);
  // The update went through only after the other process let go.
  EXPECT_GE(waited, std::chrono::milliseconds(kHoldMS / 2));
  EXPECT_TRUE(child.WaitForLine("released")) << child.Log();
  child.Send("stop");
  EXPECT_TRUE(child.Wait());
  EXPECT_TRUE(child.Passed()) << child.Log();

  // Every row changed once: the cancelled attempt left nothing behind.
  TQVNLocalCursor* rows = run("select a from t");
  ASSERT_NE(rows, nullptr);
  std::vector<int32_t> values;
  while (rows->GetRecordBuffer(grmNext) == grrOK) values.push_back(IntField(*rows, 0));
  EXPECT_EQ(values, (std::vector<int32_t>{11, 21, 31, 41, 51}));
}

// Inside a transaction, a statement that holds the table alone locks the
// records it changes without a byte-range lock or a locks-file write each:
// the lock calls and writes of changing many rows do not grow with the rows.
TEST(TransactionStatementLockTest, ChangingManyRowsAloneTakesNoLockPerRow) {
  const std::string path = TempPath("transaction_statement_locks.qvn");
  std::filesystem::remove(path);
  TFaultyFileSystem fs;
  auto session = MultiUserSession(path);
  session->SetFileSystem(&fs);
  session->CreateDatabase();
  session->SetConnected(true);
  TQVNLocalSQLQueryContext context(*session);
  TQVNSQLProcessor processor(context);
  const auto run = [&](const std::string& SQL) {
    processor.PrepareStatement(SQL);
    processor.OpenQuery();
  };
  constexpr int32_t kRows = 300;
  run("create table t (id integer, a integer)");
  run("start transaction");
  for (int32_t i = 0; i < kRows; ++i) run("insert into t values (" + std::to_string(i) + ", 0)");
  run("commit");

  struct TStep {
    const char* SQL;
    int64_t Changed;
  };
  for (const TStep& step :
       {TStep{"update t set a = a + 1", kRows}, TStep{"delete from t where id >= 100", 200}}) {
    run("start transaction");
    const int before = fs.LockCalls;
    const size_t writesBefore = fs.Writes.size();
    run(step.SQL);
    const int calls = fs.LockCalls - before;
    const size_t writes = fs.Writes.size() - writesBefore;
    EXPECT_EQ(processor.RowsAffected(), step.Changed) << step.SQL;
    EXPECT_LT(calls, 50) << step.SQL;
    EXPECT_LT(writes, 50u) << step.SQL;
    run("commit");
  }
  const std::vector<int32_t> values = ColumnValues(processor, "select a from t");
  EXPECT_EQ(values, std::vector<int32_t>(100, 1));
}

// The table cannot be held alone while another process edits one of its
// rows: the statement then locks every record, meets that row's lock, and
// fails without touching the row.
TEST(TransactionStatementLockTest, AnotherProcessesRecordLockStillStopsTheStatement) {
  const std::string path = TempPath("transaction_statement_record_lock.qvn");
  std::filesystem::remove(path);
  auto session = MultiUserSession(path);
  session->CreateDatabase();
  session->SetConnected(true);
  TQVNLocalSQLQueryContext context(*session);
  TQVNSQLProcessor processor(context);
  const auto run = [&](const std::string& SQL) {
    processor.PrepareStatement(SQL);
    processor.OpenQuery();
  };
  run("create table t (id integer, a integer);"
      "insert into t values (1, 10), (2, 20), (3, 30)");

  // Held longer than an edit waits for a record lock.
  constexpr int kHoldMS = 6000;
  TChildProcess child("UpdateRetryChild.HoldsARecordLock",
                      {{"path", path}, {"id", "2"}, {"hold_ms", std::to_string(kHoldMS)}},
                      TempPath("transaction_statement_record_lock_child.log"));
  ASSERT_TRUE(child.WaitForLine("held")) << child.Log();
  for (const char* sql : {"update t set a = a + 1", "delete from t"}) {
    run("start transaction");
    EXPECT_ANY_THROW(run(sql)) << sql;
    run("rollback");
  }
  EXPECT_TRUE(child.WaitForLine("released")) << child.Log();
  child.Send("stop");
  EXPECT_TRUE(child.Wait());
  EXPECT_TRUE(child.Passed()) << child.Log();
  EXPECT_EQ(ColumnValues(processor, "select a from t"), (std::vector<int32_t>{10, 20, 30}));
}

}  // namespace
}  // namespace qvn::test
