#pragma once
// A record index: a B+-tree whose leaf entries are (short key of the indexed
// columns, record id), one per record of the table. Equal keys are ordered by
// record id, so every entry is unique and a record is found by key and id.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/btree/btree_bulk_loader.h"
#include "engine/btree/btree_errors.h"
#include "engine/btree/btree_page.h"
#include "engine/btree/index.h"
#include "engine/btree/key_ref.h"

namespace qvn {

class TQVNBTreeRecordIndex : public TQVNIndex, private TQVNIndexRecordReader {
 public:
  explicit TQVNBTreeRecordIndex(TQVNIndexOwner* IndexManager);

  void CreateIndex(TQVNIndexCursor* Cursor, TQVNIndexDef& IndexDef) override;
  void DropIndex(int32_t SessionID) override;
  void EmptyIndex(int32_t SessionID) override;
  void OpenIndex(const TQVNIndexDef& IndexDef) override;
  void RebuildTemporaryIndex(TQVNIndexCursor& Cursor) override;
  void GetRecordBuffer(int32_t SessionID, TQVNNavigationInfo& NavigationInfo, int32_t TableState,
                       TQVNIndexPositionCache* IndexPositionCache) override;
  void GetClosestRecordBuffer(int32_t SessionID, TQVNNavigationInfo& NavigationInfo, int32_t TableState,
                              TQVNIndexPositionCache* IndexPositionCache) override;
  std::unique_ptr<TQVNKeyPath> CreateIndexPosition() override;
  void FreeIndexPosition(std::unique_ptr<TQVNKeyPath>& IndexPosition) override;
  bool GetIndexPosition(int32_t SessionID, const TQVNPageItemID& RecordID, TQVNKeyPath& IndexPosition,
                        const uint8_t* RecordBuffer) override;
  int CompareRecordPositionsInIndex(const TQVNKeyPath* Position1, const TQVNKeyPath* Position2) override;
  int64_t GetRecNoByRecordID(int32_t SessionID, const TQVNPageItemID& RecordID,
                             const uint8_t* RecordBuffer) override;
  TQVNPageItemID GetRecordIDByRecNo(int32_t SessionID, int64_t RecNo) override;
  void ApplyDistinctToRecordBitmap(int32_t SessionID, TQVNRecordBitmap* Bitmap,
                                   int32_t DistinctFieldCount) override;
  std::unique_ptr<TQVNIndexSearchInfo> CreateSearchInfo() override;
  void FreeSearchInfo(std::unique_ptr<TQVNIndexSearchInfo>& SearchInfo) override;
  bool FindRecord(int32_t SessionID, bool Restart, TQVNIndexSearchInfo* SearchInfo, TQVNPageItemID& RecordID,
                  uint8_t* RecordBuffer, const TQVNScanSearchCondition* EndScanCondition,
                  const TQVNScanSearchCondition* StartScanCondition, bool GoForward) override;
  int CompareRecordBuffersByIndex(const uint8_t* Buffer1, const uint8_t* Buffer2,
                                  int32_t IndexFieldCount) override;
  int CompareConditions(const TQVNScanSearchCondition& Condition1,
                        const TQVNScanSearchCondition& Condition2) override;
  int64_t GetApproxRangeRecordCount(int32_t SessionID, const TQVNScanSearchCondition* RangeCondition1,
                                    const TQVNScanSearchCondition* RangeCondition2,
                                    int64_t TableRecordCount) override;
  bool CanInsertRecord(int32_t SessionID, const uint8_t* RecordBuffer) override;
  bool CanUpdateRecord(int32_t SessionID, const uint8_t* OldRecordBuffer,
                       const uint8_t* NewRecordBuffer) override;
  void InsertRecord(TQVNIndexCursor& Cursor) override;
  void DeleteRecord(TQVNIndexCursor& Cursor) override;
  void UpdateRecord(TQVNIndexCursor& Cursor, bool BeforeNewRecordIsStored) override;
  // In the index's order, so that the entries of one leaf page go one after
  // another while that page is at hand.
  void DeleteRecords(int32_t SessionID, std::span<const uint8_t* const> RecordBuffers,
                     std::span<const TQVNPageItemID> RecordIDs) override;
  int32_t GetMaxEntriesPerPage() override;
  void GetRecordIDByIndexPosition(int32_t SessionID, const TQVNKeyPath& IndexPos,
                                  TQVNPageItemID& RecordID) override;

  // Raises an integrity error when the tree's pages disagree with each other.
  void CheckIntegrity(int32_t SessionID);
  TQVNRecordKeyRef& KeyRef() { return FKeyRef; }
  // The memory the sorted build of a new index may take for its entries;
  // past it the index is filled record by record.
  void SetBulkLoadMemoryLimit(size_t Limit) { FBulkLoadMemoryLimit = Limit; }

 private:
  // Reads the comparisons' full keys of cut parts through the record manager.
  bool ReadIndexedRecord(int32_t SessionID, const TQVNPageItemID& RecordID,
                         std::vector<uint8_t>& RecordBuffer) override;

  void BuildKeyRef();
  // The tree over the current root page; raises "Invalid page number" with
  // Code when the index has none.
  TQVNBTree& Tree(int32_t Code);
  void FillFromTable(int32_t SessionID);
  void MakeShortKey(const uint8_t* RecordBuffer);
  void SetWholeKeyCompare();
  // Reads a record by id in physical order into Buffer; the read's result.
  TQVNGetRecordResult ReadRecord(int32_t SessionID, const TQVNPageItemID& RecordID, uint8_t* Buffer);
  TQVNPageItemID EntryRecordID(int32_t SessionID, const TQVNKeyPath& Path);
  // Finishes a navigation step on the entry the path points at.
  void TakeEntry(int32_t SessionID, TQVNNavigationInfo& NavigationInfo, int32_t TableState,
                 TQVNIndexPositionCache* IndexPositionCache, const TQVNKeyPath& Path);
  void SetEndOfIndex(TQVNNavigationInfo& NavigationInfo, bool Forward);
  // The first (First) or last entry meeting a key condition, comparing only
  // the condition's key columns (and prefixes for a partial condition).
  bool FindByScanCondition(int32_t SessionID, bool First, const TQVNScanSearchCondition& Condition,
                           TQVNKeyPath& Path);
  // Share of the index lying before the entry the path points at.
  static double PathFraction(const TQVNKeyPath& Path);

  TQVNRecordKeyRef FKeyRef;
  std::unique_ptr<TQVNBTree> FTree;
  TQVNKeyBuffer FKey;
  TQVNKeyBuffer FFullKey1;
  TQVNKeyBuffer FFullKey2;
  // The entry read last, kept so that a navigation step allocates nothing.
  std::vector<uint8_t> FEntryKey;
  std::vector<uint8_t> FEntryReference;
  size_t FBulkLoadMemoryLimit = TQVNBTreeBulkLoader::DefaultMemoryLimit;
};

}  // namespace qvn
