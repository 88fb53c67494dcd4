#pragma once
// The rows an operator has kept under DISTINCT, by the key of their values
// (value_key.h): a row whose values equal those of a row kept before is
// dropped as it is produced, before it is stored. The rows kept are then
// exactly the first of each set of equal rows.

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/types/field_types.h"
#include "engine/types/variant.h"

namespace qvn {

class TQVNDistinctRows {
 public:
  // Columns: the column numbers compared; Types: the type the values of
  // each column (by number) are stored in, which they are compared in.
  // MemoryShare: the bytes the keys may take; beyond it new keys are no
  // longer noted, and rows that are not known repeats pass.
  TQVNDistinctRows(std::vector<int32_t> Columns, std::vector<TQVNBaseFieldType> Types, int64_t MemoryShare);

  const std::vector<int32_t>& Columns() const { return FColumns; }
  // False when Row (values by column number) repeats a row seen before.
  // A row whose values have no key always passes.
  bool IsNew(const std::vector<TQVNVariant>& Row);

 private:
  std::vector<int32_t> FColumns;
  std::vector<TQVNBaseFieldType> FTypes;
  int64_t FMemoryShare;
  int64_t FBytes = 0;
  std::unordered_set<std::string> FSeen;
  std::string FKey;
  TQVNVariant FCast;
};

}  // namespace qvn
