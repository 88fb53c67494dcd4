#include "engine/codec/bzip_compressor.h"

#include <bzlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "engine/codec/compression.h"
#include "engine/errors/format.h"

namespace qvn {
namespace {

[[noreturn]] void Fail(int Result) { throw EQVNCompressionError(FormatText("error %d", {Result})); }

void CheckSize(size_t n) {
  if (n > std::numeric_limits<unsigned>::max() / 16) throw EQVNCompressionError("bzip2 block too large");
}

// Ends the decompression stream on every path.
struct TBZipStreamGuard {
  bz_stream& Stream;
  ~TBZipStreamGuard() { BZ2_bzDecompressEnd(&Stream); }
};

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
  const size_t step = (Input.size() * 10 + 65535) / 65536 * 65536;
  // A block that decodes to more than it held is damaged. The expected size
  // comes from the file, so the buffer grows as output arrives instead of
  // being claimed whole up front.
  const size_t limit =
      ExpectedSize > 0 ? static_cast<size_t>(ExpectedSize) : std::numeric_limits<unsigned>::max();
  bz_stream s{};
  int r = BZ2_bzDecompressInit(&s, 0, 0);
  if (r != BZ_OK) Fail(r);
  TBZipStreamGuard guard{s};
  s.next_in = const_cast<char*>(reinterpret_cast<const char*>(Input.data()));
  s.avail_in = static_cast<unsigned>(Input.size());
  std::vector<uint8_t> out(std::min(limit, step));
  size_t produced = 0;
  for (;;) {
    if (produced == out.size()) {
      if (out.size() >= limit) Fail(BZ_OUTBUFF_FULL);
      out.resize(std::min(std::max(out.size() + step, out.size() * 2), limit));
    }
    s.next_out = reinterpret_cast<char*>(out.data() + produced);
    s.avail_out = static_cast<unsigned>(std::min<size_t>(out.size() - produced, UINT32_MAX));
    const unsigned room = s.avail_out;
    r = BZ2_bzDecompress(&s);
    produced += room - s.avail_out;
    if (r == BZ_STREAM_END) break;
    if (r != BZ_OK) Fail(r);
    // Input used up before the stream's end: the block was cut short.
    if (s.avail_out != 0 && s.avail_in == 0) Fail(BZ_UNEXPECTED_EOF);
  }
  out.resize(produced);
  return out;
}

}  // namespace qvn
