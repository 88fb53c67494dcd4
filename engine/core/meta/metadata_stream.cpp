/*
 * Implements the little-endian writer and reader declared in metadata_stream.h. Integers are split
 * into bytes, or assembled from them, lowest byte first, and every item passes through WriteBytes
 * or ReadBytes. Those two either hand the bytes to the engine stream or work on the writer's
 * growing vector or on the reader's span, which keeps its own position. Each failure raises
 * EQVNException with the caller's native error code, along with the position, the size, the
 * requested count and the bytes available.
 */
#include "engine/core/meta/metadata_stream.h"

#include <algorithm>
#include <cstring>

#include "engine/codec/stream.h"
#include "engine/errors/exceptions.h"
#include "platform/data/stream.h"

namespace qvn {
namespace {

constexpr std::string_view SCannotReadFromStream =
    "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d";
constexpr std::string_view SCannotWriteToStream =
    "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d";

}  // namespace

void TQVNMetadataWriter::WriteBytes(const void* Data, int64_t Count, int32_t NativeErrorCode) {
  // A negative count, or a positive count with no data, is refused before anything is written;
  // both the position and the size figures report the bytes written so far.
  if (Count < 0 || (Count > 0 && Data == nullptr))
    throw EQVNException(NativeErrorCode, SCannotWriteToStream, {Size(), Size(), Count, int64_t{0}});
  if (FStream != nullptr) {
    QVNStreamWrite(*FStream, Data, Count, NativeErrorCode);
    FWritten += Count;
    return;
  }
  const auto* bytes = static_cast<const uint8_t*>(Data);
  FBytes.insert(FBytes.end(), bytes, bytes + Count);
}

void TQVNMetadataWriter::WriteInt32(int32_t Value, int32_t NativeErrorCode) {
  uint8_t b[4];
  const auto u = static_cast<uint32_t>(Value);
  // Lowest byte first: 0x01020304 is written as 04 03 02 01, and -1 as FF FF FF FF.
  for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(u >> (8 * i));
  WriteBytes(b, 4, NativeErrorCode);
}

void TQVNMetadataWriter::WriteInt64(int64_t Value, int32_t NativeErrorCode) {
  uint8_t b[8];
  const auto u = static_cast<uint64_t>(Value);
  for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(u >> (8 * i));
  WriteBytes(b, 8, NativeErrorCode);
}

int64_t TQVNMetadataReader::Position() const { return FStream ? FStream->Position() : FPosition; }

int64_t TQVNMetadataReader::Size() const {
  return FStream ? FStream->Size() : static_cast<int64_t>(FBytes.size());
}

void TQVNMetadataReader::ReadBytes(void* Data, int64_t Count, int32_t NativeErrorCode) {
  if (Count < 0 || Count > Remaining()) {
    // Bytes Read reports what was actually available: asking for 10 bytes with 4 left reports 4,
    // and a negative count reports 0.
    const int64_t got = std::max<int64_t>(0, std::min(Count, Remaining()));
    throw EQVNException(NativeErrorCode, SCannotReadFromStream, {Position(), Size(), Count, got});
  }
  // On a stream the engine's read advances the stream's own position, so FPosition is used only
  // for the span.
  if (FStream != nullptr) return QVNStreamRead(*FStream, Data, Count, NativeErrorCode);
  // With a zero count nothing is copied, so null Data is accepted then.
  if (Count > 0) std::memcpy(Data, FBytes.data() + FPosition, static_cast<size_t>(Count));
  FPosition += Count;
}

uint8_t TQVNMetadataReader::ReadByte(int32_t NativeErrorCode) {
  uint8_t b = 0;
  ReadBytes(&b, 1, NativeErrorCode);
  return b;
}

int32_t TQVNMetadataReader::ReadInt32(int32_t NativeErrorCode) {
  uint8_t b[4];
  ReadBytes(b, 4, NativeErrorCode);
  uint32_t u = 0;
  // Casting back to int32_t restores the sign, so FF FF FF FF reads as -1.
  for (int i = 0; i < 4; ++i) u |= static_cast<uint32_t>(b[i]) << (8 * i);
  return static_cast<int32_t>(u);
}

int64_t TQVNMetadataReader::ReadInt64(int32_t NativeErrorCode) {
  uint8_t b[8];
  ReadBytes(b, 8, NativeErrorCode);
  uint64_t u = 0;
  for (int i = 0; i < 8; ++i) u |= static_cast<uint64_t>(b[i]) << (8 * i);
  return static_cast<int64_t>(u);
}

std::string TQVNMetadataReader::ReadString(int64_t Length, int32_t NativeErrorCode) {
  std::string s;
  if (Length < 0 || Length > Remaining()) {
    // Raising here, before the resize, means a negative length or one past the end never allocates
    // a string.
    ReadBytes(nullptr, Length, NativeErrorCode);  // raises with the right figures
  }
  s.resize(static_cast<size_t>(Length));
  ReadBytes(s.data(), Length, NativeErrorCode);
  return s;
}

}  // namespace qvn
