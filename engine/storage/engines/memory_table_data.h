#pragma once
// A table of the memory database: records in one growable array
// (TQVNMemoryRecordManager), index pages in the table's own memory page
// manager. Records can be inserted, updated and deleted; outside a
// transaction every change is applied at once. Temporary files are never
// used.
//
// A record change runs the shared steps of the table data. Should a step
// after the store fail, the record array is put back exactly as it was
// (slot numbering included) before the error goes on.
//
// A BLOB value lives in a block of the table's own (NumBlocks Int32,
// UncompressedSize Int64, then the compressed block stream); a record's
// BLOB column holds the block's handle, never an address, so copies of the
// record (cursor buffers, index keys) own nothing. A value a cursor writes
// stays pending until a record change stores it; the block a stored record
// gave up is freed only once its change is complete, so a change taken back
// finds every block it refers to.

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "engine/core/meta/record_buffer.h"
#include "engine/core/table/index_manager.h"
#include "engine/core/table/table_data.h"
#include "engine/storage/engines/memory_page_manager.h"
#include "engine/storage/engines/memory_record_manager.h"

namespace qvn {

class TQVNMemoryTableData : public TQVNTableData {
 public:
  static constexpr int32_t DefaultAllocRecordsBy = 1000;

  TQVNMemoryTableData(TQVNDatabaseData* DatabaseData, int32_t AllocRecordsBy);
  ~TQVNMemoryTableData() override;

  void CreateRecordManager() override;
  void InitIndexDefs(const TQVNIndexDefs& IndexDefs) override;
  // 10025 without columns (except at design time); 30040 for a constraint
  // other than primary key, unique, not null and check.
  void CreateTable(TQVNCursorState& Cursor, const TQVNFieldDefs& FieldDefs, const TQVNIndexDefs& IndexDefs,
                   const TQVNConstraintDefs& ConstraintDefs) override;
  // Frees this table data (it leaves its database); the caller's pointer dies.
  void DeleteTable(TQVNCursorState* Cursor, bool DesignMode) override;
  void EmptyTable(TQVNCursorState* Cursor) override;
  // Takes the cursor's table name.
  void OpenTable(TQVNCursorState& Cursor) override;

  // Bit numbers are slot numbers.
  int64_t GetBitmapBitCount(int32_t SessionID) override;
  int64_t RecordIDToBitNo(const TQVNPageItemID& RecordID) override { return RecordID.PageNo; }
  TQVNPageItemID BitNoToRecordID(int64_t BitNo) override {
    return TQVNPageItemID{static_cast<int32_t>(BitNo), 0};
  }

  void InternalSetRecNo(TQVNCursorState& Cursor, int64_t RecNo) override;
  int64_t InternalGetRecNo(TQVNCursorState& Cursor) override;
  int64_t InternalGetRecordCount(TQVNCursorState& Cursor) override;

  // False when the record array refuses the change.
  bool InsertRecord(TQVNCursorState& Cursor) override;
  bool UpdateRecord(TQVNCursorState& Cursor) override;
  bool DeleteRecord(TQVNCursorState& Cursor) override;
  int64_t LastAutoincValue(int32_t FieldNo, TQVNSessionSequenceStore* Session) override;

  // A plain copy of the column's value in the cursor's current record (empty
  // for NULL or when opened for writing only). 10420 for block size 0;
  // 31431 "Nil pointer occured" for a handle the table does not hold.
  std::unique_ptr<TQVNStream> InternalCreateBlobStream(TQVNCursorState& Cursor, bool ToInsert,
                                                       int32_t FieldNo, TQVNBlobOpenMode OpenMode) override;
  // Frees the pending values the buffer holds and makes those columns NULL.
  void ClearBlobsCacheInRecordBuffer(uint8_t* Buffer) override;
  // 10420 for block size 0; a short read of the stream 31432. A pending
  // value the column held before is freed.
  void WriteBLOBFieldToRecordBuffer(TQVNCursorState& Cursor, int32_t FieldNo,
                                    TQVNStream& BLOBStream) override;
  // NULL; a pending value is freed (a stored one goes with its record change).
  void ClearBLOBFieldInRecordBuffer(uint8_t* RecordBuffer, int32_t FieldNo) override;
  // Blocks held: stored and pending values.
  size_t BlobCount() const { return FBlobs.LiveCount(); }

  TQVNMemoryRecordManager& MemoryRecordManager() const {
    return static_cast<TQVNMemoryRecordManager&>(*FRecordManager);
  }
  TQVNMemoryPageManager& MemoryPageManager() { return FMemoryPageManager; }
  int32_t AllocRecordsBy() const { return FAllocRecordsBy; }

 protected:
  // The index manager of a new table (tests make its indexes fail).
  virtual std::unique_ptr<TQVNBaseIndexManager> NewIndexManager();

  void StoreNewRecord(TQVNCursorState& Cursor) override;
  void RemoveStoredRecord(TQVNCursorState& Cursor) override;
  void UndoRecordChange(TQVNCursorState& Cursor, TQVNRecordChange Change,
                        const uint8_t* OldRecordBuffer) override;
  void ReleaseReplacedBLOBs(TQVNRecordChange Change, const uint8_t* OldRecordBuffer,
                            const uint8_t* NewRecordBuffer) noexcept override;

 private:
  int64_t FLoadedRecordCount = 0;
  int32_t FAllocRecordsBy;
  TQVNMemoryPageManager FMemoryPageManager;
  // The record array before the add or delete in progress.
  TQVNMemoryRecordManager::TMark FUndoMark;
  const TQVNFieldDef& BlobFieldDef(int32_t FieldNo) const;
  uint32_t BlobHandleAt(const uint8_t* RecordBuffer, int32_t FieldNo) const;
  void FreePendingBlob(uint32_t Handle);
  TQVNBlobHandleTable<std::vector<uint8_t>> FBlobs;
  // Handles written into a cursor's buffer that no stored record holds yet.
  std::set<uint32_t> FPendingBlobs;
};

}  // namespace qvn
