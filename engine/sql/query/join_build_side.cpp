/*
 * Keeps one join input's rows in flat vectors: FColumnCount values per row, plus the keys, either
 * as one int64 per row or as one variant per key column per row. Add charges each row against the
 * memory share and records whether it has a NULL key. Seal lists the rows that can be found in
 * FOrder, sorted by key, and for an integer key maps each key to its run in FOrder. Find answers a
 * probe from that run or by binary search. Rows added after Seal are not in FOrder or the index.
 */
#include "engine/sql/query/join_build_side.h"

#include <algorithm>

#include "engine/base/checked_arith.h"
#include "engine/sql/query/integer_value.h"

namespace qvn {

TQVNJoinBuildSide::TQVNJoinBuildSide(std::vector<TQVNBaseFieldType> KeyTypes, int32_t ColumnCount,
                                     int64_t MemoryShare)
    : FKeyTypes(std::move(KeyTypes)),
      FColumnCount(ColumnCount),
      FMemoryShare(MemoryShare),
      FIntegerKey(FKeyTypes.size() == 1 && QVNIsIntegerLikeType(FKeyTypes[0])) {}

bool TQVNJoinBuildSide::IntegerKeyOf(const TQVNVariant& Key, int64_t& Value) {
  return QVNReadIntegerValue(Key.DataType(), Key.pData(), Key.DataSize(), Value);
}

bool TQVNJoinBuildSide::HasNullKey(const std::vector<TQVNVariant>& Keys) {
  for (const TQVNVariant& k : Keys)
    if (k.IsNull()) return true;
  return false;
}

bool TQVNJoinBuildSide::Add(const std::vector<TQVNVariant>& Keys, const std::vector<TQVNVariant>& Values) {
  // What the row takes: its values and keys, each with its data counted
  // whole (a short value that lives inside the value object counts twice).
  int64_t bytes =
      static_cast<int64_t>(sizeof(TQVNVariant)) * (FColumnCount + static_cast<int64_t>(Keys.size()));
  for (const TQVNVariant& v : Values) bytes += v.IsNull() ? 0 : v.DataSize();
  for (const TQVNVariant& k : Keys) bytes += k.IsNull() ? 0 : k.DataSize();
  // The total is compared before anything is stored, so a refused row leaves FBytes and every
  // vector unchanged.
  const int64_t total = QVNCheckedAdd<int64_t>(FBytes, bytes);
  if (total > FMemoryShare) return false;
  FBytes = total;
  const bool nullKey = HasNullKey(Keys);
  FNullKey.push_back(nullKey);
  if (FIntegerKey) {
    int64_t key = 0;
    if (!nullKey && !IntegerKeyOf(Keys[0], key))
      FNullKey.back() = true;  // a value of the wrong size meets nothing
    // A value is pushed for every row, NULL or not, so FIntegerKeys[row] stays aligned with the
    // row numbers that Seal and Find use.
    FIntegerKeys.push_back(key);
  } else {
    for (const TQVNVariant& k : Keys) FKeys.push_back(k);
  }
  // Short value lists are padded with default-constructed variants and extra values are ignored.
  // Each row therefore takes exactly FColumnCount slots, which is what Value's Row * FColumnCount
  // + Column indexing relies on.
  for (int32_t i = 0; i < FColumnCount; ++i) {
    const size_t c = static_cast<size_t>(i);
    if (c < Values.size())
      FValues.push_back(Values[c]);
    else
      FValues.emplace_back();
  }
  ++FRowCount;
  return true;
}

int TQVNJoinBuildSide::CompareKeys(const TQVNVariant* A, const TQVNVariant* B) const {
  for (size_t i = 0; i < FKeyTypes.size(); ++i) {
    const TQVNCompareResult r = A[i].Compare(B[i], false, false, false);
    if (r == cmprLower) return -1;
    if (r == cmprGreater) return 1;
  }
  return 0;
}

void TQVNJoinBuildSide::Seal() {
  FOrder.clear();
  for (int64_t row = 0; row < FRowCount; ++row)
    if (FKeyTypes.empty() || !FNullKey[static_cast<size_t>(row)]) FOrder.push_back(row);
  if (FKeyTypes.empty()) return;
  if (FIntegerKey) {
    // A stable sort keeps rows of equal keys in the order they were added, and Find returns them
    // in that order.
    std::stable_sort(FOrder.begin(), FOrder.end(), [this](int64_t A, int64_t B) {
      return FIntegerKeys[static_cast<size_t>(A)] < FIntegerKeys[static_cast<size_t>(B)];
    });
    FIntegerIndex.reserve(FOrder.size());
    // Collapses each run of equal keys into its start and length. For example, sorted keys 3, 3, 7
    // give the entries 3 → (0, 2) and 7 → (2, 1).
    for (size_t i = 0; i < FOrder.size();) {
      const int64_t key = FIntegerKeys[static_cast<size_t>(FOrder[i])];
      size_t end = i + 1;
      while (end < FOrder.size() && FIntegerKeys[static_cast<size_t>(FOrder[end])] == key) ++end;
      FIntegerIndex.emplace(key, std::make_pair(static_cast<int64_t>(i), static_cast<int64_t>(end - i)));
      i = end;
    }
    return;
  }
  const size_t width = FKeyTypes.size();
  std::stable_sort(FOrder.begin(), FOrder.end(), [&](int64_t A, int64_t B) {
    return CompareKeys(&FKeys[static_cast<size_t>(A) * width], &FKeys[static_cast<size_t>(B) * width]) < 0;
  });
}

void TQVNJoinBuildSide::Find(const std::vector<TQVNVariant>& Keys, const int64_t*& First,
                             const int64_t*& Last) const {
  First = Last = FOrder.data();
  if (FKeyTypes.empty()) {
    Last = FOrder.data() + FOrder.size();
    return;
  }
  // First and Last both point at the start of FOrder here, so a NULL probe finds an empty range.
  if (HasNullKey(Keys)) return;
  if (FIntegerKey) {
    int64_t key = 0;
    if (!IntegerKeyOf(Keys[0], key)) return;
    const auto found = FIntegerIndex.find(key);
    if (found == FIntegerIndex.end()) return;
    First = FOrder.data() + found->second.first;
    Last = First + found->second.second;
    return;
  }
  const size_t width = FKeyTypes.size();
  const TQVNVariant* probe = Keys.data();
  // The value -1 stands for the probe inside the comparator, so one comparison serves both the
  // row-before-probe and probe-before-row tests of equal_range.
  const auto range = std::equal_range(FOrder.begin(), FOrder.end(), int64_t{-1}, [&](int64_t A, int64_t B) {
    const TQVNVariant* a = A < 0 ? probe : &FKeys[static_cast<size_t>(A) * width];
    const TQVNVariant* b = B < 0 ? probe : &FKeys[static_cast<size_t>(B) * width];
    return CompareKeys(a, b) < 0;
  });
  First = FOrder.data() + (range.first - FOrder.begin());
  Last = FOrder.data() + (range.second - FOrder.begin());
}

}  // namespace qvn
