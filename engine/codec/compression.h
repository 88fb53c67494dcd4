#pragma once
// Block compression: the algorithms a BLOB field or an internal file can be
// stored with, and the dispatch to their compressors. Every call compresses or
// decompresses one block held wholly in memory, with no state shared between
// blocks, so any block can be read without the ones before it.

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qvn {

enum TQVNCompressionAlgorithm : uint8_t { acaNone, acaZLIB, acaBZIP, acaPPM };
enum TQVNCompressionLevel : uint8_t { aclNone, aclFastest, aclNormal, aclMaximum };

// 3 bytes wherever it is stored: algorithm, mode (0 to 9), level.
struct TQVNCompression {
  TQVNCompressionAlgorithm CompressionAlgorithm = acaNone;
  uint8_t CompressionMode = 0;
  TQVNCompressionLevel CompressionLevel = aclNone;
};

// A compressor refused its input or produced nothing. The dispatcher turns it
// into a failed call; the text is kept for the caller's message.
class EQVNCompressionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "NONE", "ZLIB", "BZIP", "PPM"; case-insensitive; anything else is acaNone.
TQVNCompressionAlgorithm QVNCompressionAlgorithmFromName(std::string_view Name);
std::string_view QVNCompressionAlgorithmName(TQVNCompressionAlgorithm Algorithm);

// Compresses Input with Algorithm at Mode (1 to 9) into Output. False for
// acaNone, an empty input or any failure inside the compressor; true means a
// non-empty Output.
bool QVNCompressBuffer(TQVNCompressionAlgorithm Algorithm, uint8_t Mode, std::span<const uint8_t> Input,
                       std::vector<uint8_t>& Output);
// Decompresses Input into Output. ExpectedSize is the size the block had (0 when
// unknown; the PPM compressor needs it). False on damaged input or any other
// failure, never a crash.
bool QVNDecompressBuffer(TQVNCompressionAlgorithm Algorithm, std::span<const uint8_t> Input,
                         int64_t ExpectedSize, std::vector<uint8_t>& Output);

// The text of the last compressor failure on this thread (empty after a success).
const std::string& QVNLastCompressionError();

}  // namespace qvn
