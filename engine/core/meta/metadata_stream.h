#pragma once
// Byte channels for the stored forms of table metadata, most-updated blocks and
// record bitmaps. Every value is little-endian. Each read or write names the
// native error code of its item, so a damaged or short stream reports exactly
// which item could not be read:
//   "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d"
// A reader never reads past the end of its bytes.
//
// Both work on a byte buffer of their own or on an engine stream (at its
// position), where every item goes through the engine's stream checks.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qvn {

namespace platform {
class TStream;
}

// Appends to a growable byte buffer, or writes to a stream.
class TQVNMetadataWriter {
 public:
  TQVNMetadataWriter() = default;
  // Stream must outlive the writer; Bytes() stays empty.
  explicit TQVNMetadataWriter(platform::TStream& Stream) : FStream(&Stream) {}

  void WriteBytes(const void* Data, int64_t Count, int32_t NativeErrorCode);
  void WriteByte(uint8_t Value, int32_t NativeErrorCode) { WriteBytes(&Value, 1, NativeErrorCode); }
  void WriteBool(bool Value, int32_t NativeErrorCode) { WriteByte(Value ? 0xFF : 0, NativeErrorCode); }
  void WriteInt32(int32_t Value, int32_t NativeErrorCode);
  void WriteInt64(int64_t Value, int32_t NativeErrorCode);

  const std::vector<uint8_t>& Bytes() const { return FBytes; }
  std::vector<uint8_t> TakeBytes() { return std::move(FBytes); }
  // Bytes written so far.
  int64_t Size() const { return FStream ? FWritten : static_cast<int64_t>(FBytes.size()); }

 private:
  std::vector<uint8_t> FBytes;
  platform::TStream* FStream = nullptr;  // not owned
  int64_t FWritten = 0;
};

// Reads from a byte span or a stream; either must outlive the reader.
class TQVNMetadataReader {
 public:
  explicit TQVNMetadataReader(std::span<const uint8_t> Bytes) : FBytes(Bytes) {}
  // Reads from the stream's position on.
  explicit TQVNMetadataReader(platform::TStream& Stream) : FStream(&Stream) {}

  void ReadBytes(void* Data, int64_t Count, int32_t NativeErrorCode);
  uint8_t ReadByte(int32_t NativeErrorCode);
  bool ReadBool(int32_t NativeErrorCode) { return ReadByte(NativeErrorCode) != 0; }
  int32_t ReadInt32(int32_t NativeErrorCode);
  int64_t ReadInt64(int32_t NativeErrorCode);
  std::string ReadString(int64_t Length, int32_t NativeErrorCode);

  int64_t Position() const;
  int64_t Size() const;
  int64_t Remaining() const { return Size() - Position(); }

 private:
  std::span<const uint8_t> FBytes;
  platform::TStream* FStream = nullptr;  // not owned
  int64_t FPosition = 0;
};

}  // namespace qvn
