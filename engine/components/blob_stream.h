#pragma once
// TQVNBLOBStream: the stream a BLOB field of an engine dataset reads and
// writes its value through (the dataset's CreateBlobStream hands it out).
//
// It wraps the cursor's stream on the field's BLOB in the dataset's active
// record. Reading is allowed in any state that shows a record; writing
// needs the edit or insert state and a dataset that is not read-only. While
// the stream lives the cursor keeps the BLOB open; when it goes the dataset
// closes the BLOB, so that a written value lands in the active record and is
// stored when the record is posted (or dropped when it is cancelled).
//
// When the cursor gives no stream (no record, a calculated field, a shared
// table whose lock cannot be had) every operation does nothing and answers 0.

#include <cstdint>

#include "engine/codec/stream.h"
#include "engine/session/cursor.h"
#include "platform/data/dataset.h"
#include "platform/data/field.h"

namespace qvn {

class TQVNDataSet;

class TQVNBLOBStream : public platform::TStream {
 public:
  // Field must belong to an open engine dataset. A writing mode raises 10106
  // on a read-only dataset and 10111 outside the edit and insert states;
  // bmWrite starts the value empty.
  TQVNBLOBStream(platform::TField& Field, platform::TBlobStreamMode Mode);
  // Closes the field's BLOB; a value that was changed marks the field
  // modified and sends the field-change event, whose failure goes to the
  // application's exception handler (a destructor cannot raise).
  ~TQVNBLOBStream() override;
  TQVNBLOBStream(const TQVNBLOBStream&) = delete;
  TQVNBLOBStream& operator=(const TQVNBLOBStream&) = delete;

  // A stream opened to read refuses Write and SetSize (10115, 10116), as the
  // engine's BLOB streams do.
  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, platform::TSeekOrigin Origin) override;
  // The 32-bit seek: 31640 when the new position does not fit 32 bits.
  int32_t Seek32(int32_t Offset, platform::TSeekOrigin Origin);
  void SetSize(int64_t NewSize) override;
  // Cuts the value at the current position.
  void Truncate();

  // The stored (compressed) size of the value as it stands, for a field of a
  // disk table; 0 when the engine keeps no compressed stream for it.
  int64_t CompressedSize();
  // Has the value been changed through this stream?
  bool Modified() const;
  // The copy block size of the engine's stream (the stream default without one).
  int32_t BlockSize() const { return FBlockSize; }
  // Did the cursor give a stream on the value?
  bool HasEngineStream() const { return FBLOBStream != nullptr; }
  // A stream was asked for and the cursor gave none (the record may have
  // changed under the dataset's buffer).
  bool Unreachable() const { return FRequested && FBLOBStream == nullptr; }

  platform::TField& Field() const { return FField; }
  bool Writes() const { return FMode != platform::bmRead; }

 private:
  friend class TQVNDataSet;

  // The visible column of Cursor named like the field, or -1.
  int32_t CursorFieldNo(const TQVNLocalCursor& Cursor) const;
  void CheckWritable(int32_t ErrorCode) const;
  // The dataset closed: the cursor's stream is gone.
  void Detach() {
    FDataSet = nullptr;
    FBLOBStream = nullptr;
  }

  platform::TField& FField;
  TQVNDataSet* FDataSet = nullptr;
  TQVNStream* FBLOBStream = nullptr;
  platform::TBlobStreamMode FMode;
  int32_t FFieldNo = -1;
  int32_t FBlockSize = QVNDefaultStreamBlockSize;
  bool FRequested = false;
  // Taken from the engine stream when the dataset closed first.
  bool FModified = false;
};

}  // namespace qvn
