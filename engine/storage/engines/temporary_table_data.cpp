/*
 * Implements the temporary table data. The constructor wires field, index and constraint managers
 * with no page manager. CreateTable installs a fresh TQVNTemporaryPageManager before BuildTable
 * runs, and InitIndexDefs binds later indexes to it. Cursor record numbers and bitmap bits map one
 * to one onto record IDs through the record manager's RecordIDOf and RecordNoOf, and RecNo is that
 * number plus one. Only inserts change data, and undoing one drops the last appended record. BLOB
 * values go to a per-table stream that is recreated on every create and empty, and are read back
 * by position, each offset and size checked against the stream.
 */
#include "engine/storage/engines/temporary_table_data.h"

#include <algorithm>
#include <array>
#include <vector>

#include "engine/base/little_endian.h"
#include "engine/codec/compressed_blob_stream.h"
#include "engine/codec/temporary_stream.h"
#include "engine/core/meta/field_manager.h"
#include "engine/core/meta/record_buffer.h"
#include "engine/core/table/constraint_manager.h"
#include "engine/core/table/cursor_state.h"
#include "engine/core/table/database_data.h"
#include "engine/errors/exceptions.h"
#include "engine/storage/engines/blob_value_coding.h"
#include "engine/storage/engines/engines_errors.h"

namespace qvn {

namespace {
// Session number handed to the record and page managers when EmptyTable clears the table on no
// cursor's behalf.
constexpr int32_t kSystemSession = -2;
}  // namespace

// No record manager is made here; CreateRecordManager builds it once the fields give a record
// size.
TQVNTemporaryTableData::TQVNTemporaryTableData(TQVNDatabaseData* DatabaseData, int32_t RecordsPerPage,
                                               int32_t AllocRecordsBy, int64_t MemoryShare)
    : TQVNTableData(DatabaseData),
      FRecordsPerPage(RecordsPerPage),
      FAllocRecordsBy(AllocRecordsBy),
      FMemoryShare(MemoryShare) {
  FFieldManager = std::make_unique<TQVNBaseFieldManager>(this);
  FIndexManager = std::make_unique<TQVNBaseIndexManager>(this, nullptr);
  FConstraintManager = std::make_unique<TQVNBaseConstraintManager>(this);
}

TQVNTemporaryTableData::~TQVNTemporaryTableData() {
  // Open indexes go before the pages they live in.
  FIndexManager.reset();
  // FIndexManager and FRecordManager are not members of this class, so without these resets they
  // would outlive FTemporaryPageManager and FBlobFile, which are destroyed right after this body.
  FRecordManager.reset();
}

void TQVNTemporaryTableData::CreateRecordManager() {
  // The record size comes from the field manager, so fields must be defined first;
  // FDisableTempFiles is the value the last CreateTable took from its cursor.
  FRecordManager = std::make_unique<TQVNTemporaryRecordManager>(
      FFieldManager->MemoryRecordSize(), FRecordsPerPage, FAllocRecordsBy, FDisableTempFiles, FMemoryShare);
}

void TQVNTemporaryTableData::InitIndexDefs(const TQVNIndexDefs& IndexDefs) {
  // Indexes defined from here on are placed in the current temporary page manager's pages; before
  // any CreateTable that pointer is null.
  FIndexManager = std::make_unique<TQVNBaseIndexManager>(this, FTemporaryPageManager.get());
  TQVNTableData::InitIndexDefs(IndexDefs);
}

void TQVNTemporaryTableData::CreateTable(TQVNCursorState& Cursor, const TQVNFieldDefs& FieldDefs,
                                         const TQVNIndexDefs& IndexDefs,
                                         const TQVNConstraintDefs& ConstraintDefs) {
  TQVNTableDataLock lock(*this);
  // At design time a table with no fields is allowed.
  if (FieldDefs.Count() == 0 && !QVNDesignTime())
    throw EQVNException(QVNErrTemporaryTableWithoutFields, "Error creating table - no fields were specified");
  // An empty cursor name keeps the table's previous name.
  if (!Cursor.FTableName.empty()) FTableName = Cursor.FTableName;
  // Kept for CreateRecordManager and NewBlobFile, which read it later.
  FDisableTempFiles = Cursor.FDisableTempFiles;
  // The old indexes and records go before the pages they live in.
  FIndexManager = std::make_unique<TQVNBaseIndexManager>(this, nullptr);
  FRecordManager.reset();
  // Each create gets a new page manager with the cursor's temporary-files setting and the table's
  // memory share; FPageManager is the base class's view of it.
  FTemporaryPageManager = std::make_unique<TQVNTemporaryPageManager>(FDisableTempFiles, FMemoryShare);
  FPageManager = FTemporaryPageManager.get();
  BuildTable(Cursor, FieldDefs, IndexDefs, ConstraintDefs);
  // Runs after BuildTable so it sees the new fields: the BLOB file exists only if a BLOB column
  // was defined.
  NewBlobFile();
}

void TQVNTemporaryTableData::DeleteTable(TQVNCursorState* Cursor, bool DesignMode) {
  DeleteTableAndFree(Cursor, DesignMode);
}

void TQVNTemporaryTableData::EmptyTable(TQVNCursorState* Cursor) {
  TQVNTableDataLock lock(*this);
  // The base class empties first, then the records are dropped and the page changes applied, so
  // the empty state takes effect at once; managers that are still null, as before any CreateTable,
  // are skipped.
  TQVNTableData::EmptyTable(Cursor);
  if (FRecordManager != nullptr) FRecordManager->Empty(kSystemSession);
  if (FPageManager != nullptr) FPageManager->ApplyChanges(kSystemSession);
  // A new BLOB file discards every value written so far, which is safe only because the records
  // holding positions into the old one are gone.
  NewBlobFile();
}

void TQVNTemporaryTableData::OpenTable(TQVNCursorState& Cursor) {
  TQVNTableDataLock lock(*this);
  // As in CreateTable, an empty cursor name leaves the current name.
  if (!Cursor.FTableName.empty()) FTableName = Cursor.FTableName;
  TQVNTableData::OpenTable(Cursor);
}

// Every number below the count is a live record, since nothing is ever deleted.
int64_t TQVNTemporaryTableData::GetBitmapBitCount(int32_t) { return FRecordManager->RecordCount(); }

void TQVNTemporaryTableData::InternalSetRecNo(TQVNCursorState& Cursor, int64_t RecNo) {
  // One-based: RecNo 1 selects record 0 (PageNo 0, PageItemNo 0). Values out of range leave the
  // cursor where it was, without an error.
  if (RecNo >= 1 && RecNo <= FRecordManager->RecordCount())
    Cursor.FCurrentRecordID = TQVNTemporaryRecordManager::RecordIDOf(RecNo - 1);
}

int64_t TQVNTemporaryTableData::InternalGetRecNo(TQVNCursorState& Cursor) {
  // For example, PageNo 4 with PageItemNo 0 is record 4 and, when at least five records exist,
  // RecNo 5.
  const int64_t recordNo = TQVNTemporaryRecordManager::RecordNoOf(Cursor.FCurrentRecordID);
  // An ID at or past the record count, for example one kept from before the table was emptied,
  // answers -1.
  return recordNo < FRecordManager->RecordCount() ? recordNo + 1 : -1;
}

int64_t TQVNTemporaryTableData::InternalGetRecordCount(TQVNCursorState&) {
  return FRecordManager->RecordCount();
}

bool TQVNTemporaryTableData::InsertRecord(TQVNCursorState& Cursor) {
  // The insert steps run under the base class's RunRecordChange; UndoRecordChange below is how a
  // stored insert is taken back.
  return RunRecordChange(&TQVNTemporaryTableData::InsertRecordSteps, Cursor);
}

bool TQVNTemporaryTableData::UpdateRecord(TQVNCursorState&) { return false; }

bool TQVNTemporaryTableData::DeleteRecord(TQVNCursorState&) { return false; }

int64_t TQVNTemporaryTableData::LastAutoincValue(int32_t FieldNo, TQVNSessionSequenceStore* Session) {
  TQVNTableDataLock lock(*this);
  // Read under the table lock, like the other table-wide accesses here.
  return FFieldManager->GetLastAutoinc(Session, FieldNo);
}

// Updates and deletes never store anything, so only an insert is undone; RemoveLastRecord's false
// on an empty table is ignored.
void TQVNTemporaryTableData::UndoRecordChange(TQVNCursorState&, TQVNRecordChange Change, const uint8_t*) {
  // Only an insert can have been stored: the append is taken back.
  if (Change == rcInsert) TemporaryRecordManager().RemoveLastRecord();
}

// ---- BLOBs --------------------------------------------------------------------------

namespace {

// The value's header in the BLOB file.
using TBlobHeader = TQVNPartialTemporaryBLOBDescriptor;

// The column's first eight bytes, little-endian, hold the offset of the value's header in the BLOB
// file.
int64_t BlobPositionAt(const uint8_t* FieldData) { return GetLE<int64_t>(FieldData); }

[[noreturn]] void RaiseShortBlobRead(platform::TStream& File, int64_t Count, int64_t Available) {
  // A negative available figure is reported as 0.
  throw EQVNException(
      QVNErrTemporaryBlobRead,
      "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d",
      {File.Position(), File.Size(), Count, std::max<int64_t>(Available, 0)});
}

}  // namespace

// The old stream is dropped first, so a table with no BLOB base type among its fields ends up with
// no BLOB file at all.
void TQVNTemporaryTableData::NewBlobFile() {
  FBlobFile.reset();
  bool hasBlobs = false;
  const TQVNFieldDefs& fields = FFieldManager->FieldDefs();
  for (int32_t i = 0; i < fields.Count(); ++i)
    hasBlobs |= IsBlobBaseType(fields.GetFieldDef(i)->BaseFieldType());
  if (!hasBlobs) return;
  if (FDisableTempFiles)
    FBlobFile = std::make_unique<TQVNMemoryStream>(nullptr, 1048576);
  else
    FBlobFile = std::make_unique<TQVNTemporaryStream>(false);
}

const TQVNFieldDef& TQVNTemporaryTableData::BlobFieldDef(int32_t FieldNo) const {
  const TQVNFieldDef* def = FFieldManager->FieldDefs().GetFieldDef(FieldNo);
  // Shared by reading and writing: the field must exist, have a BLOB base type and the table must
  // have a BLOB file, and a block size of 0 or less is refused before any coding uses it.
  if (def == nullptr || !IsBlobBaseType(def->BaseFieldType()) || FBlobFile == nullptr)
    throw EQVNException(QVNErrBlobValueMissing, "Nil pointer occured");
  if (def->BLOBBlockSize() <= 0)
    throw EQVNException(QVNErrBlobBlockSizeNotAllowed, "Stream block size = 0 is not allowed");
  return *def;
}

std::unique_ptr<TQVNStream> TQVNTemporaryTableData::InternalCreateBlobStream(TQVNCursorState& Cursor, bool,
                                                                             int32_t FieldNo,
                                                                             TQVNBlobOpenMode OpenMode) {
  TQVNTableDataLock lock(*this);
  const TQVNFieldDef& def = BlobFieldDef(FieldNo);
  const uint8_t* record = Cursor.FCurrentRecordBuffer;
  // A write-mode open never reads the stored value, since the caller replaces it; a missing record
  // or NULL column has nothing to read.
  if (OpenMode == bomWrite || record == nullptr || IsFieldNull(record, FieldNo))
    return std::make_unique<TQVNMemoryStream>();
  TQVNStream& file = *FBlobFile;
  const int64_t position = BlobPositionAt(record + def.MemoryOffset());
  // The position and every size come from a record: each is checked against
  // the file before it is used.
  const int64_t fileSize = file.Size();
  // A position equal to the size passes here and then has no header to read.
  if (position < 0 || position > fileSize)
    throw EQVNException(QVNErrTemporaryBlobSeek, "Cannot set stream position to %d. Position = %d, Size = %d",
                        {position, file.Position(), fileSize});
  QVNStreamSeek(file, position, QVNErrTemporaryBlobSeek);
  std::array<uint8_t, TBlobHeader::KSize> raw{};
  QVNStreamRead(file, raw.data(), TBlobHeader::KSize, QVNErrTemporaryBlobRead);
  const TBlobHeader header = TBlobHeader::Decode(raw);
  // What remains after the header: a 100-byte file with a header at 60 leaves 100 - (60 + 20) = 20
  // bytes, so a CompressedSize of 30 is refused.
  const int64_t available = fileSize - file.Position();
  if (header.NumBlocks < 0 || header.UncompressedSize < 0 || header.CompressedSize < 0 ||
      header.CompressedSize > available)
    RaiseShortBlobRead(file, header.CompressedSize, available);
  // The value is read from a copy, so later appends leave the stream alone.
  TQVNMemoryStream copy;
  // At most 1048576 bytes, and empty when CompressedSize is 0, in which case the loop never runs.
  std::vector<uint8_t> chunk(static_cast<size_t>(std::min<int64_t>(header.CompressedSize, 1048576)));
  // For example, 2.5 MB of compressed data is copied as 1 MB, 1 MB and 0.5 MB.
  for (int64_t done = 0; done < header.CompressedSize;) {
    const int64_t count = std::min<int64_t>(static_cast<int64_t>(chunk.size()), header.CompressedSize - done);
    QVNStreamRead(file, chunk.data(), count, QVNErrTemporaryBlobRead);
    QVNStreamWrite(copy, chunk.data(), count, QVNErrTemporaryBlobWrite);
    done += count;
  }
  // Decoding works on the copy from offset 0 with the header's block count and uncompressed size;
  // the compressed length is the copy's length.
  return QVNDecodeBlobValue(copy, 0, TQVNBlobValueHeader{header.NumBlocks, header.UncompressedSize}, def,
                            QVNErrTemporaryBlobRead, QVNErrTemporaryBlobWrite);
}

void TQVNTemporaryTableData::WriteBLOBFieldToRecordBuffer(TQVNCursorState& Cursor, int32_t FieldNo,
                                                          TQVNStream& BLOBStream) {
  TQVNTableDataLock lock(*this);
  const TQVNFieldDef& def = BlobFieldDef(FieldNo);
  uint8_t* record = Cursor.FCurrentRecordBuffer;
  // Unlike reading, writing needs a record buffer to take the position.
  if (record == nullptr) throw EQVNException(QVNErrBlobValueMissing, "Nil pointer occured");
  // An empty stream appends nothing to the file.
  if (BLOBStream.Size() <= 0) {
    SetFieldNull(record, FieldNo, true);
    return;
  }
  // The value is compressed in memory first, so CompressedSize is known before anything is
  // appended.
  TQVNMemoryStream compressed;
  const TQVNBlobValueHeader value =
      QVNEncodeBlobValue(BLOBStream, def, compressed, QVNErrBlobBlockSizeNotAllowed, QVNErrTemporaryBlobRead,
                         QVNErrTemporaryBlobWrite);
  TBlobHeader header;
  header.NumBlocks = value.NumBlocks;
  header.UncompressedSize = value.UncompressedSize;
  header.CompressedSize = compressed.BufferSize();
  std::array<uint8_t, TBlobHeader::KSize> raw{};
  header.Encode(raw);
  TQVNStream& file = *FBlobFile;
  // Taken before the writes, so it points at the header; earlier values are never overwritten.
  const int64_t position = file.Size();
  QVNStreamSeek(file, position, QVNErrTemporaryBlobSeek);
  QVNStreamWrite(file, raw.data(), TBlobHeader::KSize, QVNErrTemporaryBlobWrite);
  QVNStreamWrite(file, compressed.Buffer(), compressed.BufferSize(), QVNErrTemporaryBlobWrite);
  // The record gets the position only after both writes succeeded, and the column is marked
  // non-NULL last.
  PutLE<int64_t>(record + def.MemoryOffset(), position);
  SetFieldNull(record, FieldNo, false);
}

void TQVNTemporaryTableData::ClearBLOBFieldInRecordBuffer(uint8_t* RecordBuffer, int32_t FieldNo) {
  // Nothing to free: the file keeps the bytes until the table is emptied.
  SetFieldNull(RecordBuffer, FieldNo, true);
}

}  // namespace qvn
