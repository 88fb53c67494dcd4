#include "engine/codec/compression.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "engine/codec/bzip_compressor.h"
#include "engine/codec/ppm_compressor.h"
#include "engine/codec/zlib_compressor.h"
#include "tests/engine/codec/codec_test_data.h"

namespace qvn {
namespace {

using testing::RandomBytes;
using testing::TextLike;

constexpr TQVNCompressionAlgorithm kAlgorithms[] = {acaZLIB, acaBZIP, acaPPM};

std::string Trace(TQVNCompressionAlgorithm alg, int mode, size_t n, const char* kind) {
  return std::string(QVNCompressionAlgorithmName(alg)) + " mode " + std::to_string(mode) + " n=" +
         std::to_string(n) + " " + kind;
}

TEST(CompressionTest, EveryAlgorithmAndModeRoundTrips) {
  for (TQVNCompressionAlgorithm alg : kAlgorithms) {
    for (int mode = 1; mode <= 9; ++mode) {
      for (size_t n : {size_t{1}, size_t{2}, size_t{777}, size_t{40000}}) {
        for (bool text : {true, false}) {
          SCOPED_TRACE(Trace(alg, mode, n, text ? "text" : "random"));
          const std::vector<uint8_t> data = text ? TextLike(n, n + mode) : RandomBytes(n, n + mode);
          std::vector<uint8_t> packed, unpacked;
          ASSERT_TRUE(QVNCompressBuffer(alg, mode, data, packed)) << QVNLastCompressionError();
          ASSERT_TRUE(QVNDecompressBuffer(alg, packed, n, unpacked)) << QVNLastCompressionError();
          EXPECT_EQ(unpacked, data);
          if (text && n == 40000) {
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
    EXPECT_FALSE(QVNCompressBuffer(alg, 5, {}, out));
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(QVNDecompressBuffer(alg, {}, 10, out));
  }
  const std::vector<uint8_t> data = TextLike(100);
  EXPECT_FALSE(QVNCompressBuffer(acaNone, 5, data, out));
  EXPECT_FALSE(QVNDecompressBuffer(acaNone, data, 100, out));
}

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
  std::vector<uint8_t> packed(compressBound(data.size()));
  z_stream s{};
  ASSERT_EQ(deflateInit(&s, 6), Z_OK);
  const Bytef dictionary[] = "the of and to in";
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
  EXPECT_FALSE(QVNCompressBuffer(acaBZIP, 0, data, out));
  EXPECT_EQ(QVNLastCompressionError(), "error -2");
}

}  // namespace
}  // namespace qvn
