/*
 * Keeps a memory table's records in a TQVNMemoryRecordManager and its index pages in the member
 * FMemoryPageManager, which the constructor makes the table's page manager. Inserts, updates and
 * deletes all go through RunRecordChange. The store and remove hooks save a mark of the record
 * array first, and UndoRecordChange puts that mark back for inserts and deletes. BLOB values are
 * byte blocks in FBlobs. A handle written into a cursor buffer enters FPendingBlobs, and
 * ReleaseReplacedBLOBs, given a change's old and new buffers, takes the new handles off that set
 * and frees the old ones they replaced.
 */
#include "engine/storage/engines/memory_table_data.h"

#include "engine/core/meta/field_manager.h"
#include "engine/core/table/constraint_manager.h"
#include "engine/core/table/cursor_state.h"
#include "engine/core/table/database_data.h"
#include "engine/errors/exceptions.h"
#include "engine/storage/engines/blob_value_coding.h"
#include "engine/storage/engines/engines_errors.h"
#include "engine/storage/engines/supported_constraints.h"

namespace qvn {

TQVNMemoryTableData::TQVNMemoryTableData(TQVNDatabaseData* DatabaseData, int32_t AllocRecordsBy)
    : TQVNTableData(DatabaseData), FAllocRecordsBy(AllocRecordsBy) {
  // The page manager is a member, so it lives exactly as long as this table data; the index
  // manager below is handed the same one.
  FPageManager = &FMemoryPageManager;
  FDisableTempFiles = true;
  FFieldManager = std::make_unique<TQVNBaseFieldManager>(this);
  FIndexManager = std::make_unique<TQVNBaseIndexManager>(this, &FMemoryPageManager);
  FConstraintManager = std::make_unique<TQVNBaseConstraintManager>(this);
}

TQVNMemoryTableData::~TQVNMemoryTableData() {
  // Open indexes go before the pages they live in.
  FIndexManager.reset();
  FRecordManager.reset();
}

std::unique_ptr<TQVNBaseIndexManager> TQVNMemoryTableData::NewIndexManager() {
  return std::make_unique<TQVNBaseIndexManager>(this, &FMemoryPageManager);
}

void TQVNMemoryTableData::CreateRecordManager() {
  FRecordManager =
      std::make_unique<TQVNMemoryRecordManager>(FFieldManager->MemoryRecordSize(), FAllocRecordsBy);
  FLoadedRecordCount = 0;
}

void TQVNMemoryTableData::InitIndexDefs(const TQVNIndexDefs& IndexDefs) {
  // A fresh manager from the virtual NewIndexManager replaces the constructor's before the base
  // class builds the indexes, so a subclass's manager is the one that gets them.
  FIndexManager = NewIndexManager();
  TQVNTableData::InitIndexDefs(IndexDefs);
}

void TQVNMemoryTableData::CreateTable(TQVNCursorState& Cursor, const TQVNFieldDefs& FieldDefs,
                                      const TQVNIndexDefs& IndexDefs,
                                      const TQVNConstraintDefs& ConstraintDefs) {
  TQVNTableDataLock lock(*this);
  if (FieldDefs.Count() == 0 && !QVNDesignTime())
    throw EQVNException(QVNErrMemoryTableWithoutFields, "Error creating table - no fields were specified");
  // Unsupported constraints are refused before the table name or any structure is touched.
  QVNCheckSupportedConstraints(ConstraintDefs);
  if (!Cursor.FTableName.empty()) FTableName = Cursor.FTableName;
  BuildTable(Cursor, FieldDefs, IndexDefs, ConstraintDefs);
}

void TQVNMemoryTableData::DeleteTable(TQVNCursorState* Cursor, bool DesignMode) {
  DeleteTableAndFree(Cursor, DesignMode);
}

void TQVNMemoryTableData::EmptyTable(TQVNCursorState* Cursor) {
  TQVNTableDataLock lock(*this);
  // The same session number goes to the record array and to ApplyChanges, so both act on the one
  // emptying.
  constexpr int32_t systemSession = -2;
  TQVNTableData::EmptyTable(Cursor);
  FRecordManager->Empty(systemSession);
  // Every value goes with the records, pending ones included.
  FBlobs = {};
  FPendingBlobs.clear();
  FPageManager->ApplyChanges(systemSession);
}

void TQVNMemoryTableData::OpenTable(TQVNCursorState& Cursor) {
  TQVNTableDataLock lock(*this);
  if (!Cursor.FTableName.empty()) FTableName = Cursor.FTableName;
  TQVNTableData::OpenTable(Cursor);
}

int64_t TQVNMemoryTableData::GetBitmapBitCount(int32_t) {
  // Slots of deleted records keep their numbers, so the bound is the last
  // slot, not the record count.
  const TQVNMemoryRecordManager& records = MemoryRecordManager();
  // For example, records in slots 0..9 with three deleted give RecordCount 7 but 10 bits, so slot
  // 9 still has its bit; an empty table gives 0 whatever LastRecordID holds.
  return records.RecordCount() == 0 ? 0 : static_cast<int64_t>(records.LastRecordID()) + 1;
}

void TQVNMemoryTableData::InternalSetRecNo(TQVNCursorState& Cursor, int64_t RecNo) {
  TQVNPageItemID id;
  // A RecNo outside 1..RecordCount leaves the cursor's current record where it was.
  if (MemoryRecordManager().GetRecordIDByRecNo(RecNo, id)) Cursor.FCurrentRecordID = id;
}

int64_t TQVNMemoryTableData::InternalGetRecNo(TQVNCursorState& Cursor) {
  // A deleted slot or one outside first..last has no RecNo; for a live slot the count of live
  // slots up to it is its RecNo, e.g. slots 0, 1, 2 with slot 1 deleted give slot 2 RecNo 2.
  if (!MemoryRecordManager().IsLiveRecord(Cursor.FCurrentRecordID.PageNo)) return -1;
  return MemoryRecordManager().GetRecNoByRecordID(Cursor.FCurrentRecordID);
}

int64_t TQVNMemoryTableData::InternalGetRecordCount(TQVNCursorState&) {
  return FRecordManager->RecordCount();
}

bool TQVNMemoryTableData::InsertRecord(TQVNCursorState& Cursor) {
  // All three record changes share RunRecordChange and differ only in the step method they pass to
  // it.
  return RunRecordChange(&TQVNMemoryTableData::InsertRecordSteps, Cursor);
}

bool TQVNMemoryTableData::UpdateRecord(TQVNCursorState& Cursor) {
  return RunRecordChange(&TQVNMemoryTableData::UpdateRecordSteps, Cursor);
}

bool TQVNMemoryTableData::DeleteRecord(TQVNCursorState& Cursor) {
  return RunRecordChange(&TQVNMemoryTableData::DeleteRecordSteps, Cursor);
}

int64_t TQVNMemoryTableData::LastAutoincValue(int32_t FieldNo, TQVNSessionSequenceStore* Session) {
  TQVNTableDataLock lock(*this);
  return FFieldManager->GetLastAutoinc(Session, FieldNo);
}

void TQVNMemoryTableData::StoreNewRecord(TQVNCursorState& Cursor) {
  // The mark must be taken before the base class stores, since it records the slot the add is
  // about to take and the counters as they were; FUndoMark holds one mark, so only the latest add
  // or delete can be taken back.
  FUndoMark = MemoryRecordManager().MarkBeforeAdd();
  TQVNTableData::StoreNewRecord(Cursor);
}

void TQVNMemoryTableData::RemoveStoredRecord(TQVNCursorState& Cursor) {
  FUndoMark = MemoryRecordManager().MarkBeforeDelete(Cursor.FCurrentRecordID.PageNo);
  TQVNTableData::RemoveStoredRecord(Cursor);
}

void TQVNMemoryTableData::UndoRecordChange(TQVNCursorState& Cursor, TQVNRecordChange Change,
                                           const uint8_t* OldRecordBuffer) {
  // An update keeps its slot, so the base class undo with the old buffer is enough; an insert or
  // delete is undone from FUndoMark, which restores the counters and the slot's delete flag so
  // every later slot keeps its number.
  if (Change == rcUpdate)
    TQVNTableData::UndoRecordChange(Cursor, Change, OldRecordBuffer);
  else
    MemoryRecordManager().RestoreMark(FUndoMark);
}

// ---- BLOBs --------------------------------------------------------------------------

namespace {

// Value bytes start here, after NumBlocks at byte 0 and UncompressedSize at byte 4.
constexpr size_t kBlobBlockHeaderSize = 12;  // NumBlocks Int32, UncompressedSize Int64

}  // namespace

const TQVNFieldDef& TQVNMemoryTableData::BlobFieldDef(int32_t FieldNo) const {
  const TQVNFieldDef* def = FFieldManager->FieldDefs().GetFieldDef(FieldNo);
  // A missing field and a non-BLOB field raise the same error as a missing value.
  if (def == nullptr || !IsBlobBaseType(def->BaseFieldType()))
    throw EQVNException(QVNErrBlobValueMissing, "Nil pointer occured");
  return *def;
}

uint32_t TQVNMemoryTableData::BlobHandleAt(const uint8_t* RecordBuffer, int32_t FieldNo) const {
  const TQVNFieldDef* def = FFieldManager->FieldDefs().GetFieldDef(FieldNo);
  // Handle 0 stands for a NULL column; WriteBLOBFieldToRecordBuffer makes a column NULL exactly
  // when it writes 0, so the two agree.
  if (IsFieldNull(RecordBuffer, FieldNo)) return 0;
  return ReadBlobHandle(RecordBuffer + def->MemoryOffset());
}

void TQVNMemoryTableData::FreePendingBlob(uint32_t Handle) {
  // A stored value is freed only by the record change that lets go of it.
  if (FPendingBlobs.erase(Handle) != 0) FBlobs.Free(Handle);
}

std::unique_ptr<TQVNStream> TQVNMemoryTableData::InternalCreateBlobStream(TQVNCursorState& Cursor, bool,
                                                                          int32_t FieldNo,
                                                                          TQVNBlobOpenMode OpenMode) {
  TQVNTableDataLock lock(*this);
  const TQVNFieldDef& def = BlobFieldDef(FieldNo);
  // Block size is checked before any value is looked at, so a column with block size 0 fails for
  // every open.
  if (def.BLOBBlockSize() <= 0)
    throw EQVNException(QVNErrBlobBlockSizeNotAllowed, "Stream block size = 0 is not allowed");
  const uint8_t* record = Cursor.FCurrentRecordBuffer;
  if (OpenMode == bomWrite || record == nullptr || IsFieldNull(record, FieldNo))
    return std::make_unique<TQVNMemoryStream>();
  const std::vector<uint8_t>* block = FBlobs.Get(BlobHandleAt(record, FieldNo));
  // A handle the table no longer holds, or a block too short for its header, is reported as a
  // missing value.
  if (block == nullptr || block->size() < kBlobBlockHeaderSize)
    throw EQVNException(QVNErrBlobValueMissing, "Nil pointer occured");
  TQVNBlobValueHeader header;
  header.NumBlocks = GetLE<int32_t>(block->data());
  header.UncompressedSize = GetLE<int64_t>(block->data() + 4);
  // The value is read from a copy, so the block may go while the stream lives.
  TQVNMemoryStream copy;
  QVNStreamWrite(copy, block->data() + kBlobBlockHeaderSize,
                 static_cast<int64_t>(block->size() - kBlobBlockHeaderSize), QVNErrMemoryBlobWrite);
  // The copy holds only the compressed stream, so decoding starts at offset 0 with the header read
  // above.
  return QVNDecodeBlobValue(copy, 0, header, def, QVNErrMemoryBlobRead, QVNErrMemoryBlobWrite);
}

void TQVNMemoryTableData::ClearBlobsCacheInRecordBuffer(uint8_t* Buffer) {
  TQVNTableDataLock lock(*this);
  if (Buffer == nullptr || FFieldManager == nullptr) return;
  const TQVNFieldDefs& fields = FFieldManager->FieldDefs();
  for (int32_t i = 0; i < fields.Count(); ++i) {
    if (!IsBlobBaseType(fields.GetFieldDef(i)->BaseFieldType())) continue;
    const uint32_t handle = BlobHandleAt(Buffer, i);
    // Only pending handles are cleared; a stored record's handle stays, since that record still
    // needs its block.
    if (FPendingBlobs.count(handle) != 0) ClearBLOBFieldInRecordBuffer(Buffer, i);
  }
}

void TQVNMemoryTableData::WriteBLOBFieldToRecordBuffer(TQVNCursorState& Cursor, int32_t FieldNo,
                                                       TQVNStream& BLOBStream) {
  TQVNTableDataLock lock(*this);
  const TQVNFieldDef& def = BlobFieldDef(FieldNo);
  uint8_t* record = Cursor.FCurrentRecordBuffer;
  if (record == nullptr) throw EQVNException(QVNErrBlobValueMissing, "Nil pointer occured");
  uint32_t handle = 0;
  // With a valid block size an empty stream makes no block: the handle stays 0 and the column
  // turns NULL below; block size 0 still goes through the encoder even for an empty stream.
  if (def.BLOBBlockSize() <= 0 || BLOBStream.Size() > 0) {
    TQVNMemoryStream compressed;
    const TQVNBlobValueHeader header =
        QVNEncodeBlobValue(BLOBStream, def, compressed, QVNErrBlobBlockSizeNotAllowed, QVNErrMemoryBlobRead,
                           QVNErrMemoryBlobWrite);
    // The block is the 12-byte header followed by the compressed bytes, e.g. 500 compressed bytes
    // give a 512-byte block.
    auto block = std::make_unique<std::vector<uint8_t>>(kBlobBlockHeaderSize +
                                                        static_cast<size_t>(compressed.BufferSize()));
    PutLE<int32_t>(block->data(), header.NumBlocks);
    PutLE<int64_t>(block->data() + 4, header.UncompressedSize);
    std::copy(compressed.Buffer(), compressed.Buffer() + compressed.BufferSize(),
              block->data() + kBlobBlockHeaderSize);
    handle = FBlobs.Add(std::move(block));
    // If the set cannot take the handle, the block is freed so none is left that neither a record
    // nor the pending set holds.
    try {
      FPendingBlobs.insert(handle);
    } catch (...) {
      FBlobs.Free(handle);
      throw;
    }
  }
  // The new value is in place before the old pending one goes.
  FreePendingBlob(BlobHandleAt(record, FieldNo));
  uint8_t* data = record + def.MemoryOffset();
  // The location is set to an empty page item ID; the value is found through the handle alone.
  WriteBlobLocation(data, TQVNPageItemID{});
  WriteBlobHandle(data, handle);
  SetFieldNull(record, FieldNo, handle == 0);
}

void TQVNMemoryTableData::ClearBLOBFieldInRecordBuffer(uint8_t* RecordBuffer, int32_t FieldNo) {
  TQVNTableDataLock lock(*this);
  const TQVNFieldDef& def = BlobFieldDef(FieldNo);
  FreePendingBlob(BlobHandleAt(RecordBuffer, FieldNo));
  WriteBlobLocation(RecordBuffer + def.MemoryOffset(), TQVNPageItemID{});
  WriteBlobHandle(RecordBuffer + def.MemoryOffset(), 0);
  SetFieldNull(RecordBuffer, FieldNo, true);
}

void TQVNMemoryTableData::ReleaseReplacedBLOBs(TQVNRecordChange, const uint8_t* OldRecordBuffer,
                                               const uint8_t* NewRecordBuffer) noexcept {
  // Per BLOB column: an update from handle 5 to 9 drops 9 from pending and frees 5; an unchanged
  // handle is kept; a null new buffer counts as handle 0, so every non-zero old handle is freed.
  const TQVNFieldDefs& fields = FFieldManager->FieldDefs();
  for (int32_t i = 0; i < fields.Count(); ++i) {
    if (!IsBlobBaseType(fields.GetFieldDef(i)->BaseFieldType())) continue;
    const uint32_t newHandle = NewRecordBuffer == nullptr ? 0 : BlobHandleAt(NewRecordBuffer, i);
    const uint32_t oldHandle = OldRecordBuffer == nullptr ? 0 : BlobHandleAt(OldRecordBuffer, i);
    FPendingBlobs.erase(newHandle);  // now a stored record's
    if (oldHandle != 0 && oldHandle != newHandle) {
      FPendingBlobs.erase(oldHandle);
      FBlobs.Free(oldHandle);
    }
  }
}

}  // namespace qvn
