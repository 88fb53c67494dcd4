/*
 * Checks how filter expressions become index scan conditions. OfferIndexScanConditions proposes
 * one condition per usable conjunct and index, and ExtendIndexScanCondition grows an equality over
 * the following key columns. CanExtractConjunct tells whether a conjunct may leave the filter
 * while its range is scanned. A table of cases covers operator mirroring on descending columns,
 * case-insensitive columns, LIKE prefixes, BETWEEN, type conversions, partial keys and
 * session-owned temporary indexes. Further tests check the key buffers, the parent links and which
 * conjuncts stay in their expression. TScanTable supplies the field definitions, index definitions
 * and parser.
 */
#include "engine/core/table/index_scan_conditions.h"

#include <gtest/gtest.h>

#include "engine/core/meta/record_buffer.h"
#include "engine/sql/expr/expr_node_comparison.h"
#include "tests/engine/core/table/scan_test_table.h"

namespace qvn {
namespace {

using test::TIndexColumnSpec;
using test::TScanTable;

// What one offered condition should be: index, condition, key columns.
struct TOffer {
  int32_t IndexID;
  TQVNSearchCondition Condition;
  int32_t KeyFieldCount;
  // The defaulted equality lets EXPECT_EQ compare whole vectors of offers at once.
  bool operator==(const TOffer&) const = default;
};

struct TOfferCase {
  const char* Filter;
  std::vector<TIndexColumnSpec> Index;
  std::vector<TOffer> Expected;
  // CaseInsensitive and PartialKey are handed to Parse, and IndexOwner to AddIndexDef. With the
  // defaults, a case only needs a filter, columns and the expected offers.
  bool CaseInsensitive = false;
  int32_t IndexOwner = -1;  // a temporary index of this session
  bool PartialKey = false;
};

// Each offered condition is extended as far as it goes: it is matched to its index definition by
// object id, and ExtendIndexScanCondition runs until it returns false. KeyFieldCount is therefore
// the final column count.
std::vector<TOffer> Offers(TScanTable& Table, TQVNExpression& Expression) {
  std::vector<TQVNScanSearchCondition> offered;
  OfferIndexScanConditions(Expression, Table.IndexDefs, Table.Defs(), test::kScanSession, offered);
  std::vector<TOffer> result;
  for (TQVNScanSearchCondition& c : offered) {
    for (int32_t i = 0; i < Table.IndexDefs.GetCount(); ++i)
      if (Table.IndexDefs.GetIndexDef(i)->ObjectID() == c.IndexID)
        while (ExtendIndexScanCondition(Expression, *Table.IndexDefs.GetIndexDef(i), Table.Defs(), c)) {
        }
    result.push_back({c.IndexID, c.Condition, c.KeyFieldCount});
  }
  return result;
}

TEST(IndexScanConditionsTest, ConjunctsOfferTheConditionsTheirIndexRangesMatch) {
  // As the cases show, the second flag makes a column descending (its < and > offers are mirrored)
  // and the third makes it compare without case.
  const TIndexColumnSpec n{"N"}, nDesc{"N", true}, s{"S"}, sNoCase{"S", false, true}, d{"D"}, m{"M"};
  // Each expected offer is {index 1, condition, key columns}; an empty list means nothing is
  // offered. For example, "N = 5 AND S = 'ab' AND M = 1" on (N, S, M) gives one equality over 3
  // columns. "N = 5 AND M = 1" stops at 1 because S between them is not pinned. "N BETWEEN 2.5 AND
  // 7" keeps only the upper bound.
  const std::vector<TOfferCase> cases = {
      {"N = 5", {n}, {{1, scEqual, 1}}},
      {"N > 5", {n}, {{1, scGreater, 1}}},
      {"N < 5", {n}, {{1, scLower, 1}}},
      {"N >= 5", {n}, {{1, scGreaterEqual, 1}}},
      {"N <= 5", {n}, {{1, scLowerEqual, 1}}},
      {"5 < N", {n}, {{1, scGreater, 1}}},
      {"5 >= N", {n}, {{1, scLowerEqual, 1}}},
      {"N > 5", {nDesc}, {{1, scLower, 1}}},
      {"N < 5", {nDesc}, {{1, scGreater, 1}}},
      {"N >= 5", {nDesc}, {{1, scLowerEqual, 1}}},
      {"N <= 5", {nDesc}, {{1, scGreaterEqual, 1}}},
      {"N = 5", {nDesc}, {{1, scEqual, 1}}},
      {"N <> 5", {n}, {}},
      {"N = 2.5", {n}, {}},  // no INTEGER key matches it exactly
      {"N = M", {n}, {}},
      {"N + 1 = 5", {n}, {}},
      {"N = 5 OR N = 6", {n}, {}},
      {"NOT (N = 5)", {n}, {}},
      {"(N = 5 OR M = 1) AND N > 2", {n}, {{1, scGreater, 1}}},
      {"M = 1 AND N >= 5", {n}, {{1, scGreaterEqual, 1}}},
      {"S = 'ab'", {n, s}, {}},  // not the first column
      {"N = 5 AND S = 'ab'", {n, s}, {{1, scEqual, 2}}},
      {"S = 'ab' AND N = 5", {n, s}, {{1, scEqual, 2}}},
      {"N = 5 AND S > 'ab'", {n, s}, {{1, scEqual, 1}}},
      {"N > 5 AND S = 'ab'", {n, s}, {{1, scGreater, 1}}},
      {"N = 5 AND S IS NULL", {n, s}, {{1, scEqual, 2}}},
      {"N = 5 AND S IS NOT NULL", {n, s}, {{1, scEqual, 1}}},
      {"N = 5 AND S = 'ab' AND M = 1", {n, s, m}, {{1, scEqual, 3}}},
      {"N = 5 AND M = 1", {n, s, m}, {{1, scEqual, 1}}},
      {"N IS NULL", {n}, {{1, scEqual, 1}}},
      {"N IS NOT NULL", {n}, {{1, scGreater, 1}}},
      {"N IS NOT NULL", {nDesc}, {{1, scLower, 1}}},
      {"S = 'ab'", {s}, {{1, scEqual, 1}}},
      {"S = 'ab'", {sNoCase}, {}},
      {"S = 'ab'", {sNoCase}, {{1, scEqual, 1}}, true},
      {"S = 'ab'", {s}, {}, true},
      {"UPPER(S) = 'AB'", {sNoCase}, {{1, scEqual, 1}}},
      {"UPPER(S) > 'AB'", {sNoCase}, {{1, scGreater, 1}}},
      {"UPPER(S) = 'Ab'", {sNoCase}, {}},
      {"UPPER(S) = 'AB'", {s}, {}},
      {"LOWER(S) = 'ab'", {sNoCase}, {{1, scEqual, 1}}},
      {"LOWER(S) = 'AB'", {sNoCase}, {}},
      {"UPPER(N) = '5'", {n}, {}},
      {"N < '10'", {n}, {}},  // may compare as text
      {"N = 5.0", {n}, {{1, scEqual, 1}}},
      {"S LIKE 'ab%'", {s}, {{1, scEqual, 1}}},  // the texts starting with 'ab'
      {"S LIKE 'ab%'", {sNoCase}, {}},
      {"S LIKE 'ab%'", {sNoCase}, {{1, scEqual, 1}}, true},
      {"S NOT LIKE 'ab%'", {s}, {}},
      {"S LIKE 'a_%'", {s}, {}},
      {"S LIKE '%ab'", {s}, {}},
      {"N LIKE '1%'", {n}, {}},  // LIKE matches a number's text
      {"N = 5 AND S LIKE 'ab%'", {n, s}, {{1, scEqual, 1}}},
      {"S LIKE 'ab'", {s}, {}},
      {"N BETWEEN 3 AND 7", {n}, {{1, scGreaterEqual, 1}, {1, scLowerEqual, 1}}},
      {"N BETWEEN 3 AND 7", {nDesc}, {{1, scLowerEqual, 1}, {1, scGreaterEqual, 1}}},
      {"N NOT BETWEEN 3 AND 7", {n}, {}},
      {"N BETWEEN M AND 7", {n}, {}},
      {"N BETWEEN NULL AND 7", {n}, {}},
      {"N BETWEEN 2.5 AND 7", {n}, {{1, scLowerEqual, 1}}},
      {"S BETWEEN 'a' AND 'c'", {sNoCase}, {{1, scGreaterEqual, 1}, {1, scLowerEqual, 1}}},
      {"S BETWEEN 'a' AND 'c'", {s}, {}},  // BETWEEN compares texts ignoring case
      {"S = '012345678'", {s}, {{1, scEqual, 1}}},
      {"S = '0123456789'", {s}, {}},  // as long as the column
      {"D = '20.11.2022'", {d}, {{1, scEqual, 1}}},
      {"D >= '20.11.2022'", {d}, {{1, scGreaterEqual, 1}}},
      {"D = 'xyz'", {d}, {}},
      {"N = NULL", {n}, {{1, scEqual, 1}}},  // read as N IS NULL
      {"B = 'x'", {{"B"}}, {}},
      {"S = 'ab*'", {s}, {}, false, -1, true},  // a prefix comparison
      {"S = 'ab'", {s}, {{1, scEqual, 1}}, false, -1, true},
      {"N = 5", {n}, {}, false, 2},
      {"N = 5", {n}, {{1, scEqual, 1}}, false, test::kScanSession},
  };
  // A fresh table per case, so one case's index and parse leave nothing behind for the next.
  for (const TOfferCase& c : cases) {
    SCOPED_TRACE(c.Filter);
    TScanTable table;
    table.AddIndexDef(1, c.Index, c.IndexOwner);
    auto e = table.Parse(c.Filter, c.CaseInsensitive, c.PartialKey);
    EXPECT_EQ(Offers(table, *e), c.Expected);
  }
}

TEST(IndexScanConditionsTest, EveryIndexOnTheColumnIsOfferedWithTheKeyAndItsParents) {
  TScanTable table;
  table.AddIndexDef(1, {{"N"}});
  table.AddIndexDef(2, {{"S"}});
  table.AddIndexDef(3, {{"N", true}, {"S"}});
  auto e = table.Parse("S = 'x' AND N < 42");
  std::vector<TQVNScanSearchCondition> offered;
  OfferIndexScanConditions(*e, table.IndexDefs, table.Defs(), test::kScanSession, offered);
  // Three offers: S = 'x' on index 2 from the first conjunct, then N < 42 on index 1 and on index
  // 3.
  ASSERT_EQ(offered.size(), 3u);
  EXPECT_EQ(offered[0].IndexID, 2);
  EXPECT_EQ(offered[1].IndexID, 1);
  EXPECT_EQ(offered[2].IndexID, 3);
  // Index 3 sorts N descending, so N < 42 is offered there as scGreater.
  EXPECT_EQ(offered[2].Condition, scGreater);
  for (const TQVNScanSearchCondition& c : offered) {
    EXPECT_TRUE(c.CreatedFromExpression);
    ASSERT_EQ(c.KeyRecordBufferSize, table.Defs().GetMemoryRecordBufferSize());
    ASSERT_EQ(c.ParentExpressions, std::vector<TQVNExpression*>{e.get()});
    ASSERT_EQ(c.ParentExpressionNodes.size(), 1u);
    // Index 2's offer comes from the root's child 0 (S = 'x'); the others come from child 1 (N <
    // 42).
    EXPECT_EQ(c.ParentExpressionNodes[0], &e->RootExprNode()->Child(c.IndexID == 2 ? 0 : 1));
    // Only the indexed column holds a value.
    EXPECT_TRUE(IsFieldNull(c.KeyRecordBuffer, 2));
    EXPECT_TRUE(IsFieldNull(c.KeyRecordBuffer, 3));
  }
  // The key of the single-column N index holds 42 in field 0 and leaves S (field 1) null.
  EXPECT_EQ(table.KeyInt(offered[1].KeyRecordBuffer, 0), 42);
  EXPECT_TRUE(IsFieldNull(offered[1].KeyRecordBuffer, 1));
  // The S key is read as zero-terminated text at field 1's memory offset.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(offered[0].KeyRecordBuffer +
                                                      table.Defs().GetFieldDef(1)->MemoryOffset())),
            "x");
}

TEST(IndexScanConditionsTest, ADateTextBecomesADateKey) {
  TScanTable table;
  table.AddIndexDef(1, {{"D"}});
  auto e = table.Parse("D = '20.11.2022'");
  std::vector<TQVNScanSearchCondition> offered;
  OfferIndexScanConditions(*e, table.IndexDefs, table.Defs(), test::kScanSession, offered);
  ASSERT_EQ(offered.size(), 1u);
  // The expected key comes from casting the same text to a date, so the test does not depend on
  // how dates are encoded.
  TQVNVariant expected;
  expected.SetAsAnsiString("20.11.2022");
  expected.Cast(bftDate);
  // Field 2 is D in TScanTable's layout, and it is not null.
  EXPECT_EQ(table.KeyInt(offered[0].KeyRecordBuffer, 2), expected.AsQVNDate());
  EXPECT_FALSE(IsFieldNull(offered[0].KeyRecordBuffer, 2));
}

TEST(IndexScanConditionsTest, ALikePrefixOffersAPrefixKeyAndStaysInItsExpression) {
  TScanTable table;
  table.AddIndexDef(1, {{"S"}});
  auto e = table.Parse("S LIKE 'ab%'");
  std::vector<TQVNScanSearchCondition> offered;
  OfferIndexScanConditions(*e, table.IndexDefs, table.Defs(), test::kScanSession, offered);
  ASSERT_EQ(offered.size(), 1u);
  // PartialCompare marks a prefix key: 'ab%' gives the key "ab".
  EXPECT_TRUE(offered[0].PartialCompare);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(offered[0].KeyRecordBuffer +
                                                      table.Defs().GetFieldDef(1)->MemoryOffset())),
            "ab");
  // LIKE keeps its own matching rules; the range only narrows what it tests.
  EXPECT_FALSE(CanExtractConjunct(*e->RootExprNode()));
  // The same text as a plain equality gives a whole-key comparison.
  auto equal = table.Parse("S = 'ab'");
  offered.clear();
  OfferIndexScanConditions(*equal, table.IndexDefs, table.Defs(), test::kScanSession, offered);
  ASSERT_EQ(offered.size(), 1u);
  EXPECT_FALSE(offered[0].PartialCompare);
}

TEST(IndexScanConditionsTest, ABetweenOffersBothBoundsAndStaysInItsExpression) {
  TScanTable table;
  table.AddIndexDef(1, {{"N"}});
  auto e = table.Parse("N BETWEEN 3 AND 7");
  std::vector<TQVNScanSearchCondition> offered;
  OfferIndexScanConditions(*e, table.IndexDefs, table.Defs(), test::kScanSession, offered);
  // Two offers, the lower bound 3 first, then 7. Both name the root node, since BETWEEN is one
  // node.
  ASSERT_EQ(offered.size(), 2u);
  EXPECT_EQ(table.KeyInt(offered[0].KeyRecordBuffer, 0), 3);
  EXPECT_EQ(table.KeyInt(offered[1].KeyRecordBuffer, 0), 7);
  for (const TQVNScanSearchCondition& c : offered)
    EXPECT_EQ(c.ParentExpressionNodes, std::vector<TQVNExprNode*>{e->RootExprNode()});
  // Either bound alone may be scanned, so the conjunct still tests the other.
  EXPECT_FALSE(CanExtractConjunct(*e->RootExprNode()));
}

TEST(IndexScanConditionsTest, OnlyAThreeValuedRangeReachingTheNullsStaysInItsExpression) {
  TScanTable table;
  struct TCase {
    const char* Filter;
    bool ThreeValued;
    bool Extractable;
  };
  // Under three-valued logic, N < 5, N <= 5 and 5 > N stay in the filter, while ranges on the
  // other side and equalities may be extracted. Without three-valued logic, the lower ranges may
  // be extracted too.
  for (const TCase& c : std::vector<TCase>{{"N < 5", true, false},
                                           {"N <= 5", true, false},
                                           {"5 > N", true, false},
                                           {"N > 5", true, true},
                                           {"N >= 5", true, true},
                                           {"N = 5", true, true},
                                           {"N IS NOT NULL", true, true},
                                           {"N < 5", false, true},
                                           {"N <= 5", false, true}}) {
    SCOPED_TRACE(c.Filter);
    auto e = table.Parse(c.Filter);
    // Only a comparison root gets the flag; other roots, such as IS NOT NULL, keep what Parse gave
    // them.
    if (auto* comparison = dynamic_cast<TQVNExprNodeComparison*>(e->RootExprNode()))
      comparison->SetThreeValueLogic(c.ThreeValued);
    EXPECT_EQ(CanExtractConjunct(*e->RootExprNode()), c.Extractable);
  }
}

}  // namespace
}  // namespace qvn
