/*
 * Decides for each produced row whether its compared columns repeat an earlier row. It builds a
 * byte key from their values and looks that key up in a set of keys already seen.
 */
#include "engine/sql/query/distinct_rows.h"

#include "engine/sql/query/value_key.h"

namespace qvn {

namespace {
// What an entry of the set takes beyond its key.
constexpr int64_t kEntryOverhead = 64;
}  // namespace

TQVNDistinctRows::TQVNDistinctRows(std::vector<int32_t> Columns, std::vector<TQVNBaseFieldType> Types,
                                   int64_t MemoryShare)
    : FColumns(std::move(Columns)), FTypes(std::move(Types)), FMemoryShare(MemoryShare) {}

bool TQVNDistinctRows::IsNew(const std::vector<TQVNVariant>& Row) {
  FKey.clear();
  for (int32_t column : FColumns) {
    const TQVNVariant* value = &Row[static_cast<size_t>(column)];
    const TQVNBaseFieldType type = FTypes[static_cast<size_t>(column)];
    // A value held in another type is first cast to the column's stored type, so equal values give
    // equal keys.
    if (!value->IsNull() && value->DataType() != type) {
      FCast.Assign(*value, true);
      FCast.Cast(type);
      value = &FCast;
    }
    // A value the key builder cannot key makes the row pass at once, and the row is not noted.
    if (QVNAppendValueKey(FKey, *value) != vkrKey) return true;
  }
  if (FSeen.find(FKey) != FSeen.end()) return false;
  // The limit is tested before adding, so the set can go past MemoryShare by one entry. With
  // MemoryShare 100, a 40-byte key raises FBytes from 0 to 104. The next new key is then not
  // stored, but known repeats are still dropped.
  if (FBytes <= FMemoryShare) {
    FSeen.insert(FKey);
    FBytes += static_cast<int64_t>(FKey.size()) + kEntryOverhead;
  }
  return true;
}

}  // namespace qvn
