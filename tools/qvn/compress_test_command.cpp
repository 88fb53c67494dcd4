/*
 * Measures each compression algorithm at modes 1, 5 and 9 on one file. RunOne compresses and then
 * decompresses the file block by block, adds up the stored bytes and the time of each step, and
 * checks that every block comes back equal. The command parses its options, reads the whole file
 * into memory, and prints one line per algorithm and mode. The exit status is 1 if any round trip
 * failed.
 */
#include "tools/qvn/compress_test_command.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <ostream>
#include <span>

#include "engine/codec/compression.h"

namespace qvn {
namespace {

struct TQVNCompressTestResult {
  uint64_t Stored = 0;
  double CompressSeconds = 0;
  double DecompressSeconds = 0;
  bool Ok = true;
};

double SecondsSince(std::chrono::steady_clock::time_point Start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
}

// packed and unpacked are reused for every block. A block that fails to compress still adds its
// time, but adds no stored bytes and is not decompressed. For example, a 250000-byte file with
// 102400-byte blocks is cut into blocks of 102400, 102400 and 45200 bytes.
TQVNCompressTestResult RunOne(TQVNCompressionAlgorithm Algorithm, uint8_t Mode, std::span<const uint8_t> Data,
                              size_t BlockSize) {
  TQVNCompressTestResult result;
  std::vector<uint8_t> packed, unpacked;
  for (size_t pos = 0; pos < Data.size(); pos += BlockSize) {
    const std::span<const uint8_t> block = Data.subspan(pos, std::min(BlockSize, Data.size() - pos));
    auto start = std::chrono::steady_clock::now();
    const bool packedOk = QVNCompressBuffer(Algorithm, Mode, block, packed);
    result.CompressSeconds += SecondsSince(start);
    if (!packedOk) {
      result.Ok = false;
      continue;
    }
    result.Stored += packed.size();
    start = std::chrono::steady_clock::now();
    const bool unpackedOk =
        QVNDecompressBuffer(Algorithm, packed, static_cast<int64_t>(block.size()), unpacked);
    result.DecompressSeconds += SecondsSince(start);
    // The four-iterator std::equal also fails when the two lengths differ.
    if (!unpackedOk || !std::equal(block.begin(), block.end(), unpacked.begin(), unpacked.end()))
      result.Ok = false;
  }
  return result;
}

std::string Fixed(double Value, int Decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", Decimals, Value);
  return text;
}

double MegabytesPerSecond(size_t Bytes, double Seconds) {
  // An empty file times nothing, so a zero time yields 0.00 instead of a division by zero; 1000000
  // bytes in 0.5 s gives 2.00.
  return Seconds > 0 ? static_cast<double>(Bytes) / 1e6 / Seconds : 0.0;
}

}  // namespace

int QVNCompressTestCommand(const std::vector<std::string>& Args, std::ostream& Out, std::ostream& Err) {
  std::string fileName;
  size_t blockSize = 102400;
  for (size_t i = 0; i < Args.size(); ++i) {
    if (Args[i] == "--block" && i + 1 < Args.size()) {
      try {
        const long long n = std::stoll(Args[++i]);
        // Accepts 1 to 2^30 bytes. Non-numeric text and overflow make stoll throw, and those land
        // in the same catch, where Args[i] already holds the value word.
        if (n <= 0 || n > (1LL << 30)) throw std::out_of_range("block");
        blockSize = static_cast<size_t>(n);
      } catch (const std::exception&) {
        Err << "compress-test: invalid block size " << Args[i] << "\n";
        return 2;
      }
    } else if (fileName.empty() && Args[i].rfind("--", 0) != 0) {
      fileName = Args[i];
    } else {
      Err << "usage: qvn compress-test FILE [--block N]\n";
      return 2;
    }
  }
  if (fileName.empty()) {
    Err << "usage: qvn compress-test FILE [--block N]\n";
    return 2;
  }
  std::ifstream in(fileName, std::ios::binary);
  if (!in) {
    Err << "compress-test: cannot read " << fileName << "\n";
    return 2;
  }
  const std::vector<uint8_t> data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};

  struct TAlgorithm {
    TQVNCompressionAlgorithm Algorithm;
    const char* Name;
  };
  const TAlgorithm algorithms[] = {{acaZLIB, "zlib"}, {acaBZIP, "bzip"}, {acaPPM, "ppm"}};
  Out << "# algorithm mode original_bytes stored_bytes ratio compress_MB/s decompress_MB/s result"
      << " (block " << blockSize << " bytes; ratio = stored / original)\n";
  bool allOk = true;
  for (const TAlgorithm& a : algorithms) {
    for (uint8_t mode : {uint8_t{1}, uint8_t{5}, uint8_t{9}}) {
      const TQVNCompressTestResult r = RunOne(a.Algorithm, mode, data, blockSize);
      // Every algorithm and mode still runs after a failure; only the exit status records it.
      allOk = allOk && r.Ok;
      // The ratio is taken over the whole file: 1000000 bytes stored as 250000 prints 0.2500, and
      // an empty file prints 0.0000.
      const double ratio =
          data.empty() ? 0.0 : static_cast<double>(r.Stored) / static_cast<double>(data.size());
      Out << a.Name << ' ' << int{mode} << ' ' << data.size() << ' ' << r.Stored << ' ' << Fixed(ratio, 4)
          << ' ' << Fixed(MegabytesPerSecond(data.size(), r.CompressSeconds), 2) << ' '
          << Fixed(MegabytesPerSecond(data.size(), r.DecompressSeconds), 2) << ' ' << (r.Ok ? "ok" : "FAIL")
          << "\n";
    }
  }
  return allOk ? 0 : 1;
}

}  // namespace qvn
