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
  // The largest block: its size must fit the Integer of the block header
  // together with the 13 bytes of header and guards.
  static constexpr int64_t MaxBlockSize = INT32_MAX - 13;
  // GetFreeMemorySize never reports more than this. The engine sizes caches
  // with 32-bit arithmetic (a count of pages times a page size, a share of the
  // free memory); on the original 32-bit platform the figure could not exceed
  // 2 GB either, so those formulas stay within range.
  static constexpr int64_t MaxReportedFreeMemory = INT32_MAX;

  TQVNMemoryManager();
  // MaxMemorySize 0 means no limit.
  explicit TQVNMemoryManager(int64_t MaxMemorySize);
  TQVNMemoryManager(const TQVNMemoryManager&) = delete;
  TQVNMemoryManager& operator=(const TQVNMemoryManager&) = delete;

  uint8_t* GetMem(int64_t BufferSize);    // uninitialised data
  uint8_t* AllocMem(int64_t BufferSize);  // zero-filled data
  // Frees Buffer (nil is allowed) and sets it to nil. A damaged tail guard is
  // reported after the block has been released.
  void FreeAndNillMem(uint8_t*& Buffer);
  void FreeMem(uint8_t* Buffer);
  // A nil Buffer is allocated afresh. On success Buffer holds the new block;
  // on a failure to allocate it keeps the old one.
  void ReallocMem(uint8_t*& Buffer, int64_t BufferSize, bool ClearTail);
  void ReallocMemAndClearTail(uint8_t*& Buffer, int64_t BufferSize);
  // The requested size of a block; 0 for nil.
  int32_t GetMemoryBufferSize(const uint8_t* Buffer) const;
  // Available physical memory (at most MaxReportedFreeMemory), or the limit
  // when that is smaller.
  int64_t GetFreeMemorySize();

  int64_t TotalMemAllocated() const;
  int64_t MaxMemorySize() const { return FMaxMemorySize; }

 private:
  void Reserve(int64_t BufferSize);
  void Unreserve(int64_t BufferSize);

  int64_t FMaxMemorySize = 0;
  int64_t FTotalMemAllocated = 0;
  int64_t FFreeSystemMemorySize = 0;
  mutable std::recursive_mutex MMLock;
};

// The process-wide memory manager, created on first use (before any other
// process-wide engine object) and without a limit.
TQVNMemoryManager& QVNMemoryManager();

// Owns one block of the process-wide memory manager and frees it when it goes
// out of scope: the one owner of every engine buffer. The destructor cannot
// report an overrun and drops it; callers with an explicit finish call Free()
// there to get the check.
class TQVNMemoryBuffer {
 public:
  TQVNMemoryBuffer() = default;
  explicit TQVNMemoryBuffer(int64_t Size, bool Zeroed = true);
  ~TQVNMemoryBuffer();
  TQVNMemoryBuffer(TQVNMemoryBuffer&& Other) noexcept : FData(Other.FData) { Other.FData = nullptr; }
  TQVNMemoryBuffer& operator=(TQVNMemoryBuffer&& Other) noexcept;
  TQVNMemoryBuffer(const TQVNMemoryBuffer&) = delete;
  TQVNMemoryBuffer& operator=(const TQVNMemoryBuffer&) = delete;
  // Takes over Block, a block of the process-wide memory manager (or nil).
  static TQVNMemoryBuffer Adopt(uint8_t* Block);

  uint8_t* Data() const { return FData; }
  int32_t Size() const;
  bool Empty() const { return FData == nullptr; }
  void Resize(int64_t Size, bool ClearTail = true);
  // Frees the block now; raises "Memory overrun detected" when its tail was damaged.
  void Free();
  // Gives up ownership.
  uint8_t* Release();

 private:
  uint8_t* FData = nullptr;
};

}  // namespace qvn
