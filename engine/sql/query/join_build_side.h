#pragma once
// The rows of one input of a join held in memory with their join keys, so
// that the rows of the other input find their partners by key instead of
// both inputs being sorted.
//
// Keys are given already converted to the type in which the two inputs
// compare (one type per key column). A row with a NULL key is kept (an outer
// join may still show it) but never found. Rows of equal keys are found in
// the order they were added. Without key columns every row is found for
// every probe (a cross join).
//
// A key of one integer-like column is found through a hash of its value;
// any other key through a binary search over the rows sorted with the
// engine's value comparison (case-sensitive, no three-valued logic), the
// comparison the join's sort-merge form uses.

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "engine/types/field_types.h"
#include "engine/types/variant.h"

namespace qvn {

class TQVNJoinBuildSide {
 public:
  // MemoryShare: the bytes the rows may take; Add refuses a row beyond it.
  TQVNJoinBuildSide(std::vector<TQVNBaseFieldType> KeyTypes, int32_t ColumnCount, int64_t MemoryShare);
  TQVNJoinBuildSide(const TQVNJoinBuildSide&) = delete;
  TQVNJoinBuildSide& operator=(const TQVNJoinBuildSide&) = delete;

  // Adds a row: its keys (in the key types or NULL) and its column values.
  // False, with nothing added, once the rows would outgrow the memory share.
  bool Add(const std::vector<TQVNVariant>& Keys, const std::vector<TQVNVariant>& Values);
  // Builds the lookup once every row is in.
  void Seal();

  int64_t RowCount() const { return FRowCount; }
  const TQVNVariant& Value(int64_t Row, int32_t Column) const {
    return FValues[static_cast<size_t>(Row * FColumnCount + Column)];
  }
  // The numbers of the rows whose keys equal Keys (none when a key is NULL),
  // as the range [First, Last).
  void Find(const std::vector<TQVNVariant>& Keys, const int64_t*& First, const int64_t*& Last) const;

 private:
  static bool HasNullKey(const std::vector<TQVNVariant>& Keys);
  // The key of one integer-like column as a 64-bit integer; false for any
  // other type.
  static bool IntegerKeyOf(const TQVNVariant& Key, int64_t& Value);
  int CompareKeys(const TQVNVariant* A, const TQVNVariant* B) const;

  std::vector<TQVNBaseFieldType> FKeyTypes;
  int32_t FColumnCount;
  int64_t FMemoryShare;
  int64_t FBytes = 0;
  int64_t FRowCount = 0;
  bool FIntegerKey;                   // one key column of an integer-like type
  std::vector<TQVNVariant> FValues;   // FColumnCount values per row
  std::vector<TQVNVariant> FKeys;     // the keys per row (other than an integer key)
  std::vector<int64_t> FIntegerKeys;  // the integer key per row
  std::vector<bool> FNullKey;         // per row: a key is NULL
  std::vector<int64_t> FOrder;        // the rows that can be found, in key order
  // An integer key's rows: where they start in FOrder and how many there are.
  std::unordered_map<int64_t, std::pair<int64_t, int64_t>> FIntegerIndex;
};

}  // namespace qvn
