/*
 * Serves reads, writes and seeks from an in-memory stream until a write or resize would carry the
 * size past FMemoryLimit. At that point it copies everything into a temporary file and serves all
 * later calls from that file. The switch is one-way: FInMemory is never set back to true.
 */
#include "engine/codec/temporary_stream.h"

#include "engine/codec/codec_errors.h"
#include "engine/errors/exceptions.h"
#include "platform/os/os_file.h"

namespace qvn {

TQVNTemporaryStream::TQVNTemporaryStream(bool DisableTempFiles)
    : FMemoryStream(std::make_unique<TQVNMemoryStream>()), FDisableTempFiles(DisableTempFiles) {
  FBlockSize = QVNDefaultStreamBlockSize;
}

TQVNTemporaryStream::~TQVNTemporaryStream() = default;

// Picks the memory stream while FInMemory holds, and the file stream afterwards.
platform::TStream& TQVNTemporaryStream::Current() {
  if (FInMemory) return *FMemoryStream;
  return *FFileStream;
}

// Example: with the 1048576-byte limit, a 1000-byte write at position 1048000 asks for 1049000 and
// spills; with temporary files disabled, any size stays in memory.
void TQVNTemporaryStream::SpillIfNeeded(int64_t NewSize) {
  if (!FInMemory || FDisableTempFiles || NewSize <= FMemoryLimit) return;
  int error = 0;
  std::unique_ptr<platform::TOSFile> handle = platform::FileSystem().CreateTempFile("QVN", error);
  if (!handle)
    throw EQVNException(QVNErrCreateStreamFile, "Cannot create file. FileName = %s", {std::string("QVN")});
  auto file = std::make_unique<TQVNFileStream>(std::move(handle));
  const int64_t position = FMemoryStream->Position();
  QVNStreamWrite(*file, FMemoryStream->Buffer(), FMemoryStream->BufferSize(), QVNErrCopyStreamWrite);
  QVNStreamSeek(*file, position, QVNErrStreamSeek);
  // The file is adopted only after the copy and the seek back to the old position return, so later
  // calls carry on where the memory stream stood.
  FFileStream = std::move(file);
  FMemoryStream.reset();
  FInMemory = false;
}

int64_t TQVNTemporaryStream::Read(void* Buffer, int64_t Count) { return Current().Read(Buffer, Count); }

int64_t TQVNTemporaryStream::Write(const void* Buffer, int64_t Count) {
  if (Count <= 0) return 0;
  SpillIfNeeded(Current().Position() + Count);
  return Current().Write(Buffer, Count);
}

int64_t TQVNTemporaryStream::Seek(int64_t Offset, platform::TSeekOrigin Origin) {
  return Current().Seek(Offset, Origin);
}

void TQVNTemporaryStream::SetSize(int64_t NewSize) {
  SpillIfNeeded(NewSize);
  Current().SetSize(NewSize);
}

}  // namespace qvn
