// Grouping, DISTINCT and TOP over an order, fed row by row from a table
// whose rows come in no useful order: groups come out in the order of their
// GROUP BY values (NULL first, texts by the collation, case-sensitively
// apart), every group keeps its own aggregates however its rows interleave
// with other groups' rows, DISTINCT keeps one row of each set of equal rows,
// and TOP keeps the first rows of the order, the earlier of equal rows.

#include <gtest/gtest.h>

#include "engine/errors/exceptions.h"
#include "tests/engine/sql/query/query_test_support.h"

namespace qvn::test {
namespace {

class GroupingDistinctTopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    T = UniqueTableName("T");
    CreateTable(Context, T,
                {{"ID", aftInteger}, {"G", aftInteger}, {"NAME", aftString, 20}, {"X", aftDouble}},
                {{"1", "3", "bob", "1.5"},
                 {"2", "NULL", "Cid", "NULL"},
                 {"3", "1", "Bob", "-2"},
                 {"4", "3", "NULL", "1.5"},
                 {"5", "1", "ann", "0"},
                 {"6", "NULL", "bob", "7"},
                 {"7", "3", "Bob", "-2"},
                 {"8", "2", "NULL", "0"}});
  }
  std::vector<TRow> Run(const std::string& SQL) {
    std::string text = SQL;
    for (size_t p = text.find("$T"); p != std::string::npos; p = text.find("$T")) text.replace(p, 2, T);
    TQueryRun run(Context, text);
    return run.Rows();
  }

  TMemoryQueryContext Context;
  std::string T;
};

TEST_F(GroupingDistinctTopTest, GroupsComeInTheOrderOfTheirValues) {
  EXPECT_EQ(Run("select g, count(*) from $T group by g"),
            (std::vector<TRow>{{"NULL", "2"}, {"1", "2"}, {"2", "1"}, {"3", "3"}}));
  EXPECT_EQ(Run("select name, count(*) from $T group by name"),
            (std::vector<TRow>{{"NULL", "2"}, {"ann", "1"}, {"bob", "2"}, {"Bob", "2"}, {"Cid", "1"}}));
  EXPECT_EQ(Run("select x, count(*) from $T group by x"),
            (std::vector<TRow>{{"NULL", "1"}, {"-2", "2"}, {"0", "2"}, {"1.5", "2"}, {"7", "1"}}));
  // Two columns: a NULL in either one makes a group of its own values.
  EXPECT_EQ(Run("select g, name, count(*) from $T group by g, name"), (std::vector<TRow>{{"NULL", "bob", "1"},
                                                                                         {"NULL", "Cid", "1"},
                                                                                         {"1", "ann", "1"},
                                                                                         {"1", "Bob", "1"},
                                                                                         {"2", "NULL", "1"},
                                                                                         {"3", "NULL", "1"},
                                                                                         {"3", "bob", "1"},
                                                                                         {"3", "Bob", "1"}}));
}

TEST_F(GroupingDistinctTopTest, EachGroupKeepsItsOwnAggregates) {
  EXPECT_EQ(Run("select g, sum(id), min(name), max(x), count(name), count(distinct x) from $T group by g"),
            (std::vector<TRow>{{"NULL", "8", "bob", "7", "2", "1"},
                               {"1", "8", "ann", "0", "2", "2"},
                               {"2", "8", "NULL", "0", "0", "1"},
                               {"3", "12", "bob", "1.5", "2", "2"}}));
  // HAVING's own aggregates, and an expression over the group's value.
  EXPECT_EQ(Run("select g * 10, count(*) from $T group by g having sum(id) > 8"),
            (std::vector<TRow>{{"30", "3"}}));
  EXPECT_EQ(Run("select g, count(*) from $T where id > 100 group by g"), (std::vector<TRow>{}));
  EXPECT_EQ(Run("select count(*), sum(g) from $T where id > 100"), (std::vector<TRow>{{"0", "NULL"}}));
}

TEST_F(GroupingDistinctTopTest, DistinctKeepsOneOfEachSetOfEqualRows) {
  EXPECT_EQ(Run("select distinct name from $T"),
            (std::vector<TRow>{{"NULL"}, {"ann"}, {"bob"}, {"Bob"}, {"Cid"}}));
  EXPECT_EQ(
      Run("select distinct g, x from $T"),
      (std::vector<TRow>{
          {"NULL", "NULL"}, {"NULL", "7"}, {"1", "-2"}, {"1", "0"}, {"2", "0"}, {"3", "-2"}, {"3", "1.5"}}));
  EXPECT_EQ(Run("select distinct top 2 name from $T order by name desc"),
            (std::vector<TRow>{{"Cid"}, {"Bob"}}));
}

TEST_F(GroupingDistinctTopTest, TopKeepsTheFirstRowsOfTheOrder) {
  // Among equal values the earlier row comes first and stays.
  EXPECT_EQ(Run("select top 3 id, g from $T order by g desc"),
            (std::vector<TRow>{{"1", "3"}, {"4", "3"}, {"7", "3"}}));
  EXPECT_EQ(Run("select top 2 id from $T order by x desc"), (std::vector<TRow>{{"6"}, {"1"}}));
  // NULL comes first in an ascending order, last in a descending one.
  EXPECT_EQ(Run("select top 3 id from $T order by g"), (std::vector<TRow>{{"2"}, {"6"}, {"3"}}));
  EXPECT_EQ(Run("select top 2, 7 id from $T order by g desc, id"), (std::vector<TRow>{{"2"}, {"6"}}));
  EXPECT_EQ(Run("select top 0 id from $T order by g"), (std::vector<TRow>{}));
  // A row left out still has its expressions computed, and fails as it would if kept.
  EXPECT_THROW(Run("select top 1 id, 10 / (g - 2) from $T order by id"), EQVNException);
}

}  // namespace
}  // namespace qvn::test
