// The statement processor and the data statements over a disk database:
// how a script runs, what the rows-affected count says, and that a failed
// write statement leaves its table as it was.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/errors/exceptions.h"
#include "engine/session/cursor.h"
#include "engine/session/local_session.h"
#include "engine/sql/expr/sql_params.h"
#include "engine/sql/query/field_value_assignment.h"
#include "engine/sql/query/local_query_context.h"
#include "engine/sql/query/query_errors.h"
#include "engine/sql/query/sql_processor.h"
#include "engine/storage/engines/database_checker.h"
#include "engine/types/variant.h"

namespace qvn::test {
namespace {

// Each test gets its own new database file, a connected session on it, and a query context and
// processor built on that session. Run, Column and ErrorOf all go through this one processor, so
// RowsAffected and LastCommand describe the most recent call.
class StatementsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The static counter gives each test a different file name. Any file already under that name
    // is removed before the database is created.
    static std::atomic<int> counter{0};
    std::filesystem::create_directories(QVN_TEST_TMP_DIR);
    FPath = std::string(QVN_TEST_TMP_DIR) + "/statements" + std::to_string(++counter) + ".qvn";
    std::filesystem::remove(FPath);
    FSession = std::make_unique<TQVNLocalSession>("DB", FPath);
    FSession->CreateDatabase();
    FSession->SetConnected(true);
    FContext = std::make_unique<TQVNLocalSQLQueryContext>(*FSession);
    FProcessor = std::make_unique<TQVNSQLProcessor>(*FContext);
  }
  // Members are released in the reverse of their construction order: the processor was made from
  // the context, and the context from the session.
  void TearDown() override {
    FProcessor.reset();
    FContext.reset();
    FSession.reset();
  }

  // Returns the cursor of the script's result, or nullptr when the script produces no rows, as an
  // update does. Errors propagate to the caller.
  TQVNLocalCursor* Run(const std::string& SQL) {
    FProcessor->PrepareStatement(SQL);
    return FProcessor->OpenQuery();
  }

  // The first column of every row of a query, as text.
  std::vector<std::string> Column(const std::string& SQL) {
    std::vector<std::string> values;
    TQVNLocalCursor* cursor = Run(SQL);
    EXPECT_NE(cursor, nullptr);
    if (cursor == nullptr) return values;
    while (cursor->GetRecordBuffer(grmNext) == grrOK) {
      TQVNVariant v;
      cursor->GetFieldValue(v, 0, false);
      // A NULL value is shown as the text NULL, so it can be told apart from an empty string.
      values.push_back(v.IsNull() ? "NULL" : v.AsAnsiString());
    }
    return values;
  }

  // Returns the error code of whichever engine exception the script raises, and 0 when it runs
  // without one.
  int32_t ErrorOf(const std::string& SQL) {
    try {
      Run(SQL);
    } catch (const EQVNException& e) {
      return e.NativeError;
    } catch (const EQVNEngineError& e) {
      return e.ErrorCode();
    }
    return 0;
  }

  std::string FPath;
  std::unique_ptr<TQVNLocalSession> FSession;
  std::unique_ptr<TQVNLocalSQLQueryContext> FContext;
  std::unique_ptr<TQVNSQLProcessor> FProcessor;
};

TEST_F(StatementsTest, CommandsRunInTurnAndTheirRowsAddUp) {
  // The table the first command makes is there for the second to fill.
  TQVNLocalCursor* cursor =
      Run("create table t (a integer, b varchar(5)); insert into t values (1, 'x'), (2, 'y');"
          "insert into t (a) values (3); select * from t");
  ASSERT_NE(cursor, nullptr);
  // Only the data statements count: 2 rows from the first insert plus 1 from the second. The
  // create and the select add nothing.
  EXPECT_EQ(FProcessor->RowsAffected(), 3);
  EXPECT_EQ(cursor->GetRecordCount(), 3);
  EXPECT_EQ(Run("update t set b = 'z' where a > 1"), nullptr);
  EXPECT_EQ(FProcessor->RowsAffected(), 2);
  // Rows affected add up over the script: 2 from the first delete and 0 from the second, which
  // matches no row.
  Run("delete from t where b = 'z'; delete from t where a = 99");
  EXPECT_EQ(FProcessor->RowsAffected(), 2);
  EXPECT_EQ(Column("select a from t"), std::vector<std::string>{"1"});
}

TEST_F(StatementsTest, AnErrorStopsTheScriptAndTheCommandsBeforeItStay) {
  Run("create table t (a integer)");
  // The first insert ran before the unknown word stopped the script, so row 1 stays and the insert
  // of 2 never runs.
  EXPECT_EQ(ErrorOf("insert into t values (1); bogus; insert into t values (2)"),
            QVNErrSQLTokenExpectedNotWord);
  EXPECT_EQ(Column("select a from t"), std::vector<std::string>{"1"});
  // An empty script, a lone semicolon and scripts holding only a block comment or a line comment
  // all count as blank.
  for (const char* blank : {"", ";", " /* nothing */ ", "-- nothing"})
    EXPECT_EQ(ErrorOf(blank), QVNErrProcessorBlankScript) << blank;
}

TEST_F(StatementsTest, AShellHearsOfEveryCommandAndGoesOnAfterErrors) {
  Run("create table t (a integer)");
  std::vector<int32_t> errors;
  int done = 0;
  FProcessor->OnCommandDone = [&](TQVNSQLCommand&) { ++done; };
  // Returning true makes the processor go on with the next command. The drop of a view the
  // database lacks fails, and the inserts and the select around it still run.
  FProcessor->OnCommandError = [&](const std::exception& E) {
    errors.push_back(dynamic_cast<const EQVNException&>(E).NativeError);
    return true;
  };
  Run("insert into t values (1); drop view v; insert into t values (2); select * from t");
  // Three commands succeeded: both inserts and the select. The failed drop is not counted as done.
  EXPECT_EQ(done, 3);
  EXPECT_EQ(errors, std::vector<int32_t>{QVNErrDropObjectTypeExpected});
  // Each of the two inserts counts 1 row, and the failed command adds nothing.
  EXPECT_EQ(FProcessor->RowsAffected(), 2);
}

TEST_F(StatementsTest, AFailedUpdateLeavesEveryRowAsItWas) {
  Run("create table t (a integer primary key, b varchar(5)); insert into t values (1, 'a'), (5, 'b'), (6, "
      "'c')");
  // 1 becomes 2, then 5 would become 6, which is taken: the whole batch goes,
  // and the failure is no lock conflict, so it is not tried again.
  EXPECT_EQ(ErrorOf("update t set a = a + 1, b = 'new'"), QVNCursorErrCheck);
  // The last command is the failed update. Its count of 0 shows that the row already changed
  // before the failure was not counted either.
  ASSERT_NE(FProcessor->LastCommand(), nullptr);
  EXPECT_EQ(FProcessor->LastCommand()->RowsAffected, 0);
  EXPECT_EQ(Column("select a from t"), (std::vector<std::string>{"1", "5", "6"}));
  EXPECT_EQ(Column("select b from t"), (std::vector<std::string>{"a", "b", "c"}));
}

// Range updates and deletes over a table with three indexes, inside and
// outside a transaction: every index serves the rows a model holds, a
// rollback brings every row back, and the file checks clean afterwards.
TEST_F(StatementsTest, RangeUpdatesAndDeletesKeepEveryIndexInStep) {
  struct TModelRow {
    int32_t K;
    std::string Name;
    int32_t Val;
  };
  std::map<int32_t, TModelRow> model;
  Run("create table t (id integer primary key, k integer, name varchar(20), val integer);"
      "create index t_k on t (k); create index t_name on t (name)");
  Run("start transaction");
  // The 300 inserts run inside one transaction and are committed together.
  for (int32_t id = 0; id < 300; ++id) {
    // K a permutation of the ids; names out of id order, with duplicates.
    const TModelRow row{id * 7919 % 300, "N" + std::to_string(id * 31 % 170), id};
    model[id] = row;
    Run("insert into t values (" + std::to_string(id) + ", " + std::to_string(row.K) + ", '" + row.Name +
        "', " + std::to_string(row.Val) + ")");
  }
  Run("commit");

  const auto sorted = [](std::vector<std::string> Values) {
    std::sort(Values.begin(), Values.end());
    return Values;
  };
  // What each index finds, and every value, against the model.
  const auto check = [&](const std::string& Step) {
    std::vector<std::string> byK, byName, byID, vals;
    for (const auto& [id, row] : model) {
      if (row.K >= 40 && row.K <= 230) byK.push_back(std::to_string(id));
      if (row.Name.starts_with("N1")) byName.push_back(std::to_string(id));
      if (id >= 90 && id <= 260) byID.push_back(std::to_string(id));
      vals.push_back(std::to_string(row.Val));
    }
    EXPECT_EQ(sorted(Column("select id from t where k between 40 and 230")), sorted(byK)) << Step;
    EXPECT_EQ(sorted(Column("select id from t where name like 'N1%'")), sorted(byName)) << Step;
    EXPECT_EQ(sorted(Column("select id from t where id between 90 and 260")), sorted(byID)) << Step;
    EXPECT_EQ(sorted(Column("select val from t")), sorted(vals)) << Step;
  };
  const auto change = [&] {
    Run("update t set val = val + 1000 where id between 100 and 199");
    // Ids 100 to 199 all exist here on both calls of change, because the rollback put back the
    // rows the first call removed.
    EXPECT_EQ(FProcessor->LastCommand()->RowsAffected, 100);
    Run("delete from t where id between 150 and 249");
    EXPECT_EQ(FProcessor->LastCommand()->RowsAffected, 100);
    // This count is not checked, because some rows with K up to 20 are already gone through the
    // previous delete.
    Run("delete from t where k between 0 and 20");
  };
  // The expected state after change: the update applies first, then the rows of both deletes are
  // removed, in the same order as the statements.
  auto changed = model;
  for (auto& [id, row] : changed)
    if (id >= 100 && id <= 199) row.Val += 1000;
  std::erase_if(changed,
                [](const auto& Row) { return (Row.first >= 150 && Row.first <= 249) || Row.second.K <= 20; });

  Run("start transaction");
  change();
  // The model swaps to the changed state while the transaction is open and back after the
  // rollback, so check compares against what should be visible at each point.
  std::swap(model, changed);
  check("changed in a transaction");
  Run("rollback");
  std::swap(model, changed);
  check("rolled back");

  Run("start transaction");
  change();
  // commit flush ends the transaction, so from here the changed state is what the table must hold.
  Run("commit flush");
  std::swap(model, changed);
  check("committed");

  // Outside a transaction: one more range of each, then the file's check.
  Run("update t set val = val - 1 where k between 100 and 150");
  Run("delete from t where name like 'N2%'");
  for (auto& [id, row] : model)
    if (row.K >= 100 && row.K <= 150) --row.Val;
  std::erase_if(model, [](const auto& Row) { return Row.second.Name.starts_with("N2"); });
  check("outside a transaction");
  // Processor, context and session are released so that the checker reads the file with no session
  // open on it.
  FProcessor.reset();
  FContext.reset();
  FSession.reset();
  const TQVNCheckReport report = TQVNDatabaseChecker(FPath, {}).Run();
  EXPECT_TRUE(report.Clean()) << report.Summary();
}

// A query whose rows one index range gives is read from the table itself,
// read-only, through that range and under the selected columns: the rows
// are those a copy would hold (NULLs and rows outside the range left out),
// read forwards or backwards. Anything the range does not give is copied.
TEST_F(StatementsTest, ARangeQueryReadsTheTableThroughTheRangeWithoutACopy) {
  // Enough rows that reading a range beats reading the table.
  constexpr int kRows = 300;
  // Every seventh id has a NULL key, and the other ids share one key per ten ids: id 123 gets 12,
  // and id 14 gets NULL.
  auto keyOf = [](int Id) { return Id % 7 == 0 ? -1 : Id / 10; };  // -1: NULL
  Run("create table t (id integer primary key, k integer, name varchar(10))");
  for (int id = 1; id <= kRows; ++id) {
    const int k = keyOf(id);
    Run("insert into t values (" + std::to_string(id) + ", " + (k < 0 ? "null" : std::to_string(k)) + ", 'n" +
        std::to_string(id % 3) + "')");
  }
  // The index is created after the rows are in, so it is built over all 300 of them.
  Run("create index t_k on t (k)");
  // A second table with an autoinc key. Its single-row query is expected to be a copy.
  Run("create table a (id autoinc primary key, v integer)");
  Run("insert into a (v) values (1), (2)");
  // Returns the ids of the rows Keep accepts, as sorted text, to match the sorted values read from
  // the cursor.
  auto ids = [&](const std::function<bool(int, int)>& Keep) {
    std::vector<std::string> out;
    for (int id = 1; id <= kRows; ++id)
      if (Keep(id, keyOf(id))) out.push_back(std::to_string(id));
    std::sort(out.begin(), out.end());
    return out;
  };
  struct TCase {
    std::string SQL;
    // Whether the cursor reads table t itself rather than a copy.
    bool FromTable;
    std::vector<std::string> Ids;
    // The expected visible column names, left empty when they are not checked.
    std::vector<std::string> Names;
  };
  // Key conditions leave out NULL keys, hence the k >= 0 in the expected ids. No key is above 30,
  // so k > 50 gives nothing. The repeated id column is named id_1, and k + 1 on id 123 gives 13.
  // Order by, distinct and top each make a copy.
  const std::vector<TCase> cases = {
      {"select * from t where id = 123", true, {"123"}, {"id", "k", "name"}},
      {"select id as n, k from t where k between 10 and 11",
       true,
       ids([](int, int k) { return k >= 10 && k <= 11; }),
       {"n", "k"}},
      {"select id from t where k < 2", true, ids([](int, int k) { return k >= 0 && k < 2; }), {"id"}},
      {"select id, k from t where k >= 29 and name <> 'n0'",
       true,
       ids([](int id, int k) { return k >= 29 && id % 3 != 0; }),
       {"id", "k"}},
      {"select id, id from t where k = 3", false, ids([](int, int k) { return k == 3; }), {"id", "id_1"}},
      {"select id from t where k > 50", true, {}, {"id"}},
      {"select id from t where name = 'n1' and id < 3", true, {"1"}, {"id"}},
      {"select id from t where name = 'n1'", false, ids([](int id, int) { return id % 3 == 1; }), {"id"}},
      {"select k + 1 from t where id = 123", false, {"13"}, {}},
      {"select id from t where k = 3 order by name", false, ids([](int, int k) { return k == 3; }), {"id"}},
      {"select distinct k from t where k = 3", false, {"3"}, {"k"}},
      {"select top 1 id from t where id > 298", false, {"299"}, {"id"}},
      {"select id from a where id = 2", false, {"2"}, {"id"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.SQL);
    TQVNLocalCursor* cursor = Run(c.SQL);
    ASSERT_NE(cursor, nullptr);
    // The processor and the cursor both report read-only, whether the rows come from the table or
    // from a copy.
    EXPECT_TRUE(FProcessor->ReadOnly());
    EXPECT_TRUE(cursor->FReadOnly);
    EXPECT_EQ(cursor->FTableName == "t", c.FromTable);
    if (!c.Names.empty()) {
      std::vector<std::string> names;
      for (int32_t i = 0; i < cursor->FVisibleFieldDefs.Count(); ++i)
        names.push_back(cursor->FVisibleFieldDefs.GetFieldDef(i)->Name());
      EXPECT_EQ(names, c.Names);
    }
    std::vector<std::string> forwards, backwards;
    // Reads from the first row to the end, then checks that one more step past the end still
    // answers EOF.
    cursor->InternalFirst();
    while (cursor->GetRecordBuffer(grmNext) == grrOK) {
      TQVNVariant v;
      cursor->GetFieldValue(v, 0, false);
      forwards.push_back(v.AsAnsiString());
    }
    EXPECT_EQ(cursor->GetRecordBuffer(grmNext), grrEOF);
    cursor->InternalLast();
    // Reading back from the last row and inserting each value at the front should rebuild the
    // forwards list.
    while (cursor->GetRecordBuffer(grmPrior) == grrOK) {
      TQVNVariant v;
      cursor->GetFieldValue(v, 0, false);
      backwards.insert(backwards.begin(), v.AsAnsiString());
    }
    EXPECT_EQ(backwards, forwards);
    std::sort(forwards.begin(), forwards.end());
    EXPECT_EQ(forwards, c.Ids);
  }
}

TEST_F(StatementsTest, InsertFromAQueryOfTheSameTableCopiesTheRowsItHadBefore) {
  Run("create table t (a integer); insert into t values (1), (2); insert into t select a + 10 from t");
  // 2 inserted rows plus 2 copied ones. The copy saw only rows 1 and 2, not the rows it was
  // adding.
  EXPECT_EQ(FProcessor->RowsAffected(), 4);
  EXPECT_EQ(Column("select a from t"), (std::vector<std::string>{"1", "2", "11", "12"}));
}

// The selected rows go through a temporary table of their own, which is gone
// when the statement ends.
TEST_F(StatementsTest, InsertFromAQueryStagesTheRowsInATemporaryTable) {
  Run("create table s (a integer, m varchar(20), d date); create table t (a integer, m varchar(20), d date)");
  Run("insert into s values (1, 'first', '2024-03-05'), (2, NULL, NULL)");
  // Runs once with temporary files allowed and once without. After each run, no table whose name
  // starts with TmpTableForInsert may remain in the temporary session.
  for (bool disable : {false, true}) {
    SCOPED_TRACE(disable);
    FContext->SetDisableTempFiles(disable);
    Run("delete from t");
    Run("insert into t select * from s");
    EXPECT_EQ(FProcessor->RowsAffected(), 2);
    EXPECT_EQ(Column("select m from t"), (std::vector<std::string>{"first", "NULL"}));
    // Comparing the date text with the date column matches the one row stored with that date.
    EXPECT_EQ(Column("select count(*) from t where d = '2024-03-05'"), std::vector<std::string>{"1"});
    TQVNStringList names;
    FContext->TempSession().GetTablesList(names);
    for (const std::string& name : names) EXPECT_FALSE(name.starts_with("TmpTableForInsert")) << name;
  }
  // Many rows, doubling the table from itself: each round sees only the
  // rows it started with.
  Run("delete from t; insert into t (a) values (1)");
  // Each round copies every row with a plus 1. Starting from one row, 11 rounds give 2^11 = 2048
  // rows, the last round adding 1024, and the largest a grows from 1 to 12.
  for (int round = 0; round < 11; ++round) Run("insert into t (a) select a + 1 from t");
  EXPECT_EQ(FProcessor->RowsAffected(), 1024);
  EXPECT_EQ(Column("select count(*) from t"), std::vector<std::string>{"2048"});
  EXPECT_EQ(Column("select max(a) from t"), std::vector<std::string>{"12"});
}

// A parameter stands for a table name: its value, as text, is the name.
TEST_F(StatementsTest, AParameterNamesTheTableOfEveryStatement) {
  Run("create table people (a integer)");
  TQVNSQLParam* table = FProcessor->SQLParams().AddCreated();
  table->Name = "t";
  // The value is People while the table was created as people, so the parameter's text matches the
  // name without regard to case.
  table->SetAsAnsiString("People");
  Run("insert into :t values (1), (2), (3)");
  EXPECT_EQ(FProcessor->RowsAffected(), 3);
  // Rows 2 and 3 become 20 and 30. The delete then removes 20, leaving 1 and 30.
  Run("update :t set a = a * 10 where a > 1");
  EXPECT_EQ(FProcessor->RowsAffected(), 2);
  Run("delete from :t where a = 20");
  EXPECT_EQ(FProcessor->RowsAffected(), 1);
  EXPECT_EQ(Column("select a from :t"), (std::vector<std::string>{"1", "30"}));
  // The parameter takes an alias, which both the column reference and the condition use.
  EXPECT_EQ(Column("select x.a from :t x where x.a > 1"), std::vector<std::string>{"30"});
}

TEST_F(StatementsTest, TransactionsKeepOrDropEverythingAndRefuseStructureChanges) {
  Run("create table t (a integer)");
  Run("start transaction; insert into t values (1); update t set a = 2");
  // Each structure change inside the open transaction fails with its own error code.
  EXPECT_EQ(ErrorOf("create table u (a integer)"), QVNErrCreateTableInTransaction);
  EXPECT_EQ(ErrorOf("drop table t"), QVNErrDropTableInTransaction);
  EXPECT_EQ(ErrorOf("create index i on t (a)"), QVNErrAddIndexInTransaction);
  Run("rollback");
  // The rollback undoes both the insert and the update, leaving the table empty.
  EXPECT_TRUE(Column("select a from t").empty());
  Run("start transaction; insert into t values (3); commit");
  EXPECT_EQ(Column("select a from t"), std::vector<std::string>{"3"});
  EXPECT_FALSE(FSession->InTransaction());
}

// Memo, BLOB and graphic values keep their bytes in the BLOB file; a result
// that is a copy holds copies of those bytes, whichever operator made it.
TEST_F(StatementsTest, CopiedResultsHoldTheContentsOfBLOBColumns) {
  Run("create table m (id integer, note memo, b blob, g graphic); create table k (id integer, tag "
      "varchar(5))");
  Run("insert into m values (1, 'first memo', 'bin', 'pic'), (2, NULL, NULL, NULL), (3, 'third', 'x', 'y')");
  Run("insert into k values (1, 'a'), (3, 'c'), (3, 'd')");
  // Every row of a result as "note/b/g", NULL standing for NULL.
  const auto contents = [&](const std::string& SQL) {
    std::vector<std::string> rows;
    TQVNLocalCursor* cursor = Run(SQL);
    EXPECT_NE(cursor, nullptr);
    if (cursor == nullptr) return rows;
    while (cursor->GetRecordBuffer(grmNext) == grrOK) {
      std::string row;
      for (int32_t i = 0; i < cursor->FVisibleFieldDefs.Count(); ++i) {
        TQVNVariant v;
        cursor->GetFieldValue(v, i, false);
        row += (i > 0 ? "/" : "") + (v.IsNull() ? std::string("NULL") : ReadBlobFieldBytes(*cursor, i));
      }
      rows.push_back(row);
    }
    return rows;
  };
  using TRows = std::vector<std::string>;
  EXPECT_EQ(contents("select note, b, g from m"),
            (TRows{"first memo/bin/pic", "NULL/NULL/NULL", "third/x/y"}));
  // Id 1 matches tag a, and id 3 matches tags c and d. Ordering by tag therefore gives the first
  // memo, then the third row twice.
  EXPECT_EQ(contents("select note, b from m, k where m.id = k.id order by k.tag"),
            (TRows{"first memo/bin", "third/x", "third/x"}));
  // Id 2 has no match in k but stays through the left join, and its note is NULL.
  EXPECT_EQ(contents("select m.note from m left join k on m.id = k.id where m.id < 3"),
            (TRows{"first memo", "NULL"}));
  EXPECT_EQ(contents("select note from m where id = 3 union all select note from m where id = 1"),
            (TRows{"third", "first memo"}));
  // Ordering by id descending puts id 3 first, whose graphic value is y.
  EXPECT_EQ(contents("select top 1 g from m order by id desc"), TRows{"y"});
  EXPECT_EQ(contents("select note from (select id, note from m where id > 1) x"), (TRows{"NULL", "third"}));
  EXPECT_EQ(Column("select k.tag from m, k where m.id = k.id and m.note like 'th%' group by k.tag"),
            (std::vector<std::string>{"c", "d"}));
  // Creates m2 from the copied rows of ids 1 and 3.
  Run("select note, b into m2 from m where id <> 2");
  EXPECT_EQ(contents("select * from m2"), (TRows{"first memo/bin", "third/x"}));
}

// A table reference with a database part names a table of another database
// file, for SELECT ... INTO as for the data statements.
TEST_F(StatementsTest, IntoAndDataStatementsReachATableOfAnotherDatabaseFile) {
  const std::string other = FPath + ".other.qvn";
  std::filesystem::remove(other);
  {
    // The other file is created by a session that closes when the block ends.
    TQVNLocalSession session("OTHER", other);
    session.CreateDatabase();
  }
  // The bracketed path serves as the database part of a table reference.
  const std::string db = "[" + other + "]";
  Run("create table t (a integer, m memo); insert into t values (1, 'one'), (2, 'two'), (3, NULL)");
  Run("select a, m into " + db + ".c from t where a > 1");
  EXPECT_EQ(FProcessor->RowsAffected(), 2);
  // Creates c only in the other file, not in the test's own database.
  EXPECT_FALSE(FSession->TableExists("c"));
  EXPECT_EQ(Column("select a from " + db + ".c"), (std::vector<std::string>{"2", "3"}));
  Run("insert into " + db + ".c (a) values (9)");
  // Rows 2 and 3 become 20 and 30, while 9 is not below 9 and stays as it is.
  Run("update " + db + ".c set a = a * 10 where a < 9");
  EXPECT_EQ(FProcessor->RowsAffected(), 2);
  Run("delete from " + db + ".c where a = 30");
  // The delete removed 30, leaving 20 and 9 in the order shown.
  EXPECT_EQ(Column("select a from " + db + ".c"), (std::vector<std::string>{"20", "9"}));
  // The copy is in the other file, memo text and all.
  TQVNLocalSession session("OTHER", other);
  session.SetConnected(true);
  TQVNLocalCursor cursor(session);
  cursor.FTableName = "c";
  cursor.OpenTable();
  cursor.InternalFirst();
  ASSERT_EQ(cursor.GetRecordBuffer(grmNext), grrOK);
  // The first row is the one copied with a = 2, and its memo in column 1 reads two.
  EXPECT_EQ(ReadBlobFieldBytes(cursor, 1), "two");
}

}  // namespace
}  // namespace qvn::test
