/*
 * Turns a platform file handle into a positioned stream. The stream keeps its own position and
 * passes it with every read or write, advancing it only by what actually went through. The
 * constructor either creates a fresh file, deleting any old one first, or opens an existing one
 * with access and sharing taken from the mode bits; either failure throws. The destructor closes
 * the handle and, for a temporary stream, deletes the file by name, ignoring any error.
 */
#include "engine/codec/file_stream.h"

#include <algorithm>
#include <span>

#include "engine/codec/codec_errors.h"
#include "engine/errors/exceptions.h"

namespace qvn {
namespace {

// The share value sits in bits 4..7 of the mode; fmShareExclusive, a zero share nibble and any
// unknown value all give exclusive access. For example fmOpenRead | fmShareDenyNone = 0x0040 gives
// ofsDenyNone.
platform::TOSFileShare ShareOfMode(uint16_t Mode) {
  switch (Mode & 0x00F0) {
    case fmShareDenyWrite:
      return platform::ofsDenyWrite;
    case fmShareDenyNone:
      return platform::ofsDenyNone;
    default:
      return platform::ofsExclusive;
  }
}

}  // namespace

TQVNFileStream::TQVNFileStream(const std::string& FileName, uint16_t Mode, bool IsTemporary)
    : FFileName(FileName), FMode(Mode), FIsTemporary(IsTemporary) {
  platform::TOSFileSystem& fs = platform::FileSystem();
  int error = 0;
  // fmCreate is compared as a whole value, so 0xFF00 is never split into access and share bits.
  if (Mode == fmCreate) {
    // Always a new file: whatever was there goes first.
    if (fs.Exists(FileName)) fs.Delete(FileName, error);
    FHandle = fs.Create(FileName, platform::ofsExclusive, error);
    if (!FHandle)
      throw EQVNException(QVNErrCreateStreamFile, "Cannot create file. FileName = %s", {FileName});
  } else {
    // Only a zero low nibble opens read-only; fmOpenWrite and fmOpenReadWrite both open
    // read-write.
    const platform::TOSFileAccess access =
        (Mode & 0x000F) == fmOpenRead ? platform::ofaRead : platform::ofaReadWrite;
    FHandle = fs.Open(FileName, access, ShareOfMode(Mode), error);
    if (!FHandle)
      throw EQVNException(QVNErrOpenStreamFile, "Cannot open file. FileName = %s, Mode = %d",
                          {FileName, Mode});
  }
}

TQVNFileStream::TQVNFileStream(std::unique_ptr<platform::TOSFile> Handle)
    : FHandle(std::move(Handle)), FMode(fmCreate), FIsTemporary(false) {}

// The handle is released before the delete, so the file is no longer open through this stream when
// it is removed.
TQVNFileStream::~TQVNFileStream() {
  if (FHandle) FHandle->Close();
  FHandle.reset();
  if (FIsTemporary) {
    int error = 0;
    platform::FileSystem().Delete(FFileName, error);
  }
}

int64_t TQVNFileStream::Read(void* Buffer, int64_t Count) {
  if (Count <= 0) return 0;
  const int64_t read = FHandle->ReadAt(
      std::span<uint8_t>(static_cast<uint8_t*>(Buffer), static_cast<size_t>(Count)), FPosition);
  // A negative or zero result leaves the position where it was; a short read advances by the bytes
  // actually read.
  if (read <= 0) return 0;
  FPosition += read;
  return read;
}

int64_t TQVNFileStream::Write(const void* Buffer, int64_t Count) {
  if (Count <= 0) return 0;
  if (!FHandle->WriteAt(
          std::span<const uint8_t>(static_cast<const uint8_t*>(Buffer), static_cast<size_t>(Count)),
          FPosition))
    return 0;
  FPosition += Count;
  return Count;
}

int64_t TQVNFileStream::Seek(int64_t Offset, platform::TSeekOrigin Origin) {
  int64_t base = 0;
  if (Origin == platform::soCurrent) base = FPosition;
  // When the file size cannot be read, a seek from the end leaves the position unchanged.
  if (Origin == platform::soEnd && !FHandle->GetSize(base)) return FPosition;
  const int64_t target = base + Offset;
  // A negative target is ignored, e.g. Seek(-10, soCurrent) at position 4 stays at 4; a target
  // past the end is accepted.
  if (target >= 0) FPosition = target;
  return FPosition;
}

void TQVNFileStream::SetSize(int64_t NewSize) {
  if (NewSize < 0 || !FHandle->SetSize(NewSize)) return;
  FPosition = std::min(FPosition, NewSize);
}

}  // namespace qvn
