#include "engine/sql/query/matching_records.h"

#include <algorithm>
#include <vector>

#include "engine/session/cursor.h"
#include "engine/sql/expr/expression.h"

namespace qvn {

namespace {

// Makes the condition the cursor's SQL filter for the length of a walk, so
// that the table's record search may serve its conjuncts by an index range,
// and takes it off again however the walk ends.
class TWhereAsFilter {
 public:
  TWhereAsFilter(TQVNLocalCursor& Cursor, TQVNExpression* Where) : FCursor(Cursor) {
    FCursor.FSQLFilterExpression = Where;
    FCursor.DisableRecordBitmap();
  }
  ~TWhereAsFilter() {
    FCursor.FSQLFilterExpression = nullptr;
    FCursor.DisableRecordBitmap();
  }
  TWhereAsFilter(const TWhereAsFilter&) = delete;
  TWhereAsFilter& operator=(const TWhereAsFilter&) = delete;

 private:
  TQVNLocalCursor& FCursor;
};

}  // namespace

std::vector<TQVNPageItemID> CollectMatchingRecords(TQVNLocalCursor& Cursor, TQVNExpression* Where) {
  std::vector<TQVNPageItemID> ids;
  TWhereAsFilter filter(Cursor, Where);
  Cursor.InternalFirst();
  while (Cursor.GetRecordBuffer(grmNext) == grrOK) ids.push_back(Cursor.FCurrentRecordID);
  // A walk along an index meets the records in its order.
  std::sort(ids.begin(), ids.end());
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
