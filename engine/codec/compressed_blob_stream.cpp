/*
 * Implements a BLOB held inside another stream, either as raw bytes or as a chain of separately
 * compressed blocks. When compressed, the constructor checks the descriptor and walks the header
 * chain once into FHeaders, which then holds each block's header and position. Reads find a block
 * by dividing the position by BlockSize and decompress through a one-block cache. Writes only
 * append: a partial last block is rewritten in place and new blocks go after the chain, while
 * shrinking truncates the underlying stream at a block header and rewrites the cut block. After
 * each size change SyncDescriptor copies the block count and size back into the descriptor the
 * caller stores.
 */
#include "engine/codec/compressed_blob_stream.h"

#include <algorithm>
#include <cstring>

#include "engine/base/little_endian.h"
#include "engine/codec/codec_errors.h"
#include "engine/codec/crc32.h"
#include "engine/errors/exceptions.h"

namespace qvn {
namespace {

// Size of one block header as a signed value, so it mixes with int64_t stream positions without
// casts.
constexpr int64_t kHeaderSize = static_cast<int64_t>(TQVNCompressedStreamBlockHeader::KSize);

}  // namespace

// BlockSize goes at 0, NumBlocks at 4, UncompressedSize at 12 and StartPosition at 20, with the
// algorithm and mode bytes at 28 and 29 and Reserved at 30; Decode reads the same offsets back.
void TQVNBLOBDescriptor::Encode(std::span<uint8_t, KSize> Out) const {
  PutLE(Out.data(), BlockSize);
  PutLE(Out.data() + 4, NumBlocks);
  PutLE(Out.data() + 12, UncompressedSize);
  PutLE(Out.data() + 20, StartPosition);
  Out[28] = CompressionAlgorithm;
  Out[29] = CompressionMode;
  PutLE(Out.data() + 30, Reserved);
}

TQVNBLOBDescriptor TQVNBLOBDescriptor::Decode(std::span<const uint8_t, KSize> In) {
  TQVNBLOBDescriptor d;
  d.BlockSize = GetLE<int32_t>(In.data());
  d.NumBlocks = GetLE<int64_t>(In.data() + 4);
  d.UncompressedSize = GetLE<int64_t>(In.data() + 12);
  d.StartPosition = GetLE<int64_t>(In.data() + 20);
  d.CompressionAlgorithm = static_cast<TQVNCompressionAlgorithm>(In[28]);
  d.CompressionMode = In[29];
  d.Reserved = GetLE<uint16_t>(In.data() + 30);
  return d;
}

// Three uint32 fields at 0, 4 and 8, then the int64 offset at 12, filling the 20 bytes.
void TQVNCompressedStreamBlockHeader::Encode(std::span<uint8_t, KSize> Out) const {
  PutLE(Out.data(), CompressedSize);
  PutLE(Out.data() + 4, UncompressedSize);
  PutLE(Out.data() + 8, Crc32);
  PutLE(Out.data() + 12, OffsetToNextHeader);
}

TQVNCompressedStreamBlockHeader TQVNCompressedStreamBlockHeader::Decode(std::span<const uint8_t, KSize> In) {
  TQVNCompressedStreamBlockHeader h;
  h.CompressedSize = GetLE<uint32_t>(In.data());
  h.UncompressedSize = GetLE<uint32_t>(In.data() + 4);
  h.Crc32 = GetLE<uint32_t>(In.data() + 8);
  h.OffsetToNextHeader = GetLE<int64_t>(In.data() + 12);
  return h;
}

// The Int32 block count sits at 0, then the two Int64 sizes at 4 and 12.
void TQVNPartialTemporaryBLOBDescriptor::Encode(std::span<uint8_t, KSize> Out) const {
  PutLE(Out.data(), NumBlocks);
  PutLE(Out.data() + 4, UncompressedSize);
  PutLE(Out.data() + 12, CompressedSize);
}

TQVNPartialTemporaryBLOBDescriptor TQVNPartialTemporaryBLOBDescriptor::Decode(
    std::span<const uint8_t, KSize> In) {
  TQVNPartialTemporaryBLOBDescriptor d;
  d.NumBlocks = GetLE<int32_t>(In.data());
  d.UncompressedSize = GetLE<int64_t>(In.data() + 4);
  d.CompressedSize = GetLE<int64_t>(In.data() + 12);
  return d;
}

// Higher modes get larger blocks: mode 0 gives 100 KiB, 1 to 3 give 512 KiB, 4 to 6 give 1 MiB,
// and 7 and above give 1.5 MiB.
int32_t QVNDefaultBLOBBlockSize(uint8_t CompressionMode) {
  if (CompressionMode == 0) return 102400;
  if (CompressionMode <= 3) return 524288;
  if (CompressionMode <= 6) return 1048576;
  return 1572864;
}

TQVNCompressedBLOBStream::TQVNCompressedBLOBStream(platform::TStream& Stream,
                                                   const TQVNBLOBDescriptor& BLOBDescriptor, bool ToCreate,
                                                   bool ToRepair)
    : FRepair(ToRepair),
      FStartPosition(BLOBDescriptor.StartPosition),
      FCompressionMode(BLOBDescriptor.CompressionMode),
      FCompressionAlgorithm(BLOBDescriptor.CompressionAlgorithm),
      FCompressedStream(Stream),
      FBLOBDescriptor(BLOBDescriptor) {
  // A new BLOB starts with no blocks and no bytes, whatever the descriptor said. An existing
  // compressed BLOB gets the default block size only when it has no blocks, because for stored
  // blocks the recorded BlockSize is what the position division in Read relies on.
  TQVNBLOBDescriptor& d = FBLOBDescriptor;
  if (ToCreate) {
    d.NumBlocks = 0;
    d.UncompressedSize = 0;
    if (Compressed() && d.BlockSize == 0) d.BlockSize = QVNDefaultBLOBBlockSize(d.CompressionMode);
  } else if (Compressed() && d.BlockSize == 0 && d.NumBlocks == 0) {
    d.BlockSize = QVNDefaultBLOBBlockSize(d.CompressionMode);
  }
  // A descriptor comes from the file: nothing in it is used unchecked.
  if (d.StartPosition < 0 || d.NumBlocks < 0 || d.UncompressedSize < 0 || d.CompressionAlgorithm > acaPPM ||
      (Compressed() && d.BlockSize <= 0))
    throw EQVNException(
        QVNErrBlobDescriptor,
        "Invalid BLOB descriptor. BlockSize = %d, NumBlocks = %d, UncompressedSize = %d, "
        "StartPosition = %d, CompAlg = %d",
        {d.BlockSize, d.NumBlocks, d.UncompressedSize, d.StartPosition, d.CompressionAlgorithm});
  // LoadHeaders requires the stream to stand exactly at FStartPosition, so this seek must come
  // first.
  QVNStreamSeek(FCompressedStream, FStartPosition, QVNErrBlobSeekStart);
  if (!Compressed()) {
    FUncompressedSize = d.UncompressedSize;
    // Example: a stream of 1000 bytes with StartPosition 900 leaves 100 bytes. An UncompressedSize
    // of 150 then throws, or becomes 100 with ToRepair.
    const int64_t available = FCompressedStream.Size() - FStartPosition;
    if (available < FUncompressedSize) {
      if (!FRepair)
        throw EQVNException(QVNErrBlobStreamTooSmallForData,
                            "Stream size = %d too small. Should be at least = %d",
                            {FCompressedStream.Size(), FStartPosition + FUncompressedSize});
      FUncompressedSize = std::max<int64_t>(available, 0);
    }
  } else {
    LoadHeaders();
  }
  // Repair may have cut the size or the chain, so the descriptor is brought in line before anyone
  // reads it.
  SyncDescriptor();
  FCompressionRate = CompressionRate();
}

// Rebuilds FHeaders and both size totals by reading NumBlocks headers in sequence, where each
// header's OffsetToNextHeader leads to the next. In repair mode the first short or invalid header
// ends the walk and the blocks before it are kept, so the BLOB shrinks to them.
void TQVNCompressedBLOBStream::LoadHeaders() {
  int64_t position = FCompressedStream.Position();
  if (position != FStartPosition)
    throw EQVNException(QVNErrBlobStreamPosition, "Invalid stream position = %d. Should be = %d",
                        {position, FStartPosition});
  const int64_t streamSize = FCompressedStream.Size();
  const int64_t blockSize = FBLOBDescriptor.BlockSize;
  FHeaders.clear();
  FUncompressedSize = 0;
  FCompressedSize = 0;
  for (int64_t i = 0; i < FBLOBDescriptor.NumBlocks; ++i) {
    if (streamSize - position < kHeaderSize) {
      if (FRepair) break;
      throw EQVNException(QVNErrBlobStreamTooSmallForBlock,
                          "Stream size = %d too small. Should be at least = %d",
                          {streamSize, position + kHeaderSize});
    }
    uint8_t raw[TQVNCompressedStreamBlockHeader::KSize];
    QVNStreamRead(FCompressedStream, raw, kHeaderSize, QVNErrBlobReadBlockHeader);
    const TQVNCompressedStreamBlockHeader h = TQVNCompressedStreamBlockHeader::Decode(raw);
    // Example: a header at 1000 with CompressedSize 300 needs the stream to reach 1000 + 20 + 300
    // = 1320.
    const int64_t blockEnd = position + kHeaderSize + h.CompressedSize;
    if (blockEnd > streamSize) {
      if (FRepair) break;
      throw EQVNException(QVNErrBlobStreamTooSmallForBlock,
                          "Stream size = %d too small. Should be at least = %d", {streamSize, blockEnd});
    }
    // Reads find a position's block by division, so every block but the last
    // must be full and no block may be larger.
    const bool fitsChain = h.OffsetToNextHeader == kHeaderSize + h.CompressedSize && h.UncompressedSize > 0 &&
                           h.UncompressedSize <= blockSize &&
                           (FHeaders.empty() || FHeaders.back().Header.UncompressedSize == blockSize);
    if (!fitsChain) {
      if (FRepair) break;
      throw EQVNException(QVNErrBlobBlockHeader,
                          "Invalid block header. Block = %d, CompressedSize = %d, UncompressedSize = %d, "
                          "OffsetToNextHeader = %d",
                          {i, h.CompressedSize, h.UncompressedSize, h.OffsetToNextHeader});
    }
    // The header's position is stored, not the data's; ReadBlock adds kHeaderSize to reach the
    // compressed bytes.
    FHeaders.push_back({h, position});
    FUncompressedSize += h.UncompressedSize;
    FCompressedSize += h.OffsetToNextHeader;
    position += h.OffsetToNextHeader;
    QVNStreamSeek(FCompressedStream, position, QVNErrBlobSeekBlock);
  }
}

// Serves a repeated index from the cache. Otherwise it reads the compressed bytes after the header
// and decompresses them, with the header's UncompressedSize as the expected size. The block is
// rejected when its size or CRC-32 differs from the header. The cache is updated only after every
// check passes, so a failed block is never served later. Index must be below FHeaders.size().
const std::vector<uint8_t>& TQVNCompressedBLOBStream::ReadBlock(int64_t Index) {
  if (FCachedBlock == Index) return FCachedData;
  const THeaderEntry& e = FHeaders[static_cast<size_t>(Index)];
  std::vector<uint8_t> packed(e.Header.CompressedSize);
  QVNStreamSeek(FCompressedStream, e.Position + kHeaderSize, QVNErrBlobReadBlock);
  QVNStreamRead(FCompressedStream, packed.data(), static_cast<int64_t>(packed.size()), QVNErrBlobReadBlock);
  std::vector<uint8_t> data;
  if (!QVNDecompressBuffer(FCompressionAlgorithm, packed, e.Header.UncompressedSize, data))
    throw EQVNException(QVNErrBlobDecompress,
                        "Decompress buffer failed. CompAlg = %d, InSize = %d, OutSize = %d",
                        {FCompressionAlgorithm, packed.size(), data.size()});
  if (data.size() != e.Header.UncompressedSize)
    throw EQVNException(QVNErrBlobDecompressedSize,
                        "Decompress buffer failed. UncompSize = %d, Header.UncompSize = %d",
                        {data.size(), e.Header.UncompressedSize});
  const uint32_t crc = QVNCrc32(data);
  if (crc != e.Header.Crc32)
    throw EQVNException(QVNErrBlobChecksum, "Decompress buffer failed. CheckSum = %d, Header.Crc32 = %d",
                        {static_cast<int32_t>(crc), static_cast<int32_t>(e.Header.Crc32)});
  FCachedBlock = Index;
  FCachedData = std::move(data);
  return FCachedData;
}

// The byte after the last block, where the next block goes; with no blocks, this is the BLOB's
// start.
int64_t TQVNCompressedBLOBStream::EndOfBlocks() const {
  if (FHeaders.empty()) return FStartPosition;
  return FHeaders.back().Position + FHeaders.back().Header.OffsetToNextHeader;
}

// Compresses Data as block Index. It overwrites the header at an existing index, or appends after
// the chain when Index equals the block count. In the shown callers only the last block is
// rewritten in place, and its new length may differ because nothing follows it. FCompressedSize
// moves by the difference in block length.
void TQVNCompressedBLOBStream::WriteBlock(int64_t Index, std::span<const uint8_t> Data) {
  TQVNCompressedStreamBlockHeader h;
  h.UncompressedSize = static_cast<uint32_t>(Data.size());
  h.Crc32 = QVNCrc32(Data);
  std::vector<uint8_t> packed;
  if (!QVNCompressBuffer(FCompressionAlgorithm, FCompressionMode, Data, packed))
    throw EQVNException(QVNErrBlobCompress,
                        "Compress buffer failed. CompAlg = %d, CompMode = %d, InSize = %d, OutSize = %d",
                        {FCompressionAlgorithm, FCompressionMode, Data.size(), packed.size()});
  h.CompressedSize = static_cast<uint32_t>(packed.size());
  h.OffsetToNextHeader = kHeaderSize + h.CompressedSize;
  const bool rewrite = Index < static_cast<int64_t>(FHeaders.size());
  const int64_t position = rewrite ? FHeaders[static_cast<size_t>(Index)].Position : EndOfBlocks();
  uint8_t raw[TQVNCompressedStreamBlockHeader::KSize];
  h.Encode(raw);
  QVNStreamSeek(FCompressedStream, position, QVNErrBlobSeekWriteBlock);
  QVNStreamWrite(FCompressedStream, raw, kHeaderSize, QVNErrBlobWriteBlock);
  QVNStreamWrite(FCompressedStream, packed.data(), static_cast<int64_t>(packed.size()), QVNErrBlobWriteBlock);
  if (rewrite) {
    FCompressedSize += h.OffsetToNextHeader - FHeaders[static_cast<size_t>(Index)].Header.OffsetToNextHeader;
    FHeaders[static_cast<size_t>(Index)] = {h, position};
  } else {
    FCompressedSize += h.OffsetToNextHeader;
    FHeaders.push_back({h, position});
  }
  // The cached bytes hold this block's old contents, so the cache is dropped.
  if (FCachedBlock == Index) FCachedBlock.reset();
}

// The last block, when partial, is filled up and written again in place;
// the rest follows as whole blocks and a final partial one.
void TQVNCompressedBLOBStream::Append(const uint8_t* Data, int64_t Count) {
  const int64_t blockSize = FBLOBDescriptor.BlockSize;
  if (!FHeaders.empty() && FHeaders.back().Header.UncompressedSize < blockSize) {
    const int64_t last = static_cast<int64_t>(FHeaders.size()) - 1;
    // A copy, not a reference: the block is extended and then passed to WriteBlock while the cache
    // may change underneath it.
    std::vector<uint8_t> block = ReadBlock(last);
    // Example: with BlockSize 524288, a last block of 500000 bytes and Count 100000, fill is
    // 24288, leaving 75712 bytes for a new block.
    const int64_t fill = std::min<int64_t>(blockSize - static_cast<int64_t>(block.size()), Count);
    block.insert(block.end(), Data, Data + fill);
    WriteBlock(last, block);
    Data += fill;
    Count -= fill;
    FUncompressedSize += fill;
  }
  if (Count > 0) QVNStreamSeek(FCompressedStream, EndOfBlocks(), QVNErrBlobSeekEnd);
  while (Count > 0) {
    // Every new block but the last of this call is full, which keeps the division rule true for
    // later reads.
    const int64_t n = std::min(blockSize, Count);
    WriteBlock(static_cast<int64_t>(FHeaders.size()), std::span<const uint8_t>(Data, static_cast<size_t>(n)));
    Data += n;
    Count -= n;
    FUncompressedSize += n;
  }
  SyncDescriptor();
}

// Appends Count zero bytes through Append in chunks of at most one block, so the zero buffer never
// exceeds BlockSize however large Count is.
void TQVNCompressedBLOBStream::AppendZeros(int64_t Count) {
  const std::vector<uint8_t> zeros(static_cast<size_t>(std::min<int64_t>(FBLOBDescriptor.BlockSize, Count)),
                                   0);
  while (Count > 0) {
    const int64_t n = std::min<int64_t>(static_cast<int64_t>(zeros.size()), Count);
    Append(zeros.data(), n);
    Count -= n;
  }
}

// Keeps the first NewSize div BlockSize blocks whole and truncates the underlying stream at the
// header of the next one. When NewSize is not a multiple of BlockSize, the first remainder bytes
// of that block are written back as the new last block. Example: with BlockSize 100 and NewSize
// 250, blocks 0 and 1 stay, block 2 is cut to 50 bytes, and those bytes are rewritten at its old
// header position. SetSize calls this only with NewSize below the current size, so block keep
// exists.
void TQVNCompressedBLOBStream::Shrink(int64_t NewSize) {
  const int64_t blockSize = FBLOBDescriptor.BlockSize;
  const int64_t keep = NewSize / blockSize;
  const int64_t remainder = NewSize % blockSize;
  std::vector<uint8_t> tail;
  if (remainder != 0) {
    // Read before the truncation, which destroys the block.
    tail = ReadBlock(keep);
    tail.resize(static_cast<size_t>(remainder));
  }
  const int64_t cut = FHeaders[static_cast<size_t>(keep)].Position;
  FCompressedStream.SetSize(cut);
  const int64_t reached = FCompressedStream.Size();
  // A size other than cut throws before any in-memory state changes.
  if (reached != cut)
    throw EQVNException(QVNErrBlobTruncateSize, "Invalid stream size = %d. Should be = %d", {reached, cut});
  for (size_t i = static_cast<size_t>(keep); i < FHeaders.size(); ++i)
    FCompressedSize -= FHeaders[i].Header.OffsetToNextHeader;
  FHeaders.resize(static_cast<size_t>(keep));
  FCachedBlock.reset();
  FUncompressedSize = keep * blockSize;
  if (remainder != 0) {
    QVNStreamSeek(FCompressedStream, cut, QVNErrBlobSeekTruncate);
    WriteBlock(keep, tail);
    FUncompressedSize += remainder;
  }
}

void TQVNCompressedBLOBStream::SyncDescriptor() {
  // Without compression the descriptor records no blocks.
  FBLOBDescriptor.NumBlocks = Compressed() ? static_cast<int64_t>(FHeaders.size()) : 0;
  FBLOBDescriptor.UncompressedSize = FUncompressedSize;
}

// Returns 0 at or past the end. Without compression it reads straight from StartPosition +
// position, capped at the BLOB size. With compression each pass reads from one block: for example,
// BlockSize 524288 and position 600000 give block 1 at offset 75712, with at most 448576 bytes
// left in it.
int64_t TQVNCompressedBLOBStream::Read(void* Buffer, int64_t Count) {
  if (Count <= 0 || FPosition >= FUncompressedSize) return 0;
  auto* out = static_cast<uint8_t*>(Buffer);
  if (!Compressed()) {
    const int64_t n = std::min(Count, FUncompressedSize - FPosition);
    QVNStreamSeek(FCompressedStream, FStartPosition + FPosition, QVNErrBlobSeekPosition);
    const int64_t read = std::max<int64_t>(FCompressedStream.Read(out, n), 0);
    FPosition += read;
    return read;
  }
  const int64_t blockSize = FBLOBDescriptor.BlockSize;
  int64_t total = 0;
  while (total < Count && FPosition < FUncompressedSize) {
    const int64_t index = FPosition / blockSize;
    const int64_t offset = FPosition % blockSize;
    const std::vector<uint8_t>& block = ReadBlock(index);
    const int64_t n =
        std::min({static_cast<int64_t>(block.size()) - offset, Count - total, FUncompressedSize - FPosition});
    // n can be 0 or less only when a block holds fewer bytes than its position implies; throwing
    // here keeps the loop from spinning.
    if (n <= 0) throw EQVNException(QVNErrBlobReadSize, "Cannot read from stream. ReadSize = %d", {n});
    std::memcpy(out + total, block.data() + offset, static_cast<size_t>(n));
    total += n;
    FPosition += n;
    FCurrentHeader = static_cast<int32_t>(index);
  }
  return total;
}

// Without compression the new size is the underlying stream's length past StartPosition. With
// compression a write at the end appends. A write past the end, after a Seek beyond the size,
// first appends zeros to fill the gap. A write inside the BLOB returns 0.
int64_t TQVNCompressedBLOBStream::Write(const void* Buffer, int64_t Count) {
  if (Count <= 0) return 0;
  if (!Compressed()) {
    QVNStreamSeek(FCompressedStream, FStartPosition + FPosition, QVNErrBlobSeekPosition);
    const int64_t written = std::max<int64_t>(FCompressedStream.Write(Buffer, Count), 0);
    FPosition += written;
    FUncompressedSize = std::max<int64_t>(FCompressedStream.Size() - FStartPosition, 0);
    SyncDescriptor();
    if (written > 0) FModified = true;
    return written;
  }
  if (FPosition < FUncompressedSize) return 0;
  if (FPosition > FUncompressedSize) AppendZeros(FPosition - FUncompressedSize);
  Append(static_cast<const uint8_t*>(Buffer), Count);
  FPosition = FUncompressedSize;
  FModified = true;
  return Count;
}

// A target below 0 leaves the position unchanged and returns it. Targets past the end are accepted
// and only take effect at the next write. FCurrentHeader is clamped to the last block, so such a
// position maps to the last block.
int64_t TQVNCompressedBLOBStream::Seek(int64_t Offset, platform::TSeekOrigin Origin) {
  int64_t base = 0;
  if (Origin == platform::soCurrent) base = FPosition;
  if (Origin == platform::soEnd) base = FUncompressedSize;
  const int64_t target = base + Offset;
  if (target < 0) return FPosition;
  FPosition = target;
  if (Compressed()) {
    const int64_t last = std::max<int64_t>(static_cast<int64_t>(FHeaders.size()) - 1, 0);
    FCurrentHeader = (FPosition == 0 || FUncompressedSize == 0)
                         ? 0
                         : static_cast<int32_t>(std::min(FPosition / FBLOBDescriptor.BlockSize, last));
  } else {
    FCompressedStream.Seek(FStartPosition + FPosition, platform::soBeginning);
  }
  return FPosition;
}

// Negative sizes and the current size do nothing. Growing a compressed BLOB appends zeros, and
// shrinking it goes through Shrink. The position is then clamped into the new size.
void TQVNCompressedBLOBStream::SetSize(int64_t NewSize) {
  if (NewSize < 0 || NewSize == FUncompressedSize) return;
  if (!Compressed()) {
    FCompressedStream.SetSize(FStartPosition + NewSize);
    FUncompressedSize = std::max<int64_t>(FCompressedStream.Size() - FStartPosition, 0);
  } else if (NewSize > FUncompressedSize) {
    const int64_t extension = NewSize - FUncompressedSize;
    if (extension <= 0)
      throw EQVNException(QVNErrBlobExtensionSize,
                          "Invalid extension size. NewSize = %d, UncompressedSize = %d, ExtensionSize = %d",
                          {NewSize, FUncompressedSize, extension});
    AppendZeros(extension);
  } else {
    Shrink(NewSize);
  }
  FPosition = std::min(FPosition, FUncompressedSize);
  SyncDescriptor();
  FModified = true;
}

// This is the whole underlying stream's size, not FCompressedSize, so it includes anything else
// that stream holds.
int64_t TQVNCompressedBLOBStream::CompressedSize() { return FCompressedStream.Size(); }

// Example: 250000 compressed bytes for 1000000 uncompressed give (1 - 0.25) * 100 = 75.
double TQVNCompressedBLOBStream::CompressionRate() {
  if (!Compressed() || FUncompressedSize == 0) return 0.0;
  return (1.0 - static_cast<double>(CompressedSize()) / static_cast<double>(FUncompressedSize)) * 100.0;
}

}  // namespace qvn
