/*
 * Holds a stream in one memory-manager buffer with a logical size, a capacity and a position, all
 * 32-bit and kept at most 2^31 - 1. Write and SetSize grow the stream through Reserve, which at
 * least doubles the capacity on demand and zeroes everything between the old and the new logical
 * size. Read never goes past the logical size, while Seek may place the position beyond it; the
 * next write then fills the gap with zeros.
 */
#include "engine/codec/memory_stream.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "engine/base/memory_manager.h"

namespace qvn {
namespace {
constexpr int64_t kMaxSize = std::numeric_limits<int32_t>::max();
}

TQVNMemoryStream::TQVNMemoryStream(uint8_t* Buffer, int32_t DefaultAllocatedSize) {
  if (Buffer != nullptr) {
    // The size is read before the block is adopted, so a refused block is not freed here.
    FBufferSize = FAllocatedBufferSize = QVNMemoryManager().GetMemoryBufferSize(Buffer);
    FBuffer = TQVNMemoryBuffer::Adopt(Buffer);
  } else if (DefaultAllocatedSize > 0) {
    // The block is only capacity: the logical size stays 0 until something is written.
    FBuffer = TQVNMemoryBuffer(DefaultAllocatedSize);
    FAllocatedBufferSize = DefaultAllocatedSize;
  }
}

bool TQVNMemoryStream::Reserve(int64_t NewSize) {
  if (NewSize > kMaxSize) return false;
  if (NewSize > FAllocatedBufferSize) {
    // Growing to twice the request keeps moves rare, e.g. capacity 6 and Reserve(7) allocate 14;
    // the cap keeps the int32 fields from overflowing.
    const int64_t allocation = std::min(NewSize * 2, kMaxSize);
    FBuffer.Resize(allocation, true);
    FAllocatedBufferSize = static_cast<int32_t>(allocation);
  }
  // Zeroing from the old logical size also clears a gap left by seeking past the end before
  // writing.
  if (NewSize > FBufferSize)
    std::memset(FBuffer.Data() + FBufferSize, 0, static_cast<size_t>(NewSize - FBufferSize));
  return true;
}

int64_t TQVNMemoryStream::Read(void* Buffer, int64_t Count) {
  // With the position beyond the end the upper bound is 0, so nothing is read instead of a
  // negative count.
  const int64_t n = std::clamp<int64_t>(Count, 0, std::max<int64_t>(FBufferSize - FPosition, 0));
  if (n > 0) std::memcpy(Buffer, FBuffer.Data() + FPosition, static_cast<size_t>(n));
  FPosition += static_cast<int32_t>(n);
  return n;
}

int64_t TQVNMemoryStream::Write(const void* Buffer, int64_t Count) {
  if (Count <= 0) return 0;
  // Computed in 64 bits, so a large Count cannot wrap the 32-bit position before the limit is
  // checked.
  const int64_t end = int64_t{FPosition} + Count;
  if (end > FBufferSize) {
    if (!Reserve(end)) return 0;
    FBufferSize = static_cast<int32_t>(end);
  }
  std::memcpy(FBuffer.Data() + FPosition, Buffer, static_cast<size_t>(Count));
  FPosition = static_cast<int32_t>(end);
  return Count;
}

int64_t TQVNMemoryStream::Seek(int64_t Offset, platform::TSeekOrigin Origin) {
  int64_t base = 0;
  if (Origin == platform::soCurrent) base = FPosition;
  if (Origin == platform::soEnd) base = FBufferSize;
  const int64_t target = base + Offset;
  // Targets outside 0..2^31 - 1 leave the position unchanged; a target beyond the logical size is
  // allowed.
  if (target >= 0 && target <= kMaxSize) FPosition = static_cast<int32_t>(target);
  return FPosition;
}

void TQVNMemoryStream::SetSize(int64_t NewSize) {
  if (NewSize < 0 || NewSize > kMaxSize) return;
  if (NewSize == 0) {
    // The stream is empty before the block goes, so a reported overrun leaves
    // no size that points past a missing buffer.
    FBufferSize = FAllocatedBufferSize = FPosition = 0;
    FBuffer.Free();
  } else if (!Reserve(NewSize)) {
    return;
  }
  // Shrinking keeps the allocation; only size 0 releases the block.
  FBufferSize = static_cast<int32_t>(NewSize);
  FPosition = std::min(FPosition, FBufferSize);
}

}  // namespace qvn
