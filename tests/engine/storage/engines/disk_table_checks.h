#pragma once
// Checks of a disk table's consistency shared by the tests that share a file
// between processes or cut its writes short: every index lists exactly the
// records a physical scan finds, in the order of its key.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/disk_test_session.h"

namespace qvn::test {

// An index of a test table and the column numbers of its key.
struct TIndexKey {
  std::string Name;
  std::vector<size_t> Columns;
};

inline std::vector<TTestValue> KeyOf(const TTestRow& Row, const TIndexKey& Index) {
  std::vector<TTestValue> key;
  for (size_t c : Index.Columns) key.push_back(Row[c]);
  return key;
}

// The rows of a physical scan; each index holds the same rows, in ascending
// order of its key (NULL first, as the engine sorts).
inline std::vector<TTestRow> ScanAndCheckIndexes(TDiskTestTable& Table,
                                                 const std::vector<TIndexKey>& Indexes) {
  std::vector<TTestRow> rows = Table.Scan();
  std::vector<TTestRow> sorted = rows;
  std::sort(sorted.begin(), sorted.end());
  for (const TIndexKey& index : Indexes) {
    std::vector<TTestRow> inOrder = Table.Scan(index.Name);
    for (size_t i = 1; i < inOrder.size(); ++i)
      EXPECT_FALSE(KeyOf(inOrder[i], index) < KeyOf(inOrder[i - 1], index))
          << "index " << index.Name << " out of order at entry " << i;
    std::sort(inOrder.begin(), inOrder.end());
    EXPECT_EQ(inOrder, sorted) << "index " << index.Name << " disagrees with the table scan";
  }
  return rows;
}

}  // namespace qvn::test
