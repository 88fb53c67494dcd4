#include "engine/codec/zlib_compressor.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <string>

#include "engine/codec/compression.h"
#include "engine/errors/format.h"

namespace qvn {
namespace {

constexpr size_t kGrowStep = 256;
// The first output buffer of a decompression, in steps of the input's size.
constexpr size_t kFirstSteps = 8;

size_t RoundUp256(size_t n) { return (n + 255) / 256 * 256; }

[[noreturn]] void Fail(std::string_view What, int Result) {
  throw EQVNCompressionError(FormatText("zlib %s error %d", {What, Result}));
}

void CheckInputSize(size_t n) {
  if (n > std::numeric_limits<uInt>::max()) throw EQVNCompressionError("zlib block too large");
}

// Ends the zlib stream on every path.
template <int (*End)(z_streamp)>
struct TZlibStreamGuard {
  z_stream& Stream;
  ~TZlibStreamGuard() { End(&Stream); }
};

}  // namespace

std::vector<uint8_t> QVNZlibCompress(std::span<const uint8_t> Input, int Level) {
  CheckInputSize(Input.size());
  const size_t n = Input.size();
  std::vector<uint8_t> out((n + n / 10 + 267) / 256 * 256);
  z_stream s{};
  int r = deflateInit(&s, Level);
  if (r != Z_OK) Fail("deflateInit", r);
  TZlibStreamGuard<deflateEnd> guard{s};
  s.next_in = const_cast<Bytef*>(Input.data());
  s.avail_in = static_cast<uInt>(n);
  for (;;) {
    if (s.total_out == out.size()) out.resize(out.size() + kGrowStep);
    s.next_out = out.data() + s.total_out;
    s.avail_out = static_cast<uInt>(out.size() - s.total_out);
    const uLong before = s.total_out;
    r = deflate(&s, Z_FINISH);
    if (r == Z_STREAM_END) break;
    // Only a full output buffer may leave deflate short of the end; anything
    // else would repeat the same call for ever.
    if ((r != Z_OK && r != Z_BUF_ERROR) || (s.avail_out != 0 && s.total_out == before)) Fail("deflate", r);
  }
  out.resize(s.total_out);
  return out;
}

std::vector<uint8_t> QVNZlibDecompress(std::span<const uint8_t> Input, int64_t ExpectedSize) {
  CheckInputSize(Input.size());
  const size_t step = std::max(RoundUp256(Input.size()), kGrowStep);
  // A stream that decodes to more than the block held is damaged: stop there
  // instead of growing the buffer as far as the damage leads.
  const size_t limit =
      ExpectedSize > 0 ? static_cast<size_t>(ExpectedSize) : std::numeric_limits<uInt>::max();
  // The expected size comes from the file: the buffer starts small and grows
  // as output arrives, so a damaged size claims no memory the data cannot fill.
  std::vector<uint8_t> out(std::min(limit, step * kFirstSteps));
  z_stream s{};
  s.next_in = const_cast<Bytef*>(Input.data());
  s.avail_in = static_cast<uInt>(Input.size());
  int r = inflateInit(&s);
  if (r != Z_OK) Fail("inflateInit", r);
  TZlibStreamGuard<inflateEnd> guard{s};
  for (;;) {
    if (s.total_out == out.size()) {
      if (out.size() >= limit) Fail("inflate output beyond the expected size", Z_BUF_ERROR);
      out.resize(std::min(std::max(out.size() + step, out.size() * 2), limit));
    }
    s.next_out = out.data() + s.total_out;
    s.avail_out = static_cast<uInt>(out.size() - s.total_out);
    r = inflate(&s, Z_NO_FLUSH);
    if (r == Z_STREAM_END) break;
    // Success or a buffer error are only worth another call when the output
    // filled up; input that ran out, a dictionary request or damage end here.
    if ((r != Z_OK && r != Z_BUF_ERROR) || s.avail_out != 0) Fail("inflate", r);
  }
  out.resize(s.total_out);
  return out;
}

}  // namespace qvn
