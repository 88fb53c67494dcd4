/*
 * Writes a stream as a compressed BLOB value at the end of a target stream, and reads such a value
 * back into a new memory stream. Encoding builds the block layout from the field's BLOB settings
 * and the start position, then copies the source in chunks. It returns a header with the block
 * count and the uncompressed size. Decoding rebuilds the same layout from the field, that start
 * and the header. The caller supplies the error codes for each failure.
 */
#include "engine/storage/engines/blob_value_coding.h"

#include <algorithm>
#include <vector>

#include "engine/errors/exceptions.h"

namespace qvn {

namespace {

// Block count and sizes are not set here; encoding gets them from the stream and decoding gets
// them from the header.
TQVNBLOBDescriptor DescriptorOf(const TQVNFieldDef& Field, int64_t StartPosition) {
  TQVNBLOBDescriptor d;
  d.BlockSize = Field.BLOBBlockSize();
  d.CompressionAlgorithm = Field.BLOBCompressionAlgorithm();
  d.CompressionMode = Field.BLOBCompressionMode();
  d.StartPosition = StartPosition;
  return d;
}

}  // namespace

TQVNBlobValueHeader QVNEncodeBlobValue(platform::TStream& Source, const TQVNFieldDef& Field,
                                       platform::TStream& Target, int32_t BlockSizeErrorCode,
                                       int32_t ReadErrorCode, int32_t WriteErrorCode) {
  const int32_t blockSize = Field.BLOBBlockSize();
  // A block size that is not positive is refused before anything is written.
  if (blockSize <= 0) throw EQVNException(BlockSizeErrorCode, "Stream block size = 0 is not allowed");
  // The value is added after what the target already holds. Decoding needs this start position
  // again.
  const int64_t start = Target.Size();
  Target.Seek(start, platform::soBeginning);
  TQVNCompressedBLOBStream blob(Target, DescriptorOf(Field, start), true, false);
  const int64_t size = Source.Size();
  Source.Seek(0, platform::soBeginning);
  // The buffer is the smaller of block size and source size, at least 1: block size 4096 with 100
  // bytes gives a 100-byte buffer. An empty source gets 1 byte and the loop does not run.
  std::vector<uint8_t> chunk(static_cast<size_t>(std::min<int64_t>(blockSize, std::max<int64_t>(size, 1))));
  for (int64_t done = 0; done < size;) {
    const int64_t count = std::min<int64_t>(static_cast<int64_t>(chunk.size()), size - done);
    QVNStreamRead(Source, chunk.data(), count, ReadErrorCode);
    QVNStreamWrite(blob, chunk.data(), count, WriteErrorCode);
    done += count;
  }
  const TQVNBLOBDescriptor& d = blob.BLOBDescriptor();
  // The header is taken from the layout the writes produced. The block count is narrowed to 32
  // bits.
  return TQVNBlobValueHeader{static_cast<int32_t>(d.NumBlocks), blob.UncompressedSize()};
}

std::unique_ptr<TQVNMemoryStream> QVNDecodeBlobValue(platform::TStream& Compressed, int64_t StartPosition,
                                                     const TQVNBlobValueHeader& Header,
                                                     const TQVNFieldDef& Field, int32_t ReadErrorCode,
                                                     int32_t WriteErrorCode) {
  TQVNBLOBDescriptor d = DescriptorOf(Field, StartPosition);
  d.NumBlocks = Header.NumBlocks;
  d.UncompressedSize = Header.UncompressedSize;
  // The descriptor checks every size against the stream before it is used.
  TQVNCompressedBLOBStream blob(Compressed, d, false, false);
  auto plain = std::make_unique<TQVNMemoryStream>();
  // A buffer of one block, and at least one byte.
  std::vector<uint8_t> chunk(static_cast<size_t>(std::max(Field.BLOBBlockSize(), 1)));
  const int64_t size = blob.UncompressedSize();
  for (int64_t done = 0; done < size;) {
    const int64_t count = std::min<int64_t>(static_cast<int64_t>(chunk.size()), size - done);
    QVNStreamRead(blob, chunk.data(), count, ReadErrorCode);
    QVNStreamWrite(*plain, chunk.data(), count, WriteErrorCode);
    done += count;
  }
  // Rewound so the caller reads the value from its first byte.
  plain->Seek(0, platform::soBeginning);
  return plain;
}

}  // namespace qvn
