#pragma once
// The engine's stream classes share this base: the platform stream interface
// plus a lock for the stream's users, a copy block size with progress reports,
// and a modified flag. The stream checks below turn a short read or write, or
// a seek that did not land, into the caller's engine error.

#include <cstdint>
#include <functional>
#include <string>

#include "platform/data/stream.h"
#include "platform/os/critical_section.h"

namespace qvn {

class TQVNStream;

// PercentDone runs from 0 to 100; the copy cannot be cancelled.
using TQVNNoCancelProgressEvent = std::function<void(TQVNStream* Sender, double PercentDone)>;

inline constexpr int32_t QVNDefaultStreamBlockSize = 102400;

class TQVNStream : public platform::TStream {
 public:
  TQVNStream() = default;
  TQVNStream(const TQVNStream&) = delete;
  TQVNStream& operator=(const TQVNStream&) = delete;

  // Serialises the stream's users; re-entrant.
  void Lock() { FCSect.Enter(); }
  void Unlock() { FCSect.Leave(); }

  int32_t BlockSize() const { return FBlockSize; }
  void SetBlockSize(int32_t Value) { FBlockSize = Value; }
  bool Modified() const { return FModified; }
  void SetModified(bool Value) { FModified = Value; }

  // Copies the whole of this stream to Stream at its position.
  void SaveToStream(platform::TStream& Stream);
  // Replaces the contents with the whole of Stream.
  void LoadFromStream(platform::TStream& Stream);
  // Replaces the contents with StreamSize bytes of Stream from FromPosition.
  void LoadFromStreamWithPosition(platform::TStream& Stream, int64_t FromPosition, int64_t StreamSize);
  void LoadFromFile(const std::string& FileName);
  void SaveToFile(const std::string& FileName);

  TQVNNoCancelProgressEvent OnProgress;

 protected:
  platform::TCriticalSection FCSect;
  int32_t FBlockSize = QVNDefaultStreamBlockSize;
  bool FModified = false;

 private:
  // Copies Count bytes from Source's position to Target's position in blocks
  // of FBlockSize, reporting progress; both positions are restored afterwards.
  void CopyBlocks(platform::TStream& Source, platform::TStream& Target, int64_t Count);
  void Progress(double PercentDone);
};

// Writes exactly Count bytes or raises ErrorCode with "Cannot write to stream. ...".
void QVNStreamWrite(platform::TStream& Stream, const void* Buffer, int64_t Count, int32_t ErrorCode);
// Reads exactly Count bytes or raises ErrorCode with "Cannot read from stream. ...".
void QVNStreamRead(platform::TStream& Stream, void* Buffer, int64_t Count, int32_t ErrorCode);
// Moves to Position and checks it or raises ErrorCode with "Cannot set stream position to ...".
void QVNStreamSeek(platform::TStream& Stream, int64_t Position, int32_t ErrorCode);

}  // namespace qvn
