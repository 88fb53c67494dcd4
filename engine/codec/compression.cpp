/*
 * Dispatches block compression and decompression to the zlib, bzip and PPM compressors by
 * algorithm, and maps algorithms to and from their names. Each compressor call runs inside
 * Guarded, which turns any std::exception into a false result. The exception's text is kept in a
 * per-thread string that QVNLastCompressionError returns.
 */
#include "engine/codec/compression.h"

#include <array>
#include <exception>

#include "engine/base/name_compare.h"
#include "engine/codec/bzip_compressor.h"
#include "engine/codec/ppm_compressor.h"
#include "engine/codec/zlib_compressor.h"

namespace qvn {
namespace {

// Indexed by the enum value, so the order must match TQVNCompressionAlgorithm.
constexpr std::array<std::string_view, 4> kNames = {"NONE", "ZLIB", "BZIP", "PPM"};

// Because it is thread_local, calls on other threads cannot overwrite this thread's message.
thread_local std::string tLastError;

// Runs one compressor call; every exception becomes a failure with its text kept.
template <class TCall>
bool Guarded(std::vector<uint8_t>& Output, TCall&& Call) {
  tLastError.clear();
  try {
    Output = Call();
  } catch (const std::exception& e) {
    tLastError = e.what();
    Output.clear();
    return false;
  }
  // An empty result also counts as failure, though tLastError stays empty then.
  return !Output.empty();
}

}  // namespace

TQVNCompressionAlgorithm QVNCompressionAlgorithmFromName(std::string_view Name) {
  for (size_t i = 0; i < kNames.size(); ++i)
    if (QVNSameName(Name, kNames[i])) return static_cast<TQVNCompressionAlgorithm>(i);
  return acaNone;
}

std::string_view QVNCompressionAlgorithmName(TQVNCompressionAlgorithm Algorithm) {
  // Values outside the table give "NONE".
  return Algorithm < kNames.size() ? kNames[Algorithm] : kNames[acaNone];
}

bool QVNCompressBuffer(TQVNCompressionAlgorithm Algorithm, uint8_t Mode, std::span<const uint8_t> Input,
                       std::vector<uint8_t>& Output) {
  // Empty input is refused before dispatch, so no compressor sees a zero-length block.
  if (Input.empty()) {
    Output.clear();
    return false;
  }
  switch (Algorithm) {
    case acaZLIB:
      return Guarded(Output, [&] { return QVNZlibCompress(Input, Mode); });
    case acaBZIP:
      return Guarded(Output, [&] { return QVNBZipCompress(Input, Mode); });
    case acaPPM:
      return Guarded(Output, [&] { return QVNPPMCompress(Input, Mode); });
    default:
      Output.clear();
      return false;
  }
}

bool QVNDecompressBuffer(TQVNCompressionAlgorithm Algorithm, std::span<const uint8_t> Input,
                         int64_t ExpectedSize, std::vector<uint8_t>& Output) {
  if (Input.empty()) {
    Output.clear();
    return false;
  }
  switch (Algorithm) {
    case acaZLIB:
      return Guarded(Output, [&] { return QVNZlibDecompress(Input, ExpectedSize); });
    case acaBZIP:
      return Guarded(Output, [&] { return QVNBZipDecompress(Input, ExpectedSize); });
    case acaPPM:
      return Guarded(Output, [&] { return QVNPPMDecompress(Input, ExpectedSize); });
    default:
      Output.clear();
      return false;
  }
}

const std::string& QVNLastCompressionError() { return tLastError; }

}  // namespace qvn
