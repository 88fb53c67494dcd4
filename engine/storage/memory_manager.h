#pragma once
// The engine's allocator of every buffer: pages, record buffers, BLOB data,
// compression buffers, temporary records.
//
// Each block carries its requested size and guard words around the data:
//   offset 0            4 bytes  requested size (Integer, little-endian)
//   offset 4            1 byte   allocation method (0 = the ordinary heap)
//   offset 5            4 bytes  head guard 0xACCACCAC
//   offset 9            size     data (the caller's address)
//   offset 9 + size     4 bytes  tail guard 0xACCEACCE
// so that invalid pointers and overruns are detected when a block is freed,
// and other code may ask a block for its length.

#include <cstdint>
#include <mutex>

namespace qvn {

class TQVNMemoryManager {
 public:
  TQVNMemoryManager();
  // MaxMemorySize 0 means no limit.
  explicit TQVNMemoryManager(int64_t MaxMemorySize);
  TQVNMemoryManager(const TQVNMemoryManager&) = delete;
  TQVNMemoryManager& operator=(const TQVNMemoryManager&) = delete;

  uint8_t* GetMem(int64_t BufferSize);    // uninitialised data
  uint8_t* AllocMem(int64_t BufferSize);  // zero-filled data
  // Frees Buffer (nil is allowed) and sets it to nil.
  void FreeAndNillMem(uint8_t*& Buffer);
  void FreeMem(uint8_t* Buffer);
  void ReallocMem(uint8_t*& Buffer, int64_t BufferSize, bool ClearTail);
  void ReallocMemAndClearTail(uint8_t*& Buffer, int64_t BufferSize);
  // The requested size of a block; 0 for nil.
  int32_t GetMemoryBufferSize(const uint8_t* Buffer) const;
  // Available physical memory, or the limit when that is smaller.
  int64_t GetFreeMemorySize();

  int64_t TotalMemAllocated() const;
  int64_t MaxMemorySize() const { return FMaxMemorySize; }

 private:
  int64_t FMaxMemorySize = 0;
  int64_t FTotalMemAllocated = 0;
  int64_t FFreeSystemMemorySize = 0;
  mutable std::recursive_mutex MMLock;
};

// The process-wide memory manager, created on first use (before any other
// process-wide engine object) and without a limit.
TQVNMemoryManager& QVNMemoryManager();

}  // namespace qvn
