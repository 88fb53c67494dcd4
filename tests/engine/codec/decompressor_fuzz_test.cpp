// Damaged input to the decompressors: mutated blocks must give a clean
// failure (or, where the format carries no check of its own, at most a wrong
// block that the BLOB stream's CRC then refuses), never a crash.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "engine/codec/compressed_blob_stream.h"
#include "engine/codec/compression.h"
#include "engine/codec/memory_stream.h"
#include "engine/errors/exceptions.h"
#include "tests/engine/codec/codec_test_data.h"

namespace qvn {
namespace {

std::vector<uint8_t> Mutate(const std::vector<uint8_t>& input, std::mt19937& rng) {
  std::vector<uint8_t> out = input;
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % std::max<size_t>(n, 1)); };
  switch (rng() % 5) {
    case 0:  // a few flipped bits
    case 1:
      for (int i = 0, k = 1 + static_cast<int>(rng() % 4); i < k; ++i)
        out[pick(out.size())] ^= 1 << (rng() % 8);
      break;
    case 2:  // a few random bytes
      for (int i = 0, k = 1 + static_cast<int>(rng() % 4); i < k; ++i) out[pick(out.size())] = rng() & 0xFF;
      break;
    case 3:  // truncated
      out.resize(pick(out.size()));
      break;
    default:  // a run of random bytes appended or spliced in
      for (int i = 0, k = 1 + static_cast<int>(rng() % 16); i < k; ++i)
        out.insert(out.begin() + static_cast<std::ptrdiff_t>(pick(out.size() + 1)), rng() & 0xFF);
      break;
  }
  return out;
}

TEST(DecompressorFuzzTest, MutatedBlocksNeverCrash) {
  const std::vector<uint8_t> data = test::TextLike(3000, 5);
  std::mt19937 rng(20261215);
  for (TQVNCompressionAlgorithm alg : {acaZLIB, acaBZIP, acaPPM}) {
    SCOPED_TRACE(QVNCompressionAlgorithmName(alg));
    std::vector<uint8_t> packed;
    ASSERT_TRUE(QVNCompressBuffer(alg, 5, data, packed));
    int accepted = 0;
    for (int i = 0; i < 1000; ++i) {
      const std::vector<uint8_t> damaged = Mutate(packed, rng);
      std::vector<uint8_t> out;
      const bool ok = QVNDecompressBuffer(alg, damaged, static_cast<int64_t>(data.size()), out);
      EXPECT_EQ(ok, !out.empty());
      EXPECT_LE(out.size(), data.size());
      // zlib and bzip2 check their own data: what they accept is the original.
      if (ok && alg != acaPPM) {
        EXPECT_EQ(out, data) << i;
      }
      accepted += ok;
      // Without an expected size the libraries must still stop.
      if (alg != acaPPM) QVNDecompressBuffer(alg, damaged, 0, out);
    }
    // Most damage is noticed by the decompressors themselves.
    if (alg != acaPPM) {
      EXPECT_LT(accepted, 200);
    }
  }
}

TEST(DecompressorFuzzTest, DamagedBLOBReadsFailWithTheEnginesErrorOrReturnTheOriginal) {
  const std::vector<uint8_t> data = test::TextLike(3 * 2048 + 100, 8);
  std::mt19937 rng(77);
  for (TQVNCompressionAlgorithm alg : {acaZLIB, acaBZIP, acaPPM}) {
    SCOPED_TRACE(QVNCompressionAlgorithmName(alg));
    TQVNMemoryStream store;
    TQVNBLOBDescriptor d;
    d.BlockSize = 2048;
    d.CompressionAlgorithm = alg;
    d.CompressionMode = 4;
    {
      TQVNCompressedBLOBStream blob(store, d, true, false);
      ASSERT_EQ(blob.Write(data.data(), static_cast<int64_t>(data.size())),
                static_cast<int64_t>(data.size()));
      d = blob.BLOBDescriptor();
    }
    std::vector<uint8_t> stored(static_cast<size_t>(store.Size()));
    store.Seek(0, platform::soBeginning);
    store.Read(stored.data(), static_cast<int64_t>(stored.size()));
    for (int i = 0; i < 300; ++i) {
      const std::vector<uint8_t> damaged = Mutate(stored, rng);
      TQVNMemoryStream bad;
      bad.Write(damaged.data(), static_cast<int64_t>(damaged.size()));
      try {
        TQVNCompressedBLOBStream blob(bad, d, false, false);
        std::vector<uint8_t> back(data.size() + 10);
        back.resize(static_cast<size_t>(blob.Read(back.data(), static_cast<int64_t>(back.size()))));
        EXPECT_EQ(back, data) << i;
      } catch (const EQVNException&) {
      }
    }
  }
}

}  // namespace
}  // namespace qvn
