// The join operator against a nested-loop model: every join kind, with
// either input the smaller one, NULL and repeated keys, integer and text
// keys, in the form that holds the smaller input in memory and in the
// sort-merge form it falls back to when that input outgrows its share.

#include "engine/sql/query/ao_join.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/sql/query/ao_operators.h"
#include "tests/engine/sql/query/query_test_support.h"

namespace qvn::test {
namespace {

class AOJoinTest : public ::testing::Test {
 protected:
  // The joined rows of tables L and R on L's column 0 = R's column 0, all
  // columns of both; MemoryShare is the smaller input's share (-1: default).
  std::vector<TRow> Join(const std::string& L, const std::string& R, TQVNJoinType Type, int64_t MemoryShare,
                         bool* Streamed = nullptr) {
    auto left = std::make_unique<TQVNAOTable>(Context, Context.Session(), L, "");
    auto right = std::make_unique<TQVNAOTable>(Context, Context.Session(), R, "");
    TQVNAOJoin join(Context, std::move(left), std::move(right), Type);
    join.AddKey(0, 0);
    join.BuildMemoryShare = MemoryShare;
    join.Execute();
    if (Streamed != nullptr) *Streamed = join.Streams();
    std::vector<TRow> rows;
    for (join.First(); !join.Eof(); join.Next()) {
      TRow row;
      for (int32_t i = 0; i < join.FieldCount(); ++i) {
        TQVNVariant v;
        join.GetFieldValue(i, v);
        row.push_back(v.IsNull() ? "NULL" : v.AsAnsiString());
      }
      rows.push_back(std::move(row));
    }
    return rows;
  }

  // The same join by nested loops over the rows as text: keys meet when
  // neither is NULL and Meet says so.
  template <typename TMeet>
  static std::vector<TRow> Model(const std::vector<TRow>& L, const std::vector<TRow>& R, TQVNJoinType Type,
                                 TMeet Meet) {
    std::vector<TRow> rows;
    std::vector<bool> rightMet(R.size(), false);
    const TRow nullLeft(L.empty() ? 2 : L[0].size(), "NULL");
    const TRow nullRight(R.empty() ? 2 : R[0].size(), "NULL");
    auto joined = [](const TRow& A, const TRow& B) {
      TRow row = A;
      row.insert(row.end(), B.begin(), B.end());
      return row;
    };
    for (const TRow& l : L) {
      bool met = false;
      for (size_t j = 0; j < R.size(); ++j) {
        if (l[0] == "NULL" || R[j][0] == "NULL" || !Meet(l[0], R[j][0])) continue;
        met = true;
        rightMet[j] = true;
        rows.push_back(joined(l, R[j]));
      }
      if (!met && (Type == ajtLeftOuter || Type == ajtFullOuter)) rows.push_back(joined(l, nullRight));
    }
    if (Type == ajtRightOuter || Type == ajtFullOuter)
      for (size_t j = 0; j < R.size(); ++j)
        if (!rightMet[j]) rows.push_back(joined(nullLeft, R[j]));
    return rows;
  }

  static std::vector<TRow> Sorted(std::vector<TRow> Rows) {
    std::sort(Rows.begin(), Rows.end());
    return Rows;
  }

  std::string Table(const std::vector<TColumn>& Columns, const std::vector<TRow>& Rows) {
    const std::string name = UniqueTableName("J");
    CreateTable(Context, name, Columns, Rows);
    return name;
  }

  TMemoryQueryContext Context;
};

// Each join kind with the left and then the right input the smaller one,
// held in memory and merged after sorting.
TEST_F(AOJoinTest, EveryKindMatchesTheModelInBothForms) {
  const std::vector<TRow> few = {{"1", "a"}, {"2", "b"}, {"2", "c"}, {"NULL", "n"}, {"4", "d"}};
  const std::vector<TRow> many = {{"2", "p"}, {"2", "q"}, {"3", "r"}, {"NULL", "s"},
                                  {"4", "t"}, {"7", "u"}, {"8", "v"}, {"9", "w"}};
  const std::vector<TColumn> columns = {{"K", aftInteger}, {"V", aftString, 5}};
  const std::string fewTable = Table(columns, few);
  const std::string manyTable = Table(columns, many);
  auto sameInt = [](const std::string& A, const std::string& B) { return std::stoi(A) == std::stoi(B); };
  for (TQVNJoinType type : {ajtInner, ajtLeftOuter, ajtRightOuter, ajtFullOuter})
    for (bool smallLeft : {true, false}) {
      const std::string& l = smallLeft ? fewTable : manyTable;
      const std::string& r = smallLeft ? manyTable : fewTable;
      const std::vector<TRow> expected =
          Sorted(Model(smallLeft ? few : many, smallLeft ? many : few, type, sameInt));
      SCOPED_TRACE("join type " + std::to_string(type) + (smallLeft ? ", left smaller" : ", right smaller"));
      bool streamed = false;
      EXPECT_EQ(Sorted(Join(l, r, type, -1, &streamed)), expected);
      EXPECT_TRUE(streamed);
      EXPECT_EQ(Sorted(Join(l, r, type, 0, &streamed)), expected);
      EXPECT_FALSE(streamed);
    }
}

// Text keys compare case-sensitively, by the engine's comparison.
TEST_F(AOJoinTest, TextKeysMeetOnlyTheirEqual) {
  const std::vector<TRow> left = {{"ann", "1"}, {"Ann", "2"}, {"bob", "3"}, {"NULL", "4"}, {"cid", "5"}};
  const std::vector<TRow> right = {{"bob", "x"}, {"ann", "y"}, {"ann", "z"}, {"NULL", "w"}};
  const std::vector<TColumn> columns = {{"K", aftString, 5}, {"V", aftString, 5}};
  const std::string l = Table(columns, left);
  const std::string r = Table(columns, right);
  auto same = [](const std::string& A, const std::string& B) { return A == B; };
  for (TQVNJoinType type : {ajtInner, ajtFullOuter}) {
    const std::vector<TRow> expected = Sorted(Model(left, right, type, same));
    EXPECT_EQ(Sorted(Join(l, r, type, -1)), expected);
    EXPECT_EQ(Sorted(Join(l, r, type, 0)), expected);
  }
}

// An INTEGER key meets a VARCHAR one of the same number; a text with no
// number in it meets nothing, and both forms agree.
TEST_F(AOJoinTest, IntegerMeetsTextInTheCommonType) {
  const std::string l =
      Table({{"K", aftInteger}, {"V", aftString, 5}}, {{"10", "a"}, {"2", "b"}, {"3", "c"}});
  const std::string r =
      Table({{"K", aftString, 5}, {"W", aftString, 5}}, {{"10", "x"}, {"abc", "y"}, {"3", "z"}});
  const std::vector<TRow> expected = {{"10", "a", "10", "x"}, {"3", "c", "3", "z"}};
  EXPECT_EQ(Sorted(Join(l, r, ajtInner, -1)), expected);
  EXPECT_EQ(Sorted(Join(l, r, ajtInner, 0)), expected);
}

// Held in memory, the smaller input's rows follow each row of the larger
// one in their own order; the smaller input's rows that met none come last.
TEST_F(AOJoinTest, RowsComeInTheLargerInputsOrder) {
  const std::string l = Table({{"K", aftInteger}, {"V", aftString, 5}},
                              {{"3", "a"}, {"1", "b"}, {"3", "c"}, {"5", "d"}, {"1", "e"}});
  const std::string r =
      Table({{"K", aftInteger}, {"W", aftString, 5}}, {{"3", "x"}, {"1", "y"}, {"3", "z"}, {"9", "q"}});
  EXPECT_EQ(Join(l, r, ajtFullOuter, -1), (std::vector<TRow>{{"3", "a", "3", "x"},
                                                             {"3", "a", "3", "z"},
                                                             {"1", "b", "1", "y"},
                                                             {"3", "c", "3", "x"},
                                                             {"3", "c", "3", "z"},
                                                             {"5", "d", "NULL", "NULL"},
                                                             {"1", "e", "1", "y"},
                                                             {"NULL", "NULL", "9", "q"}}));
}

}  // namespace
}  // namespace qvn::test
