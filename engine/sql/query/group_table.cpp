/*
 * Keeps the open groups in a vector addressed by number, with a hash map from key to number. Enter
 * hands each aggregate a pointer to the chosen group's state, and Leave, also run by the
 * destructor, hands each one null.
 */
#include "engine/sql/query/group_table.h"

namespace qvn {

namespace {
// What a group and an entry of the hash index take beyond their key.
constexpr int64_t kGroupOverhead = 128;
}  // namespace

TQVNGroupTable::TQVNGroupTable(std::vector<TQVNExprNodeAggregated*> Aggregates, size_t ColumnCount)
    : FAggregates(std::move(Aggregates)), FColumnCount(ColumnCount) {}

TQVNGroupTable::~TQVNGroupTable() { Leave(); }

size_t TQVNGroupTable::NewGroup(size_t KeySize) {
  // Groups live behind unique_ptr, so the state addresses given out by Enter and the references
  // from Group stay valid as FGroups grows.
  auto group = std::make_unique<TGroup>();
  group->States.reserve(FAggregates.size());
  for (TQVNExprNodeAggregated* a : FAggregates) group->States.push_back(a->NewState());
  group->Row.resize(FColumnCount);
  FGroups.push_back(std::move(group));
  // Rough size is key bytes plus state and row slots plus overhead. For example, a 10-byte key
  // with 2 aggregates and 3 columns adds 10 + 2 state sizes + 3 variant sizes + 128.
  FBytes += static_cast<int64_t>(KeySize + FAggregates.size() * sizeof(TQVNAggregateState) +
                                 FColumnCount * sizeof(TQVNVariant)) +
            kGroupOverhead;
  return FGroups.size() - 1;
}

size_t TQVNGroupTable::Find(const std::string& Key, bool& IsNew) {
  const auto found = FIndex.find(Key);
  IsNew = found == FIndex.end();
  if (!IsNew) return found->second;
  // The group is created first so that its number, the last vector index, is what the map stores.
  const size_t no = NewGroup(Key.size());
  FIndex.emplace(Key, no);
  return no;
}

// A key size of 0 and no map entry, so Find never returns this group.
size_t TQVNGroupTable::AddUnique() { return NewGroup(0); }

void TQVNGroupTable::Enter(size_t No) {
  TGroup& group = *FGroups[No];
  for (size_t i = 0; i < FAggregates.size(); ++i) FAggregates[i]->UseState(&group.States[i]);
}

void TQVNGroupTable::Leave() {
  for (TQVNExprNodeAggregated* a : FAggregates) a->UseState(nullptr);
}

}  // namespace qvn
