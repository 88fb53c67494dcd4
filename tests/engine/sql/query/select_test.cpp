// SELECT statements over small tables of the memory database: the select
// list, WHERE, ORDER BY, TOP, DISTINCT, grouping, joins, set operations and
// sub-queries, and the compile errors with their messages and positions.

#include <gtest/gtest.h>

#include <algorithm>

#include "engine/sql/query/query_errors.h"
#include "tests/engine/sql/query/query_test_support.h"
#include "tests/support/expect_code.h"

namespace qvn::test {
namespace {

// Each test gets tables with fresh names from UniqueTableName. T has a NULL in A (ID 2), a NULL
// NAME (ID 4) and "bob" twice. U has ID 3 twice, a row with a NULL ID, and K strings of which only
// "x" is not a number.
class SelectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    T = UniqueTableName("T");
    U = UniqueTableName("U");
    CreateTable(Context, T, {{"ID", aftInteger}, {"A", aftInteger}, {"NAME", aftString, 20}},
                {{"1", "10", "ann"},
                 {"2", "NULL", "bob"},
                 {"3", "30", "Cid"},
                 {"4", "10", "NULL"},
                 {"5", "50", "bob"}});
    CreateTable(Context, U, {{"ID", aftInteger}, {"K", aftString, 10}, {"V", aftInteger}},
                {{"1", "10", "100"},
                 {"3", "30", "300"},
                 {"3", "x", "301"},
                 {"NULL", "NULL", "400"},
                 {"9", "50", "900"}});
  }
  // Every "$T" and "$U" is replaced by the fixture's table name. The 2 in replace is the
  // placeholder's length, and the search restarts from the start after each replacement.
  std::vector<TRow> Run(const std::string& SQL, bool Live = false) {
    std::string text = SQL;
    for (auto [from, to] : {std::pair<std::string, std::string>{"$T", T}, {"$U", U}}) {
      for (size_t p = text.find(from); p != std::string::npos; p = text.find(from)) text.replace(p, 2, to);
    }
    TQueryRun run(Context, text, Live);
    return run.Rows();
  }
  // Orders rows by their strings, so results of queries without ORDER BY compare regardless of row
  // order.
  static std::vector<TRow> Sorted(std::vector<TRow> Rows) {
    std::sort(Rows.begin(), Rows.end());
    return Rows;
  }

  TMemoryQueryContext Context;
  std::string T, U;
};

TEST_F(SelectTest, SelectsFiltersAndOrders) {
  // A > 10 keeps IDs 3 (30) and 5 (50). ID 2's NULL A satisfies no comparison.
  EXPECT_EQ(Run("select id from $T where a > 10 order by id desc"), (std::vector<TRow>{{"5"}, {"3"}}));
  EXPECT_EQ(Run("select id, a + 1 as b from $T where a = 10 order by 1"),
            (std::vector<TRow>{{"1", "11"}, {"4", "11"}}));
  // Descending A puts 50 (ID 5) and 30 (ID 3) first, and TOP 2 stops there.
  EXPECT_EQ(Run("select top 2 id from $T order by a desc, id"), (std::vector<TRow>{{"5"}, {"3"}}));
  // DISTINCT keeps a single NULL, and it sorts before the numbers.
  EXPECT_EQ(Run("select distinct a from $T order by a"),
            (std::vector<TRow>{{"NULL"}, {"10"}, {"30"}, {"50"}}));
}

TEST_F(SelectTest, NamesResultColumns) {
  // The first column keeps the stored name "ID". The second "id" becomes "id_1", so the explicit
  // alias id_1 is pushed on to "id_1_1".
  TQueryRun dup(Context, "select id, id, a as id_1 from " + T);
  EXPECT_EQ(ColumnNames(dup.Cursor()), (std::vector<std::string>{"ID", "id_1", "id_1_1"}));
  TQueryRun expr(Context, "select a + 1, a + 2 as y from " + T);
  const std::vector<std::string> names = ColumnNames(expr.Cursor());
  // An unnamed expression gets a generated name that starts with "Expr" and is over 20 characters
  // long.
  EXPECT_EQ(names[0].rfind("Expr", 0), 0u) << names[0];
  EXPECT_GT(names[0].size(), 20u);
  EXPECT_EQ(names[1], "y");
  TQueryRun join(Context, "select " + T + ".id, " + U + ".id from " + T + ", " + U + " where " + T +
                              ".id = " + U + ".id");
  EXPECT_EQ(ColumnNames(join.Cursor()), (std::vector<std::string>{"ID", "ID_1"}));
}

TEST_F(SelectTest, AliasOfAColumnServesInWhere) {
  EXPECT_EQ(Run("select id as x from $T where x > 3 order by x"), (std::vector<TRow>{{"4"}, {"5"}}));
}

TEST_F(SelectTest, GroupsWithAggregatesAndHaving) {
  // Grouping by A makes one NULL group (ID 2) and a group of two for 10 (IDs 1 and 4).
  EXPECT_EQ(Run("select a, count(*) from $T group by a order by a"),
            (std::vector<TRow>{{"NULL", "1"}, {"10", "2"}, {"30", "1"}, {"50", "1"}}));
  EXPECT_EQ(Run("select a from $T group by a having count(*) > 1"), (std::vector<TRow>{{"10"}}));
  // count(A) skips the NULL (4 of 5), and sum(A) is 10+30+10+50 = 100. min(NAME) is "ann" rather
  // than "Cid", so names compare without regard to case; the ORDER BY NAME case below shows the
  // same.
  EXPECT_EQ(Run("select count(*), count(a), sum(a), min(name), max(id) from $T"),
            (std::vector<TRow>{{"5", "4", "100", "ann", "5"}}));
  // With no matching rows, the query still returns one row: count gives 0 and sum gives NULL.
  EXPECT_EQ(Run("select count(*), sum(a) from $T where id > 100"), (std::vector<TRow>{{"0", "NULL"}}));
  // bob's A values are NULL and 50, so the DISTINCT aggregates see only 50. The NULL-name group is
  // ID 4 with A = 10.
  EXPECT_EQ(
      Run("select name, count(distinct a), sum(distinct a) from $T group by name order by name"),
      (std::vector<TRow>{{"NULL", "1", "10"}, {"ann", "1", "10"}, {"bob", "1", "50"}, {"Cid", "1", "30"}}));
  // GROUP BY can name the select-list alias b of an expression.
  EXPECT_EQ(Run("select a + 1 as b, count(*) from $T group by b order by b"),
            (std::vector<TRow>{{"NULL", "1"}, {"11", "2"}, {"31", "1"}, {"51", "1"}}));
}

TEST_F(SelectTest, GroupingErrors) {
  // A bare ungrouped column and an expression over one report different codes.
  ExpectCode([&] { Run("select id, count(*) from $T group by a"); }, QVNErrFieldNotInGroupBy);
  ExpectCode([&] { Run("select id + 1, count(*) from $T group by a"); }, QVNErrExpressionNotGrouped);
}

TEST_F(SelectTest, JoinsOfEveryKind) {
  // U holds ID 3 twice, so T's row 3 joins two rows.
  EXPECT_EQ(Sorted(Run("select $T.id, v from $T join $U on $T.id = $U.id")),
            (std::vector<TRow>{{"1", "100"}, {"3", "300"}, {"3", "301"}}));
  EXPECT_EQ(Sorted(Run("select $T.id, v from $T, $U where $T.id = $U.id and v > 300")),
            (std::vector<TRow>{{"3", "301"}}));
  // v > 100 sits in ON, not WHERE. ID 1's only match (v = 100) fails it, so ID 1 is padded with
  // NULL, not dropped.
  EXPECT_EQ(Sorted(Run("select $T.id, v from $T left join $U on $T.id = $U.id and v > 100")),
            (std::vector<TRow>{
                {"1", "NULL"}, {"2", "NULL"}, {"3", "300"}, {"3", "301"}, {"4", "NULL"}, {"5", "NULL"}}));
  // U's NULL ID and ID 9 find no T row and are padded on T's side.
  EXPECT_EQ(Sorted(Run("select $T.id, v from $T right join $U on $T.id = $U.id")),
            (std::vector<TRow>{{"1", "100"}, {"3", "300"}, {"3", "301"}, {"NULL", "400"}, {"NULL", "900"}}));
  // The WHERE runs after the full join. It keeps T's unmatched IDs 2, 4 and 5 and U's rows with v
  // 400 and 900.
  EXPECT_EQ(
      Sorted(Run("select $T.id, v from $T full join $U on $T.id = $U.id where v is null or v > 350")),
      (std::vector<TRow>{{"2", "NULL"}, {"4", "NULL"}, {"5", "NULL"}, {"NULL", "400"}, {"NULL", "900"}}));
  // Without a condition, the cross join pairs all 5 x 5 rows.
  EXPECT_EQ(Run("select count(*) from $T cross join $U"), (std::vector<TRow>{{"25"}}));
  // The largest A (50) is below the smallest V (100), so no pair passes.
  EXPECT_EQ(Run("select count(*) from $T, $U where $T.a > $U.v"), (std::vector<TRow>{{"0"}}));
  EXPECT_EQ(Sorted(Run("select x.id, y.v from $T x join $U y using (id) where y.v < 301")),
            (std::vector<TRow>{{"1", "100"}, {"3", "300"}}));
}

// An INTEGER column joined with a VARCHAR one meets 10 with '10'.
TEST_F(SelectTest, JoinComparesInTheCommonType) {
  // K values "10", "30" and "50" meet A's 10, 30 and 50, so both rows with A = 10 (IDs 1 and 4)
  // appear. "x" and the NULLs match nothing.
  EXPECT_EQ(Sorted(Run("select $T.id, $U.k from $T join $U on $T.a = $U.k")),
            (std::vector<TRow>{{"1", "10"}, {"3", "30"}, {"4", "10"}, {"5", "50"}}));
}

// A WHERE equality is not pulled into an inner join under the padded side
// of an outer join.
TEST_F(SelectTest, WhereStaysAboveThePaddedSide) {
  // The inner join of U with W keeps U's rows for IDs 1 and 3. Under the outer join, WHERE drops
  // ID 1 (v = 100) and the v = 301 row, keeps ID 3 with 300, and keeps the padded IDs 2, 4 and 5.
  const std::string w = UniqueTableName("W");
  CreateTable(Context, w, {{"ID", aftInteger}}, {{"1"}, {"3"}});
  EXPECT_EQ(Sorted(Run("select $T.id, x.v from $T left join ($U x join " + w + " on x.id = " + w +
                       ".id) on $T.id = x.id where x.v = 300 or x.v is null")),
            (std::vector<TRow>{{"2", "NULL"}, {"3", "300"}, {"4", "NULL"}, {"5", "NULL"}}));
}

TEST_F(SelectTest, SetOperations) {
  // UNION removes duplicates: the IDs 1 to 5, 9 and one NULL make 7 rows, with NULL first.
  EXPECT_EQ(Run("select id from $T union select id from $U order by 1"),
            (std::vector<TRow>{{"NULL"}, {"1"}, {"2"}, {"3"}, {"4"}, {"5"}, {"9"}}));
  // UNION ALL keeps all 5 + 5 rows.
  EXPECT_EQ(Run("select id from $T union all select id from $U").size(), 10u);
  EXPECT_EQ(Run("select id from $U intersect select id from $T order by id"),
            (std::vector<TRow>{{"1"}, {"3"}}));
  // INTERSECT ALL of U with itself keeps both 3s and the NULL row, giving 5 rows, so NULLs match
  // each other here.
  EXPECT_EQ(Run("select id from $U intersect all select id from $U order by id").size(), 5u);
  EXPECT_EQ(Run("select id from $T except select id from $U order by id"),
            (std::vector<TRow>{{"2"}, {"4"}, {"5"}}));
  // MINUS behaves as EXCEPT: U's IDs less T's leave NULL and 9.
  EXPECT_EQ(Run("select id from $U minus select id from $T order by id"),
            (std::vector<TRow>{{"NULL"}, {"9"}}));
  // The right side yields (ID, 301) for IDs 1 to 5. Only (3, 301) exists in U, and ALL removes it
  // once.
  EXPECT_EQ(Run("select id, v from $U except all select id, 301 from $T order by 1, 2"),
            (std::vector<TRow>{{"NULL", "400"}, {"1", "100"}, {"3", "300"}, {"9", "900"}}));
}

TEST_F(SelectTest, SubQueries) {
  EXPECT_EQ(Run("select id from $T where id in (select id from $U) order by id"),
            (std::vector<TRow>{{"1"}, {"3"}}));
  // No V is NULL and none equals an ID, so all 5 rows pass. U's IDs include a NULL, which makes
  // NOT IN fail for every row.
  EXPECT_EQ(Run("select id from $T where id not in (select v from $U) order by id").size(), 5u);
  EXPECT_EQ(Run("select id from $T where id not in (select id from $U) order by id").size(), 0u);
  EXPECT_EQ(Run("select id from $T t where exists (select * from $U u where u.id = t.id) order by id"),
            (std::vector<TRow>{{"1"}, {"3"}}));
  // The correlated sub-query gives the largest V per ID: 301 for ID 3, and NULL where U has no
  // row.
  EXPECT_EQ(Run("select id, (select max(v) from $U u where u.id = t.id) from $T t order by id"),
            (std::vector<TRow>{{"1", "100"}, {"2", "NULL"}, {"3", "301"}, {"4", "NULL"}, {"5", "NULL"}}));
  EXPECT_EQ(Run("select id from $T where a >= all (select a from $T where a is not null)"),
            (std::vector<TRow>{{"5"}}));
  // ALL over an empty sub-query holds for every row.
  EXPECT_EQ(Run("select count(*) from $T where id > all (select id from $U where id > 100)"),
            (std::vector<TRow>{{"5"}}));
  EXPECT_EQ(Run("select id from $T where id = any (select id from $U) order by id"),
            (std::vector<TRow>{{"1"}, {"3"}}));
  EXPECT_EQ(Run("select x.n from (select id as n from $T where id < 3) x order by 1"),
            (std::vector<TRow>{{"1"}, {"2"}}));
}

TEST_F(SelectTest, TopSkipsToTheFirstRow) {
  // "top 2, 3" returns two rows starting at the third ordered row, which are IDs 3 and 4.
  EXPECT_EQ(Run("select top 2, 3 id from $T order by id"), (std::vector<TRow>{{"3"}, {"4"}}));
}

TEST_F(SelectTest, LiveResultIsTheTablesOwnCursor) {
  // A live query over one table returns the table's own writable cursor. Without live, the result
  // is a read-only copy under another name, and a join stays read-only even when asked to be live.
  TQueryRun live(Context, "select * from " + T + " where a = 10 order by id desc", true);
  EXPECT_FALSE(live.ReadOnly);
  EXPECT_EQ(live.Rows(), (std::vector<TRow>{{"4", "10", "NULL"}, {"1", "10", "ann"}}));
  EXPECT_EQ(live.Cursor().FTableName, T);
  TQueryRun copy(Context, "select * from " + T + " where a = 10", false);
  EXPECT_TRUE(copy.ReadOnly);
  EXPECT_NE(copy.Cursor().FTableName, T);
  TQueryRun joined(Context, "select * from " + T + ", " + U, true);
  EXPECT_TRUE(joined.ReadOnly);
}

TEST_F(SelectTest, IntoCopiesTheResultIntoATable) {
  const std::string into = UniqueTableName("INTO");
  // SELECT INTO reports the 2 rows copied (IDs 1 and 4). The new table takes the column name "ID"
  // from T and the alias "b".
  TQueryRun run(Context, "select id, a + 1 as b into " + into + " from " + T + " where a = 10");
  EXPECT_EQ(run.Command->RowsAffected, 2);
  EXPECT_EQ(Sorted(Run("select * from " + into)), (std::vector<TRow>{{"1", "11"}, {"4", "11"}}));
  TQueryRun names(Context, "select * from " + into);
  EXPECT_EQ(ColumnNames(names.Cursor()), (std::vector<std::string>{"ID", "b"}));
}

// Whether the table scans tested every condition, or the statement's own
// operators test the rest; either way the rows are those the whole
// condition selects.
TEST_F(SelectTest, SaysWhetherTheTableScansAppliedEveryCondition) {
  struct TCase {
    std::string SQL;
    bool Applied;
    std::vector<TRow> Rows;
  };
  // Applied is true only when the table scans tested the whole WHERE. Conditions on a derived
  // table's rows, a join key, an outer join, grouping or a sub-query leave part to the statement's
  // own operators.
  const std::vector<TCase> cases = {
      {"select id from $T where a = 10 and name = 'ann'", true, {{"1"}}},
      {"select id from $T where a > 5 or name like 'b%' order by id",
       true,
       {{"1"}, {"2"}, {"3"}, {"4"}, {"5"}}},
      {"select x.n from (select id as n from $T where id < 3) x", true, {{"1"}, {"2"}}},
      // A condition on a derived table's columns is tested on its rows.
      {"select x.n from (select id as n from $T where id < 3) x where x.n > 1", false, {{"2"}}},
      // A join key and a test of the joined rows beside conditions on each table.
      {"select $T.id, $U.v from $T, $U where $T.id = $U.id and $T.a > 10 and $U.v + $T.a > 330",
       false,
       {{"3", "301"}}},
      {"select $T.id from $T left join $U on $T.id = $U.id and $U.v > 200 where $T.a = 10 order by 1",
       false,
       {{"1"}, {"4"}}},
      {"select a, count(*) from $T where id < 5 group by a having count(*) > 1", false, {{"10", "2"}}},
      {"select x.n from (select $T.id as n, a from $T, $U where $T.id = $U.id) x where x.n > 1 order by 1",
       false,
       {{"3"}, {"3"}}},
      // A sub-query, correlated or not, is tested per row by the statement.
      {"select id from $T t where a = 10 and exists (select * from $U u where u.id = t.id)", false, {{"1"}}},
      {"select id from $T where id in (select id from $U) and a = 30", false, {{"3"}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.SQL);
    std::string text = c.SQL;
    // The same placeholder replacement as Run.
    for (auto [from, to] : {std::pair<std::string, std::string>{"$T", T}, {"$U", U}})
      for (size_t p = text.find(from); p != std::string::npos; p = text.find(from)) text.replace(p, 2, to);
    TQueryRun run(Context, text);
    EXPECT_EQ(run.Command->AllConditionsApplied(), c.Applied);
    EXPECT_EQ(Sorted(run.Rows()), Sorted(c.Rows));
  }
  // A set operation applied everything only when each of its selects did.
  TQueryRun both(Context,
                 "select id from " + T + " where a = 10 union select id from " + U + " where v > 300");
  // Both selects are plain table conditions. In the second union, the sub-query in one select
  // makes the whole union false.
  EXPECT_TRUE(both.Command->AllConditionsApplied());
  TQueryRun one(Context, "select id from " + T + " where a = 10 union select id from " + U +
                             " where v > (select min(v) from " + U + ")");
  EXPECT_FALSE(one.Command->AllConditionsApplied());
}

struct TErrorCase {
  std::string SQL;
  int32_t Code;
  std::string Message;
};

// The expected columns are counted on the texts with their placeholders. Because "TE" and "UE" are
// also two characters, they stay right: in "select * $T", the first nine characters come before
// "$T", which starts at column 10.
TEST_F(SelectTest, CompileErrorsWithTheirPositions) {
  // Names of two characters keep the positions of the texts below.
  T = "TE";
  U = "UE";
  // The tables are created only if a table named TE does not already exist. Only the names matter
  // to these errors, so the tables have no rows.
  if (!Context.Session().TableExists(T)) {
    CreateTable(Context, T, {{"ID", aftInteger}}, {});
    CreateTable(Context, U, {{"ID", aftInteger}}, {});
  }
  const std::vector<TErrorCase> cases = {
      {"select * $T", QVNErrFromExpected, "Token 'FROM' expected, but '$T' found at line 1, column 10"},
      {"select from $T", QVNErrSelectFieldListExpected,
       "Field list expected, but 'from' found at line 1, column 8"},
      {"select id, from $T", QVNErrSelectFieldNameExpected,
       "Field name expected, but 'from' found at line 1, column 12"},
      {"select top x id from $T", QVNErrTopCountExpected,
       "Integer expected, but 'x' found at line 1, column 12"},
      {"select * from $T order id", QVNErrOrderByExpected,
       "Token 'BY' expected, but 'id' found at line 1, column 24"},
      {"select * from $T left x", QVNErrJoinLeftUnexpected,
       "Unexpected token 'x' found at line 1, column 23"},
      {"select * from $T inner where", QVNErrJoinKeywordExpected,
       "Token 'JOIN' expected, but 'where' found at line 1, column 24"},
      {"select * from $T order by 9", QVNErrOrderByPosition, "Invalid field number in ORDER BY clause: 9"},
      {"select * from $T order by nope", QVNErrOrderByColumnNotFound,
       "Column 'nope' from ORDER BY clause not found"},
      {"select * from $T t join $U u on t.id = z.id", QVNErrOnConditionNotApplicable,
       "ON condition for JOIN is not applicable"},
      {"select id from $T, $U", QVNErrAmbiguousColumn, "Ambiguous field reference to 'id'"},
      {"select * into x from $T union select * from $T", QVNErrUnionWithInto,
       "UNION subselect cannot contain INTO caluse. Use SELECT * INTO table FROM (select ... union select "
       "...) "
       "instead"},
      {"select * from $T union select from", QVNErrSelectFieldListExpected,
       "Field list expected, but 'from' found at line 1, column 31"},
  };
  for (const TErrorCase& c : cases) {
    std::string sql = c.SQL;
    std::string message = c.Message;
    // Placeholders are replaced in both the statement and the expected message.
    for (std::string* s : {&sql, &message})
      for (auto [from, to] : {std::pair<std::string, std::string>{"$T", T}, {"$U", U}})
        for (size_t p = s->find(from); p != std::string::npos; p = s->find(from)) s->replace(p, 2, to);
    SCOPED_TRACE(sql);
    // The TQueryRun constructor is expected to throw. ExpectCode checks the error code and the
    // full message.
    ExpectCode([&] { TQueryRun run(Context, sql); }, c.Code, message);
  }
}

}  // namespace
}  // namespace qvn::test
