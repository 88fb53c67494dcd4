#pragma once
// A table of the temporary database: an append-only result table. Records
// go to memory up to the table's memory share and then to a nameless
// temporary file (TQVNTemporaryRecordManager); index pages likewise
// (TQVNTemporaryPageManager, made anew by CreateTable with the cursor's
// temporary-files setting). Updates and deletes answer false.
//
// BLOB values are appended to the table's BLOB file (in memory when
// temporary files are disabled, else a stream that moves to a nameless file
// past 1 MB), each as a 20-byte header (NumBlocks Int32, UncompressedSize
// Int64, CompressedSize Int64) and its compressed block stream; a record's
// BLOB column holds the header's position as an Int64. Space in the file is
// never reused: a value written for a record that is not stored stays
// behind unused until the table is emptied.

#include <cstdint>
#include <memory>

#include "engine/core/table/index_manager.h"
#include "engine/core/table/table_data.h"
#include "engine/storage/engines/temporary_page_manager.h"
#include "engine/storage/engines/temporary_record_manager.h"

namespace qvn {

class TQVNTemporaryTableData : public TQVNTableData {
 public:
  static constexpr int32_t DefaultRecordsPerPage = 10;
  static constexpr int32_t DefaultAllocRecordsBy = 1000;

  // MemoryShare: the bytes records, and separately index pages, may take in
  // memory before they spill to files; below 0 a tenth of the free memory.
  TQVNTemporaryTableData(TQVNDatabaseData* DatabaseData, int32_t RecordsPerPage, int32_t AllocRecordsBy,
                         int64_t MemoryShare = -1);
  ~TQVNTemporaryTableData() override;

  void CreateRecordManager() override;
  void InitIndexDefs(const TQVNIndexDefs& IndexDefs) override;
  // 10132 without columns (except at design time).
  void CreateTable(TQVNCursorState& Cursor, const TQVNFieldDefs& FieldDefs, const TQVNIndexDefs& IndexDefs,
                   const TQVNConstraintDefs& ConstraintDefs) override;
  // Frees this table data (it leaves its database); the caller's pointer dies.
  void DeleteTable(TQVNCursorState* Cursor, bool DesignMode) override;
  void EmptyTable(TQVNCursorState* Cursor) override;
  // Takes the cursor's table name.
  void OpenTable(TQVNCursorState& Cursor) override;

  // Bit numbers are record numbers.
  int64_t GetBitmapBitCount(int32_t SessionID) override;
  int64_t RecordIDToBitNo(const TQVNPageItemID& RecordID) override {
    return TQVNTemporaryRecordManager::RecordNoOf(RecordID);
  }
  TQVNPageItemID BitNoToRecordID(int64_t BitNo) override {
    return TQVNTemporaryRecordManager::RecordIDOf(BitNo);
  }

  void InternalSetRecNo(TQVNCursorState& Cursor, int64_t RecNo) override;
  int64_t InternalGetRecNo(TQVNCursorState& Cursor) override;
  int64_t InternalGetRecordCount(TQVNCursorState& Cursor) override;

  bool InsertRecord(TQVNCursorState& Cursor) override;
  // Append-only: both answer false and change nothing.
  bool UpdateRecord(TQVNCursorState& Cursor) override;
  bool DeleteRecord(TQVNCursorState& Cursor) override;
  int64_t LastAutoincValue(int32_t FieldNo, TQVNSessionSequenceStore* Session) override;

  // A plain copy of the column's value in the cursor's current record (empty
  // for NULL or when opened for writing only); 10420 for block size 0, and
  // the BLOB file's stream errors (10128, 31434).
  std::unique_ptr<TQVNStream> InternalCreateBlobStream(TQVNCursorState& Cursor, bool ToInsert,
                                                       int32_t FieldNo, TQVNBlobOpenMode OpenMode) override;
  // Appends the value to the BLOB file (an empty stream only makes the column
  // NULL); 10420 for block size 0, 31434 / 31435 for short reads and writes.
  void WriteBLOBFieldToRecordBuffer(TQVNCursorState& Cursor, int32_t FieldNo,
                                    TQVNStream& BLOBStream) override;
  void ClearBLOBFieldInRecordBuffer(uint8_t* RecordBuffer, int32_t FieldNo) override;
  // The BLOB file (null for a table without BLOB columns).
  TQVNStream* BlobFile() const { return FBlobFile.get(); }

  TQVNTemporaryRecordManager& TemporaryRecordManager() const {
    return static_cast<TQVNTemporaryRecordManager&>(*FRecordManager);
  }
  TQVNTemporaryPageManager* TemporaryPageManager() const { return FTemporaryPageManager.get(); }
  int32_t RecordsPerPage() const { return FRecordsPerPage; }

 protected:
  void UndoRecordChange(TQVNCursorState& Cursor, TQVNRecordChange Change,
                        const uint8_t* OldRecordBuffer) override;

 private:
  int32_t FRecordsPerPage;
  int32_t FAllocRecordsBy;
  int64_t FMemoryShare;
  std::unique_ptr<TQVNTemporaryPageManager> FTemporaryPageManager;
  std::unique_ptr<TQVNStream> FBlobFile;
  void NewBlobFile();
  const TQVNFieldDef& BlobFieldDef(int32_t FieldNo) const;
};

}  // namespace qvn
