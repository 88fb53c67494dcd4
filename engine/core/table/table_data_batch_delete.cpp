// Deleting many records of a table in one go, for a caller that holds the
// table exclusively (a DELETE statement): the index upkeep runs index by
// index over all the records in each index's order, so that every leaf page
// is visited once for all of its entries instead of once per record.

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/base/scope_guard.h"
#include "engine/core/table/index_manager.h"
#include "engine/core/table/table_data.h"

namespace qvn {

namespace {

// The memory records of one batch take at most this many bytes.
constexpr size_t kBatchDeleteBytes = size_t{8} << 20;

}  // namespace

bool TQVNTableData::DeleteRecords(TQVNCursorState& Cursor, const std::vector<TQVNPageItemID>& RecordIDs,
                                  int64_t& Deleted) {
  Deleted = 0;
  TQVNTableDataLock lock(*this);
  for (const TQVNPageItemID& id : RecordIDs) {
    TQVNNavigationInfo nav;
    nav.GetRecordMode = grmCurrent;
    nav.RecordID = id;
    nav.RecordBuffer = Cursor.FCurrentRecordBuffer;
    FRecordManager->GetRecordBuffer(Cursor.SessionID(), nav);
    if (nav.GetRecordResult != grrOK) continue;
    Cursor.FCurrentRecordID = id;
    if (Cursor.FBookmarkOffset > 0)
      TQVNCursorState::WriteBookmarkRecordID(Cursor.FCurrentRecordBuffer, Cursor.FBookmarkOffset, id);
    if (!DeleteRecord(Cursor)) return false;
    ++Deleted;
  }
  return true;
}

void TQVNTableData::DeleteRecordsSteps(TQVNCursorState& Cursor, const std::vector<TQVNPageItemID>& RecordIDs,
                                       int64_t& Deleted) {
  CheckManagers();
  TQVNTableDataLock lock(*this);
  Deleted = 0;
  // The records of a batch are held in memory together: a large delete goes
  // in batches of a bounded size.
  const size_t recordSize = static_cast<size_t>(std::max(FFieldManager->MemoryRecordSize(), 1));
  const size_t perBatch = std::max<size_t>(1, kBatchDeleteBytes / recordSize);
  std::span<const TQVNPageItemID> left(RecordIDs);
  while (!left.empty()) {
    const size_t count = std::min(perBatch, left.size());
    int64_t deleted = 0;
    try {
      DeleteRecordsBatch(Cursor, left.first(count), deleted);
    } catch (...) {
      Deleted += deleted;
      throw;
    }
    Deleted += deleted;
    left = left.subspan(count);
  }
  Cursor.SetFirstPosition();
}

void TQVNTableData::DeleteRecordsBatch(TQVNCursorState& Cursor, std::span<const TQVNPageItemID> RecordIDs,
                                       int64_t& Deleted) {
  Deleted = 0;
  const int32_t session = Cursor.SessionID();
  PrepareMultiUserChange(Cursor, true);
  TQVNRecordBitmap* bitmap = Cursor.FRecordBitmap.get();
  const bool wasCurrent = bitmap != nullptr && bitmap->Active() && !bitmap->Outdated();

  // Each stored record once: its index entries are found by it.
  const auto size = static_cast<size_t>(std::max(FFieldManager->MemoryRecordSize(), 0));
  std::vector<uint8_t> records(size * RecordIDs.size());
  std::vector<TQVNPageItemID> ids;
  ids.reserve(RecordIDs.size());
  for (const TQVNPageItemID& id : RecordIDs) {
    TQVNNavigationInfo nav;
    nav.GetRecordMode = grmCurrent;
    nav.RecordID = id;
    nav.RecordBuffer = records.data() + ids.size() * size;
    FRecordManager->GetRecordBuffer(session, nav);
    if (nav.GetRecordResult == grrOK) ids.push_back(id);
  }
  std::vector<const uint8_t*> buffers(ids.size());
  for (size_t i = 0; i < ids.size(); ++i) buffers[i] = records.data() + i * size;

  FIndexManager->DeleteRecords(session, buffers, ids);
  size_t removed = 0;
  try {
    for (; removed < ids.size(); ++removed) {
      std::memcpy(Cursor.FCurrentRecordBuffer, buffers[removed], size);
      Cursor.FCurrentRecordID = ids[removed];
      DeleteRecordBLOBs(Cursor);
      RemoveStoredRecord(Cursor);
    }
    SaveSharedCounters(Cursor);
    // A batch update applies its changes once, at its end, deletes included.
    if (!Cursor.FBatchUpdate) ApplyChanges(session, Cursor.InTransaction());
  } catch (...) {
    // The records still stored keep their entries; the counters keep the
    // records already gone.
    const std::span<const uint8_t* const> kept = std::span<const uint8_t* const>(buffers).subspan(removed);
    const std::span<const TQVNPageItemID> keptIDs = std::span<const TQVNPageItemID>(ids).subspan(removed);
    QVNUndoQuietly([&] { FIndexManager->InsertRecords(session, kept, keptIDs); });
    QVNUndoQuietly([&] { SaveSharedCounters(Cursor); });
    TakeBackRecordChange(Cursor, rcDelete, false, nullptr);
    Deleted = static_cast<int64_t>(removed);
    Cursor.SetFirstPosition();
    throw;
  }
  Deleted = static_cast<int64_t>(ids.size());
  for (size_t i = 0; i < ids.size(); ++i) ReleaseReplacedBLOBs(rcDelete, buffers[i], nullptr);
  if (bitmap != nullptr && bitmap->Active() && !bitmap->IndexBased()) {
    for (const TQVNPageItemID& id : ids) bitmap->HideRecord(id);
    if (wasCurrent && Cursor.FDistinctFieldCount == 0) bitmap->SetTableState(CurrentTableState());
  }
}

}  // namespace qvn
