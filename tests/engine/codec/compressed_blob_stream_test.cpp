/*
 * Tests the compressed BLOB stream, which keeps a BLOB in a backing stream as a chain of blocks,
 * each a 20-byte header followed by the block's packed bytes, and describes the BLOB with a
 * 32-byte descriptor. WriteBlob and ReadBlob open a TQVNCompressedBLOBStream over a
 * TQVNMemoryStream and return the descriptor or the bytes read back. The tests cover the on-disk
 * layout, round trips, block boundaries, appends, resizing, damaged, truncated and oversized data,
 * and the uncompressed layout. Each test builds its own store, so no state passes between tests.
 */
#include "engine/codec/compressed_blob_stream.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <vector>

#include "engine/codec/codec_errors.h"
#include "engine/codec/crc32.h"
#include "engine/codec/memory_stream.h"
#include "engine/errors/exceptions.h"
#include "engine/storage/file/database_format.h"
#include "tests/engine/codec/codec_test_data.h"
#include "tests/support/address_space_limit.h"
#include "tests/support/expect_code.h"

namespace qvn {
namespace {

using test::NativeErrorOf;
using test::RandomBytes;
using test::TextLike;

// Most tests use this block size, so a few kilobytes of data already span several blocks.
constexpr int32_t kBlock = 4096;

// Only block size, algorithm, mode and start position are set; NumBlocks and UncompressedSize keep
// the type's defaults. A block size of 0 asks the stream for a default, as
// DefaultBlockSizeAndCompressionRate shows.
TQVNBLOBDescriptor NewDescriptor(TQVNCompressionAlgorithm alg, uint8_t mode, int32_t blockSize = kBlock,
                                 int64_t start = 0) {
  TQVNBLOBDescriptor d;
  d.BlockSize = blockSize;
  d.CompressionAlgorithm = alg;
  d.CompressionMode = mode;
  d.StartPosition = start;
  return d;
}

// Sizes the buffer from Size() before reading from the start. An empty stream skips Read. The
// stream's position is left at the end.
std::vector<uint8_t> Contents(platform::TStream& s) {
  std::vector<uint8_t> out(static_cast<size_t>(s.Size()));
  s.Seek(0, platform::soBeginning);
  if (!out.empty()) {
    EXPECT_EQ(s.Read(out.data(), static_cast<int64_t>(out.size())), s.Size());
  }
  return out;
}

// Writes Data in the given pieces to a new BLOB in Store; answers the descriptor.
TQVNBLOBDescriptor WriteBlob(platform::TStream& store, const TQVNBLOBDescriptor& d,
                             const std::vector<uint8_t>& data, std::vector<size_t> pieces = {}) {
  // The third argument is true when fresh data is written here and in the other tests that create
  // a BLOB. The fourth argument asks for repair, as TruncatedChainFailsUnlessRepairing shows.
  TQVNCompressedBLOBStream blob(store, d, true, false);
  size_t pos = 0;
  for (size_t piece : pieces) {
    // Each piece is clamped to what is left. Whatever the pieces do not cover goes in one final
    // Write below. For 20813 bytes and pieces summing to 17113, that final Write gets 3700 bytes.
    // With no pieces, the whole buffer goes in one Write, and empty data gets no Write at all.
    const size_t n = std::min(piece, data.size() - pos);
    EXPECT_EQ(blob.Write(data.data() + pos, static_cast<int64_t>(n)), static_cast<int64_t>(n));
    pos += n;
  }
  if (pos < data.size()) {
    EXPECT_EQ(blob.Write(data.data() + pos, static_cast<int64_t>(data.size() - pos)),
              static_cast<int64_t>(data.size() - pos));
  }
  // Taken while the stream is still open. Callers read the store only after the stream has been
  // destroyed.
  return blob.BLOBDescriptor();
}

std::vector<uint8_t> ReadBlob(platform::TStream& store, const TQVNBLOBDescriptor& d) {
  TQVNCompressedBLOBStream blob(store, d, false, false);
  return Contents(blob);
}

// 0x01020304 encodes with 0x04 at raw[0] and 0x01 at raw[3], which shows that every field is
// stored least significant byte first. BlockSize sits at 0, NumBlocks at 4, UncompressedSize at
// 12, StartPosition at 20, the algorithm at 28 and the mode at 29.
TEST(BLOBDescriptorTest, LittleEndianLayout) {
  TQVNBLOBDescriptor d{0x01020304, 0x0506, 0x0708, 0x090A, acaBZIP, 7, 0};
  std::array<uint8_t, 32> raw{};
  d.Encode(raw);
  EXPECT_EQ(raw[0], 0x04);
  EXPECT_EQ(raw[3], 0x01);
  EXPECT_EQ(raw[4], 0x06);
  EXPECT_EQ(raw[12], 0x08);
  EXPECT_EQ(raw[20], 0x0A);
  EXPECT_EQ(raw[28], acaBZIP);
  EXPECT_EQ(raw[29], 7);
  const TQVNBLOBDescriptor back = TQVNBLOBDescriptor::Decode(raw);
  EXPECT_EQ(back.BlockSize, d.BlockSize);
  EXPECT_EQ(back.NumBlocks, d.NumBlocks);
  EXPECT_EQ(back.UncompressedSize, d.UncompressedSize);
  EXPECT_EQ(back.StartPosition, d.StartPosition);
  EXPECT_EQ(back.CompressionAlgorithm, acaBZIP);

  // In the 20-byte block header, Crc32 sits at offset 8 and OffsetToNextHeader at 12.
  // HugeClaimedSizesCostOnlyWhatTheDataHolds writes UncompressedSize at offset 4.
  TQVNCompressedStreamBlockHeader h{100, 4096, 0xDEADBEEF, 120};
  std::array<uint8_t, 20> rawHeader{};
  h.Encode(rawHeader);
  EXPECT_EQ(rawHeader[8], 0xEF);
  EXPECT_EQ(rawHeader[12], 120);
  EXPECT_EQ(TQVNCompressedStreamBlockHeader::Decode(rawHeader).Crc32, 0xDEADBEEFu);
}

TEST(CompressedBLOBStreamTest, EveryAlgorithmAndModeRoundTripsAcrossBlockSizes) {
  for (TQVNCompressionAlgorithm alg : {acaZLIB, acaBZIP, acaPPM}) {
    for (uint8_t mode = 1; mode <= 9; ++mode) {
      // The sizes cover empty, one byte, exactly one block, one byte over, and several blocks plus
      // a tail. NumBlocks is the ceiling of n/kBlock, so 12305 bytes gives 4 blocks and 0 bytes
      // gives 0.
      for (size_t n : {size_t{0}, size_t{1}, size_t{kBlock}, size_t{kBlock + 1}, size_t{3 * kBlock + 17}}) {
        for (bool text : {true, false}) {
          SCOPED_TRACE(std::string(QVNCompressionAlgorithmName(alg)) + " mode " + std::to_string(mode) +
                       " n=" + std::to_string(n) + (text ? " text" : " random"));
          // The mode doubles as the seed, so each mode packs different bytes.
          const std::vector<uint8_t> data = text ? TextLike(n, mode) : RandomBytes(n, mode);
          TQVNMemoryStream store;
          const TQVNBLOBDescriptor d = WriteBlob(store, NewDescriptor(alg, mode), data);
          EXPECT_EQ(d.NumBlocks, static_cast<int64_t>((n + kBlock - 1) / kBlock));
          EXPECT_EQ(d.UncompressedSize, static_cast<int64_t>(n));
          EXPECT_EQ(ReadBlob(store, d), data);
        }
      }
    }
  }
}

TEST(CompressedBLOBStreamTest, BlockBoundaries) {
  TQVNMemoryStream store;
  const std::vector<uint8_t> data = TextLike(kBlock + 1);
  const TQVNBLOBDescriptor d = WriteBlob(store, NewDescriptor(acaZLIB, 6), data);
  ASSERT_EQ(d.NumBlocks, 2);
  // The second block's header says 1 byte.
  TQVNCompressedBLOBStream blob(store, d, false, false);
  // StartPosition is 0, so the first header sits at offset 0 of the store and can be decoded
  // directly.
  std::array<uint8_t, 20> raw;
  store.Seek(0, platform::soBeginning);
  store.Read(raw.data(), 20);
  const auto first = TQVNCompressedStreamBlockHeader::Decode(raw);
  EXPECT_EQ(first.UncompressedSize, static_cast<uint32_t>(kBlock));
  EXPECT_EQ(first.OffsetToNextHeader, 20 + first.CompressedSize);
  // The checksum covers the block's uncompressed bytes, here the first kBlock bytes of data.
  EXPECT_EQ(first.Crc32, QVNCrc32(std::span(data).first(kBlock)));
  store.Seek(first.OffsetToNextHeader, platform::soBeginning);
  store.Read(raw.data(), 20);
  EXPECT_EQ(TQVNCompressedStreamBlockHeader::Decode(raw).UncompressedSize, 1u);

  // A read across the boundary returns the bytes of both blocks in order.
  std::vector<uint8_t> middle(10);
  // Position kBlock-5 in a kBlock+1 byte BLOB leaves 6 bytes: 5 from the first block and 1 from
  // the second. A request for 100 bytes therefore returns 6, and the next Read returns 0 at the
  // end.
  blob.Seek(kBlock - 5, platform::soBeginning);
  EXPECT_EQ(blob.Read(middle.data(), 100), 6);
  EXPECT_TRUE(std::equal(middle.begin(), middle.begin() + 6, data.end() - 6));
  EXPECT_EQ(blob.Read(middle.data(), 10), 0);
}

TEST(CompressedBLOBStreamTest, AppendsInPiecesStoreTheSameBlocksAsOneWrite) {
  const std::vector<uint8_t> data = TextLike(5 * kBlock + 333, 3);
  for (TQVNCompressionAlgorithm alg : {acaZLIB, acaBZIP, acaPPM}) {
    SCOPED_TRACE(QVNCompressionAlgorithmName(alg));
    TQVNMemoryStream whole, pieces, reopened;
    const TQVNBLOBDescriptor d1 = WriteBlob(whole, NewDescriptor(alg, 5), data);
    // These pieces cut across block boundaries and leave 3700 bytes for the final Write, so
    // buffering across Write calls must produce exactly the blocks that one Write does.
    const TQVNBLOBDescriptor d2 =
        WriteBlob(pieces, NewDescriptor(alg, 5), data, {1, 1000, 4000, 3095, 9000, 17});
    EXPECT_EQ(d2.NumBlocks, d1.NumBlocks);
    EXPECT_EQ(d2.UncompressedSize, d1.UncompressedSize);
    const std::vector<uint8_t> a = Contents(whole), b = Contents(pieces);
    // The piecewise store may be longer, but its leading bytes must equal the one-Write store byte
    // for byte.
    ASSERT_GE(b.size(), a.size());
    EXPECT_TRUE(std::equal(a.begin(), a.end(), b.begin()));
    EXPECT_EQ(ReadBlob(pieces, d2), data);

    // Appending to a stored BLOB opened again.
    TQVNBLOBDescriptor d3 =
        WriteBlob(reopened, NewDescriptor(alg, 5), std::vector(data.begin(), data.begin() + 7000));
    {
      TQVNCompressedBLOBStream blob(reopened, d3, false, false);
      blob.Seek(0, platform::soEnd);
      EXPECT_EQ(blob.Write(data.data() + 7000, static_cast<int64_t>(data.size() - 7000)),
                static_cast<int64_t>(data.size() - 7000));
      // Taken before the scope ends and the stream is destroyed.
      d3 = blob.BLOBDescriptor();
    }
    EXPECT_EQ(ReadBlob(reopened, d3), data);
  }
}

TEST(CompressedBLOBStreamTest, WritesInsideWriteNothingAndBeyondFillWithZeros) {
  TQVNMemoryStream store;
  TQVNCompressedBLOBStream blob(store, NewDescriptor(acaZLIB, 1), true, false);
  const std::vector<uint8_t> data = TextLike(100);
  ASSERT_EQ(blob.Write(data.data(), 100), 100);
  blob.Seek(50, platform::soBeginning);
  // Offset 50 lies inside data already written, so the Write stores nothing and returns 0.
  EXPECT_EQ(blob.Write(data.data(), 10), 0);
  blob.Seek(kBlock + 10, platform::soBeginning);
  // A Write past the end fills bytes 100 to kBlock+9 with zeros, and the size becomes kBlock+15.
  EXPECT_EQ(blob.Write(data.data(), 5), 5);
  EXPECT_EQ(blob.Size(), kBlock + 15);
  const std::vector<uint8_t> all = Contents(blob);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), all.begin()));
  EXPECT_TRUE(std::all_of(all.begin() + 100, all.begin() + kBlock + 10, [](uint8_t b) { return b == 0; }));
  EXPECT_TRUE(std::equal(data.begin(), data.begin() + 5, all.begin() + kBlock + 10));
}

TEST(CompressedBLOBStreamTest, SetSizeShrinksAndGrows) {
  const std::vector<uint8_t> data = RandomBytes(4 * kBlock + 100);
  for (TQVNCompressionAlgorithm alg : {acaZLIB, acaBZIP, acaPPM}) {
    // The new sizes cut a block in the middle, land on a block boundary, keep only 5 bytes, and
    // empty the BLOB.
    for (int64_t newSize : {int64_t{2 * kBlock + 777}, int64_t{2 * kBlock}, int64_t{5}, int64_t{0}}) {
      SCOPED_TRACE(std::string(QVNCompressionAlgorithmName(alg)) + " to " + std::to_string(newSize));
      TQVNMemoryStream store;
      TQVNBLOBDescriptor d = WriteBlob(store, NewDescriptor(alg, 4), data);
      {
        TQVNCompressedBLOBStream blob(store, d, false, false);
        blob.Seek(0, platform::soEnd);
        blob.SetSize(newSize);
        // The position was at the old end, so shrinking pulls it back to the new size.
        EXPECT_EQ(blob.Position(), newSize);
        d = blob.BLOBDescriptor();
      }
      EXPECT_EQ(d.UncompressedSize, newSize);
      // Ceiling of the new size over kBlock: 2*kBlock+777 gives 3, 2*kBlock gives 2, and 0 gives
      // 0.
      EXPECT_EQ(d.NumBlocks, (newSize + kBlock - 1) / kBlock);
      EXPECT_EQ(ReadBlob(store, d), std::vector<uint8_t>(data.begin(), data.begin() + newSize));
      {
        TQVNCompressedBLOBStream blob(store, d, false, false);
        // Growing by kBlock+3 must read back as zeros after the kept bytes; growing from 5 bytes
        // to 4104 spans 2 blocks.
        blob.SetSize(newSize + kBlock + 3);
        d = blob.BLOBDescriptor();
      }
      std::vector<uint8_t> expected(data.begin(), data.begin() + newSize);
      expected.resize(static_cast<size_t>(newSize + kBlock + 3), 0);
      EXPECT_EQ(ReadBlob(store, d), expected);
    }
  }
}

TEST(CompressedBLOBStreamTest, AFlippedStoredByteGivesTheEnginesError) {
  const std::vector<uint8_t> data = TextLike(3 * kBlock, 9);
  for (TQVNCompressionAlgorithm alg : {acaZLIB, acaBZIP, acaPPM}) {
    TQVNMemoryStream store;
    const TQVNBLOBDescriptor d = WriteBlob(store, NewDescriptor(alg, 5), data);
    std::vector<uint8_t> stored = Contents(store);
    std::array<uint8_t, 20> raw;
    std::copy_n(stored.begin(), 20, raw.begin());
    // The first header starts at 0, so its OffsetToNextHeader is where the second header begins.
    const int64_t second = TQVNCompressedStreamBlockHeader::Decode(raw).OffsetToNextHeader;
    std::copy_n(stored.begin() + second, 20, raw.begin());
    const uint32_t packed = TQVNCompressedStreamBlockHeader::Decode(raw).CompressedSize;
    // The flipped byte lands near the start, in the middle, and 3 bytes before the end of the
    // second block's packed bytes.
    for (uint32_t at : {uint32_t{4}, packed / 2, packed - 3}) {
      SCOPED_TRACE(std::string(QVNCompressionAlgorithmName(alg)) + " byte " + std::to_string(at));
      std::vector<uint8_t> damaged = stored;
      // The added 20 skips the second block's header, so only packed data is damaged.
      damaged[static_cast<size_t>(second + 20 + at)] ^= 0x20;
      TQVNMemoryStream bad;
      bad.Write(damaged.data(), static_cast<int64_t>(damaged.size()));
      std::vector<uint8_t> back;
      // NativeErrorOf runs the read and gives the engine's error code, or 0 when nothing was
      // thrown, as the check below relies on.
      const int32_t code = NativeErrorOf([&] { back = ReadBlob(bad, d); });
      if (at == packed - 3) {
        // The coder's last bytes may carry nothing the block needs: then the
        // data must come back whole.
        EXPECT_TRUE(code == QVNErrBlobDecompress || code == QVNErrBlobDecompressedSize ||
                    code == QVNErrBlobChecksum || (code == 0 && back == data))
            << code;
      } else {
        EXPECT_TRUE(code == QVNErrBlobDecompress || code == QVNErrBlobDecompressedSize ||
                    code == QVNErrBlobChecksum)
            << code;
      }
      // The first block is untouched and still reads.
      TQVNCompressedBLOBStream blob(bad, d, false, false);
      std::vector<uint8_t> first(kBlock);
      EXPECT_EQ(blob.Read(first.data(), kBlock), kBlock);
    }
  }
}

// A block header may claim up to BlockSize bytes, and BlockSize comes from the
// file too: with both near 2^31 the block must still cost only what its
// stored bytes decode to, and fail with the engine's error, within 1 GB.
TEST(CompressedBLOBStreamTest, HugeClaimedSizesCostOnlyWhatTheDataHolds) {
  for (TQVNCompressionAlgorithm alg : {acaZLIB, acaBZIP, acaPPM}) {
    SCOPED_TRACE(QVNCompressionAlgorithmName(alg));
    const std::vector<uint8_t> data = TextLike(3000, 4);
    TQVNMemoryStream store;
    TQVNBLOBDescriptor d = WriteBlob(store, NewDescriptor(alg, 5), data);
    std::vector<uint8_t> stored = Contents(store);
    // The header starts at offset 0 because StartPosition is 0.
    PutLE32(stored, 4, 2000000000);  // the block header's UncompressedSize
    d.BlockSize = INT32_MAX;
    d.UncompressedSize = 2000000000;
    // The lambda throws unless the Read fails with one of the two engine errors, so status 0 means
    // the right error was raised inside the 1 GB headroom.
    int status = test::RunWithAddressSpaceHeadroom(test::kOneGigabyte, [&] {
      TQVNMemoryStream bad;
      bad.Write(stored.data(), static_cast<int64_t>(stored.size()));
      TQVNCompressedBLOBStream blob(bad, d, false, false);
      std::vector<uint8_t> some(100);
      const int32_t code = NativeErrorOf([&] { blob.Read(some.data(), 100); });
      if (code != QVNErrBlobDecompress && code != QVNErrBlobDecompressedSize)
        throw std::runtime_error("no engine error");
    });
    EXPECT_EQ(status, 0) << test::DescribeStatus(status);
  }
}

TEST(CompressedBLOBStreamTest, TruncatedChainFailsUnlessRepairing) {
  const std::vector<uint8_t> data = RandomBytes(3 * kBlock);
  TQVNMemoryStream store;
  const TQVNBLOBDescriptor d = WriteBlob(store, NewDescriptor(acaZLIB, 1), data);
  // Cutting 10 bytes breaks the third block, so opening without repair throws. With repair the
  // BLOB shrinks to the two whole blocks.
  store.SetSize(store.Size() - 10);
  EXPECT_EQ(NativeErrorOf([&] { TQVNCompressedBLOBStream(store, d, false, false); }),
            QVNErrBlobStreamTooSmallForBlock);
  TQVNCompressedBLOBStream repaired(store, d, false, true);
  EXPECT_EQ(repaired.BLOBDescriptor().NumBlocks, 2);
  EXPECT_EQ(Contents(repaired), std::vector<uint8_t>(data.begin(), data.begin() + 2 * kBlock));

  TQVNBLOBDescriptor broken = d;
  // A negative block count in the descriptor is refused when the stream is opened.
  broken.NumBlocks = -1;
  EXPECT_EQ(NativeErrorOf([&] { TQVNCompressedBLOBStream(store, broken, false, false); }),
            QVNErrBlobDescriptor);
}

TEST(CompressedBLOBStreamTest, UncompressedBLOBAfterAPrefix) {
  TQVNMemoryStream store;
  const std::vector<uint8_t> prefix(64, 0xAB), data = RandomBytes(1000);
  store.Write(prefix.data(), 64);
  TQVNBLOBDescriptor d;
  {
    // With acaNone and a start position of 64, the BLOB is stored raw after the 64-byte prefix.
    TQVNCompressedBLOBStream blob(store, NewDescriptor(acaNone, 0, 0, 64), true, false);
    EXPECT_EQ(blob.Write(data.data(), 1000), 1000);
    EXPECT_EQ(blob.CompressionRate(), 0);
    blob.SetSize(900);
    d = blob.BLOBDescriptor();
  }
  EXPECT_EQ(d.UncompressedSize, 900);
  // 64 prefix bytes plus 900 data bytes: the store holds no block headers and is cut to the new
  // size.
  EXPECT_EQ(store.Size(), 964);
  EXPECT_EQ(ReadBlob(store, d), std::vector<uint8_t>(data.begin(), data.begin() + 900));
  // The descriptor now claims more bytes than the store holds, so opening the stream fails.
  d.UncompressedSize = 2000;
  EXPECT_EQ(NativeErrorOf([&] { TQVNCompressedBLOBStream(store, d, false, false); }),
            QVNErrBlobStreamTooSmallForData);
}

TEST(CompressedBLOBStreamTest, DefaultBlockSizeAndCompressionRate) {
  EXPECT_EQ(QVNDefaultBLOBBlockSize(0), 102400);
  EXPECT_EQ(QVNDefaultBLOBBlockSize(3), 524288);
  EXPECT_EQ(QVNDefaultBLOBBlockSize(6), 1048576);
  EXPECT_EQ(QVNDefaultBLOBBlockSize(9), 1572864);
  TQVNMemoryStream store;
  // Block size 0 with mode 2 picks 524288, as checked below.
  TQVNCompressedBLOBStream blob(store, NewDescriptor(acaZLIB, 2, 0), true, false);
  EXPECT_EQ(blob.BLOBDescriptor().BlockSize, 524288);
  const std::vector<uint8_t> zeros(100000, 0);
  blob.Write(zeros.data(), 100000);
  // 100000 zero bytes pack to almost nothing, so the rate exceeds 99.
  EXPECT_GT(blob.CompressionRate(), 99.0);
  // The chain starts at offset 0, so the compressed size equals the whole store.
  EXPECT_EQ(blob.CompressedSize(), store.Size());
}

}  // namespace
}  // namespace qvn
