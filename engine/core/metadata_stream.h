#pragma once
// Byte channels for the stored forms of table metadata, most-updated blocks and
// record bitmaps. Every value is little-endian. Each read or write names the
// native error code of its item, so a damaged or short stream reports exactly
// which item could not be read:
//   "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d"
// A reader never reads past the end of its bytes.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qvn {

// Appends to a growable byte buffer.
class TQVNMetadataWriter {
 public:
  TQVNMetadataWriter() = default;

  void WriteBytes(const void* Data, int64_t Count, int32_t NativeErrorCode);
  void WriteByte(uint8_t Value, int32_t NativeErrorCode) { WriteBytes(&Value, 1, NativeErrorCode); }
  void WriteBool(bool Value, int32_t NativeErrorCode) { WriteByte(Value ? 0xFF : 0, NativeErrorCode); }
  void WriteInt32(int32_t Value, int32_t NativeErrorCode);
  void WriteInt64(int64_t Value, int32_t NativeErrorCode);

  const std::vector<uint8_t>& Bytes() const { return FBytes; }
  std::vector<uint8_t> TakeBytes() { return std::move(FBytes); }
  int64_t Size() const { return static_cast<int64_t>(FBytes.size()); }

 private:
  std::vector<uint8_t> FBytes;
};

// Reads from a byte span that must outlive the reader.
class TQVNMetadataReader {
 public:
  explicit TQVNMetadataReader(std::span<const uint8_t> Bytes) : FBytes(Bytes) {}

  void ReadBytes(void* Data, int64_t Count, int32_t NativeErrorCode);
  uint8_t ReadByte(int32_t NativeErrorCode);
  bool ReadBool(int32_t NativeErrorCode) { return ReadByte(NativeErrorCode) != 0; }
  int32_t ReadInt32(int32_t NativeErrorCode);
  int64_t ReadInt64(int32_t NativeErrorCode);
  std::string ReadString(int64_t Length, int32_t NativeErrorCode);

  int64_t Position() const { return FPosition; }
  int64_t Size() const { return static_cast<int64_t>(FBytes.size()); }
  int64_t Remaining() const { return Size() - FPosition; }

 private:
  std::span<const uint8_t> FBytes;
  int64_t FPosition = 0;
};

}  // namespace qvn
