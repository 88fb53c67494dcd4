// TQVNLocalCursor: navigation, record numbers, record order and searches.

#include <vector>

#include "engine/btree/index.h"
#include "engine/core/table/index_manager.h"
#include "engine/errors/exceptions.h"
#include "engine/session/cursor.h"
#include "engine/sql/expr/expression.h"

namespace qvn {

namespace {

// The current index's order of two records, over all its columns.
int32_t CompareByIndex(TQVNTableData& Table, int32_t IndexID, const uint8_t* Record1,
                       const uint8_t* Record2) {
  // A missing definition for the id leaves the column count at zero, and that count is what the
  // index comparison is asked to use.
  TQVNBaseIndexManager& indexes = Table.IndexManager();
  const auto* def = static_cast<const TQVNIndexDef*>(indexes.IndexDefs().GetDefByObjectId(IndexID));
  const int32_t columns = def ? def->ColumnCount() : 0;
  const int order = indexes.OpenIndex(IndexID).CompareRecordBuffersByIndex(Record1, Record2, columns);
  // The raw result is folded to -1, 0 or 1, the same scale the record-id fallback in
  // CompareRecordsOrder returns.
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

}  // namespace

// Reads under the table data's lock. A grrError for which the table recorded a reason becomes an
// exception carrying a copy of that reason.
TQVNGetRecordResult TQVNLocalCursor::GetRecordBuffer(TQVNGetRecordMode GetRecordMode) {
  TQVNTableData& table = TableData();
  TQVNTableDataLock lock(table);
  const TQVNGetRecordResult result = table.GetRecordBuffer(*this, GetRecordMode);
  // A record that cannot be read is an engine failure the owner must see
  // with its reason (a damaged page, for one), not the end of the data.
  if (result == grrError)
    if (const EQVNException* reason = table.LastReadError()) throw EQVNException(*reason);
  // Any other result, including a grrError with no recorded reason, goes back to the caller
  // unchanged.
  return result;
}

int64_t TQVNLocalCursor::GetRecordCount() { return TableData().GetRecordCount(*this); }

void TQVNLocalCursor::SetRecNo(int64_t Value) { TableData().SetRecNo(*this, Value); }

int64_t TQVNLocalCursor::GetRecNo() { return TableData().GetRecNo(*this); }

// With a current index, both records are read and ordered by its columns. A record that cannot be
// read sorts last: a missing first record gives -1, a missing second gives 1. Equal keys, or no
// index, fall back to physical order, page first and then item, so (5,2) against (5,7) gives -1.
int32_t TQVNLocalCursor::CompareRecordsOrder(const TQVNPageItemID& RecordID1,
                                             const TQVNPageItemID& RecordID2) {
  TQVNTableData& table = TableData();
  TQVNTableDataLock lock(table);
  if (FIndexID != -1) {
    // The read below overwrites the current id and the first and last flags, so the owner's
    // position is saved here and restored on both exits.
    const TQVNCursorPosition saved = SavePosition();
    uint8_t* const current = FCurrentRecordBuffer;
    std::vector<uint8_t> first(static_cast<size_t>(FRecordBufferSize));
    std::vector<uint8_t> second(static_cast<size_t>(FRecordBufferSize));
    const auto read = [&](const TQVNPageItemID& ID, std::vector<uint8_t>& Into) {
      FCurrentRecordBuffer = Into.data();
      FCurrentRecordID = ID;
      FFirstPosition = false;
      FLastPosition = false;
      // A record counts as read only if the read is grrOK and the cursor is still on the requested
      // id, not a neighbour the table moved to.
      return table.GetRecordBuffer(*this, grmCurrent) == grrOK && FCurrentRecordID == ID;
    };
    int32_t answer = 0;
    try {
      if (!read(RecordID1, first))
        answer = -1;
      else if (!read(RecordID2, second))
        answer = 1;
      else
        answer = CompareByIndex(table, FIndexID, first.data(), second.data());
    } catch (...) {
      // The owner's buffer pointer goes back before the position is restored, so the restore works
      // on the owner's buffer and not on a local vector.
      FCurrentRecordBuffer = current;
      RestorePosition(saved);
      throw;
    }
    FCurrentRecordBuffer = current;
    RestorePosition(saved);
    if (answer != 0) return answer;
  }
  if (RecordID1.PageNo != RecordID2.PageNo) return RecordID1.PageNo < RecordID2.PageNo ? -1 : 1;
  if (RecordID1.PageItemNo != RecordID2.PageItemNo)
    return RecordID1.PageItemNo < RecordID2.PageItemNo ? -1 : 1;
  return 0;
}

// Builds a search expression over the named columns and values and lets the table run it from this
// cursor.
bool TQVNLocalCursor::Locate(std::string_view KeyFields, const std::vector<TQVNVariant>& KeyValues,
                             bool CaseInsensitive, bool PartialKey) {
  TQVNExpression search;
  search.ParseForLocate(this, KeyFields, KeyValues, CaseInsensitive, PartialKey);
  return TableData().Locate(*this, &search);
}

// Asks the table for an index range that covers the view. On success that index becomes current,
// its bounds are applied, and the cursor moves to the first position. Returns false and changes
// nothing if no range is found or the index is unknown.
bool TQVNLocalCursor::NarrowViewToIndexRange() {
  TQVNTableData& table = TableData();
  TQVNTableDataLock lock(table);
  TQVNViewIndexRange range;
  if (!table.FindViewIndexRange(*this, range)) return false;
  const TQVNIndexDef* def = nullptr;
  for (int32_t i = 0; i < FIndexDefs.Count() && def == nullptr; ++i)
    if (FIndexDefs.GetIndexDef(i)->ObjectID() == range.IndexID) def = FIndexDefs.GetIndexDef(i);
  // An index the cursor's definitions do not know (another session's
  // temporary one) cannot become its current index.
  if (def == nullptr) return false;
  // The range is moved into the member first, because ApplyRange is given pointers into its Start
  // and End keys. An empty key is passed as null, meaning that side has no bound.
  FViewRange = std::move(range);
  FIndexName = def->Name();
  FIndexID = FViewRange.IndexID;
  ApplyRange(FViewRange.Start.empty() ? nullptr : FViewRange.Start.data(),
             FViewRange.End.empty() ? nullptr : FViewRange.End.data(), FViewRange.StartKeyFieldCount,
             FViewRange.EndKeyFieldCount, FViewRange.StartExclusive, FViewRange.EndExclusive);
  SetFirstPosition();
  return true;
}

bool TQVNLocalCursor::FindKey(TQVNSearchCondition SearchCondition) {
  return TableData().FindKey(*this, SearchCondition);
}

}  // namespace qvn
