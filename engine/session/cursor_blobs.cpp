// TQVNLocalCursor: BLOB streams on the columns of the current record, and
// the copy of a column value (BLOBs included) into another cursor.

#include <cstring>

#include "engine/core/meta/record_buffer.h"
#include "engine/errors/exceptions.h"
#include "engine/session/cursor.h"
#include "engine/session/cursor_errors.h"
#include "engine/types/variant.h"

namespace qvn {

// Works under the table data lock and, on a table whose changes this session must lock, under a
// shared table lock held until the function returns; a failure to get that lock gives null. The
// stream is created by the table data on the table column and kept in FBLOBStreams, so the
// returned pointer stays valid only until one of the close or clear calls removes it.
TQVNStream* TQVNLocalCursor::InternalCreateBlobStream(bool ToInsert, bool ToEdit, int32_t FieldNo,
                                                      TQVNBlobOpenMode OpenMode, bool CanDoGetRecordBuffer) {
  TQVNTableData& table = TableData();
  TQVNTableDataLock lock(table);
  TQVNDiskTableData* disk = LockingDiskTable();
  // Another process must not change the table while the value is fetched.
  if (disk != nullptr && !disk->LockTable(FSessionID, ltS, TQVNDiskTableData::ReadLockTryCount,
                                          TQVNDiskTableData::ReadLockDelayMS, true))
    return nullptr;
  // Gives back the shared lock on every way out, including the exceptions raised below.
  struct TReadLock {
    TQVNDiskTableData* Disk;
    int32_t SessionID;
    ~TReadLock() {
      if (Disk != nullptr) Disk->UnlockTable(SessionID, ltS, true);
    }
  } readLock{disk, FSessionID};

  // The record is read again only for a plain read of a stored record while no stream is open;
  // insert and edit buffers hold the owner's unsaved values. The position is saved and restored
  // around the read, so the cursor's place is unchanged.
  if (disk != nullptr && !ToInsert && !ToEdit && CanDoGetRecordBuffer && FBLOBStreams.empty()) {
    // The buffer may be older than the stored value: read the record again.
    const TQVNCursorPosition position = SavePosition();
    GotoBookmark(FCurrentRecordBuffer);
    const TQVNGetRecordResult read = table.GetRecordBuffer(*this, grmCurrent);
    RestorePosition(position);
    if (read != grrOK) return nullptr;
  }
  if (FieldNo < 0 || FieldNo >= FVisibleFieldDefs.Count())
    throw EQVNException(QVNErrBlobFieldNo, "Invalid field number - FieldNo = %d, FieldCount = %d",
                        {FieldNo, FVisibleFieldDefs.Count()});
  // Any number of read streams may share a column, but only one stream for writing may be open on
  // it.
  if (OpenMode != bomRead)
    for (const TBLOBStream& open : FBLOBStreams)
      if (open.FieldNo == FieldNo && open.ForWriting())
        throw EQVNException(QVNErrBlobAlreadyOpen, "BLOB field already opened. FieldNo = %d, FieldName = %s",
                            {FieldNo, FVisibleFieldDefs.GetFieldDef(FieldNo)->Name()});
  // The table data works with table column numbers, so the visible number is translated here.
  const int32_t tableFieldNo = FVisibleFieldDefs.GetFieldDef(FieldNo)->FieldNoReference();
  std::unique_ptr<TQVNStream> stream =
      table.InternalCreateBlobStream(*this, ToInsert, tableFieldNo, OpenMode);
  TQVNStream* result = stream.get();
  FBLOBStreams.push_back({FieldNo, OpenMode, std::move(stream)});
  return result;
}

// A writing stream is rewound and its whole contents written into the current record buffer before
// the entry is erased; a read stream is simply dropped. erase returns the next entry, so the loop
// advances only for skipped entries.
template <typename TMatch>
void TQVNLocalCursor::CloseBLOBStreams(TMatch Matches) {
  TQVNTableData& table = TableData();
  TQVNTableDataLock lock(table);
  for (auto it = FBLOBStreams.begin(); it != FBLOBStreams.end();) {
    if (!Matches(*it)) {
      ++it;
      continue;
    }
    if (it->ForWriting()) {
      it->Stream->Seek(0, platform::soBeginning);
      table.WriteBLOBFieldToRecordBuffer(
          *this, FVisibleFieldDefs.GetFieldDef(it->FieldNo)->FieldNoReference(), *it->Stream);
    }
    it = FBLOBStreams.erase(it);
  }
}

void TQVNLocalCursor::InternalCloseBLOB(int32_t FieldNo) {
  CloseBLOBStreams([FieldNo](const TBLOBStream& S) { return S.FieldNo == FieldNo; });
}

void TQVNLocalCursor::InternalCloseBLOBStream(const TQVNStream* Stream) {
  CloseBLOBStreams([Stream](const TBLOBStream& S) { return S.Stream.get() == Stream; });
}

// Erasing destroys the streams through their unique_ptr without writing anything; with WriteOnly
// false every stream goes.
void TQVNLocalCursor::ClearBLOBStreams(bool WriteOnly) {
  std::erase_if(FBLOBStreams, [WriteOnly](const TBLOBStream& S) { return !WriteOnly || S.ForWriting(); });
}

// The numbers are collected first because InternalCloseBLOB erases from FBLOBStreams while this
// loop would still be walking it. A number listed twice finds nothing the second time.
void TQVNLocalCursor::CloseWriteStreams() {
  std::vector<int32_t> fields;
  for (const TBLOBStream& s : FBLOBStreams)
    if (s.ForWriting()) fields.push_back(s.FieldNo);
  for (int32_t fieldNo : fields) InternalCloseBLOB(fieldNo);
}

}  // namespace qvn

namespace qvn {

// The cases are tried in order: NULL source, raw copy of an identical non-BLOB layout, BLOB, then
// conversion through a variant.
void TQVNLocalCursor::CopyFieldValue(int32_t SrcFieldNo, bool DirectAccess, int32_t DestFieldNo,
                                     TQVNLocalCursor& DestCursor) {
  const int32_t from = TableFieldNo(SrcFieldNo, DirectAccess, QVNErrCopySourceFieldNo);
  const int32_t to = DestCursor.TableFieldNo(DestFieldNo, DirectAccess, QVNErrCopyDestFieldNo);
  const TQVNFieldDef& source = *FFieldDefs.GetFieldDef(from);
  const TQVNFieldDef& dest = *DestCursor.FFieldDefs.GetFieldDef(to);
  uint8_t* target = DestCursor.FCurrentRecordBuffer;
  const bool blob = IsBlobBaseType(source.BaseFieldType());
  if (IsFieldNull(FCurrentRecordBuffer, from)) {
    if (IsBlobBaseType(dest.BaseFieldType())) DestCursor.TableData().ClearBLOBFieldInRecordBuffer(target, to);
    SetFieldNull(target, to, true);
    return;
  }
  // Same base type and memory size, for example two 4-byte integers, lets the bytes be copied
  // unchanged.
  if (!blob && source.BaseFieldType() == dest.BaseFieldType() &&
      source.MemoryDataSize() == dest.MemoryDataSize()) {
    std::memcpy(target + dest.MemoryOffset(), FCurrentRecordBuffer + source.MemoryOffset(),
                static_cast<size_t>(dest.MemoryDataSize()));
    SetFieldNull(target, to, false);
    return;
  }
  if (blob) {
    auto* sourceDisk = dynamic_cast<TQVNDiskTableData*>(FTableData);
    auto* destDisk = dynamic_cast<TQVNDiskTableData*>(DestCursor.FTableData);
    if (sourceDisk != nullptr && destDisk != nullptr) {
      // Disk to disk: the value moves in its stored form, never decompressed.
      TQVNPartialTemporaryBLOBDescriptor descriptor;
      const uint8_t* data = nullptr;
      sourceDisk->GetDirectBlobData(*this, from, descriptor, data);
      destDisk->SetDirectBlobData(DestCursor, to, descriptor, data);
      return;
    }
    // This read stream is not registered in FBLOBStreams; it is freed when the function returns.
    std::unique_ptr<TQVNStream> stream = TableData().InternalCreateBlobStream(*this, false, from, bomRead);
    stream->Seek(0, platform::soBeginning);
    DestCursor.TableData().WriteBLOBFieldToRecordBuffer(DestCursor, to, *stream);
    return;
  }
  TQVNVariant value;
  // DirectAccess is true because from and to are already table column numbers.
  GetFieldValue(value, from, true);
  DestCursor.SetFieldValue(value, to, true);
}

}  // namespace qvn
