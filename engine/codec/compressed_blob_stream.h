#pragma once
// A BLOB value stored as a chain of independently compressed blocks inside
// another stream, located by its BLOB descriptor.
//
// BLOB descriptor (32 bytes, little-endian), stored with every BLOB:
//   0   4  BlockSize             uncompressed bytes per block (Int32)
//   4   8  NumBlocks             (Int64)
//   12  8  UncompressedSize      total BLOB size (Int64)
//   20  8  StartPosition         first block header (or the raw bytes) in the underlying stream
//   28  1  CompressionAlgorithm  TQVNCompressionAlgorithm
//   29  1  CompressionMode       0 to 9
//   30  2  Reserved
//
// Without compression the underlying stream holds the BLOB's bytes from
// StartPosition on. Otherwise it holds NumBlocks blocks one after the other,
// each a block header followed by its compressed bytes:
//   0   4  CompressedSize        bytes after the header
//   4   4  UncompressedSize      BlockSize, except in the last block
//   8   4  Crc32                 engine CRC-32 of the uncompressed block
//   12  8  OffsetToNextHeader    20 + CompressedSize
// Every block but the last holds exactly BlockSize bytes of the BLOB, so the
// block of a position is position div BlockSize.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/codec/compression.h"
#include "engine/codec/stream.h"

namespace qvn {

struct TQVNBLOBDescriptor {
  static constexpr size_t KSize = 32;
  int32_t BlockSize = 0;
  int64_t NumBlocks = 0;
  int64_t UncompressedSize = 0;
  int64_t StartPosition = 0;
  TQVNCompressionAlgorithm CompressionAlgorithm = acaNone;
  uint8_t CompressionMode = 0;
  uint16_t Reserved = 0;

  void Encode(std::span<uint8_t, KSize> Out) const;
  static TQVNBLOBDescriptor Decode(std::span<const uint8_t, KSize> In);
};

struct TQVNCompressedStreamBlockHeader {
  static constexpr size_t KSize = 20;
  uint32_t CompressedSize = 0;
  uint32_t UncompressedSize = 0;
  uint32_t Crc32 = 0;
  int64_t OffsetToNextHeader = 0;

  void Encode(std::span<uint8_t, KSize> Out) const;
  static TQVNCompressedStreamBlockHeader Decode(std::span<const uint8_t, KSize> In);
};

// A BLOB held in a temporary stream (20 bytes: Int32, Int64, Int64).
struct TQVNPartialTemporaryBLOBDescriptor {
  static constexpr size_t KSize = 20;
  int32_t NumBlocks = 0;
  int64_t UncompressedSize = 0;
  int64_t CompressedSize = 0;

  void Encode(std::span<uint8_t, KSize> Out) const;
  static TQVNPartialTemporaryBLOBDescriptor Decode(std::span<const uint8_t, KSize> In);
};

// The block size a new compressed BLOB gets when its descriptor says 0.
int32_t QVNDefaultBLOBBlockSize(uint8_t CompressionMode);

class TQVNCompressedBLOBStream : public TQVNStream {
 public:
  // Opens the BLOB of BLOBDescriptor in Stream (not owned; it must outlive this
  // object). ToCreate starts an empty BLOB; ToRepair cuts a chain of headers
  // that runs past the end of the stream instead of failing.
  TQVNCompressedBLOBStream(platform::TStream& Stream, const TQVNBLOBDescriptor& BLOBDescriptor, bool ToCreate,
                           bool ToRepair);

  // Reads decompress the blocks they touch; each block's size and CRC are checked.
  int64_t Read(void* Buffer, int64_t Count) override;
  // With compression a BLOB is only appended to: a write at a position inside
  // the BLOB writes nothing and answers 0; beyond the end the gap is filled
  // with zeros first.
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, platform::TSeekOrigin Origin) override;
  void SetSize(int64_t NewSize) override;

  // The descriptor as the writes have left it.
  const TQVNBLOBDescriptor& BLOBDescriptor() const { return FBLOBDescriptor; }
  // The underlying stream's size.
  int64_t CompressedSize();
  // Percent saved: (1 - compressed / uncompressed) * 100; 0 without compression.
  double CompressionRate();
  int64_t UncompressedSize() const { return FUncompressedSize; }

 private:
  struct THeaderEntry {
    TQVNCompressedStreamBlockHeader Header;
    int64_t Position;  // of the header in the underlying stream
  };

  bool Compressed() const { return FCompressionAlgorithm != acaNone; }
  void LoadHeaders();
  // The decompressed, checked block; valid until the next block is read or written.
  const std::vector<uint8_t>& ReadBlock(int64_t Index);
  void WriteBlock(int64_t Index, std::span<const uint8_t> Data);
  int64_t EndOfBlocks() const;
  void Append(const uint8_t* Data, int64_t Count);
  void AppendZeros(int64_t Count);
  void Shrink(int64_t NewSize);
  void SyncDescriptor();

  bool FRepair;
  std::vector<THeaderEntry> FHeaders;
  int64_t FUncompressedSize = 0;
  int64_t FCompressedSize = 0;
  int64_t FStartPosition = 0;
  int32_t FCurrentHeader = 0;
  int64_t FPosition = 0;
  uint8_t FCompressionMode = 0;
  TQVNCompressionAlgorithm FCompressionAlgorithm = acaNone;
  double FCompressionRate = 0;
  platform::TStream& FCompressedStream;
  TQVNBLOBDescriptor FBLOBDescriptor;
  // The last block decompressed, so small sequential reads decompress it once.
  std::optional<int64_t> FCachedBlock;
  std::vector<uint8_t> FCachedData;
};

}  // namespace qvn
