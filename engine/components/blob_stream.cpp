/*
 * Wraps the engine cursor's BLOB stream for one field of a dataset's active record. The
 * constructor validates the dataset and its state, briefly loads the active record into the cursor
 * to obtain the engine stream, then registers itself with the dataset. Reads, writes and size
 * changes forward to that stream. The destructor hands it back through BlobStreamClosed unless the
 * dataset has already detached it.
 */
#include "engine/components/blob_stream.h"

#include <limits>

#include "engine/components/components_errors.h"
#include "engine/components/data_set.h"
#include "engine/errors/exceptions.h"
#include "engine/session/session_errors.h"
#include "engine/storage/engines/disk_blob_stream.h"
#include "platform/data/blob_field.h"
#include "platform/os/locale.h"

namespace qvn {

namespace {

// bmRead and bmWrite map directly; every other mode opens for reading and writing.
TQVNBlobOpenMode EngineOpenMode(platform::TBlobStreamMode Mode) {
  switch (Mode) {
    case platform::bmRead:
      return bomRead;
    case platform::bmWrite:
      return bomWrite;
    default:
      return bomReadWrite;
  }
}

}  // namespace

TQVNBLOBStream::TQVNBLOBStream(platform::TField& Field, platform::TBlobStreamMode Mode)
    : FField(Field), FMode(Mode) {
  auto* dataSet = dynamic_cast<TQVNDataSet*>(Field.DataSet());
  if (dataSet == nullptr)
    throw EQVNException(QVNErrBlobStreamNoDataSet, "Field %s does not belong to an engine dataset",
                        {Field.FieldName()});
  // The checks run in this order, so a read-only dataset is reported before a wrong state.
  if (Mode != platform::bmRead && dataSet->ReadOnly())
    throw EQVNException(QVNErrBlobStreamReadOnly, "Dataset is in read only mode");
  TQVNLocalCursor* cursor = dataSet->Handle();
  if (cursor == nullptr) dataSet->NoCursor();
  const platform::TDataSetState state = dataSet->State();
  if (Mode != platform::bmRead && state != platform::dsEdit && state != platform::dsInsert)
    throw EQVNException(QVNErrBlobStreamState, "Dataset not in edit or insert mode");
  // Matched by name among the cursor's visible columns, not by the field's own number.
  FFieldNo = CursorFieldNo(*cursor);
  const platform::TRecordBuffer record = dataSet->GetActiveRecordBuffer();
  const bool reachable = record != nullptr && Field.FieldKind() == platform::fkData && FFieldNo >= 0;
  // Whether the field held a value, asked before the cursor's buffer moves.
  const bool hadValue = reachable && !Field.IsNull();
  if (reachable) {
    // The cursor is moved to the dataset's record buffer only for the request; its position is
    // restored on success and on failure alike.
    const TQVNCursorPosition saved = cursor->SavePosition();
    try {
      dataSet->LoadCursorBuffer(record);
      FBLOBStream = cursor->InternalCreateBlobStream(state == platform::dsInsert, state == platform::dsEdit,
                                                     FFieldNo, EngineOpenMode(Mode), true);
    } catch (...) {
      cursor->RestorePosition(saved);
      throw;
    }
    cursor->RestorePosition(saved);
    // Set even when InternalCreateBlobStream gives back no stream.
    FRequested = true;
  }
  if (FBLOBStream != nullptr) {
    FBlockSize = FBLOBStream->BlockSize();
    if (Mode == platform::bmWrite) {
      // Writing replaces the value: a value the field held is gone even when
      // nothing is written.
      FBLOBStream->Seek(0, platform::soBeginning);
      FBLOBStream->SetSize(0);
      // An empty value emptied again stays unmodified; only one that held data is marked.
      if (hadValue) FBLOBStream->SetModified(true);
    }
  }
  FDataSet = dataSet;
  // Registered last, so a constructor that throws leaves no entry for the dataset to close.
  dataSet->FBlobStreams.push_back(this);
}

TQVNBLOBStream::~TQVNBLOBStream() {
  // Detach clears FDataSet when the dataset closed first, so nothing is handed back then.
  if (FDataSet == nullptr) return;
  FDataSet->BlobStreamClosed(*this);
}

int32_t TQVNBLOBStream::CursorFieldNo(const TQVNLocalCursor& Cursor) const {
  const TQVNFieldDefs& fields = Cursor.FVisibleFieldDefs;
  for (int32_t i = 0; i < fields.Count(); ++i)
    if (platform::SameText(fields.GetFieldDef(i)->Name(), FField.FieldName())) return i;
  return -1;
}

void TQVNBLOBStream::CheckWritable(int32_t ErrorCode) const {
  if (FMode == platform::bmRead) throw EQVNException(ErrorCode, "Cannot write to read only stream");
}

int64_t TQVNBLOBStream::Read(void* Buffer, int64_t Count) {
  return FBLOBStream != nullptr ? FBLOBStream->Read(Buffer, Count) : 0;
}

int64_t TQVNBLOBStream::Write(const void* Buffer, int64_t Count) {
  if (FBLOBStream == nullptr) return 0;
  // The writable check follows the null check, so without an engine stream even a read-mode Write
  // just returns 0.
  CheckWritable(QVNErrWriteReadOnlyBlobStream);
  const int64_t written = FBLOBStream->Write(Buffer, Count);
  // Marked modified only when bytes actually went through.
  if (written > 0) FBLOBStream->SetModified(true);
  return written;
}

int64_t TQVNBLOBStream::Seek(int64_t Offset, platform::TSeekOrigin Origin) {
  return FBLOBStream != nullptr ? FBLOBStream->Seek(Offset, Origin) : 0;
}

int32_t TQVNBLOBStream::Seek32(int32_t Offset, platform::TSeekOrigin Origin) {
  const int64_t position = Seek(Offset, Origin);
  // Only the upper bound is checked: a position of 3000000000 exceeds 2147483647 and raises.
  if (position > std::numeric_limits<int32_t>::max())
    throw EQVNException(QVNErrBlobStreamPosition32, "Stream position %d does not fit 32 bits", {position});
  return static_cast<int32_t>(position);
}

void TQVNBLOBStream::SetSize(int64_t NewSize) {
  if (FBLOBStream == nullptr) return;
  CheckWritable(QVNErrSizeReadOnlyBlobStream);
  const int64_t before = FBLOBStream->Size();
  FBLOBStream->SetSize(NewSize);
  // Setting the size the value already has leaves it unmodified.
  if (FBLOBStream->Size() != before) FBLOBStream->SetModified(true);
}

void TQVNBLOBStream::Truncate() {
  if (FBLOBStream == nullptr) return;
  // Goes through SetSize, so a read-mode stream refuses it too.
  SetSize(FBLOBStream->Position());
}

int64_t TQVNBLOBStream::CompressedSize() {
  // Only disk BLOB streams report a stored size; any other engine stream, or none, gives 0.
  auto* disk = dynamic_cast<TQVNDiskBlobStream*>(FBLOBStream);
  return disk != nullptr ? disk->StoredSize() : 0;
}

// Once detached there is no engine stream, and FModified answers instead.
bool TQVNBLOBStream::Modified() const { return FBLOBStream != nullptr ? FBLOBStream->Modified() : FModified; }

}  // namespace qvn
