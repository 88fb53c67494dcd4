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
  std::vector<TRow> Run(const std::string& SQL, bool Live = false) {
    std::string text = SQL;
    for (auto [from, to] : {std::pair<std::string, std::string>{"$T", T}, {"$U", U}}) {
      for (size_t p = text.find(from); p != std::string::npos; p = text.find(from)) text.replace(p, 2, to);
    }
    TQueryRun run(Context, text, Live);
    return run.Rows();
  }
  static std::vector<TRow> Sorted(std::vector<TRow> Rows) {
    std::sort(Rows.begin(), Rows.end());
    return Rows;
  }

  TMemoryQueryContext Context;
  std::string T, U;
};

TEST_F(SelectTest, SelectsFiltersAndOrders) {
  EXPECT_EQ(Run("select id from $T where a > 10 order by id desc"), (std::vector<TRow>{{"5"}, {"3"}}));
  EXPECT_EQ(Run("select id, a + 1 as b from $T where a = 10 order by 1"),
            (std::vector<TRow>{{"1", "11"}, {"4", "11"}}));
  EXPECT_EQ(Run("select top 2 id from $T order by a desc, id"), (std::vector<TRow>{{"5"}, {"3"}}));
  EXPECT_EQ(Run("select distinct a from $T order by a"),
            (std::vector<TRow>{{"NULL"}, {"10"}, {"30"}, {"50"}}));
}

}  // namespace
}  // namespace qvn::test
