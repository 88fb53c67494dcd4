#pragma once
// A stream held in one buffer of the engine memory manager.

#include <cstdint>

#include "engine/base/memory_manager.h"
#include "engine/codec/stream.h"

namespace qvn {

class TQVNMemoryStream : public TQVNStream {
 public:
  // Adopts Buffer (a block of the engine memory manager, or nullptr); its size
  // is the block's size. Without a buffer, DefaultAllocatedSize bytes are
  // allocated ahead (none when 0). A Buffer whose head guard is damaged is
  // refused ("Invalid pointer") and stays the caller's.
  explicit TQVNMemoryStream(uint8_t* Buffer = nullptr, int32_t DefaultAllocatedSize = 0);

  int64_t Read(void* Buffer, int64_t Count) override;
  // Writing past the end grows the stream (a gap is filled with zeros); a
  // stream cannot grow beyond 2^31 - 1 bytes, and such a write answers 0.
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, platform::TSeekOrigin Origin) override;
  // Size 0 frees the buffer; a position beyond a shrunk end moves to the end.
  void SetSize(int64_t NewSize) override;

  uint8_t* Buffer() { return FBuffer.Data(); }
  const uint8_t* Buffer() const { return FBuffer.Data(); }
  int32_t BufferSize() const { return FBufferSize; }
  int32_t AllocatedBufferSize() const { return FAllocatedBufferSize; }

 private:
  // Makes room for NewSize bytes: beyond the allocation the buffer moves to one
  // of twice that size. New bytes are zero.
  bool Reserve(int64_t NewSize);

  TQVNMemoryBuffer FBuffer;
  int32_t FBufferSize = 0;
  int32_t FAllocatedBufferSize = 0;
  int32_t FPosition = 0;
};

}  // namespace qvn
