/*
 * Checks TQVNScanSearchConditionArray, which holds a scan's expressions and index conditions. The
 * tests cover adding and deleting items, and building conditions from the added expressions.
 * MergeConditionsOnIndexes narrows each index's conditions to one range or reports that nothing
 * can match; RemoveUnusedConditionsCreatedFromExpressions drops the unused ones. Chosen conjuncts
 * are taken out of their filters during a scan and put back. The calls follow one order: add
 * expressions and conditions, create conditions from the expressions, merge, then extract around
 * the scan. A last test compares the rows found through the merged range with the rows the whole
 * filter accepts, with NULL keys sorting to either end.
 */
#include "engine/core/table/scan_search_condition_array.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

#include "engine/core/table/table_errors.h"
#include "engine/errors/exceptions.h"
#include "tests/engine/core/table/scan_test_table.h"

namespace qvn {
namespace {

using test::TIndexColumnSpec;
using test::TScanTable;

// Passes only if Action throws EQVNException with this native code and a message containing
// Message. Returning normally fails the test, and other exception types are not caught here.
void ExpectError(const std::function<void()>& Action, int32_t Code, const std::string& Message) {
  try {
    Action();
    FAIL() << "no error";
  } catch (const EQVNException& e) {
    EXPECT_EQ(e.NativeError, Code);
    EXPECT_NE(std::string(e.what()).find(Message), std::string::npos) << e.what();
  }
}

TEST(ScanSearchConditionArrayTest, HoldsCopiesAndRefusesWhatIsNoCondition) {
  TScanTable table;
  TQVNScanSearchConditionArray array;
  auto e = table.Parse("N = 1");
  // An expression item carries no condition: scNone and IndexID -1, as checked below.
  array.AddExpression(e.get());
  auto key = table.Key(3);
  TQVNScanSearchCondition c;
  c.Condition = scEqual;
  c.IndexID = 4;
  c.KeyFieldCount = 1;
  c.SetKeyRecordBuffer(key.data(), static_cast<int32_t>(key.size()));
  array.AddCondition(c);
  // Clearing c's buffer after AddCondition leaves the array's item still reading 3, so the array
  // keeps a key buffer of its own.
  c.ClearKeyRecordBuffer();
  ASSERT_EQ(array.Count(), 2);
  EXPECT_EQ(array.Items(0).Expression, e.get());
  EXPECT_EQ(array.Items(0).Condition, scNone);
  EXPECT_EQ(array.Items(0).IndexID, -1);
  EXPECT_EQ(table.KeyInt(array.Items(1).KeyRecordBuffer, 0), 3);

  // A default condition, with IndexID -1, is refused.
  ExpectError([&] { array.AddCondition(TQVNScanSearchCondition()); }, QVNErrInvalidScanCondition,
              "Invalid scan condition - indexID = -1, count = 2 - Native error: 10388");
  // With 2 items the valid numbers are 0 and 1, so both 2 and -1 raise QVNErrScanConditionItemNo.
  ExpectError([&] { array.Delete(2); }, QVNErrScanConditionItemNo,
              "Invalid item number - ItemNo = 2, ItemCount = 2 - Native error: 10413");
  ExpectError([&] { array.Delete(-1); }, QVNErrScanConditionItemNo, "ItemNo = -1, ItemCount = 2");
  // Deleting the expression at 0 moves the condition down to position 0.
  array.Delete(0);
  ASSERT_EQ(array.Count(), 1);
  EXPECT_EQ(array.Items(0).IndexID, 4);
}

// ---- merging -----------------------------------------------------------------

// One condition in the terms of the query: an operator on (N) or (N, M).
struct TBound {
  const char* Op;  // "=", "<", "<=", ">", ">="
  int32_t N;
  // Set only for conditions whose key also covers the second column.
  std::optional<int32_t> M = std::nullopt;
};

// The index's condition for Op on a first column ascending or descending.
TQVNSearchCondition ConditionOf(const std::string& Op, bool Descending) {
  if (Op == "=") return scEqual;
  if (Op == "<") return Descending ? scGreater : scLower;
  if (Op == "<=") return Descending ? scGreaterEqual : scLowerEqual;
  if (Op == ">") return Descending ? scLower : scGreater;
  return Descending ? scLowerEqual : scGreaterEqual;
}

struct TMergeCase {
  const char* Name;
  std::vector<TBound> Given;
  std::optional<std::vector<TBound>> Kept;  // none: the search finds nothing
  bool Partial = false;                     // the first one is a prefix key
};

TEST(ScanSearchConditionArrayTest, ConditionsOnOneIndexMergeIntoTheNarrowestRange) {
  // For example, {">=", 5} with {">", 7} keeps {">", 7}, and {"=", 3} with {"<", 3} can match
  // nothing. {">=", 4} with {"<=", 4} becomes {"=", 4}. {">", 5} with {">", 5, 3} keeps {">", 5},
  // because every key (5, 3) is already excluded by N > 5.
  const std::vector<TMergeCase> cases = {
      {"range start and a stricter conjunct", {{">=", 5}, {">", 7}}, {{{">", 7}}}},
      {"stricter one first", {{">", 7}, {">=", 5}}, {{{">", 7}}}},
      {"two upper bounds", {{"<=", 9}, {"<", 5}}, {{{"<", 5}}}},
      {"equality outside a bound", {{"=", 3}, {"<", 3}}, std::nullopt},
      {"equality inside a bound", {{"=", 3}, {"<=", 3}}, {{{"=", 3}}}},
      {"equality inside a range", {{">=", 1}, {"=", 3}, {"<=", 9}}, {{{"=", 3}}}},
      {"equality above a range", {{">=", 1}, {"<=", 9}, {"=", 12}}, std::nullopt},
      {"duplicates", {{">=", 4}, {">=", 4}}, {{{">=", 4}}}},
      {"duplicate equalities", {{"=", 4}, {"=", 4}}, {{{"=", 4}}}},
      {"different equalities", {{"=", 4}, {"=", 5}}, std::nullopt},
      {"exclusive beats inclusive", {{">=", 5}, {">", 5}}, {{{">", 5}}}},
      {"inclusive pair on equal keys", {{">=", 4}, {"<=", 4}}, {{{"=", 4}}}},
      {"exclusive pair on equal keys", {{">", 4}, {"<", 4}}, std::nullopt},
      {"half-exclusive pair on equal keys", {{">", 4}, {"<=", 4}}, std::nullopt},
      {"crossed bounds", {{">", 8}, {"<", 3}}, std::nullopt},
      {"a range stays two bounds", {{">=", 1}, {"<=", 9}}, {{{">=", 1}, {"<=", 9}}}},
      {"longer equality inside a shorter bound", {{"=", 5, 3}, {">=", 5}}, {{{"=", 5, 3}}}},
      {"longer equality under an exclusive bound", {{"=", 5, 3}, {">", 5}}, std::nullopt},
      {"longer equality, shorter one", {{"=", 5}, {"=", 5, 3}}, {{{"=", 5, 3}}}},
      {"shorter equality and a longer bound", {{"=", 5}, {">=", 5, 3}}, {{{"=", 5}, {">=", 5, 3}}}},
      {"shorter equality and a longer strict bound", {{"=", 5}, {">", 5, 3}}, {{{"=", 5}, {">", 5, 3}}}},
      {"inclusive bounds of different lengths", {{">=", 5}, {"<=", 5, 3}}, {{{">=", 5}, {"<=", 5, 3}}}},
      {"shorter exclusive bound against a longer one", {{">", 5}, {"<=", 5, 3}}, std::nullopt},
      {"longer exclusive bound inside a shorter one", {{">", 5, 3}, {"<=", 5}}, {{{">", 5, 3}, {"<=", 5}}}},
      {"two lower bounds of different lengths", {{">=", 5}, {">=", 5, 3}}, {{{">=", 5, 3}}}},
      {"two exclusive bounds of different lengths", {{">", 5}, {">", 5, 3}}, {{{">", 5}}}},
      {"a prefix key stays apart", {{"=", 3}, {"<", 3}}, {{{"=", 3}, {"<", 3}}}, true},
  };
  // Every case runs on both directions. ConditionOf mirrors the operators, so one set of
  // expectations serves both.
  for (bool descending : {false, true}) {
    for (const TMergeCase& c : cases) {
      SCOPED_TRACE(std::string(c.Name) + (descending ? " (descending)" : ""));
      TScanTable table;
      // The index covers N then M, both in the same direction, so the longer keys order within one
      // N.
      table.AddIndexDef(1, {{"N", descending}, {"M", descending}});
      table.BuildIndexes();
      TQVNScanSearchConditionArray array;
      for (const TBound& b : c.Given) {
        // The key holds N, and M only when it is given; KeyFieldCount below follows the same
        // choice.
        auto key = table.Key(b.N, b.M);
        TQVNScanSearchCondition condition;
        condition.Condition = ConditionOf(b.Op, descending);
        condition.IndexID = 1;
        condition.KeyFieldCount = b.M ? 2 : 1;
        condition.SetKeyRecordBuffer(key.data(), static_cast<int32_t>(key.size()));
        array.AddCondition(condition);
      }
      // Only the first item is marked as a prefix key, after adding; in the last case this keeps
      // both conditions apart.
      if (c.Partial) array.Items(0).PartialCompare = true;
      const bool possible =
          array.MergeConditionsOnIndexes([&](int32_t ID) -> TQVNIndex& { return table.OpenIndex(ID); });
      // A false result must mean exactly that the case expects no matching rows.
      ASSERT_EQ(possible, c.Kept.has_value());
      if (!possible) continue;
      ASSERT_EQ(array.Count(), static_cast<int32_t>(c.Kept->size()));
      for (size_t i = 0; i < c.Kept->size(); ++i) {
        const TBound& want = (*c.Kept)[i];
        const TQVNScanSearchCondition& got = array.Items(static_cast<int32_t>(i));
        EXPECT_EQ(got.Condition, ConditionOf(want.Op, descending)) << i;
        EXPECT_EQ(got.KeyFieldCount, want.M ? 2 : 1) << i;
        EXPECT_EQ(table.KeyInt(got.KeyRecordBuffer, 0), want.N) << i;
        if (want.M) {
          // The key of M sits in field 3 of TScanTable's layout.
          EXPECT_EQ(table.KeyInt(got.KeyRecordBuffer, 3), *want.M) << i;
        }
      }
    }
  }
}

TEST(ScanSearchConditionArrayTest, MergingKeepsIndexesApartAndPutsExpressionsLast) {
  TScanTable table;
  table.AddIndexDef(1, {{"N"}});
  table.AddIndexDef(2, {{"M"}});
  table.BuildIndexes();
  auto e = table.Parse("N > 7 AND M = 2");
  TQVNScanSearchConditionArray array;
  // The array starts with the expression, then the caller's own condition N >= 5 on index 1.
  array.AddExpression(e.get());
  auto key = table.Key(5);
  TQVNScanSearchCondition rangeStart;
  rangeStart.Condition = scGreaterEqual;
  rangeStart.IndexID = 1;
  rangeStart.KeyFieldCount = 1;
  rangeStart.SetKeyRecordBuffer(key.data(), static_cast<int32_t>(key.size()));
  array.AddCondition(rangeStart);
  // Adds N > 7 on index 1 and M = 2 on index 2 from the expression, making 4 items.
  array.CreateIndexScanConditionsFromExpressions(table.IndexDefs, table.Defs(), test::kScanSession);
  ASSERT_EQ(array.Count(), 4);
  // Merging folds the two N conditions into one, leaving 3 items with the expression last.
  ASSERT_TRUE(array.MergeConditionsOnIndexes([&](int32_t ID) -> TQVNIndex& { return table.OpenIndex(ID); }));
  ASSERT_EQ(array.Count(), 3);
  // The range start merged with N > 7 into N > 7; it stays a condition of the
  // caller, standing for the conjunct as well.
  EXPECT_EQ(array.Items(0).IndexID, 1);
  EXPECT_EQ(array.Items(0).Condition, scGreater);
  EXPECT_EQ(table.KeyInt(array.Items(0).KeyRecordBuffer, 0), 7);
  EXPECT_FALSE(array.Items(0).CreatedFromExpression);
  EXPECT_EQ(array.Items(0).ParentExpressionNodes, std::vector<TQVNExprNode*>{&e->RootExprNode()->Child(0)});
  EXPECT_EQ(array.Items(1).IndexID, 2);
  EXPECT_TRUE(array.Items(1).CreatedFromExpression);
  EXPECT_EQ(array.Items(2).Expression, e.get());

  // Unused conditions made from expressions go; the chosen numbers follow.
  int32_t start = 2, end = -1;
  // Item 0 is not marked as created from an expression, so only item 1 is a candidate for removal.
  array.Items(1).CreatedFromExpression = true;
  // Item 1 lies outside the chosen items from 2 onward, so it goes. start drops from 2 to 1 to
  // follow the expression; end stays -1.
  array.RemoveUnusedConditionsCreatedFromExpressions(start, end);
  ASSERT_EQ(array.Count(), 2);
  EXPECT_EQ(start, 1);
  EXPECT_EQ(end, -1);
  EXPECT_EQ(array.Items(1).Expression, e.get());
}

TEST(ScanSearchConditionArrayTest, AnEqualityGrowsByColumnsThatAnyExpressionPins) {
  TScanTable table;
  table.AddIndexDef(1, {{"N"}, {"S"}, {"M"}});
  // The index is (N, S, M). One expression pins N, the other pins M and S, so only together do
  // they pin all three columns.
  auto filter = table.Parse("N = 5 AND D IS NULL");
  auto sqlFilter = table.Parse("M = 2 AND S = 'a'");
  TQVNScanSearchConditionArray array;
  array.AddExpression(filter.get());
  array.AddExpression(sqlFilter.get());
  array.CreateIndexScanConditionsFromExpressions(table.IndexDefs, table.Defs(), test::kScanSession);
  // Two expression items, then the single condition built from them.
  ASSERT_EQ(array.Count(), 3);
  const TQVNScanSearchCondition& c = array.Items(2);
  EXPECT_EQ(c.Condition, scEqual);
  // The equality spans all three columns, although S and M come from another expression than N.
  EXPECT_EQ(c.KeyFieldCount, 3);
  EXPECT_EQ(table.KeyInt(c.KeyRecordBuffer, 0), 5);
  EXPECT_EQ(table.KeyInt(c.KeyRecordBuffer, 3), 2);
  // The parents follow the order the columns were pinned: N from filter, then S (child 1 of
  // sqlFilter), then M (child 0).
  EXPECT_EQ(c.ParentExpressions,
            (std::vector<TQVNExpression*>{filter.get(), sqlFilter.get(), sqlFilter.get()}));
  EXPECT_EQ(c.ParentExpressionNodes, (std::vector<TQVNExprNode*>{&filter->RootExprNode()->Child(0),
                                                                 &sqlFilter->RootExprNode()->Child(1),
                                                                 &sqlFilter->RootExprNode()->Child(0)}));
}

// ---- extraction --------------------------------------------------------------

class TExtractionTest : public testing::Test {
 protected:
  // A single ascending index on N, built so Prepare's merge can open it.
  void SetUp() override {
    Table.AddIndexDef(1, {{"N"}});
    Table.BuildIndexes();
  }
  // The array for Filter with its key conditions merged.
  void Prepare(TQVNExpression& Filter) {
    Array.AddExpression(&Filter);
    Array.CreateIndexScanConditionsFromExpressions(Table.IndexDefs, Table.Defs(), test::kScanSession);
    ASSERT_TRUE(
        Array.MergeConditionsOnIndexes([&](int32_t ID) -> TQVNIndex& { return Table.OpenIndex(ID); }));
  }
  bool Holds(TQVNExpression& Filter, int32_t N, const std::string& S) {
    Record = Table.Key(N);
    Record[0] &= static_cast<uint8_t>(~2u);
    // S is copied with its terminating zero at field 1's offset.
    std::memcpy(Record.data() + Table.Defs().GetFieldDef(1)->MemoryOffset(), S.c_str(), S.size() + 1);
    Table.SetCurrent(Record);
    return Filter.GetResult();
  }

  TScanTable Table;
  TQVNScanSearchConditionArray Array;
  std::vector<uint8_t> Record;
};

TEST_F(TExtractionTest, ChosenConjunctsLeaveTheFilterWhileScanningAndComeBackInPlace) {
  auto filter = Table.Parse("N > 1 AND S = 'x' AND N >= 3");
  // The node addresses are kept to check that the conjuncts come back as the same nodes in the
  // same places.
  const std::vector<TQVNExprNode*> before = {&filter->RootExprNode()->Child(0),
                                             &filter->RootExprNode()->Child(1),
                                             &filter->RootExprNode()->Child(2)};
  Prepare(*filter);
  ASSERT_EQ(Array.Count(), 2);  // N >= 3 standing for both N conjuncts, then the filter
  // N = 0 fails N > 1 while the whole filter is in place.
  EXPECT_FALSE(Holds(*filter, 0, "x"));
  {
    // For the guard's scope, the chosen conjuncts, here both N comparisons, leave the filter; S =
    // 'x' stays.
    TQVNExtractedConditionsGuard extracted(Array, 0, -1);
    ASSERT_EQ(filter->RootExprNode()->ChildCount(), 1u);
    EXPECT_TRUE(Holds(*filter, 0, "x"));  // only S = 'x' is tested
    EXPECT_FALSE(Holds(*filter, 5, "y"));
  }
  ASSERT_EQ(filter->RootExprNode()->ChildCount(), 3u);
  for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(&filter->RootExprNode()->Child(i), before[i]);
  EXPECT_FALSE(Holds(*filter, 0, "x"));
  // N = 2 passes N > 1 but fails N >= 3, so both N conjuncts are back in force.
  EXPECT_FALSE(Holds(*filter, 2, "x"));
  EXPECT_TRUE(Holds(*filter, 3, "x"));
}

TEST_F(TExtractionTest, AFailingScanStillReturnsTheConjuncts) {
  auto filter = Table.Parse("S = 'x' AND N = 4");
  Prepare(*filter);
  // The guard's destructor returns the conjuncts while the exception unwinds.
  EXPECT_THROW(
      {
        TQVNExtractedConditionsGuard extracted(Array, 0, -1);
        EXPECT_TRUE(Holds(*filter, 9, "x"));
        throw std::runtime_error("scan failed");
      },
      std::runtime_error);
  // N = 9 fails N = 4 again once the scan has ended.
  EXPECT_FALSE(Holds(*filter, 9, "x"));
  EXPECT_TRUE(Holds(*filter, 4, "x"));
  EXPECT_EQ(filter->RootExprNode()->ChildCount(), 2u);
}

TEST_F(TExtractionTest, AWholeFilterTakenOutHoldsTrueMeanwhile) {
  auto filter = Table.Parse("N = 4");
  TQVNExprNode* root = filter->RootExprNode();
  Prepare(*filter);
  // The only conjunct is the whole filter. With it out, any record passes, and returning it
  // restores the same root node.
  Array.ExtractChosenConditionsFromExpressions(0, -1);
  EXPECT_TRUE(Holds(*filter, 9, "x"));
  Array.ReturnExtractedConditionsToExpressions();
  EXPECT_EQ(filter->RootExprNode(), root);
  EXPECT_FALSE(Holds(*filter, 9, "x"));
  EXPECT_TRUE(Holds(*filter, 4, "x"));
}

// ---- NULL keys and three-valued comparisons ------------------------------------

// The rows a search finds through the chosen index range and the rest of the
// filter equal the rows the whole filter accepts, whichever end of the index
// the NULL keys sort to.
TEST(ScanSearchConditionArrayNullTest, ARangeUpToTheNullKeysFindsWhatTheFilterFinds) {
  for (bool descending : {false, true})
    for (const char* text :
         {"N < 150", "N <= 150", "150 > N", "N < 150 AND S = 'a'", "N > 100", "N IS NOT NULL"}) {
      SCOPED_TRACE(std::string(text) + (descending ? " (descending)" : ""));
      TScanTable table;
      table.AddIndexDef(1, {{"N", descending}});
      // Six rows, two of them with a null N, so the NULL keys sit at one end of the index.
      table.Add(std::nullopt, "a");
      table.Add(100, "a");
      table.Add(std::nullopt, "b");
      table.Add(200, "a");
      table.Add(150, "a");
      table.Add(120, "b");
      table.BuildIndexes();
      auto filter = table.Parse(text);

      // The expected rows come from evaluating the whole filter on every record.
      std::set<TQVNPageItemID> expected;
      for (const auto& [id, record] : table.Records()) {
        table.SetCurrent(record);
        if (filter->GetResult()) expected.insert(id);
      }

      TQVNScanSearchConditionArray array;
      array.AddExpression(filter.get());
      array.CreateIndexScanConditionsFromExpressions(table.IndexDefs, table.Defs(), test::kScanSession);
      ASSERT_TRUE(
          array.MergeConditionsOnIndexes([&](int32_t ID) -> TQVNIndex& { return table.OpenIndex(ID); }));
      ASSERT_EQ(array.Items(0).IndexID, 1);
      const TQVNScanSearchCondition& chosen = array.Items(0);
      TQVNIndex& index = table.OpenIndex(1);
      std::set<TQVNPageItemID> found;
      size_t inRange = 0;
      {
        TQVNExtractedConditionsGuard extracted(array, 0, -1);
        auto info = index.CreateSearchInfo();
        // An upper-bound condition goes into the first of FindRecord's two condition slots, and
        // any other into the second.
        const bool upper = IsUpperBound(chosen.Condition);
        TQVNPageItemID id;
        // restart is true only on the first call; later calls continue the same search.
        for (bool restart = true;
             index.FindRecord(test::kScanSession, restart, info.get(), id, nullptr, upper ? &chosen : nullptr,
                              upper ? nullptr : &chosen, true);
             restart = false) {
          ++inRange;
          table.SetCurrent(table.Records().at(id));
          // The filter is evaluated with the chosen conjunct taken out, so only the rest of the
          // filter tests the rows the range yields.
          if (filter->GetResult()) found.insert(id);
        }
        index.FreeSearchInfo(info);
      }
      EXPECT_EQ(found, expected);
      // Fewer rows than the table's six came from the range, so the index did the narrowing.
      EXPECT_LT(inRange, table.Records().size());  // the range did narrow the scan
    }
}

}  // namespace
}  // namespace qvn
