// A processor that runs one statement text again and again with new
// parameter values keeps the statement it parsed and only takes the new
// values: the results are those of a fresh parse, the tables are found anew
// at every run, and anything the values decided beyond plain constants (a
// LIKE pattern, TOP, a parameter's type) makes the text parse again.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/errors/exceptions.h"
#include "engine/session/cursor.h"
#include "engine/session/cursor_errors.h"
#include "engine/session/local_session.h"
#include "engine/sql/expr/expr_errors.h"
#include "engine/sql/expr/sql_params.h"
#include "engine/sql/query/local_query_context.h"
#include "engine/sql/query/sql_processor.h"
#include "engine/types/variant.h"

namespace qvn::test {
namespace {

using TSetter = std::function<void(TQVNVariant&)>;

TSetter Int(int32_t Value) {
  return [Value](TQVNVariant& V) { V.SetAsInteger(Value); };
}
TSetter Text(std::string Value) {
  return [Value](TQVNVariant& V) { V.SetAsAnsiString(Value); };
}
TSetter Wide(std::u16string Value) {
  return [Value](TQVNVariant& V) { V.SetAsWideString(Value); };
}
TSetter Null(TQVNBaseFieldType Type) {
  return [Type](TQVNVariant& V) { V.Clear(Type); };
}

class PreparedStatementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<int> counter{0};
    std::filesystem::create_directories(QVN_TEST_TMP_DIR);
    FPath = std::string(QVN_TEST_TMP_DIR) + "/prepared" + std::to_string(++counter) + ".qvn";
    std::filesystem::remove(FPath);
    FSession = std::make_unique<TQVNLocalSession>("DB", FPath);
    FSession->CreateDatabase();
    FSession->SetConnected(true);
    FContext = std::make_unique<TQVNLocalSQLQueryContext>(*FSession);
    FProcessor = std::make_unique<TQVNSQLProcessor>(*FContext);
    FOther = std::make_unique<TQVNSQLProcessor>(*FContext);
    Other("create table t (id integer primary key, name varchar(20), n integer)");
  }
  void TearDown() override {
    FOther.reset();
    FProcessor.reset();
    FContext.reset();
    FSession.reset();
  }

  // Runs SQL on the processor under test with positional values, as an
  // application re-running a prepared statement does.
  TQVNLocalCursor* Run(const std::string& SQL, const std::vector<TSetter>& Values,
                       const std::vector<std::string>& Names = {}) {
    TQVNSQLParams& params = FProcessor->SQLParams();
    params.Clear();
    for (size_t i = 0; i < Values.size(); ++i) {
      TQVNSQLParam* p = params.AddCreated();
      if (i < Names.size()) p->Name = Names[i];
      Values[i](*p);
    }
    FProcessor->PrepareStatement(SQL);
    return FProcessor->OpenQuery();
  }
  // Another statement of the same session, through a processor of its own.
  void Other(const std::string& SQL) {
    FOther->PrepareStatement(SQL);
    FOther->ExecuteQuery();
  }
  std::vector<std::string> Rows(TQVNLocalCursor* Cursor) {
    std::vector<std::string> rows;
    EXPECT_NE(Cursor, nullptr);
    if (Cursor == nullptr) return rows;
    while (Cursor->GetRecordBuffer(grmNext) == grrOK) {
      std::string row;
      for (int32_t f = 0; f < Cursor->FVisibleFieldDefs.GetCount(); ++f) {
        TQVNVariant v;
        Cursor->GetFieldValue(v, f, false);
        row += (f ? "," : "") + (v.IsNull() ? std::string("NULL") : v.AsAnsiString());
      }
      rows.push_back(row);
    }
    return rows;
  }
  std::vector<std::string> Query(const std::string& SQL, const std::vector<TSetter>& Values,
                                 const std::vector<std::string>& Names = {}) {
    return Rows(Run(SQL, Values, Names));
  }
  std::vector<std::string> All() {
    FOther->PrepareStatement("select id, name, n from t");
    return Rows(FOther->OpenQuery());
  }
  int32_t ErrorOf(const std::function<void()>& Work) {
    try {
      Work();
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
  std::unique_ptr<TQVNSQLProcessor> FOther;
};

TEST_F(PreparedStatementTest, DataStatementsRunAgainWithNewValuesWithoutParsingAgain) {
  const std::string insert = "insert into t (id, name, n) values (?, ?, ?)";
  Run(insert, {Int(1), Text("ana"), Int(10)});
  TQVNSQLCommand* parsed = FProcessor->LastCommand();
  ASSERT_NE(parsed, nullptr);
  for (int32_t id = 2; id <= 4; ++id) {
    Run(insert, {Int(id), Text("p" + std::to_string(id)), Int(id * 10)});
    EXPECT_EQ(FProcessor->RowsAffected(), 1);
    EXPECT_EQ(FProcessor->LastCommand(), parsed) << "the kept parse runs again";
  }
  EXPECT_EQ(All(), (std::vector<std::string>{"1,ana,10", "2,p2,20", "3,p3,30", "4,p4,40"}));

  // A NULL where a value was is parsed anew (it may read as IS NULL).
  Run(insert, {Int(5), Null(bftVarchar), Int(50)});
  EXPECT_NE(FProcessor->LastCommand(), parsed);

  const std::string update = "update t set n = n + :d where id >= :low";
  Run(update, {Int(1), Int(4)}, {"d", "low"});
  EXPECT_EQ(FProcessor->RowsAffected(), 2);
  parsed = FProcessor->LastCommand();
  Run(update, {Int(100), Int(2)}, {"d", "low"});
  EXPECT_EQ(FProcessor->RowsAffected(), 4);
  EXPECT_EQ(FProcessor->LastCommand(), parsed);

  const std::string erase = "delete from t where id = :id";
  Run(erase, {Int(3)}, {"id"});
  EXPECT_EQ(FProcessor->RowsAffected(), 1);
  parsed = FProcessor->LastCommand();
  Run(erase, {Int(99)}, {"id"});
  EXPECT_EQ(FProcessor->RowsAffected(), 0);
  Run(erase, {Int(1)}, {"id"});
  EXPECT_EQ(FProcessor->RowsAffected(), 1);
  EXPECT_EQ(FProcessor->LastCommand(), parsed);
  EXPECT_EQ(All(), (std::vector<std::string>{"2,p2,120", "4,p4,141", "5,NULL,151"}));
}

TEST_F(PreparedStatementTest, AQueryRunsAgainWithNewValuesAndSeesOtherStatementsRows) {
  Other("insert into t values (1, 'ana', 10), (2, 'bob', 20), (3, 'cid', 30)");
  const std::string select = "select name from t where id between :a and :b order by id";
  EXPECT_EQ(Query(select, {Int(1), Int(2)}, {"a", "b"}), (std::vector<std::string>{"ana", "bob"}));
  TQVNSQLCommand* parsed = FProcessor->LastCommand();
  EXPECT_EQ(Query(select, {Int(3), Int(9)}, {"a", "b"}), (std::vector<std::string>{"cid"}));
  EXPECT_EQ(FProcessor->LastCommand(), parsed);
  Other("insert into t values (4, 'dan', 40)");
  EXPECT_EQ(Query(select, {Int(3), Int(9)}, {"a", "b"}), (std::vector<std::string>{"cid", "dan"}));
  EXPECT_EQ(FProcessor->LastCommand(), parsed);

  // A wide text compared with an 8-bit column is narrowed for the
  // comparison at each run, not only at the first.
  const std::string byName = "select id from t where name = :n";
  EXPECT_EQ(Query(byName, {Wide(u"bob")}, {"n"}), std::vector<std::string>{"2"});
  EXPECT_EQ(Query(byName, {Wide(u"dan")}, {"n"}), std::vector<std::string>{"4"});
  EXPECT_EQ(Query(byName, {Wide(u"nobody")}, {"n"}), std::vector<std::string>{});
}

TEST_F(PreparedStatementTest, ValuesThatShapeTheStatementMakeItParseAgain) {
  Other("insert into t values (1, 'ana', 10), (2, 'anja', 20), (3, 'bob', 30)");
  struct TCase {
    std::string SQL;
    std::vector<TSetter> First, Second;
    std::vector<std::string> FirstRows, SecondRows;
  };
  const std::vector<TCase> cases = {
      // A LIKE pattern is rewritten from its text.
      {"select id from t where name like ? order by id", {Text("an%")}, {Text("b%")}, {"1", "2"}, {"3"}},
      // TOP takes its count while parsing.
      {"select top ? id from t order by id", {Int(1)}, {Int(3)}, {"1"}, {"1", "2", "3"}},
      // Another type for a value: parsed for the new one.
      {"select id from t where n = ?", {Int(20)}, {Text("30")}, {"2"}, {"3"}},
      // A NULL where a value was: '= NULL' of a text asks IS NULL.
      {"select id from t where name = ?", {Text("bob")}, {Null(bftVarchar)}, {"3"}, {}},
      // A sub-query keeps what it ran.
      {"select id from t where n > (select min(n) from t where id >= ?)",
       {Int(1)},
       {Int(2)},
       {"2", "3"},
       {"3"}},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(Query(c.SQL, c.First), c.FirstRows) << c.SQL;
    TQVNSQLCommand* first = FProcessor->LastCommand();
    EXPECT_EQ(Query(c.SQL, c.Second), c.SecondRows) << c.SQL;
    EXPECT_NE(FProcessor->LastCommand(), first) << c.SQL;
  }
}

TEST_F(PreparedStatementTest, ATextChangeParsesTheNewText) {
  Run("insert into t (id, name) values (?, ?)", {Int(1), Text("a")});
  TQVNSQLCommand* first = FProcessor->LastCommand();
  Run("insert into t (id, n) values (?, ?)", {Int(2), Int(7)});
  EXPECT_NE(FProcessor->LastCommand(), first);
  // A missing value is the scan's error, also for a kept parse.
  EXPECT_EQ(ErrorOf([&] { Run("insert into t (id, n) values (?, ?)", {Int(3)}); }),
            QVNErrParameterValueNotFound);
  EXPECT_EQ(All(), (std::vector<std::string>{"1,a,NULL", "2,NULL,7"}));
}

TEST_F(PreparedStatementTest, ATableDroppedOrAlteredBetweenRunsIsNoticed) {
  const std::string insert = "insert into t (id, name) values (?, ?)";
  Run(insert, {Int(1), Text("a")});
  Other("drop table t");
  EXPECT_NE(ErrorOf([&] { Run(insert, {Int(2), Text("b")}); }), 0);
  // Made again with the columns in another order and one more.
  Other("create table t (extra integer, name varchar(20), id integer primary key, n integer)");
  Run(insert, {Int(3), Text("c")});
  EXPECT_EQ(FProcessor->RowsAffected(), 1);
  Other("alter table t drop column name");
  EXPECT_NE(ErrorOf([&] { Run(insert, {Int(4), Text("d")}); }), 0);
  Other("alter table t add (name varchar(20))");
  Run(insert, {Int(5), Text("e")});
  FOther->PrepareStatement("select id, name from t order by id");
  EXPECT_EQ(Rows(FOther->OpenQuery()), (std::vector<std::string>{"3,NULL", "5,e"}));

  const std::string select = "select * from t where id = ?";
  EXPECT_EQ(Query(select, {Int(5)}), std::vector<std::string>{"NULL,5,NULL,e"});
  // The result reads the table; it goes before the table changes.
  FProcessor->CloseQuery();
  Other("alter table t drop column extra");
  EXPECT_EQ(Query(select, {Int(5)}), std::vector<std::string>{"5,NULL,e"});
}

TEST_F(PreparedStatementTest, AFailedRunLeavesTheNextOneRight) {
  const std::string insert = "insert into t (id, name) values (?, ?)";
  Run(insert, {Int(1), Text("a")});
  EXPECT_NE(ErrorOf([&] { Run(insert, {Int(1), Text("again")}); }), 0);
  Run(insert, {Int(2), Text("b")});
  EXPECT_EQ(FProcessor->RowsAffected(), 1);
  EXPECT_EQ(All(), (std::vector<std::string>{"1,a,NULL", "2,b,NULL"}));
}

TEST_F(PreparedStatementTest, ClosingLetsTheResultGoAndKeepsTheParse) {
  Other("insert into t values (1, 'ana', 10), (2, 'bob', 20)");
  const std::string select = "select name from t where id = ?";
  EXPECT_EQ(Query(select, {Int(1)}), std::vector<std::string>{"ana"});
  FProcessor->CloseQuery();
  EXPECT_EQ(FProcessor->LastCommand(), nullptr);
  EXPECT_EQ(Query(select, {Int(2)}), std::vector<std::string>{"bob"});
  TQVNSQLCommand* parsed = FProcessor->LastCommand();
  FProcessor->CloseQuery();
  EXPECT_EQ(Query(select, {Int(1)}), std::vector<std::string>{"ana"});
  EXPECT_EQ(FProcessor->LastCommand(), parsed);
}

// Inside a transaction the statement keeps its table open from run to run;
// the table is let go when the transaction ends, so what follows it finds
// the table free.
TEST_F(PreparedStatementTest, AStatementRunInATransactionLetsItsTableGoWhenItEnds) {
  const std::string insert = "insert into t (id, name) values (?, ?)";
  for (const char* end : {"commit", "rollback"}) {
    Other("start transaction");
    for (int32_t id = 1; id <= 3; ++id) {
      Run(insert, {Int(id), Text(end)});
      EXPECT_EQ(FProcessor->RowsAffected(), 1);
    }
    // The same transaction sees its rows.
    EXPECT_EQ(All().size(), 3u) << end;
    Other(end);
    Other("drop table t");
    Other("create table t (id integer primary key, name varchar(20), n integer)");
  }
  // Outside a transaction, and again inside one after the table was made anew.
  Run(insert, {Int(1), Text("a")});
  Other("start transaction");
  Run(insert, {Int(2), Text("b")});
  EXPECT_NE(ErrorOf([&] { Run(insert, {Int(2), Text("twice")}); }), 0);
  Run(insert, {Int(3), Text("c")});
  Other("commit");
  EXPECT_EQ(All(), (std::vector<std::string>{"1,a,NULL", "2,b,NULL", "3,c,NULL"}));
  Other("start transaction");
  Run(insert, {Int(4), Text("d")});
  Other("rollback");
  EXPECT_EQ(All().size(), 3u);
}

}  // namespace
}  // namespace qvn::test
