#include "engine/codec/bzip_compressor.h"

#include <bzlib.h>

#include <cmath>
#include <limits>

#include "engine/codec/compression.h"
#include "engine/errors/format.h"

namespace qvn {
namespace {

[[noreturn]] void Fail(int Result) { throw EQVNCompressionError(FormatText("error %d", {Result})); }

void CheckSize(size_t n) {
  if (n > std::numeric_limits<unsigned>::max() / 16) throw EQVNCompressionError("bzip2 block too large");
}

}  // namespace

std::vector<uint8_t> QVNBZipCompress(std::span<const uint8_t> Input, int BlockSize100k) {
  CheckSize(Input.size());
  std::vector<uint8_t> out(static_cast<size_t>(std::llround(Input.size() * 1.01)) + 600);
  unsigned outSize = static_cast<unsigned>(out.size());
  const int r = BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &outSize,
                                         const_cast<char*>(reinterpret_cast<const char*>(Input.data())),
                                         static_cast<unsigned>(Input.size()), BlockSize100k, 0, 0);
  if (r != BZ_OK) Fail(r);
  out.resize(outSize);
  return out;
}

std::vector<uint8_t> QVNBZipDecompress(std::span<const uint8_t> Input, int64_t ExpectedSize) {
  CheckSize(Input.size());
  const size_t step = ExpectedSize > 0 ? static_cast<size_t>(ExpectedSize)
                                       : (Input.size() * 10 + 65535) / 65536 * 65536;
  std::vector<uint8_t> out;
  for (size_t capacity = step;; capacity += step) {
    if (capacity > std::numeric_limits<unsigned>::max()) Fail(BZ_OUTBUFF_FULL);
    out.resize(capacity);
    unsigned outSize = static_cast<unsigned>(capacity);
    const int r = BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(out.data()), &outSize,
                                             const_cast<char*>(reinterpret_cast<const char*>(Input.data())),
                                             static_cast<unsigned>(Input.size()), 0, 0);
    if (r == BZ_OK) {
      out.resize(outSize);
      return out;
    }
    // A block that decodes to more than it held is damaged; stop rather than
    // retry with ever larger buffers.
    if (r != BZ_OUTBUFF_FULL || ExpectedSize > 0) Fail(r);
  }
}

}  // namespace qvn
