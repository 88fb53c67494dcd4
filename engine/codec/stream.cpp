/*
 * Provides the checked read, write and seek helpers and the copy, load and save operations of
 * TQVNStream. Each helper raises the caller's error code when the byte count or the reached
 * position differs from the one asked for. CopyBlocks moves data through one reused buffer in
 * chunks of FBlockSize and reports progress. SaveToStream and LoadFromStreamWithPosition wrap it
 * in TPositionKeeper objects, so both streams get their positions back even when a helper throws.
 */
#include "engine/codec/stream.h"

#include <algorithm>
#include <vector>

#include "engine/codec/codec_errors.h"
#include "engine/codec/file_stream.h"
#include "engine/errors/exceptions.h"

namespace qvn {
namespace {

// Puts a stream back where it stood, on every path.
class TPositionKeeper {
 public:
  // The position is captured here, and the destructor seeks back to it without checking where the
  // seek landed.
  explicit TPositionKeeper(platform::TStream& Stream) : FStream(Stream), FPosition(Stream.Position()) {}
  ~TPositionKeeper() { FStream.Seek(FPosition, platform::soBeginning); }
  TPositionKeeper(const TPositionKeeper&) = delete;
  TPositionKeeper& operator=(const TPositionKeeper&) = delete;

 private:
  platform::TStream& FStream;
  int64_t FPosition;
};

}  // namespace

void QVNStreamWrite(platform::TStream& Stream, const void* Buffer, int64_t Count, int32_t ErrorCode) {
  // A count of zero or less writes nothing and raises nothing.
  if (Count <= 0) return;
  const int64_t written = Stream.Write(Buffer, Count);
  if (written != Count)
    throw EQVNException(
        ErrorCode,
        "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d",
        {Stream.Position(), Stream.Size(), Count, written});
}

void QVNStreamRead(platform::TStream& Stream, void* Buffer, int64_t Count, int32_t ErrorCode) {
  if (Count <= 0) return;
  const int64_t read = Stream.Read(Buffer, Count);
  if (read != Count)
    throw EQVNException(
        ErrorCode,
        "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d",
        {Stream.Position(), Stream.Size(), Count, read});
}

void QVNStreamSeek(platform::TStream& Stream, int64_t Position, int32_t ErrorCode) {
  const int64_t reached = Stream.Seek(Position, platform::soBeginning);
  if (reached != Position)
    throw EQVNException(ErrorCode, "Cannot set stream position to %d. Position = %d, Size = %d",
                        {Position, reached, Stream.Size()});
}

void TQVNStream::Progress(double PercentDone) {
  if (OnProgress) OnProgress(this, PercentDone);
}

void TQVNStream::CopyBlocks(platform::TStream& Source, platform::TStream& Target, int64_t Count) {
  if (FBlockSize <= 0) throw EQVNException(QVNErrStreamBlockSizeZero, "Stream block size = 0 is not allowed");
  Progress(0);
  // The buffer never exceeds the data: Count 10 with the default 102400 block size allocates 10
  // bytes, and Count 0 still gets 1 byte.
  std::vector<uint8_t> buffer(
      static_cast<size_t>(std::min<int64_t>(FBlockSize, std::max<int64_t>(Count, 1))));
  for (int64_t done = 0; done < Count;) {
    // The last chunk takes the remainder: Count 250000 with blocks of 102400 copies 102400,
    // 102400, then 45200.
    const int64_t n = std::min<int64_t>(FBlockSize, Count - done);
    QVNStreamRead(Source, buffer.data(), n, QVNErrCopyStreamRead);
    QVNStreamWrite(Target, buffer.data(), n, QVNErrCopyStreamWrite);
    done += n;
    // With Count 0 the loop never runs, so this division is never reached with a zero divisor.
    Progress(static_cast<double>(done) * 100.0 / static_cast<double>(Count));
  }
  Progress(100);
}

void TQVNStream::SaveToStream(platform::TStream& Stream) {
  TPositionKeeper keepTarget(Stream);
  TPositionKeeper keepSelf(*this);
  QVNStreamSeek(*this, 0, QVNErrStreamSeek);
  CopyBlocks(*this, Stream, Size());
}

void TQVNStream::LoadFromStream(platform::TStream& Stream) {
  LoadFromStreamWithPosition(Stream, 0, Stream.Size());
}

void TQVNStream::LoadFromStreamWithPosition(platform::TStream& Stream, int64_t FromPosition,
                                            int64_t StreamSize) {
  TPositionKeeper keepSource(Stream);
  TPositionKeeper keepSelf(*this);
  // The stream is emptied first so bytes beyond the new length do not survive from the old
  // contents.
  SetSize(0);
  QVNStreamSeek(*this, 0, QVNErrStreamSeek);
  QVNStreamSeek(Stream, FromPosition, QVNErrStreamSeek);
  CopyBlocks(Stream, *this, StreamSize);
  // This is reached only when the whole copy succeeded, since any failure throws before it.
  SetModified(true);
}

void TQVNStream::LoadFromFile(const std::string& FileName) {
  TQVNFileStream file(FileName, fmOpenRead | fmShareDenyWrite, false);
  LoadFromStream(file);
}

void TQVNStream::SaveToFile(const std::string& FileName) {
  TQVNFileStream file(FileName, fmCreate, false);
  SaveToStream(file);
}

}  // namespace qvn
