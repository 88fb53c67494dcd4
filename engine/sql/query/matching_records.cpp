#include "engine/sql/query/matching_records.h"

#include <vector>

#include "engine/session/cursor.h"
#include "engine/sql/expr/expression.h"

namespace qvn {

std::vector<TQVNPageItemID> CollectMatchingRecords(TQVNLocalCursor& Cursor, TQVNExpression* Where) {
  std::vector<TQVNPageItemID> ids;
  Cursor.InternalFirst();
  while (Cursor.GetRecordBuffer(grmNext) == grrOK)
    if (Where == nullptr || Where->GetResult()) ids.push_back(Cursor.FCurrentRecordID);
  return ids;
}

int32_t ChangeMatchingRecords(TQVNLocalCursor& Cursor, TQVNExpression* Where,
                              const std::function<void()>& Change) {
  int32_t changed = 0;
  for (const TQVNPageItemID& id : CollectMatchingRecords(Cursor, Where)) {
    if (!StandOnRecord(Cursor, id)) continue;
    Change();
    ++changed;
  }
  return changed;
}

bool StandOnRecord(TQVNLocalCursor& Cursor, const TQVNPageItemID& RecordID) {
  std::vector<uint8_t> mark(static_cast<size_t>(Cursor.FRecordSize));
  TQVNCursorState::WriteBookmarkRecordID(mark.data(), Cursor.BookmarkOffset(), RecordID);
  Cursor.GotoBookmark(mark.data());
  return Cursor.GetRecordBuffer(grmCurrent) == grrOK;
}

}  // namespace qvn
