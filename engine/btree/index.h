#pragma once
// The interface through which the table engine uses an index, and the two
// narrow views of its surroundings that an index needs: the owner that gives
// it pages, records and columns, and the cursor whose record it files.

#include <cstdint>
#include <memory>
#include <span>

#include "engine/btree/index_position_cache.h"
#include "engine/btree/key_path.h"
#include "engine/core/meta/index_defs.h"
#include "engine/core/meta/navigation_info.h"
#include "engine/core/meta/scan_search_condition.h"
#include "engine/storage/file/database_format.h"

namespace qvn {

class TQVNBaseRecordManager;
class TQVNFieldDefs;
class TQVNPageManager;
class TQVNRecordBitmap;

// What an index asks of the table that owns it (the index manager answers).
class TQVNIndexOwner {
 public:
  virtual ~TQVNIndexOwner() = default;
  // Temporary indexes live in the temporary page manager, the others in the table's.
  virtual TQVNPageManager& GetPageManager(const TQVNIndexDef& IndexDef) = 0;
  virtual TQVNBaseRecordManager& GetRecordManager() = 0;
  virtual const TQVNFieldDefs& GetFieldDefs() = 0;
};

// What an index asks of the cursor whose record change it follows.
class TQVNIndexCursor {
 public:
  virtual ~TQVNIndexCursor() = default;
  virtual int32_t SessionID() const = 0;
  virtual TQVNPageItemID CurrentRecordID() const = 0;
  // The record as it is (new values while editing).
  virtual const uint8_t* CurrentRecordBuffer() const = 0;
  // The record as it was when editing began.
  virtual const uint8_t* EditRecordBuffer() const = 0;
};

// The state of one range scan: direction, whether it has started, where it
// ends (no end position: the scan yields nothing more) and where it stands.
struct TQVNIndexSearchInfo {
  bool GoForward = true;
  bool Started = false;
  bool HasEndPosition = false;
  TQVNKeyPath EndPosition;
  TQVNKeyPath CurrentPosition;
};

class TQVNIndex {
 public:
  explicit TQVNIndex(TQVNIndexOwner* IndexManager) : FIndexManager(IndexManager) {}
  virtual ~TQVNIndex() = default;
  TQVNIndex(const TQVNIndex&) = delete;
  TQVNIndex& operator=(const TQVNIndex&) = delete;

  // Cursor may be null: the index is created empty. The new root page number
  // is stored in IndexDef as well as in the index's own copy.
  virtual void CreateIndex(TQVNIndexCursor* Cursor, TQVNIndexDef& IndexDef);
  virtual void DropIndex(int32_t SessionID) = 0;
  virtual void EmptyIndex(int32_t SessionID) = 0;
  virtual void OpenIndex(const TQVNIndexDef& IndexDef);
  virtual void RebuildTemporaryIndex(TQVNIndexCursor& Cursor) = 0;
  virtual void GetRecordBuffer(int32_t SessionID, TQVNNavigationInfo& NavigationInfo, int32_t TableState,
                               TQVNIndexPositionCache* IndexPositionCache) = 0;
  virtual void GetClosestRecordBuffer(int32_t SessionID, TQVNNavigationInfo& NavigationInfo,
                                      int32_t TableState, TQVNIndexPositionCache* IndexPositionCache) = 0;
  virtual std::unique_ptr<TQVNKeyPath> CreateIndexPosition() = 0;
  virtual void FreeIndexPosition(std::unique_ptr<TQVNKeyPath>& IndexPosition) = 0;
  virtual bool GetIndexPosition(int32_t SessionID, const TQVNPageItemID& RecordID, TQVNKeyPath& IndexPosition,
                                const uint8_t* RecordBuffer) = 0;
  virtual int CompareRecordPositionsInIndex(const TQVNKeyPath* Position1, const TQVNKeyPath* Position2) = 0;
  virtual int64_t GetRecNoByRecordID(int32_t SessionID, const TQVNPageItemID& RecordID,
                                     const uint8_t* RecordBuffer) = 0;
  virtual TQVNPageItemID GetRecordIDByRecNo(int32_t SessionID, int64_t RecNo) = 0;
  virtual void ApplyDistinctToRecordBitmap(int32_t SessionID, TQVNRecordBitmap* Bitmap,
                                           int32_t DistinctFieldCount) = 0;
  virtual std::unique_ptr<TQVNIndexSearchInfo> CreateSearchInfo() = 0;
  virtual void FreeSearchInfo(std::unique_ptr<TQVNIndexSearchInfo>& SearchInfo) = 0;
  // RecordBuffer, when given, receives the record found.
  virtual bool FindRecord(int32_t SessionID, bool Restart, TQVNIndexSearchInfo* SearchInfo,
                          TQVNPageItemID& RecordID, uint8_t* RecordBuffer,
                          const TQVNScanSearchCondition* EndScanCondition,
                          const TQVNScanSearchCondition* StartScanCondition, bool GoForward) = 0;
  virtual int CompareRecordBuffersByIndex(const uint8_t* Buffer1, const uint8_t* Buffer2,
                                          int32_t IndexFieldCount) = 0;
  virtual int CompareConditions(const TQVNScanSearchCondition& Condition1,
                                const TQVNScanSearchCondition& Condition2) = 0;
  virtual int64_t GetApproxRangeRecordCount(int32_t SessionID, const TQVNScanSearchCondition* RangeCondition1,
                                            const TQVNScanSearchCondition* RangeCondition2,
                                            int64_t TableRecordCount) = 0;
  virtual bool CanInsertRecord(int32_t SessionID, const uint8_t* RecordBuffer) = 0;
  virtual bool CanUpdateRecord(int32_t SessionID, const uint8_t* OldRecordBuffer,
                               const uint8_t* NewRecordBuffer) = 0;
  virtual void InsertRecord(TQVNIndexCursor& Cursor) = 0;
  virtual void DeleteRecord(TQVNIndexCursor& Cursor) = 0;
  virtual void UpdateRecord(TQVNIndexCursor& Cursor, bool BeforeNewRecordIsStored) = 0;
  // The entries of several records (memory records and their ids, the same
  // count) taken out or filed together: all or none, for the entries a
  // failure leaves taken out go back before the error goes on.
  virtual void DeleteRecords(int32_t SessionID, std::span<const uint8_t* const> RecordBuffers,
                             std::span<const TQVNPageItemID> RecordIDs);
  virtual void InsertRecords(int32_t SessionID, std::span<const uint8_t* const> RecordBuffers,
                             std::span<const TQVNPageItemID> RecordIDs);
  virtual int32_t GetMaxEntriesPerPage() = 0;
  virtual void GetRecordIDByIndexPosition(int32_t SessionID, const TQVNKeyPath& IndexPos,
                                          TQVNPageItemID& RecordID) = 0;

  const TQVNIndexDef& IndexDef() const { return *FIndexDef; }
  TQVNIndexOwner* IndexManager() const { return FIndexManager; }

 protected:
  std::unique_ptr<TQVNIndexDef> FIndexDef;
  TQVNIndexOwner* FIndexManager;
};

}  // namespace qvn
