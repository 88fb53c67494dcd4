// The query component: its text and parameters, preparation, open (live or
// a read-only copy), ExecSQL, refreshing, the master link, and the
// date-range query of the payments window over an in-memory copy of its
// table.

#include "engine/components/query.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/components_errors.h"
#include "engine/components/database.h"
#include "engine/errors/exceptions.h"
#include "engine/sql/query/sql_processor.h"
#include "engine/storage/file/database_creator.h"
#include "platform/data/data_source.h"
#include "platform/data/database_error.h"
#include "platform/data/field.h"
#include "platform/data/ui_service.h"
#include "platform/os/locale.h"
#include "tests/support/expect_code.h"

namespace qvn {
namespace {

using platform::TVariant;

TEST(QueryTest, ChangingTheLinesReparsesAndKeepsSurvivingValues) {
  TQVNQuery query;
  query.SQL().Add("select * from ucenici");
  EXPECT_EQ(query.ParamCount(), 0);
  query.SQL().Add("where datum1uplate >= :pocetak and datum1uplate <=:kraj");
  ASSERT_EQ(query.ParamCount(), 2);
  // The parameters are set as strings, in the date texts a window would pass.
  query.ParamByName("pocetak").SetValue(TVariant(std::string("20.11.2022")));
  query.ParamByName("kraj").SetValue(TVariant(std::string("25.11.2022")));
  query.SQL().Add("ORDER by datum1uplate ASC");
  ASSERT_EQ(query.ParamCount(), 2);
  EXPECT_EQ(query.ParamByName("pocetak").AsString(), "20.11.2022");
  EXPECT_EQ(query.ParamByName("kraj").AsString(), "25.11.2022");
  // A parameter that leaves the text goes; one that stays keeps its value.
  query.SetSQL({"select * from ucenici where datum1uplate = :kraj"});
  ASSERT_EQ(query.ParamCount(), 1);
  EXPECT_EQ(query.ParamByName("kraj").AsString(), "25.11.2022");
  query.SQL().Clear();
  EXPECT_EQ(query.ParamCount(), 0);
  // After Clear no parameter is left, and asking for a missing name raises.
  EXPECT_THROW(query.ParamByName("kraj"), platform::EDatabaseError);
}

TEST(QueryTest, AColonBetweenQuotedNamesIsNoParameter) {
  TQVNQuery query;
  // The colon between double-quoted identifiers is not a parameter marker; only :p counts.
  query.SQL().Add("select \"a\":\"b\" from t where x = :p");
  ASSERT_EQ(query.ParamCount(), 1);
  EXPECT_EQ(query.Params()[0].Name(), "p");
  // Text joins the lines, ending each with a newline.
  EXPECT_EQ(query.Text(), "select \"a\":\"b\" from t where x = :p\n");
}

TEST(QueryTest, OpeningWithoutLinesOrDatabaseFails) {
  TQVNQuery query;
  query.SetName("QVNQuery1");
  try {
    query.Open();
    FAIL();
  } catch (const platform::EDatabaseError& error) {
    // The blank database name is checked before the missing statement.
    EXPECT_EQ(std::string(error.what()), "QVNQuery1: DatabaseName property is blank");
  }
  query.SetDatabaseName("memory");
  EXPECT_TRUE(query.InMemory());
  test::ExpectCode([&] { query.Open(); }, QVNErrNoSQLStatement);
  // One character is no statement either; the query stays unprepared.
  query.SQL().Add("");
  test::ExpectCode([&] { query.Prepare(); }, QVNErrNoSQLStatementToPrepare);
  EXPECT_FALSE(query.Prepared());
}

// A private in-memory table per test, built and filled through ExecSQL.
class QueryOverTableTest : public ::testing::Test {
 protected:
  // The counter suffix gives each fixture its own name, for example UCENICI1 and then UCENICI2, so
  // tests sharing the in-memory store never meet each other's tables; the date format is set
  // before any date text is parsed.
  QueryOverTableTest() : table("UCENICI" + std::to_string(++counter)) {
    platform::SetShortDateFormat("dd.MM.yyyy");
    platform::SetDateSeparator('.');
    Exec("create table " + table + " (ImeiPrezime varchar(40), Datum1Uplate date, Iznos1Uplate double)");
  }
  ~QueryOverTableTest() override {
    try {
      // A destructor must not throw, so any error from the drop is swallowed.
      Exec("drop table " + table);
    } catch (...) {
    }
  }

  int32_t Exec(const std::string& Text) {
    TQVNQuery query;
    query.SetDatabaseName("MEMORY");
    query.SQL().Add(Text);
    query.ExecSQL();
    return query.RowsAffected();
  }

  void Insert(const std::string& Name, const std::string& Date, double Amount) {
    // Date comes in already quoted or as NULL; Amount goes through to_string, so 100 is written as
    // 100.000000.
    Exec("insert into " + table + " values ('" + Name + "', " + Date + ", " + std::to_string(Amount) + ")");
  }

  // The window's query: three lines, two string parameters from date texts.
  std::vector<std::string> DateRange(const std::string& From, const std::string& To) {
    TQVNQuery query;
    query.SetDatabaseName("MEMORY");
    query.SQL().Add("select * from " + table);
    query.SQL().Add("where datum1uplate >= :pocetak and datum1uplate <=:kraj");
    // The parameters are set after two lines and before the third; adding the third keeps their
    // values.
    query.ParamByName("pocetak").SetValue(TVariant(From));
    query.ParamByName("kraj").SetValue(TVariant(To));
    query.SQL().Add("ORDER by datum1uplate ASC");
    query.Open();
    // A plain select gives a read-only copy of the result.
    EXPECT_FALSE(query.CanModify());
    return Names(query);
  }

  static std::vector<std::string> Names(platform::TDataSet& DataSet) {
    std::vector<std::string> names;
    for (DataSet.First(); !DataSet.Eof(); DataSet.Next())
      names.push_back(DataSet.FieldByName("ImeiPrezime")->AsString());
    return names;
  }

  void FillPayments() {
    Insert("Ana", "'2022-11-20'", 100);
    Insert("Bora", "'2022-11-25'", 200);
    Insert("Ceca", "'2022-11-22'", 300);
    Insert("Dule", "'2022-11-22'", 400);
    Insert("Eva", "'2022-12-30'", 500);
    Insert("Fica", "'2023-01-03'", 600);
    // The only row with no date, which no range can include.
    Insert("Goca", "NULL", 700);
  }

  static inline std::atomic<int> counter{0};
  std::string table;
};

TEST_F(QueryOverTableTest, DateRanges) {
  FillPayments();
  struct TCase {
    const char* From;
    const char* To;
    std::vector<std::string> Expected;
  };
  const TCase kCases[] = {
      // Inside one month, both ends included, in date order (the two rows
      // of the 22nd in any order between them).
      {"20.11.2022", "25.11.2022", {"Ana", "*", "*", "Bora"}},
      // One day with two rows.
      {"22.11.2022", "22.11.2022", {"*", "*"}},
      // Across a year end.
      {"29.12.2022", "05.01.2023", {"Eva", "Fica"}},
      // Every date: the row without one is not in any range.
      {"01.01.2000", "31.12.2099", {"Ana", "*", "*", "Bora", "Eva", "Fica"}},
      // Reversed: no rows.
      {"25.11.2022", "20.11.2022", {}},
  };
  for (const TCase& c : kCases) {
    SCOPED_TRACE(std::string(c.From) + " - " + c.To);
    const std::vector<std::string> names = DateRange(c.From, c.To);
    // ASSERT rather than EXPECT, so the loop below never indexes past the shorter list.
    ASSERT_EQ(names.size(), c.Expected.size());
    for (size_t i = 0; i < names.size(); ++i) {
      // A star marks a slot holding one of the two rows dated 22.11.2022, whose order ORDER BY
      // leaves open.
      if (std::string(c.Expected[i]) == "*") {
        EXPECT_TRUE(names[i] == "Ceca" || names[i] == "Dule") << names[i];
      } else {
        EXPECT_EQ(names[i], c.Expected[i]);
      }
    }
  }
}

TEST_F(QueryOverTableTest, ExecSQLCountsTheRowsAffected) {
  FillPayments();
  TQVNQuery query;
  query.SetDatabaseName("MEMORY");
  // -1 before any statement has run.
  EXPECT_EQ(query.RowsAffected(), -1);
  query.SQL().Add("update " + table + " set Iznos1Uplate = 1 where Iznos1Uplate >= 400");
  query.ExecSQL();
  EXPECT_FALSE(query.Active());
  // Four rows have amounts of 400 or more (400, 500, 600, 700); all become 1, so the delete then
  // removes the same four and leaves three.
  EXPECT_EQ(query.RowsAffected(), 4);
  query.SetSQL({"delete from " + table + " where Iznos1Uplate = 1"});
  query.ExecSQL();
  EXPECT_EQ(query.RowsAffected(), 4);
  // ExecSQL needs a closed query.
  query.SetSQL({"select * from " + table});
  query.Open();
  EXPECT_EQ(Names(query).size(), 3u);
  EXPECT_THROW(query.ExecSQL(), platform::EDatabaseError);
  test::ExpectCode([&] { query.Prepare(); }, QVNErrPrepareOpenQuery);
}

TEST_F(QueryOverTableTest, ALiveResultEditsTheTableAndACopyIsReadOnly) {
  FillPayments();
  TQVNQuery query;
  query.SetDatabaseName("MEMORY");
  query.SQL().Add("select * from " + table + " where Iznos1Uplate < 300");
  query.Open();
  EXPECT_FALSE(query.CanModify());
  // Editing a read-only copy raises.
  EXPECT_THROW(query.Edit(), std::exception);
  query.Close();

  query.SetRequestLive(true);
  query.Open();
  ASSERT_TRUE(query.CanModify());
  // The live result shows the table's own column names.
  EXPECT_NE(query.FindField("Iznos1Uplate"), nullptr);
  query.First();
  query.Edit();
  query.FieldByName("Iznos1Uplate")->SetAsFloat(150);
  query.Post();
  query.Close();
  // Exactly one row holds 150, which shows the post reached the table itself.
  EXPECT_EQ(Exec("update " + table + " set Iznos1Uplate = 2 where Iznos1Uplate = 150"), 1);

  // A query over a grouping is never live.
  query.SetSQL({"select Datum1Uplate, count(*) from " + table + " group by Datum1Uplate"});
  query.Open();
  EXPECT_FALSE(query.CanModify());
}

TEST_F(QueryOverTableTest, AQueryOverAMasterFollowsItsCurrentRecord) {
  FillPayments();
  TQVNQuery master;
  master.SetDatabaseName("MEMORY");
  master.SQL().Add("select ImeiPrezime as Ime, Datum1Uplate from " + table +
                   " where Datum1Uplate is not null order by Datum1Uplate");
  master.Open();
  platform::TDataSource source;
  source.SetDataSet(&master);

  TQVNQuery detail;
  detail.SetDatabaseName("MEMORY");
  // The parameter :Datum1Uplate takes its value from the master field of the same name each time
  // the master moves.
  detail.SQL().Add("select * from " + table + " where Datum1Uplate = :Datum1Uplate");
  detail.SetDataSource(&source);
  detail.Open();
  // Ordered by date, the master's first row is the one dated 20.11.2022.
  EXPECT_EQ(Names(detail), std::vector<std::string>{"Ana"});
  master.Next();
  std::vector<std::string> names = Names(detail);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Ceca", "Dule"}));
  master.Last();
  EXPECT_EQ(Names(detail), std::vector<std::string>{"Fica"});

  // The master cannot take its parameters from the detail in turn.
  platform::TDataSource back;
  back.SetDataSet(&detail);
  // Feeding the detail back into the master would make a loop, so SetDataSource raises.
  EXPECT_THROW(master.SetDataSource(&back), platform::EDatabaseError);
}

TEST_F(QueryOverTableTest, APreparedQueryStaysPreparedAndRunsAnewAtEachOpen) {
  FillPayments();
  TQVNQuery query;
  query.SetDatabaseName("MEMORY");
  query.SQL().Add("select * from " + table + " where Iznos1Uplate >= 500 order by Iznos1Uplate");
  query.Prepare();
  TQVNSQLProcessor* processor = query.StmtHandle();
  ASSERT_NE(processor, nullptr);
  query.Open();
  // Amounts of 500 or more, in ascending order: 500, 600, 700.
  EXPECT_EQ(Names(query), (std::vector<std::string>{"Eva", "Fica", "Goca"}));
  query.Close();
  // Only the result goes; the processor stays for the next open.
  EXPECT_TRUE(query.Prepared());
  EXPECT_EQ(query.StmtHandle(), processor);
  EXPECT_EQ(processor->LastCommand(), nullptr);
  // A row added while the query is prepared appears at the next Open, so every Open runs the
  // statement again.
  Insert("Hana", "NULL", 800);
  query.Open();
  EXPECT_EQ(Names(query), (std::vector<std::string>{"Eva", "Fica", "Goca", "Hana"}));
  query.Close();
  query.UnPrepare();
  EXPECT_FALSE(query.Prepared());
  EXPECT_EQ(query.StmtHandle(), nullptr);

  // Prepared only by the open, it goes with the result.
  query.Open();
  EXPECT_TRUE(query.Prepared());
  query.Close();
  EXPECT_FALSE(query.Prepared());
  EXPECT_EQ(query.StmtHandle(), nullptr);

  // A new text unprepares, whoever prepared.
  query.Prepare();
  query.SetSQL({"select * from " + table});
  EXPECT_FALSE(query.Prepared());
}

TEST_F(QueryOverTableTest, APreparedStatementRunsAgainAtEachExecSQLAndKeepsItsCount) {
  FillPayments();
  TQVNQuery query;
  query.SetDatabaseName("MEMORY");
  query.SQL().Add("update " + table + " set Iznos1Uplate = Iznos1Uplate + 1 where Iznos1Uplate < 300");
  query.Prepare();
  query.ExecSQL();
  EXPECT_TRUE(query.Prepared());
  // Two rows are below 300 (100 and 200); the first run makes them 101 and 201, still below 300,
  // so the second run counts 2 again and leaves 102 and 202.
  EXPECT_EQ(query.RowsAffected(), 2);
  query.ExecSQL();
  EXPECT_EQ(query.RowsAffected(), 2);
  // The count outlives the processor.
  query.UnPrepare();
  EXPECT_EQ(query.RowsAffected(), 2);
  EXPECT_EQ(Exec("delete from " + table + " where Iznos1Uplate = 102 or Iznos1Uplate = 202"), 2);
}

TEST_F(QueryOverTableTest, RefreshingAReadOnlyResultRunsTheStatementAgain) {
  FillPayments();
  TQVNQuery query;
  query.SetDatabaseName("MEMORY");
  query.SQL().Add("select * from " + table + " where Iznos1Uplate >= 500 order by Iznos1Uplate");
  query.Open();
  ASSERT_FALSE(query.CanModify());
  EXPECT_EQ(Names(query), (std::vector<std::string>{"Eva", "Fica", "Goca"}));
  // The row with 100 rises to 550 and enters the range, while the row with 600 is deleted.
  EXPECT_EQ(Exec("update " + table + " set Iznos1Uplate = 550 where ImeiPrezime = 'Ana'"), 1);
  EXPECT_EQ(Exec("delete from " + table + " where ImeiPrezime = 'Fica'"), 1);
  query.Refresh();
  ASSERT_TRUE(query.Active());
  EXPECT_EQ(query.RecordCount(), 3);
  EXPECT_EQ(Names(query), (std::vector<std::string>{"Eva", "Ana", "Goca"}));
  // Names leaves the cursor on the last row, whose amount is 700.
  EXPECT_EQ(query.FieldByName("Iznos1Uplate")->AsFloat(), 700);
}

// A query over a database component on a file.
class QueryOverDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetUIService(&ui);
    const std::filesystem::path dir = std::filesystem::path(QVN_TEST_TMP_DIR) / "query_over_database";
    std::filesystem::create_directories(dir);
    file = (dir / "pay.qvn").string();
    std::filesystem::remove(file);
    QVNCreateDatabaseFile(file, TQVNDatabaseCreateOptions());
    database = std::make_unique<TQVNDatabase>();
    database->SetDatabaseName("pay");
    // The component is found by the name pay; nothing opens it here, so the first query or ExecSQL
    // that uses pay connects it.
    database->SetDatabaseFileName(file);
  }
  void TearDown() override { platform::SetUIService(nullptr); }

  void Exec(const std::string& Text) {
    TQVNQuery query;
    query.SetDatabaseName("pay");
    query.SQL().Add(Text);
    query.ExecSQL();
  }

  platform::THeadlessUIService ui;
  std::string file;
  std::unique_ptr<TQVNDatabase> database;
};

TEST_F(QueryOverDatabaseTest, TheResultGoesBeforeTheDatabaseIsReleased) {
  Exec("create table Uplate (Ime varchar(20), Iznos double)");
  Exec("insert into Uplate values ('Ana', 100)");
  TQVNQuery query;
  query.SetDatabaseName("pay");
  query.SQL().Add("select * from Uplate");
  query.Prepare();
  query.Open();
  EXPECT_EQ(query.RecordCount(), 1);
  query.Close();
  // Close released the result while the processor stayed.
  EXPECT_EQ(query.StmtHandle()->LastCommand(), nullptr);
  // Reading the definitions runs the statement and lets its result go too.
  query.FieldDefs().Update();
  EXPECT_EQ(query.FieldDefs().Count(), 2);
  EXPECT_EQ(query.StmtHandle()->LastCommand(), nullptr);
  ASSERT_TRUE(query.Prepared());

  // Closing the database closes and unprepares the open query; the
  // database component may go before the query.
  query.Open();
  // Closing the database also closes the query and drops its processor.
  database->Close();
  EXPECT_FALSE(query.Active());
  EXPECT_FALSE(query.Prepared());
  // The query outlives the component, so its own destructor must not reach the released database.
  database.reset();
}

}  // namespace
}  // namespace qvn
