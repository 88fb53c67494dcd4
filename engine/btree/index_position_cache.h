#pragma once
// Where a cursor's current record sits in the index it last moved along, so
// the next step need not search the tree for it again. Valid only for that
// index, that record and the table state it was taken in.

#include <cstdint>

#include "engine/btree/key_path.h"
#include "engine/storage/file/database_format.h"

namespace qvn {

class TQVNIndexPositionCache {
 public:
  void Clear() {
    Position.Clear();
    IndexID = -1;
    RecordID = TQVNPageItemID{};
    TableState = -1;
  }
  bool Holds(int32_t AIndexID, const TQVNPageItemID& ARecordID, int32_t ATableState) const {
    return IndexID == AIndexID && IndexID != -1 && RecordID == ARecordID && TableState == ATableState;
  }

  TQVNKeyPath Position;
  int32_t IndexID = -1;
  TQVNPageItemID RecordID;
  int32_t TableState = -1;
};

}  // namespace qvn
