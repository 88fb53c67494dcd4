/*
 * Wraps a temporary stream holding a BLOB's contents. Each read, write, seek and resize goes to
 * that stream and then copies its position into FPosition, so Position() follows it. Writes and
 * resizes are refused when the stream was opened to read; otherwise they mark the stream modified.
 */
#include "engine/session/local_blob_stream.h"

#include "engine/errors/exceptions.h"
#include "engine/session/session_errors.h"

namespace qvn {

TQVNLocalBLOBStream::TQVNLocalBLOBStream(std::unique_ptr<TQVNStream> TemporaryStream,
                                         TQVNBlobOpenMode OpenMode, int32_t FieldNo, TQVNCursorState* Cursor)
    : FOpenMode(OpenMode), FTemporaryStream(std::move(TemporaryStream)), FFieldNo(FieldNo), FCursor(Cursor) {}

TQVNLocalBLOBStream::~TQVNLocalBLOBStream() = default;

int64_t TQVNLocalBLOBStream::Read(void* Buffer, int64_t Count) {
  const int64_t done = FTemporaryStream->Read(Buffer, Count);
  FPosition = FTemporaryStream->Position();
  return done;
}

int64_t TQVNLocalBLOBStream::Write(const void* Buffer, int64_t Count) {
  CheckWritable(QVNErrWriteReadOnlyBlobStream);
  const int64_t done = FTemporaryStream->Write(Buffer, Count);
  FPosition = FTemporaryStream->Position();
  // A write of zero bytes leaves the modified flag unchanged.
  if (done > 0) SetModified(true);
  return done;
}

int64_t TQVNLocalBLOBStream::Seek(int64_t Offset, platform::TSeekOrigin Origin) {
  FPosition = FTemporaryStream->Seek(Offset, Origin);
  return FPosition;
}

void TQVNLocalBLOBStream::SetSize(int64_t NewSize) {
  CheckWritable(QVNErrSizeReadOnlyBlobStream);
  FTemporaryStream->SetSize(NewSize);
  FPosition = FTemporaryStream->Position();
  // Resizing marks the stream modified even when the size stays the same.
  SetModified(true);
}

void TQVNLocalBLOBStream::CheckWritable(int32_t ErrorCode) const {
  // Only bomRead is refused; every other open mode may write.
  if (FOpenMode == bomRead) throw EQVNException(ErrorCode, "Cannot write to read only stream");
}

}  // namespace qvn
