#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/base/name_compare.h"
#include "engine/btree/key_path.h"
#include "engine/core/table/index_manager.h"
#include "engine/core/table/scan_search_condition_array.h"
#include "engine/core/table/stored_record_filter.h"
#include "engine/core/table/table_data.h"
#include "engine/core/table/table_errors.h"
#include "engine/errors/exceptions.h"
#include "engine/sql/expr/expr_node.h"
#include "engine/sql/expr/expr_node_subquery.h"
#include "engine/sql/expr/expression.h"
#include "engine/storage/file/page_manager.h"
#include "engine/types/field_types.h"

// Navigation, record bitmaps, record numbers and the record search of a table.

namespace qvn {

namespace {

// What one record search looks for and how it moves.
struct TRecordSearch {
  TQVNExpression* SearchExpression = nullptr;
  const TQVNScanSearchCondition* KeyCondition = nullptr;
  bool MarkBitmap = false;  // mark every accepted record instead of stopping at the first
  bool GoForward = true;
  bool FromEdge = true;  // from the first (forward) or last record, not from the current one
  // The first accepted record in the cursor's order is wanted (navigation),
  // so an index range may only run along the cursor's own index.
  bool OrderMatters = false;
};

bool SatisfiesCondition(int Compared, TQVNSearchCondition Condition) {
  switch (Condition) {
    case scEqual:
      return Compared == 0;
    case scLower:
      return Compared < 0;
    case scLowerEqual:
      return Compared <= 0;
    case scGreater:
      return Compared > 0;
    case scGreaterEqual:
      return Compared >= 0;
    case scNone:
      break;
  }
  return true;
}

// A one-column index that holds each key at most once (NULLs aside): unique,
// primary, or over an auto-increment column.
bool IsUniqueOneColumnIndex(TQVNTableData& TableData, const TQVNIndexDef& Def) {
  if (Def.ColumnCount() != 1) return false;
  if (Def.Unique() || Def.Primary()) return true;
  const TQVNFieldDef* field =
      TableData.FieldManager().FieldDefs().GetFieldDefByName(Def.GetIndexColumn(0).FieldName());
  return field != nullptr && IsAutoIncAdvancedType(field->AdvancedFieldType());
}

// Points the cursor's current buffer elsewhere for the length of a search
// (expressions read the record through it) and puts it back.
class TCurrentBufferSwap {
 public:
  TCurrentBufferSwap(TQVNCursorState& Cursor, uint8_t* Buffer)
      : FCursor(Cursor), FSaved(Cursor.FCurrentRecordBuffer) {
    Cursor.FCurrentRecordBuffer = Buffer;
  }
  ~TCurrentBufferSwap() { FCursor.FCurrentRecordBuffer = FSaved; }
  TCurrentBufferSwap(const TCurrentBufferSwap&) = delete;
  TCurrentBufferSwap& operator=(const TCurrentBufferSwap&) = delete;

 private:
  TQVNCursorState& FCursor;
  uint8_t* FSaved;
};

// An index range: the scan's start and end conditions (numbers in the key
// condition list, -1 for none).
struct TAccessPath {
  int32_t Start = -1;
  int32_t End = -1;
  bool Used() const { return Start >= 0 || End >= 0; }
};

class TRecordSearcher {
 public:
  TRecordSearcher(TQVNTableData& TableData, TQVNCursorState& Cursor, const TRecordSearch& Search)
      : FTable(TableData),
        FCursor(Cursor),
        FSearch(Search),
        FSessionID(Cursor.FSessionID),
        FBuffer(static_cast<size_t>(std::max(Cursor.FRecordBufferSize, Cursor.FRecordSize)), 0) {}

  // Whether the best access path of a full search is a range on an index
  // other than the cursor's: stepping in the cursor's order cannot follow
  // such a range, so the view is better marked in the bitmap once, along the
  // range, than searched record by record in the cursor's order.
  bool BestRangeLeavesCursorOrder() {
    if (FTable.RecordManager().RecordCount() == 0) return false;
    int32_t first = -1;
    int32_t second = -1;
    // Conditions that cannot all hold end the ordered search at once too.
    if (!PrepareAccessPath(first, second)) return false;
    return first >= 0 && FConditions.Items(first).IndexID != FCursor.FIndexID;
  }

  // Builds the scan conditions of the search and chooses the index ranges
  // that serve them; false when the conditions cannot all hold.
  bool PrepareAccessPath(int32_t& First, int32_t& Second) {
    CollectConditions();
    FConditions.CreateIndexScanConditionsFromExpressions(FTable.IndexManager().IndexDefs(),
                                                         FTable.FieldManager().FieldDefs(), FSessionID);
    if (!FConditions.MergeConditionsOnIndexes(
            [this](int32_t IndexID) -> TQVNIndex& { return FTable.IndexManager().OpenIndex(IndexID); }))
      return false;
    ChooseAccessPath(First, Second);
    return true;
  }

  // The range a search from the first record would scan, its key buffers
  // copied; false when it would scan none. A prefix match compares only
  // the start of a key, which a range's bounds do not.
  bool ChooseRange(TQVNViewIndexRange& Range) {
    if (FTable.RecordManager().RecordCount() == 0) return false;
    int32_t first = -1;
    int32_t second = -1;
    if (!PrepareAccessPath(first, second) || first < 0) return false;
    const TAccessPath path = Orient(first, second);
    auto bound = [this](int32_t No, std::vector<uint8_t>& Key, int32_t& FieldCount) {
      if (No < 0) return true;
      const TQVNScanSearchCondition& c = FConditions.Items(No);
      if (c.PartialCompare || c.KeyRecordBuffer == nullptr || c.KeyRecordBufferSize <= 0) return false;
      Key.assign(c.KeyRecordBuffer, c.KeyRecordBuffer + c.KeyRecordBufferSize);
      FieldCount = c.KeyFieldCount;
      return true;
    };
    if (!bound(path.Start, Range.Start, Range.StartKeyFieldCount) ||
        !bound(path.End, Range.End, Range.EndKeyFieldCount))
      return false;
    Range.IndexID = FConditions.Items(first).IndexID;
    Range.StartExclusive = path.Start >= 0 && FConditions.Items(path.Start).Condition == scGreater;
    Range.EndExclusive = path.End >= 0 && FConditions.Items(path.End).Condition == scLower;
    return true;
  }

  bool Run(TQVNPageItemID& FoundID) {
    if (FTable.RecordManager().RecordCount() == 0) return false;
    TQVNRecordBitmap& bitmap = *FCursor.FRecordBitmap;
    if (FSearch.MarkBitmap && bitmap.Outdated()) {
      bitmap.Clear();
      bitmap.SetTableState(FTable.CurrentTableState());
      bitmap.SetIndexBased(FCursor.FIndexID >= 0);
    }
    // The bitmap holds the view, so moving through the view steps through
    // it; a search for an expression or a key still tests every candidate.
    const bool searchesMore = FSearch.SearchExpression != nullptr || FSearch.KeyCondition != nullptr;
    if (bitmap.Active() && !FSearch.MarkBitmap && !searchesMore) return StepThroughBitmap(FoundID);
    // Moving on from the current record needs it as the index sees it.
    if (!FSearch.FromEdge && !ReadCurrentRecord()) return false;
    int32_t first = -1;
    int32_t second = -1;
    if (!PrepareAccessPath(first, second)) return false;
    FConditions.RemoveUnusedConditionsCreatedFromExpressions(first, second);
    const TAccessPath path = first >= 0 ? Orient(first, second) : TAccessPath{};
    // Conjuncts that the range guarantees are not evaluated again; they are
    // back in their expressions when the scan ends, however it ends.
    TQVNExtractedConditionsGuard extracted(FConditions, first, second);
    TCurrentBufferSwap swap(FCursor, FBuffer.data());
    return path.Used() ? ScanIndexRange(path, FoundID) : ScanRecords(FoundID);
  }

 private:
  bool ReadCurrentRecord() {
    TQVNNavigationInfo nav;
    nav.GetRecordMode = grmCurrent;
    nav.RecordID = FCursor.FCurrentRecordID;
    nav.RecordBuffer = FBuffer.data();
    FTable.RecordManager().GetRecordBuffer(FSessionID, nav);
    return nav.GetRecordResult == grrOK;
  }

  TQVNIndex& CursorIndex() { return FTable.IndexManager().OpenIndex(FCursor.FIndexID); }

  bool StepThroughBitmap(TQVNPageItemID& FoundID) {
    TQVNRecordBitmap& bitmap = *FCursor.FRecordBitmap;
    if (!bitmap.IndexBased())
      return bitmap.FindRecord(FSearch.FromEdge, FSearch.GoForward, FCursor.FCurrentRecordID, FoundID);
    TQVNIndex& index = CursorIndex();
    TQVNKeyPath current;
    TQVNKeyPath found;
    if (!FSearch.FromEdge && !index.GetIndexPosition(FSessionID, FCursor.FCurrentRecordID, current, nullptr))
      return false;
    if (!bitmap.FindRecord(FSearch.FromEdge, FSearch.GoForward, current, found, FCursor.FIndexID))
      return false;
    index.GetRecordIDByIndexPosition(FSessionID, found, FoundID);
    return true;
  }

  TQVNScanSearchCondition KeyOnCursorIndex(TQVNSearchCondition Condition, const uint8_t* Key,
                                           int32_t KeyFieldCount) {
    TQVNScanSearchCondition c(true);
    c.Condition = Condition;
    c.KeyRecordBuffer = Key;
    c.KeyRecordBufferSize = FTable.FieldManager().MemoryRecordSize();
    c.KeyFieldCount = KeyFieldCount;
    c.IndexID = FCursor.FIndexID;
    return c;
  }

  void CollectConditions() {
    if (FSearch.KeyCondition != nullptr) {
      if (FCursor.FIndexID < 0) ThrowNoIndexForKeySearch();
      FConditions.AddCondition(*FSearch.KeyCondition);
    }
    if (FSearch.SearchExpression != nullptr) FConditions.AddExpression(FSearch.SearchExpression);
    if (FCursor.FFilterExpression) FConditions.AddExpression(FCursor.FFilterExpression.get());
    if (FCursor.FSQLFilterExpression != nullptr) FConditions.AddExpression(FCursor.FSQLFilterExpression);
    if (FCursor.FIndexID >= 0) {
      if (FCursor.FRangeStartBuffer != nullptr)
        FConditions.AddCondition(KeyOnCursorIndex(FCursor.FRangeStartExclusive ? scGreater : scGreaterEqual,
                                                  FCursor.FRangeStartBuffer,
                                                  FCursor.FRangeStartKeyFieldCount));
      if (FCursor.FRangeEndBuffer != nullptr)
        FConditions.AddCondition(KeyOnCursorIndex(FCursor.FRangeEndExclusive ? scLower : scLowerEqual,
                                                  FCursor.FRangeEndBuffer, FCursor.FRangeEndKeyFieldCount));
      // DISTINCT steps to the first record of the next group of equal keys.
      if (FCursor.FDistinctFieldCount > 0 && !FSearch.FromEdge && !FSearch.MarkBitmap) {
        FDistinctKey = FBuffer;
        FConditions.AddCondition(KeyOnCursorIndex(FSearch.GoForward ? scGreater : scLower,
                                                  FDistinctKey.data(), FCursor.FDistinctFieldCount));
      }
    }
  }

  [[noreturn]] static void ThrowNoIndexForKeySearch() {
    throw EQVNException(QVNErrKeySearchWithoutIndex,
                        "No active index is set for Key search. Set Table.IndexName to the index on search "
                        "fields.");
  }

  // --- access path ---------------------------------------------------------

  bool MayRunAlong(const TQVNScanSearchCondition& Key) const {
    if (!FSearch.OrderMatters) return true;
    // A range on another index, or one that starts before the current record,
    // would not give the next record in the cursor's order.
    return FSearch.FromEdge && Key.IndexID == FCursor.FIndexID;
  }

  bool IsUniqueEquality(const TQVNScanSearchCondition& Key) {
    return Key.Condition == scEqual &&
           IsUniqueOneColumnIndex(FTable, FTable.IndexManager().OpenIndex(Key.IndexID).IndexDef());
  }

  double PageDataSize(TQVNIndex& Index) {
    const TQVNPageManager& pages = FTable.IndexManager().GetPageManager(Index.IndexDef());
    return std::max(1.0, static_cast<double>(pages.PageSize()) - QVNPageHeaderSize);
  }

  // A short key holds at most each column's indexed size; a reference is a record id.
  double ShortKeySize(const TQVNIndexDef& Def) {
    double size = QVNPageItemIDSize;
    for (int32_t i = 0; i < Def.ColumnCount(); ++i) size += Def.GetIndexColumn(i).MaxIndexedSize();
    return size;
  }

  double StoredRecordSize() { return FTable.FieldManager().DiskRecordSize(); }

  double CostOf(int32_t First, int32_t Second) {
    const TQVNScanSearchCondition& key = FConditions.Items(First);
    TQVNIndex& index = FTable.IndexManager().OpenIndex(key.IndexID);
    const int64_t count = FTable.RecordManager().RecordCount();
    const double n = static_cast<double>(index.GetApproxRangeRecordCount(
        FSessionID, &key, Second >= 0 ? &FConditions.Items(Second) : nullptr, count));
    const double pageData = PageDataSize(index);
    double cost = n * ShortKeySize(index.IndexDef()) / pageData;
    const int32_t used = Second >= 0 ? 2 : 1;
    const bool moreToTest = FConditions.Count() > used || FCursor.HasFilterCallback();
    if (moreToTest || key.IndexID != FCursor.FIndexID) cost += n * StoredRecordSize() / pageData;
    return cost;
  }

  double ScanCostWithoutRange() {
    const int64_t count = FTable.RecordManager().RecordCount();
    int64_t position = 0;
    if (!FSearch.FromEdge)
      position = FTable.RecordManager().GetApproximateRecNo(FSessionID, FCursor.FCurrentRecordID);
    const double rest = static_cast<double>(std::max<int64_t>(0, count - position));
    if (FCursor.FIndexID >= 0) return rest;
    double pageData = 4096.0 - QVNPageHeaderSize;
    if (FTable.PageManager() != nullptr)
      pageData = std::max(1.0, static_cast<double>(FTable.PageManager()->PageSize()) - QVNPageHeaderSize);
    return rest * StoredRecordSize() / pageData;
  }

  // The start and end of the chosen conditions in the scan's direction.
  TAccessPath Orient(int32_t First, int32_t Second) const {
    std::vector<int32_t> chosen{First};
    if (Second >= 0) chosen.push_back(Second);
    TAccessPath path;
    for (int32_t no : chosen) {
      const TQVNSearchCondition c = FConditions.Items(no).Condition;
      if (c == scEqual) {
        path.Start = path.End = no;
      } else if (IsLowerBound(c) == FSearch.GoForward) {
        path.Start = no;
      } else {
        path.End = no;
      }
    }
    return path;
  }

  bool IsKey(int32_t ItemNo) const {
    const TQVNScanSearchCondition& item = FConditions.Items(ItemNo);
    return item.Condition != scNone && item.IndexID >= 0;
  }

  // The chosen conditions (numbers in the array, -1 for none); none when no
  // index range beats reading the records.
  void ChooseAccessPath(int32_t& First, int32_t& Second) {
    First = Second = -1;
    int32_t count = 0;
    while (count < FConditions.Count() && IsKey(count)) ++count;
    auto key = [this](int32_t No) -> const TQVNScanSearchCondition& { return FConditions.Items(No); };
    // A key search matched as a prefix is only ever tested by its index
    // range; one offered by an expression is tested by that expression.
    for (int32_t i = 0; i < count; ++i)
      if (key(i).PartialCompare && !key(i).CreatedFromExpression && MayRunAlong(key(i))) {
        First = i;
        return;
      }
    for (int32_t i = 0; i < count; ++i)
      if (MayRunAlong(key(i)) && IsUniqueEquality(key(i))) {
        First = i;
        return;
      }
    if (count == 1 && key(0).IndexID == FCursor.FIndexID && MayRunAlong(key(0))) {
      First = 0;
      return;
    }
    int32_t bestFirst = -1;
    int32_t bestSecond = -1;
    double bestCost = 0;
    auto consider = [&](int32_t First, int32_t Second) {
      const double cost = CostOf(First, Second);
      if (bestFirst < 0 || cost < bestCost) {
        bestFirst = First;
        bestSecond = Second;
        bestCost = cost;
      }
    };
    for (int32_t i = 0; i < count; ++i) {
      const TQVNScanSearchCondition& a = key(i);
      if (!MayRunAlong(a)) continue;
      consider(i, -1);
      // A lower and an upper bound on one index make a range together.
      for (int32_t j = i + 1; j < count; ++j) {
        const TQVNScanSearchCondition& b = key(j);
        if (b.IndexID == a.IndexID && a.Condition != scEqual && b.Condition != scEqual &&
            IsLowerBound(a.Condition) != IsLowerBound(b.Condition))
          consider(i, j);
      }
    }
    if (bestFirst < 0) return;
    const double records = static_cast<double>(FTable.RecordManager().RecordCount());
    if (bestCost >= records || bestCost >= ScanCostWithoutRange()) return;
    First = bestFirst;
    Second = bestSecond;
  }

  // --- scanning --------------------------------------------------------------

  bool IsUsedByPath(int32_t KeyNo) const { return KeyNo == FPath.Start || KeyNo == FPath.End; }

  // Every condition that the scan range does not guarantee, then the callback.
  bool Accepts(const TQVNPageItemID& RecordID) {
    for (int32_t i = 0; i < FConditions.Count(); ++i) {
      if (IsUsedByPath(i)) continue;
      const TQVNScanSearchCondition& key = FConditions.Items(i);
      if (key.Expression != nullptr && key.Condition == scNone) {
        if (!key.Expression->GetResult()) return false;
        continue;
      }
      TQVNIndex& index = FTable.IndexManager().OpenIndex(key.IndexID);
      const int compared =
          index.CompareRecordBuffersByIndex(FBuffer.data(), key.KeyRecordBuffer, key.KeyFieldCount);
      if (!SatisfiesCondition(compared, key.Condition)) return false;
    }
    if (FCursor.HasFilterCallback()) {
      // The callback gets its own copy, carrying the record id as its bookmark.
      std::vector<uint8_t> copy(FBuffer);
      TQVNCursorState::WriteBookmarkRecordID(copy.data(), FCursor.FBookmarkOffset, RecordID);
      if (!FCursor.FilterRecord(copy.data())) return false;
    }
    return true;
  }

  void Mark(const TQVNPageItemID& RecordID) {
    TQVNRecordBitmap& bitmap = *FCursor.FRecordBitmap;
    if (!bitmap.IndexBased()) {
      bitmap.ShowRecord(RecordID);
      return;
    }
    TQVNKeyPath position;
    if (CursorIndex().GetIndexPosition(FSessionID, RecordID, position, FBuffer.data()))
      bitmap.ShowRecord(FCursor.FIndexID, position);
  }

  // True when the search ends with this record.
  bool Take(const TQVNPageItemID& RecordID, TQVNPageItemID& FoundID) {
    if (!Accepts(RecordID)) return false;
    if (FSearch.MarkBitmap) {
      Mark(RecordID);
      return false;
    }
    FoundID = RecordID;
    return true;
  }

  bool ScanIndexRange(const TAccessPath& Path, TQVNPageItemID& FoundID) {
    FPath = Path;
    const int32_t anyNo = Path.Start >= 0 ? Path.Start : Path.End;
    TQVNIndex& index = FTable.IndexManager().OpenIndex(FConditions.Items(anyNo).IndexID);
    const TQVNScanSearchCondition* start = Path.Start >= 0 ? &FConditions.Items(Path.Start) : nullptr;
    const TQVNScanSearchCondition* end = Path.End >= 0 ? &FConditions.Items(Path.End) : nullptr;
    std::unique_ptr<TQVNIndexSearchInfo> info = index.CreateSearchInfo();
    bool restart = true;
    TQVNPageItemID id;
    bool found = false;
    while (index.FindRecord(FSessionID, restart, info.get(), id, FBuffer.data(), end, start,
                            FSearch.GoForward)) {
      restart = false;
      if (Take(id, FoundID)) {
        found = true;
        break;
      }
    }
    index.FreeSearchInfo(info);
    return found;
  }

  // Offers the records of a walk in physical order to the search: the
  // stored form is tested first, and only the columns the conditions read
  // are converted when that is all they read.
  class TPhysicalScan final : public TQVNRecordScanVisitor {
   public:
    TPhysicalScan(TRecordSearcher& Searcher, TQVNPageItemID& FoundID)
        : FSearcher(Searcher), FFoundID(FoundID) {}
    bool MayAcceptStored(const uint8_t* StoredRecord) override {
      return FStoredFilter.MayAccept(StoredRecord);
    }
    const std::vector<int32_t>* ColumnsRead() const override { return FColumnsKnown ? &FColumns : nullptr; }
    bool Visit(const TQVNPageItemID& RecordID) override { return FSearcher.Take(RecordID, FFoundID); }

    TQVNStoredRecordFilter FStoredFilter;
    std::vector<int32_t> FColumns;
    bool FColumnsKnown = false;

   private:
    TRecordSearcher& FSearcher;
    TQVNPageItemID& FFoundID;
  };

  // The table's columns the SQL filter reads, by name; false when some node
  // may read more (a sub-query, a name that is no column of the table).
  static bool CollectColumns(const TQVNExprNode& Node, const TQVNFieldDefs& FieldDefs,
                             std::vector<int32_t>& Columns) {
    if (dynamic_cast<const TQVNExprNodeSubquery*>(&Node) != nullptr) return false;
    if (auto* field = dynamic_cast<const TQVNExprNodeField*>(&Node);
        field != nullptr && !field->IsOuterReference()) {
      int32_t no = -1;
      for (int32_t i = 0; i < FieldDefs.GetCount() && no < 0; ++i)
        if (QVNSameName(FieldDefs.GetFieldDef(i)->Name(), field->FieldName())) no = i;
      if (no < 0) return false;
      if (std::find(Columns.begin(), Columns.end(), no) == Columns.end()) Columns.push_back(no);
    }
    for (const auto& child : Node.Children)
      if (!CollectColumns(*child, FieldDefs, Columns)) return false;
    return true;
  }

  // The SQL filter is the one condition whose columns are known by name (it
  // reads the table's columns under their own names); every other condition,
  // the callback and an index-based bitmap read the whole record.
  void PrepareScan(TPhysicalScan& Scan) {
    TQVNExpression* filter = FCursor.FSQLFilterExpression;
    if (filter == nullptr || filter->RootExprNode() == nullptr) return;
    const TQVNFieldDefs& defs = FTable.FieldManager().FieldDefs();
    Scan.FStoredFilter.AddExpression(*filter, defs, FTable.FieldManager().DiskRecordSize());
    const bool onlyFilter = FConditions.Count() == 1 && FConditions.Items(0).Expression == filter &&
                            FConditions.Items(0).Condition == scNone;
    if (!onlyFilter || FCursor.HasFilterCallback() ||
        (FSearch.MarkBitmap && FCursor.FRecordBitmap->IndexBased()))
      return;
    Scan.FColumnsKnown = CollectColumns(*filter->RootExprNode(), defs, Scan.FColumns);
  }

  bool ScanPhysicalOrder(TQVNPageItemID& FoundID) {
    TQVNNavigationInfo nav;
    nav.GetRecordMode = FSearch.GoForward ? grmNext : grmPrior;
    nav.RecordBuffer = FBuffer.data();
    if (FSearch.FromEdge) {
      nav.FirstPosition = FSearch.GoForward;
      nav.LastPosition = !FSearch.GoForward;
    } else {
      nav.RecordID = FCursor.FCurrentRecordID;
    }
    TPhysicalScan scan(*this, FoundID);
    PrepareScan(scan);
    FTable.RecordManager().ScanRecords(FSessionID, nav, scan);
    return nav.GetRecordResult == grrOK;
  }

  bool ScanRecords(TQVNPageItemID& FoundID) {
    if (FCursor.FIndexID < 0) return ScanPhysicalOrder(FoundID);
    TQVNNavigationInfo nav;
    nav.GetRecordMode = FSearch.GoForward ? grmNext : grmPrior;
    nav.IndexID = FCursor.FIndexID;
    nav.RecordBuffer = FBuffer.data();
    if (FSearch.FromEdge) {
      nav.FirstPosition = FSearch.GoForward;
      nav.LastPosition = !FSearch.GoForward;
    } else {
      nav.RecordID = FCursor.FCurrentRecordID;
    }
    const int32_t tableState = FTable.RecordManager().TableState();
    for (;;) {
      nav.GetRecordResult = grrOK;
      FTable.IndexManager().GetRecordBuffer(FSessionID, nav, tableState, nullptr);
      if (nav.GetRecordResult != grrOK) return false;
      nav.FirstPosition = nav.LastPosition = false;
      if (Take(nav.RecordID, FoundID)) return true;
    }
  }

  TQVNTableData& FTable;
  TQVNCursorState& FCursor;
  const TRecordSearch& FSearch;
  int32_t FSessionID;
  std::vector<uint8_t> FBuffer;  // the candidate record, in cursor record form
  std::vector<uint8_t> FDistinctKey;
  TQVNScanSearchConditionArray FConditions;
  TAccessPath FPath;
};

bool SearchRecord(TQVNTableData& TableData, TQVNCursorState& Cursor, const TRecordSearch& Search,
                  TQVNPageItemID& FoundID) {
  TRecordSearcher searcher(TableData, Cursor, Search);
  return searcher.Run(FoundID);
}

// Whether the cursor's view is best built as a bitmap before stepping through
// it: its conditions select an index range that the cursor's order cannot
// walk (a key on another index, or physical order).
bool ViewBestMarkedInBitmap(TQVNTableData& TableData, TQVNCursorState& Cursor) {
  TRecordSearch search;
  search.MarkBitmap = true;
  TRecordSearcher searcher(TableData, Cursor, search);
  return searcher.BestRangeLeavesCursorOrder();
}

// Steps from the current record along the cursor's index while the cursor's
// range on that index bounds the view: the first record past the range's
// far end in the direction of the step ends the view there, so no step reads
// beyond it. Records before the near end or hidden by a filter are passed
// over. The current buffer is left alone until a record is taken.
TQVNGetRecordResult StepWithinRange(TQVNTableData& TableData, TQVNCursorState& Cursor, bool Forward) {
  std::vector<uint8_t> buffer(static_cast<size_t>(std::max(Cursor.FRecordBufferSize, Cursor.FRecordSize)));
  std::memcpy(buffer.data(), Cursor.FCurrentRecordBuffer, buffer.size());
  TQVNIndex& index = TableData.IndexManager().OpenIndex(Cursor.FIndexID);
  const uint8_t* farEnd = Forward ? Cursor.FRangeEndBuffer : Cursor.FRangeStartBuffer;
  const int32_t farCount = Forward ? Cursor.FRangeEndKeyFieldCount : Cursor.FRangeStartKeyFieldCount;
  const bool farExclusive = Forward ? Cursor.FRangeEndExclusive : Cursor.FRangeStartExclusive;
  const int32_t tableState = TableData.RecordManager().TableState();
  TQVNNavigationInfo nav;
  nav.GetRecordMode = Forward ? grmNext : grmPrior;
  nav.IndexID = Cursor.FIndexID;
  nav.RecordID = Cursor.FCurrentRecordID;
  nav.RecordBuffer = buffer.data();
  for (;;) {
    nav.GetRecordResult = grrOK;
    nav.FirstPosition = nav.LastPosition = false;
    TableData.IndexManager().GetRecordBuffer(Cursor.FSessionID, nav, tableState, &Cursor.FIndexPositionCache);
    bool beyond = nav.GetRecordResult != grrOK;
    if (!beyond && farEnd != nullptr) {
      const int c = index.CompareRecordBuffersByIndex(buffer.data(), farEnd, farCount);
      beyond = Forward ? (farExclusive ? c >= 0 : c > 0) : (farExclusive ? c <= 0 : c < 0);
    }
    if (beyond) {
      if (nav.GetRecordResult == grrError) return grrError;
      if (Forward)
        Cursor.SetLastPosition();
      else
        Cursor.SetFirstPosition();
      return Forward ? grrEOF : grrBOF;
    }
    if (!TableData.IsRecordAccepted(Cursor, buffer.data())) continue;
    std::memcpy(Cursor.FCurrentRecordBuffer, buffer.data(), buffer.size());
    Cursor.FCurrentRecordID = nav.RecordID;
    Cursor.FFirstPosition = Cursor.FLastPosition = false;
    TQVNCursorState::WriteBookmarkRecordID(Cursor.FCurrentRecordBuffer, Cursor.FBookmarkOffset, nav.RecordID);
    return grrOK;
  }
}

// A key equality on a one-column unique index, searched by a cursor whose
// view hides nothing, is the range the general search would take at once as
// its start; the index finds its first entry in one descent, without the
// condition list, the search buffers or a copy of the record. Handled is
// false when the search is not of that kind.
bool FindUniqueKey(TQVNTableData& TableData, TQVNCursorState& Cursor, const TQVNScanSearchCondition& Key,
                   TQVNPageItemID& FoundID, bool& Handled) {
  Handled = false;
  if (Key.Condition != scEqual || Key.IndexID < 0 || Cursor.IsRestricted() || !Cursor.FRecordBitmap ||
      Cursor.FRecordBitmap->Active())
    return false;
  if (TableData.RecordManager().RecordCount() == 0) {
    Handled = true;
    return false;
  }
  TQVNIndex& index = TableData.IndexManager().OpenIndex(Key.IndexID);
  if (!IsUniqueOneColumnIndex(TableData, index.IndexDef())) return false;
  Handled = true;
  TQVNIndexSearchInfo info;
  return index.FindRecord(Cursor.FSessionID, true, &info, FoundID, nullptr, nullptr, &Key, true);
}

// Reads one record by id in physical order into Buffer.
bool ReadRecordByID(TQVNTableData& TableData, int32_t SessionID, const TQVNPageItemID& RecordID,
                    uint8_t* Buffer) {
  TQVNNavigationInfo nav;
  nav.GetRecordMode = grmCurrent;
  nav.RecordID = RecordID;
  nav.RecordBuffer = Buffer;
  TableData.RecordManager().GetRecordBuffer(SessionID, nav);
  return nav.GetRecordResult == grrOK;
}

// Restores the cursor's position unless the operation it guards completes.
class TPositionGuard {
 public:
  explicit TPositionGuard(TQVNCursorState& Cursor) : FCursor(Cursor), FSaved(Cursor.SavePosition()) {}
  ~TPositionGuard() {
    if (!FKept) FCursor.RestorePosition(FSaved);
  }
  TPositionGuard(const TPositionGuard&) = delete;
  TPositionGuard& operator=(const TPositionGuard&) = delete;
  void Keep() { FKept = true; }

 private:
  TQVNCursorState& FCursor;
  TQVNCursorPosition FSaved;
  bool FKept = false;
};

}  // namespace

bool TQVNTableData::FindViewIndexRange(TQVNCursorState& Cursor, TQVNViewIndexRange& Range) {
  TQVNTableDataLock lock(*this);
  TRecordSearch search;
  TRecordSearcher searcher(*this, Cursor, search);
  return searcher.ChooseRange(Range);
}

int64_t TQVNTableData::IndexPositionToBitNo(int32_t IndexID, const TQVNKeyPath& IndexPos) {
  TQVNIndex& index = IndexManager().OpenIndex(IndexID);
  return IndexPos.GetBitNo(index.GetMaxEntriesPerPage() + 1);
}

void TQVNTableData::BitNoToIndexPosition(int32_t IndexID, int64_t BitNo, TQVNKeyPath& IndexPos) {
  TQVNIndex& index = IndexManager().OpenIndex(IndexID);
  IndexPos.SetByBitNo(BitNo, index.GetMaxEntriesPerPage() + 1);
}

int32_t TQVNTableData::CurrentTableState() { return FRecordManager->TableState(); }

// The range first, then the filter, the SQL filter and the callback.
bool TQVNTableData::IsRecordAccepted(TQVNCursorState& Cursor, uint8_t* RecordBuffer) {
  if (Cursor.FIndexID >= 0 && (Cursor.FRangeStartBuffer != nullptr || Cursor.FRangeEndBuffer != nullptr)) {
    TQVNIndex& index = IndexManager().OpenIndex(Cursor.FIndexID);
    if (Cursor.FRangeStartBuffer != nullptr) {
      const int c = index.CompareRecordBuffersByIndex(RecordBuffer, Cursor.FRangeStartBuffer,
                                                      Cursor.FRangeStartKeyFieldCount);
      if (Cursor.FRangeStartExclusive ? c <= 0 : c < 0) return false;
    }
    if (Cursor.FRangeEndBuffer != nullptr) {
      const int c = index.CompareRecordBuffersByIndex(RecordBuffer, Cursor.FRangeEndBuffer,
                                                      Cursor.FRangeEndKeyFieldCount);
      if (Cursor.FRangeEndExclusive ? c >= 0 : c > 0) return false;
    }
  }
  TCurrentBufferSwap swap(Cursor, RecordBuffer);
  if (Cursor.FFilterExpression && !Cursor.FFilterExpression->GetResult()) return false;
  if (Cursor.FSQLFilterExpression != nullptr && !Cursor.FSQLFilterExpression->GetResult()) return false;
  if (Cursor.FilterRecord && !Cursor.FilterRecord(RecordBuffer)) return false;
  return true;
}

TQVNGetRecordResult TQVNTableData::GetRecordBuffer(TQVNCursorState& Cursor, TQVNGetRecordMode GetRecordMode) {
  TQVNTableDataLock lock(*this);
  if (RecordManager().RecordCount() == 0) return grrEOF;
  const bool moving = GetRecordMode != grmCurrent;
  if (moving && Cursor.IsRestricted()) {
    const bool forward = GetRecordMode == grmNext;
    // Moving outwards from an end stays at that end.
    if ((Cursor.FFirstPosition && !forward) || (Cursor.FLastPosition && forward))
      return forward ? grrEOF : grrBOF;
    TQVNRecordBitmap& bitmap = *Cursor.FRecordBitmap;
    // A range on the cursor's own index already bounds the walk in the
    // cursor's order; no bitmap of the view needs building for it.
    const bool rangeBounded =
        Cursor.FIndexID >= 0 && (Cursor.FRangeStartBuffer != nullptr || Cursor.FRangeEndBuffer != nullptr);
    if (bitmap.Active() ? bitmap.Outdated() : !rangeBounded && ViewBestMarkedInBitmap(*this, Cursor))
      RefreshRecordBitmap(Cursor);
    const bool fromEdge = Cursor.FFirstPosition || Cursor.FLastPosition;
    if (rangeBounded && !bitmap.Active() && !fromEdge && Cursor.FDistinctFieldCount == 0)
      return StepWithinRange(*this, Cursor, forward);
    TRecordSearch search;
    search.GoForward = forward;
    search.FromEdge = Cursor.FFirstPosition || Cursor.FLastPosition;
    search.OrderMatters = true;
    TQVNPageItemID found;
    if (!SearchRecord(*this, Cursor, search, found)) {
      if (forward)
        Cursor.SetLastPosition();
      else
        Cursor.SetFirstPosition();
      return forward ? grrEOF : grrBOF;
    }
    if (!ReadRecordByID(*this, Cursor.FSessionID, found, Cursor.FCurrentRecordBuffer)) return grrError;
    Cursor.FCurrentRecordID = found;
    Cursor.FFirstPosition = Cursor.FLastPosition = false;
    TQVNCursorState::WriteBookmarkRecordID(Cursor.FCurrentRecordBuffer, Cursor.FBookmarkOffset, found);
    return grrOK;
  }
  TQVNNavigationInfo nav;
  nav.GetRecordMode = GetRecordMode;
  nav.IndexID = Cursor.FIndexID;
  nav.RecordID = Cursor.FCurrentRecordID;
  nav.RecordBuffer = Cursor.FCurrentRecordBuffer;
  nav.FirstPosition = Cursor.FFirstPosition;
  nav.LastPosition = Cursor.FLastPosition;
  if (Cursor.FIndexID >= 0 && moving)
    IndexManager().GetRecordBuffer(Cursor.FSessionID, nav, RecordManager().TableState(),
                                   &Cursor.FIndexPositionCache);
  else
    RecordManager().GetRecordBuffer(Cursor.FSessionID, nav);
  if (nav.GetRecordResult == grrOK) {
    TQVNCursorState::WriteBookmarkRecordID(Cursor.FCurrentRecordBuffer, Cursor.FBookmarkOffset, nav.RecordID);
    if (Cursor.IsRestricted() && !IsRecordAccepted(Cursor, Cursor.FCurrentRecordBuffer))
      nav.GetRecordResult = grrError;
  }
  Cursor.FCurrentRecordID = nav.RecordID;
  Cursor.FFirstPosition = nav.FirstPosition;
  Cursor.FLastPosition = nav.LastPosition;
  return nav.GetRecordResult;
}

bool TQVNTableData::Locate(TQVNCursorState& Cursor, TQVNExpression* SearchExpression) {
  if (SearchExpression == nullptr) throw EQVNException(QVNErrLocateExpressionNil, "Nil pointer occured");
  TQVNTableDataLock lock(*this);
  TPositionGuard guard(Cursor);
  TRecordSearch search;
  search.SearchExpression = SearchExpression;
  TQVNPageItemID found;
  if (!SearchRecord(*this, Cursor, search, found)) return false;
  if (!ReadRecordByID(*this, Cursor.FSessionID, found, Cursor.FCurrentRecordBuffer)) return false;
  Cursor.FCurrentRecordID = found;
  Cursor.FFirstPosition = Cursor.FLastPosition = false;
  TQVNCursorState::WriteBookmarkRecordID(Cursor.FCurrentRecordBuffer, Cursor.FBookmarkOffset, found);
  guard.Keep();
  return true;
}

bool TQVNTableData::FindKey(TQVNCursorState& Cursor, TQVNSearchCondition SearchCondition) {
  TQVNTableDataLock lock(*this);
  TPositionGuard guard(Cursor);
  TQVNScanSearchCondition key(true);
  key.Condition = SearchCondition;
  key.KeyRecordBuffer = Cursor.FKeyBuffer;
  key.KeyRecordBufferSize = FieldManager().MemoryRecordSize();
  key.KeyFieldCount = Cursor.FKeyFieldCount;
  key.IndexID = Cursor.FIndexID;
  key.PartialCompare = Cursor.FKeyPartialCompare;
  TQVNPageItemID found;
  bool handled = false;
  bool ok = FindUniqueKey(*this, Cursor, key, found, handled);
  if (!handled) {
    TRecordSearch search;
    search.KeyCondition = &key;
    ok = SearchRecord(*this, Cursor, search, found);
  }
  if (!ok) return false;
  Cursor.FCurrentRecordID = found;
  Cursor.FFirstPosition = Cursor.FLastPosition = false;
  guard.Keep();
  return true;
}

int64_t TQVNTableData::GetRecordCount(TQVNCursorState& Cursor) {
  TQVNTableDataLock lock(*this);
  if (!Cursor.IsRestricted()) return InternalGetRecordCount(Cursor);
  RefreshRecordBitmap(Cursor);
  return Cursor.FRecordBitmap->GetRecordCount();
}

int64_t TQVNTableData::GetRecNo(TQVNCursorState& Cursor) {
  TQVNTableDataLock lock(*this);
  if (Cursor.FFirstPosition || Cursor.FLastPosition) return -1;
  const bool restricted = Cursor.IsRestricted();
  if (GetRecordCount(Cursor) == 0) return -1;
  TQVNRecordBitmap& bitmap = *Cursor.FRecordBitmap;
  if (Cursor.FIndexID >= 0) {
    std::vector<uint8_t> record(static_cast<size_t>(std::max(Cursor.FRecordBufferSize, Cursor.FRecordSize)),
                                0);
    if (!ReadRecordByID(*this, Cursor.FSessionID, Cursor.FCurrentRecordID, record.data())) return -1;
    TQVNIndex& index = IndexManager().OpenIndex(Cursor.FIndexID);
    if (!restricted)
      return index.GetRecNoByRecordID(Cursor.FSessionID, Cursor.FCurrentRecordID, record.data());
    TQVNKeyPath position;
    if (!index.GetIndexPosition(Cursor.FSessionID, Cursor.FCurrentRecordID, position, record.data()))
      return -1;
    return bitmap.GetRecNoByIndexPos(Cursor.FIndexID, position);
  }
  if (restricted) return bitmap.GetRecNoByRecordID(Cursor.FCurrentRecordID);
  return InternalGetRecNo(Cursor);
}

void TQVNTableData::SetRecNo(TQVNCursorState& Cursor, int64_t RecNo) {
  TQVNTableDataLock lock(*this);
  const int64_t count = GetRecordCount(Cursor);
  if (count == 0) return;
  // Outside 1..count the nearer end is taken.
  RecNo = std::clamp<int64_t>(RecNo, 1, count);
  TPositionGuard guard(Cursor);
  Cursor.FFirstPosition = Cursor.FLastPosition = false;
  const bool restricted = Cursor.IsRestricted();
  if (Cursor.FIndexID >= 0) {
    TQVNIndex& index = IndexManager().OpenIndex(Cursor.FIndexID);
    if (restricted) {
      TQVNKeyPath position;
      Cursor.FRecordBitmap->GetIndexPosByRecNo(Cursor.FIndexID, RecNo, position);
      index.GetRecordIDByIndexPosition(Cursor.FSessionID, position, Cursor.FCurrentRecordID);
    } else {
      Cursor.FCurrentRecordID = index.GetRecordIDByRecNo(Cursor.FSessionID, RecNo);
    }
  } else if (restricted) {
    Cursor.FCurrentRecordID = Cursor.FRecordBitmap->GetRecordIDByRecNo(RecNo);
  } else {
    InternalSetRecNo(Cursor, RecNo);
  }
  guard.Keep();
}

void TQVNTableData::RefreshRecordBitmap(TQVNCursorState& Cursor) {
  TQVNTableDataLock lock(*this);
  TQVNRecordBitmap& bitmap = *Cursor.FRecordBitmap;
  const bool otherNumbering = bitmap.IndexBased() != (Cursor.FIndexID >= 0);
  const bool rebuild = bitmap.Active() ? (bitmap.Outdated() || otherNumbering) : Cursor.IsRestricted();
  if (!rebuild) return;
  bitmap.Clear();
  bitmap.SetSize(GetBitmapBitCount(Cursor.FSessionID));
  bitmap.SetTableState(CurrentTableState());
  bitmap.SetIndexBased(Cursor.FIndexID >= 0);
  if (RecordManager().RecordCount() > 0) {
    TPositionGuard guard(Cursor);
    TRecordSearch search;
    search.MarkBitmap = true;
    TQVNPageItemID unused;
    SearchRecord(*this, Cursor, search, unused);
  }
  bitmap.SetActive(true);
  if (Cursor.FDistinctFieldCount > 0 && Cursor.FIndexID >= 0)
    IndexManager()
        .OpenIndex(Cursor.FIndexID)
        .ApplyDistinctToRecordBitmap(Cursor.FSessionID, &bitmap, Cursor.FDistinctFieldCount);
}

}  // namespace qvn
