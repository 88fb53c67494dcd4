#pragma once
// The groups of a grouping kept open all at once, found by the key of their
// GROUP BY values (value_key.h) as the input rows come in any order. Each
// group holds a running state for every aggregate of the grouping and the
// input values it shows; moving to a group (Enter) points the aggregates at
// its states, so that they accumulate the row into it.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/sql/expr/expr_node_aggregated.h"
#include "engine/types/variant.h"

namespace qvn {

class TQVNGroupTable {
 public:
  struct TGroup {
    std::vector<TQVNAggregateState> States;  // one per aggregate
    std::vector<TQVNVariant> KeyValues;      // the GROUP BY values of its first row
    std::vector<TQVNVariant> Row;            // input values by column number
  };

  // Aggregates: every aggregate the grouping drives; ColumnCount: the
  // number of input columns a group keeps room for.
  TQVNGroupTable(std::vector<TQVNExprNodeAggregated*> Aggregates, size_t ColumnCount);
  // The aggregates go back to their own states.
  ~TQVNGroupTable();
  TQVNGroupTable(const TQVNGroupTable&) = delete;
  TQVNGroupTable& operator=(const TQVNGroupTable&) = delete;

  // The number of the group of Key; a new group when none has it (IsNew).
  size_t Find(const std::string& Key, bool& IsNew);
  // A new group that no key finds (its key equals no other).
  size_t AddUnique();
  size_t Count() const { return FGroups.size(); }
  TGroup& Group(size_t No) { return *FGroups[No]; }
  // Points every aggregate at the states of group No.
  void Enter(size_t No);
  // Points the aggregates back at their own states.
  void Leave();
  // A rough count of the bytes the groups hold: keys, states and values,
  // and Extra bytes the caller counts on top (values aggregates collect).
  int64_t BytesHeld() const { return FBytes; }
  void AddBytes(int64_t Extra) { FBytes += Extra; }

 private:
  size_t NewGroup(size_t KeySize);

  std::vector<TQVNExprNodeAggregated*> FAggregates;
  size_t FColumnCount;
  std::vector<std::unique_ptr<TGroup>> FGroups;
  std::unordered_map<std::string, size_t> FIndex;
  int64_t FBytes = 0;
};

}  // namespace qvn
