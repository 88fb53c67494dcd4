/*
 * Tests the one-shot compression functions. QVNCompressBuffer and QVNDecompressBuffer pick the
 * engine by algorithm, signal failure by returning false, and keep the message for
 * QVNLastCompressionError. The per-engine zlib, bzip2 and PPM functions report failure by throwing
 * EQVNCompressionError. The tests cover round trips over all nine modes, empty input and acaNone,
 * decoding without an expected size, name lookup, damaged or truncated zlib data, the bzip2 error
 * text, and the PPM information word with its pinned output.
 */
#include "engine/codec/compression.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "engine/codec/bzip_compressor.h"
#include "engine/codec/ppm_compressor.h"
#include "engine/codec/zlib_compressor.h"
#include "tests/engine/codec/codec_test_data.h"

namespace qvn {
namespace {

using test::RandomBytes;
using test::TextLike;

// Only the three real engines; acaNone is tested separately, where it is refused.
constexpr TQVNCompressionAlgorithm kAlgorithms[] = {acaZLIB, acaBZIP, acaPPM};

// Label for SCOPED_TRACE, so a failing iteration names its algorithm, mode, size and kind of data.
std::string Trace(TQVNCompressionAlgorithm alg, int mode, size_t n, const char* kind) {
  return std::string(QVNCompressionAlgorithmName(alg)) + " mode " + std::to_string(mode) +
         " n=" + std::to_string(n) + " " + kind;
}

TEST(CompressionTest, EveryAlgorithmAndModeRoundTrips) {
  for (TQVNCompressionAlgorithm alg : kAlgorithms) {
    for (int mode = 1; mode <= 9; ++mode) {
      // Sizes 1 and 2 test the smallest inputs. 20000 bytes of text must also pack below half its
      // size.
      for (size_t n : {size_t{1}, size_t{2}, size_t{777}, size_t{20000}}) {
        for (bool text : {true, false}) {
          SCOPED_TRACE(Trace(alg, mode, n, text ? "text" : "random"));
          // Seeding with n+mode gives every combination different bytes.
          const std::vector<uint8_t> data = text ? TextLike(n, n + mode) : RandomBytes(n, n + mode);
          std::vector<uint8_t> packed, unpacked;
          ASSERT_TRUE(QVNCompressBuffer(alg, mode, data, packed)) << QVNLastCompressionError();
          ASSERT_TRUE(QVNDecompressBuffer(alg, packed, n, unpacked)) << QVNLastCompressionError();
          EXPECT_EQ(unpacked, data);
          if (text && n == 20000) {
            EXPECT_LT(packed.size(), n / 2);
          }
        }
      }
    }
  }
}

TEST(CompressionTest, EmptyInputAndNoneAlgorithmFail) {
  std::vector<uint8_t> out{1, 2, 3};
  for (TQVNCompressionAlgorithm alg : kAlgorithms) {
    // Empty input fails in both directions. The output vector, which started with three bytes, is
    // cleared by the failed call.
    EXPECT_FALSE(QVNCompressBuffer(alg, 5, {}, out));
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(QVNDecompressBuffer(alg, {}, 10, out));
  }
  const std::vector<uint8_t> data = TextLike(100);
  EXPECT_FALSE(QVNCompressBuffer(acaNone, 5, data, out));
  EXPECT_FALSE(QVNDecompressBuffer(acaNone, data, 100, out));
}

// Expected size 0 means unknown, so zlib and bzip2 must find the length themselves. PPM is left
// out because it needs the size, as DecompressionNeedsTheOutputSize shows.
TEST(CompressionTest, DecompressionWithoutExpectedSize) {
  const std::vector<uint8_t> data = TextLike(300000);
  for (TQVNCompressionAlgorithm alg : {acaZLIB, acaBZIP}) {
    std::vector<uint8_t> packed, unpacked;
    ASSERT_TRUE(QVNCompressBuffer(alg, 9, data, packed));
    ASSERT_TRUE(QVNDecompressBuffer(alg, packed, 0, unpacked)) << QVNLastCompressionError();
    EXPECT_EQ(unpacked, data);
  }
}

TEST(CompressionTest, AlgorithmNames) {
  // Lookup ignores case. An unknown name such as "lzma" maps to acaNone, and the name of an
  // algorithm comes back in capitals.
  EXPECT_EQ(QVNCompressionAlgorithmFromName("zlib"), acaZLIB);
  EXPECT_EQ(QVNCompressionAlgorithmFromName("BZip"), acaBZIP);
  EXPECT_EQ(QVNCompressionAlgorithmFromName("PPM"), acaPPM);
  EXPECT_EQ(QVNCompressionAlgorithmFromName("none"), acaNone);
  EXPECT_EQ(QVNCompressionAlgorithmFromName("lzma"), acaNone);
  EXPECT_EQ(QVNCompressionAlgorithmName(acaBZIP), "BZIP");
}

// A stream asking for a preset dictionary used to be retried for ever.
TEST(ZlibTest, DictionaryRequestFailsCleanly) {
  const std::vector<uint8_t> data = TextLike(5000);
  // compressBound makes the buffer large enough for Z_FINISH to finish in one deflate call.
  std::vector<uint8_t> packed(compressBound(data.size()));
  z_stream s{};
  ASSERT_EQ(deflateInit(&s, 6), Z_OK);
  const Bytef dictionary[] = "the of and to in";
  // A preset dictionary makes the stream ask the decoder for that dictionary. Decoding must then
  // fail with an error, both with and without an expected size.
  ASSERT_EQ(deflateSetDictionary(&s, dictionary, sizeof dictionary), Z_OK);
  s.next_in = const_cast<Bytef*>(data.data());
  s.avail_in = static_cast<uInt>(data.size());
  s.next_out = packed.data();
  s.avail_out = static_cast<uInt>(packed.size());
  ASSERT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
  packed.resize(s.total_out);
  deflateEnd(&s);

  std::vector<uint8_t> out;
  EXPECT_FALSE(QVNDecompressBuffer(acaZLIB, packed, data.size(), out));
  EXPECT_FALSE(QVNDecompressBuffer(acaZLIB, packed, 0, out));
  EXPECT_THROW(QVNZlibDecompress(packed, 0), EQVNCompressionError);
}

TEST(ZlibTest, TruncatedStreamFails) {
  const std::vector<uint8_t> data = TextLike(50000);
  std::vector<uint8_t> packed = QVNZlibCompress(data, 6);
  std::vector<uint8_t> out;
  // The stream is cut to 2 bytes, to half, and to one byte short; each cut must fail with and
  // without an expected size.
  for (size_t keep : {size_t{2}, packed.size() / 2, packed.size() - 1}) {
    EXPECT_FALSE(QVNDecompressBuffer(acaZLIB, std::span(packed).first(keep), data.size(), out)) << keep;
    EXPECT_FALSE(QVNDecompressBuffer(acaZLIB, std::span(packed).first(keep), 0, out)) << keep;
  }
}

TEST(ZlibTest, OutputLargerThanExpectedIsRefused) {
  const std::vector<uint8_t> data = TextLike(10000);
  std::vector<uint8_t> out;
  ASSERT_TRUE(QVNCompressBuffer(acaZLIB, 6, data, out));
  std::vector<uint8_t> back;
  // The data decodes to 10000 bytes, one more than allowed, so it is refused.
  EXPECT_FALSE(QVNDecompressBuffer(acaZLIB, out, 9999, back));
}

TEST(BZipTest, LibraryErrorsCarryTheirCode) {
  const std::vector<uint8_t> data = TextLike(1000);
  try {
    QVNBZipCompress(data, 0);  // block size 0 is a parameter error
    FAIL();
  } catch (const EQVNCompressionError& e) {
    EXPECT_STREQ(e.what(), "error -2");
  }
  std::vector<uint8_t> out;
  // The buffer function catches the bzip2 error and keeps its text for QVNLastCompressionError.
  EXPECT_FALSE(QVNCompressBuffer(acaBZIP, 0, data, out));
  EXPECT_EQ(QVNLastCompressionError(), "error -2");
}

TEST(PPMTest, InformationWordCarriesOrderMemoryAndVariant) {
  const int orders[] = {2, 3, 4, 5, 7, 8, 10, 13, 16};
  const int memories[] = {2, 3, 7, 16, 22, 25, 40, 100, 100};
  const std::vector<uint8_t> data = TextLike(500);
  for (int mode = 1; mode <= 9; ++mode) {
    SCOPED_TRACE(mode);
    const std::vector<uint8_t> packed = QVNPPMCompress(data, mode);
    // The information word is the first four packed bytes, read least significant first.
    const uint32_t word =
        packed[0] | packed[1] << 8 | packed[2] << 16 | static_cast<uint32_t>(packed[3]) << 24;
    // Bits 0-3 hold order-1, bits 4-11 memory-1, bits 12-15 the variant 6, and the upper 16 bits
    // are 0.
    EXPECT_EQ(static_cast<int>(word & 15) + 1, orders[mode - 1]);
    EXPECT_EQ(static_cast<int>((word >> 4) & 255) + 1, memories[mode - 1]);
    EXPECT_EQ((word >> 12) & 15, 6u);
    EXPECT_EQ(word >> 16, 0u);
  }
  // Modes below 1 and above 9 are clamped to the orders of modes 1 and 9.
  EXPECT_EQ(QVNPPMParametersOfMode(0).Order, 2);
  EXPECT_EQ(QVNPPMParametersOfMode(12).Order, 16);
  // Order 7 gives 6 and memory 22 gives 21, which is 0x150 after the shift. Variant 6 adds 0x6000,
  // for a total of 0x6156.
  EXPECT_EQ(QVNPPMInformationWord({7, 22}), 0x6156u);
}

// 64-bit FNV-1a: a short fingerprint of a whole compressed block.
uint64_t Fingerprint(const std::vector<uint8_t>& Bytes) {
  uint64_t h = 14695981039346656037ull;
  for (uint8_t b : Bytes) h = (h ^ b) * 1099511628211ull;
  return h;
}

// The stored bytes themselves are pinned, not only the round trip: a change
// in the model's tables still round-trips but leaves every block written
// before it unreadable.
TEST(PPMTest, CompressedBytesOfAFixedInputArePinned) {
  // Text exercises the model's deep contexts, the random tail its escapes
  // to order -1 and the binary contexts of rare symbols.
  std::vector<uint8_t> input = TextLike(20000, 3);
  const std::vector<uint8_t> noise = RandomBytes(2000, 5);
  input.insert(input.end(), noise.begin(), noise.end());
  struct TPin {
    int Mode;
    size_t Size;
    uint64_t Hash;
  };
  // On mismatch the actual fingerprint is printed in hex, next to the size and hash pinned for
  // each mode.
  for (const TPin& pin : {TPin{1, 7228, 0x160BCE609F2935A5ull}, TPin{5, 6914, 0x3DA53C786D4FF7FCull},
                          TPin{9, 6936, 0xEE6789BFB0ABD591ull}}) {
    SCOPED_TRACE(pin.Mode);
    std::vector<uint8_t> packed;
    ASSERT_TRUE(QVNCompressBuffer(acaPPM, pin.Mode, input, packed));
    EXPECT_EQ(packed.size(), pin.Size);
    EXPECT_EQ(Fingerprint(packed), pin.Hash) << std::hex << Fingerprint(packed);
  }
}

TEST(PPMTest, AnotherVariantIsRefused) {
  const std::vector<uint8_t> data = TextLike(2000);
  std::vector<uint8_t> packed = QVNPPMCompress(data, 5);
  for (uint8_t variant : {0, 5, 7, 15}) {
    // The high nibble of byte 1 is bits 12-15 of the word, the variant. The low nibble keeps the
    // memory bits. Every variant other than 6 must be refused.
    packed[1] = static_cast<uint8_t>((packed[1] & 0x0F) | variant << 4);
    try {
      QVNPPMDecompress(packed, 2000);
      FAIL() << int{variant};
    } catch (const EQVNCompressionError& e) {
      EXPECT_STREQ(e.what(), "PPM Decompression error");
    }
    std::vector<uint8_t> out;
    EXPECT_FALSE(QVNDecompressBuffer(acaPPM, packed, 2000, out));
  }
}

TEST(PPMTest, DecompressionNeedsTheOutputSize) {
  const std::vector<uint8_t> data = TextLike(2000);
  const std::vector<uint8_t> packed = QVNPPMCompress(data, 3);
  // Both 0 and -1 count as an unset output size.
  for (int64_t size : {int64_t{0}, int64_t{-1}}) {
    try {
      QVNPPMDecompress(packed, size);
      FAIL();
    } catch (const EQVNCompressionError& e) {
      EXPECT_STREQ(e.what(), "PPM DecpmpressBuf: OutSize must be set");
    }
  }
  std::vector<uint8_t> out;
  EXPECT_FALSE(QVNDecompressBuffer(acaPPM, packed, 0, out));
  EXPECT_EQ(QVNLastCompressionError(), "PPM DecpmpressBuf: OutSize must be set");
  // A shorter output size gives the leading bytes.
  EXPECT_EQ(QVNPPMDecompress(packed, 100), std::vector<uint8_t>(data.begin(), data.begin() + 100));
}

// The coded output of data the model cannot predict is larger than its input;
// the output buffer grows with it.
TEST(PPMTest, IncompressibleDataRoundTrips) {
  for (int mode : {1, 9}) {
    for (size_t n : {size_t{1}, size_t{3}, size_t{20000}}) {
      const std::vector<uint8_t> data = RandomBytes(n, static_cast<uint32_t>(n * mode));
      const std::vector<uint8_t> packed = QVNPPMCompress(data, mode);
      EXPECT_GT(packed.size(), n);
      EXPECT_EQ(QVNPPMDecompress(packed, static_cast<int64_t>(n)), data);
    }
  }
}

// On English prose a faithful PPMd stores fewer bytes than bzip2 at its best.
TEST(PPMTest, BeatsBZip2OnEnglishProse) {
  const std::vector<uint8_t> prose = test::EnglishProse();
  // The prose is packed in 102400-byte blocks, the default BLOB block size of mode 0, and each
  // block must also decode back unchanged.
  if (prose.size() < 100000) GTEST_SKIP() << "no licence texts installed";
  auto stored = [&](TQVNCompressionAlgorithm alg, uint8_t mode) {
    size_t total = 0;
    for (size_t pos = 0; pos < prose.size(); pos += 102400) {
      const std::span<const uint8_t> block =
          std::span(prose).subspan(pos, std::min<size_t>(102400, prose.size() - pos));
      std::vector<uint8_t> packed, back;
      EXPECT_TRUE(QVNCompressBuffer(alg, mode, block, packed));
      EXPECT_TRUE(QVNDecompressBuffer(alg, packed, static_cast<int64_t>(block.size()), back));
      EXPECT_TRUE(std::equal(block.begin(), block.end(), back.begin(), back.end()));
      total += packed.size();
    }
    return total;
  };
  const size_t bzip9 = stored(acaBZIP, 9);
  EXPECT_LT(stored(acaPPM, 5), bzip9);
  EXPECT_LT(stored(acaPPM, 9), bzip9);
}

}  // namespace
}  // namespace qvn
