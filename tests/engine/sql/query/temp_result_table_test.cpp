// The rows of an operator: held in memory or, beyond the memory share, in a
// temporary table, read back alike in insertion order or in an order; a TOP
// over an order keeps only its rows.

#include "engine/sql/query/temp_result_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/session/cursor.h"
#include "engine/session/local_session.h"

namespace qvn {
namespace {

using TRows = std::vector<std::string>;

// Each test has a connected session with no file path, in which the result tables under test make
// their temporary tables.
class TempResultTableTest : public ::testing::Test {
 protected:
  TempResultTableTest() : FTemp("TEMP", "") { FTemp.SetConnected(true); }

  // Columns: an integer and a text.
  std::unique_ptr<TQVNTempResultTable> NewTable(int64_t MemoryShare) {
    return std::make_unique<TQVNTempResultTable>(
        FTemp, std::vector<TQVNTempColumn>{{aftInteger, 0}, {aftString, 10}}, MemoryShare);
  }
  // (number, text) pairs; a number below 0 is NULL.
  static void Fill(TQVNTempResultTable& Table, const std::vector<std::pair<int32_t, std::string>>& Rows) {
    std::vector<TQVNVariant> row(2);
    for (const auto& [n, text] : Rows) {
      // Both values are cleared for each row, so a negative number leaves the integer NULL.
      row[0].Clear();
      if (n >= 0) row[0].SetAsInt64(n);  // converted to the column's type
      row[1].Clear();
      row[1].SetAsAnsiString(text);
      Table.Append(row);
    }
  }
  static TRows Read(TQVNTempResultTable& Table) {
    TRows rows;
    TQVNVariant v;
    // Each row is read as number:text, with NULL standing for a null number.
    for (Table.First(); !Table.Eof(); Table.Next()) {
      Table.GetValue(0, v);
      std::string text = v.IsNull() ? "NULL" : std::to_string(v.AsInteger());
      Table.GetValue(1, v);
      rows.push_back(text + ":" + v.AsAnsiString());
    }
    return rows;
  }

  TQVNLocalSession FTemp;
};

// Keys repeat with different texts, and two rows have a NULL number, so the order cases show where
// NULLs and equal keys land.
const std::vector<std::pair<int32_t, std::string>> kRows = {{3, "c"}, {-1, "n"}, {1, "b"},  {3, "a"},
                                                            {2, "B"}, {1, "z"},  {-1, "m"}, {7, "x"}};

TEST_F(TempResultTableTest, RowsInMemoryReadAsRowsInATable) {
  struct TCase {
    std::vector<int32_t> Columns;
    std::vector<bool> Descending;
    TRows Expected;
  };
  // An empty column list reads in insertion order. Ordering by the number ascending and the text
  // descending puts 1:z before 1:b.
  const std::vector<TCase> cases = {
      {{}, {}, {"3:c", "NULL:n", "1:b", "3:a", "2:B", "1:z", "NULL:m", "7:x"}},
      // NULL first, equal keys in insertion order.
      {{0}, {}, {"NULL:n", "NULL:m", "1:b", "1:z", "2:B", "3:c", "3:a", "7:x"}},
      // Descending: NULL last, equal keys still in insertion order.
      {{0}, {true}, {"7:x", "3:c", "3:a", "2:B", "1:b", "1:z", "NULL:n", "NULL:m"}},
      {{0, 1}, {false, true}, {"NULL:n", "NULL:m", "1:z", "1:b", "2:B", "3:c", "3:a", "7:x"}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    const TCase& c = cases[i];
    auto memory = NewTable(-1);
    auto table = NewTable(0);  // no share: every row goes to the table
    Fill(*memory, kRows);
    Fill(*table, kRows);
    // The same rows held in memory and in a table must read back alike under every order.
    EXPECT_TRUE(memory->InMemory());
    EXPECT_FALSE(table->InMemory());
    memory->SetOrder(c.Columns, c.Descending);
    table->SetOrder(c.Columns, c.Descending);
    EXPECT_EQ(Read(*memory), c.Expected);
    EXPECT_EQ(Read(*table), c.Expected);
  }
  // Texts sort as the table's index sorts them.
  auto memory = NewTable(-1);
  auto table = NewTable(0);
  Fill(*memory, kRows);
  Fill(*table, kRows);
  // No expected list is written for the text order; the two tables only have to agree.
  memory->SetOrder({1});
  table->SetOrder({1});
  EXPECT_EQ(Read(*memory), Read(*table));
}

TEST_F(TempResultTableTest, RowsMoveIntoATableWhenTheyOutgrowTheirShare) {
  // 200 rows are more than a share of 4096 holds, so they move into the table.
  auto table = NewTable(4096);
  std::vector<std::pair<int32_t, std::string>> rows;
  // 37 and 200 share no factor, so (i*37)%200 gives each number from 0 to 199 exactly once (i = 1
  // gives 37). The ordered read must therefore give exactly 0 to 199.
  for (int32_t i = 0; i < 200; ++i) rows.emplace_back((i * 37) % 200, "t" + std::to_string(i % 7));
  Fill(*table, rows);
  EXPECT_FALSE(table->InMemory());
  EXPECT_EQ(table->RowCount(), 200);
  table->SetOrder({0});
  TRows read = Read(*table);
  ASSERT_EQ(read.size(), 200u);
  for (int32_t n = 0; n < 200; ++n)
    EXPECT_EQ(read[static_cast<size_t>(n)].substr(0, read[static_cast<size_t>(n)].find(':')),
              std::to_string(n));
}

TEST_F(TempResultTableTest, RowLimitKeepsTheFirstRowsOfTheOrder) {
  for (const bool descending : {false, true}) {
    SCOPED_TRACE(descending);
    auto limited = NewTable(-1);
    auto full = NewTable(-1);
    // Order and limit are set before the rows go in, so at most three rows are ever kept.
    limited->SetOrder({0}, {descending});
    limited->SetRowLimit(3);
    std::vector<std::pair<int32_t, std::string>> rows;
    // Each key from 0 to 99 appears ten times, so the first three rows of the order all share one
    // key. The limited table must keep the same three as the full order: the ones inserted first.
    for (int32_t i = 0; i < 1000; ++i) rows.emplace_back((i * 7919) % 100, "r" + std::to_string(i));
    Fill(*limited, rows);
    Fill(*full, rows);
    full->SetOrder({0}, {descending});
    EXPECT_EQ(limited->RowCount(), 3);
    TRows first = Read(*full);
    first.resize(3);
    EXPECT_EQ(Read(*limited), first);
  }
  auto none = NewTable(-1);
  none->SetOrder({0});
  // A limit of 0 keeps no row at all.
  none->SetRowLimit(0);
  Fill(*none, kRows);
  EXPECT_EQ(none->RowCount(), 0);
  EXPECT_TRUE(Read(*none).empty());
}

TEST_F(TempResultTableTest, ResultCursorReadsRowsHeldInMemoryInOrder) {
  auto table = NewTable(-1);
  Fill(*table, kRows);
  table->SetOrder({0}, {true});
  // The cursor shows the text column first as T and the number as N. Field 0 is therefore the
  // text, read in descending number order with NULLs last.
  std::unique_ptr<TQVNLocalCursor> cursor = table->OpenResultCursor({1, 0}, {"T", "N"});
  // Rows held in memory are read through a temporary index.
  EXPECT_TRUE(cursor->IndexName().starts_with("TEMPORARY_INDEX_"));
  TRows read;
  TQVNVariant v;
  while (cursor->GetRecordBuffer(grmNext) == grrOK) {
    cursor->GetFieldValue(v, 0, false);
    read.push_back(v.AsAnsiString());
  }
  EXPECT_EQ(read, (TRows{"x", "c", "a", "B", "b", "z", "n", "m"}));
}

}  // namespace
}  // namespace qvn

namespace qvn {
namespace {

TEST_F(TempResultTableTest, RepeatedRowsGoAndTheFirstOfEachStays) {
  const std::vector<std::pair<int32_t, std::string>> rows = {{1, "a"},  {1, "a"}, {2, "a"}, {-1, "a"},
                                                             {-1, "a"}, {1, "A"}, {2, "a"}};
  auto both = NewTable(-1);
  Fill(*both, rows);
  // Rows equal on both columns count as repeats, NULL numbers equal each other, and 1:A differs
  // from 1:a. The first row of each group stays, which leaves 4 rows.
  both->DropRepeatedRows({0, 1});
  EXPECT_EQ(both->RowCount(), 4);
  EXPECT_EQ(Read(*both), (TRows{"1:a", "2:a", "NULL:a", "1:A"}));
  auto texts = NewTable(-1);
  Fill(*texts, rows);
  // Comparing the texts alone, a and A differ, so only the first row of each text survives.
  texts->DropRepeatedRows({1});
  EXPECT_EQ(Read(*texts), (TRows{"1:a", "1:A"}));
}

}  // namespace
}  // namespace qvn
