#include "engine/core/table/stored_record_filter.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/engine/core/table/scan_test_table.h"

namespace qvn {
namespace {

using test::TScanTable;

struct TFilterCase {
  const char* Filter;
  // Every record with N and M set gets the filter's own answer: the stored
  // tests decide exactly what the condition decides.
  bool Exact;
  bool Offers;  // some conjunct is tested on the stored record
};

// The stored tests never turn away a record the condition accepts, and for
// the conditions made of whole-number comparisons they turn away every
// record the condition refuses (NULL columns aside).
TEST(StoredRecordFilterTest, RefusesOnlyRecordsTheConditionRefuses) {
  TScanTable table;
  const std::vector<TFilterCase> cases = {
      {"N = 5", true, true},
      {"N > 5", true, true},
      {"N >= 5", true, true},
      {"N < 5", true, true},
      {"N <= 3", true, true},
      {"5 > N", true, true},
      {"N = 5.0", true, true},
      {"N BETWEEN 3 AND 7", true, true},
      {"N BETWEEN 7 AND 3", true, true},
      {"N = 5 AND M < 3", true, true},
      {"N > 0 AND N < 7 AND M >= 3", true, true},
      {"N = 2147483647", true, true},
      {"N < 2147483647", true, true},
      {"N > -5", false, false},
      {"N = 2.5", false, false},
      {"N < 2.5", false, false},
      {"N < 3000000000", false, false},
      {"N = 5 OR M = 3", false, false},
      {"N <> 5", false, false},
      {"NOT (N = 5)", false, false},
      {"N = M", false, false},
      {"N IS NULL", false, false},
      {"S = 'abc'", false, false},
      {"N = 5 AND S = 'abc'", false, true},
  };
  const std::vector<std::optional<int32_t>> values = {std::nullopt, -2147483647 - 1, -5, 0, 3, 5, 7,
                                                      2147483647};
  const int32_t storedSize = table.Defs().GetDiskRecordBufferSize();
  for (const TFilterCase& c : cases) {
    std::unique_ptr<TQVNExpression> e = table.Parse(c.Filter);
    TQVNStoredRecordFilter filter;
    filter.AddExpression(*e, table.Defs(), storedSize);
    int32_t refused = 0;
    for (const std::optional<int32_t>& n : values)
      for (const std::optional<int32_t>& m : {std::optional<int32_t>(), std::optional<int32_t>(0),
                                              std::optional<int32_t>(3), std::optional<int32_t>(9)}) {
        // N and M lie before the BLOB column, where both forms agree.
        std::vector<uint8_t> record = table.Key(n, m);
        table.SetCurrent(record);
        const bool accepted = e->GetResult();
        const bool mayAccept = filter.MayAccept(record.data());
        if (accepted) {
          EXPECT_TRUE(mayAccept) << c.Filter;
        }
        if (c.Exact && n && m) {
          EXPECT_EQ(mayAccept, accepted) << c.Filter << " N=" << *n << " M=" << *m;
        }
        if (!mayAccept) ++refused;
      }
    EXPECT_EQ(!filter.Empty(), c.Offers) << c.Filter;
    if (c.Exact) {
      EXPECT_GT(refused, 0) << c.Filter;
    }
  }
}

TEST(StoredRecordFilterTest, ANullColumnIsLeftToTheCondition) {
  TScanTable table;
  std::unique_ptr<TQVNExpression> e = table.Parse("N = 5");
  TQVNStoredRecordFilter filter;
  filter.AddExpression(*e, table.Defs(), table.Defs().GetDiskRecordBufferSize());
  ASSERT_FALSE(filter.Empty());
  std::vector<uint8_t> record = table.Key(std::nullopt);
  EXPECT_TRUE(filter.MayAccept(record.data()));
}

TEST(StoredRecordFilterTest, AColumnBeyondTheStoredRecordOffersNothing) {
  TScanTable table;
  std::unique_ptr<TQVNExpression> e = table.Parse("M = 5");
  TQVNStoredRecordFilter filter;
  const TQVNFieldDef& m = *table.Defs().GetFieldDefByName("M");
  filter.AddExpression(*e, table.Defs(), m.DiskOffset() + 3);
  EXPECT_TRUE(filter.Empty());
  filter.AddExpression(*e, table.Defs(), m.DiskOffset() + 4);
  EXPECT_FALSE(filter.Empty());
}

}  // namespace
}  // namespace qvn
