#include "engine/base/memory_manager.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "engine/base/base_errors.h"
#include "engine/errors/exceptions.h"
#include "platform/os/system_memory.h"

namespace qvn {
namespace {

constexpr int64_t kHeaderSize = 9;
constexpr int64_t kOverhead = 13;
constexpr uint32_t kHeadGuard = 0xACCACCAC;
constexpr uint32_t kTailGuard = 0xACCEACCE;

// Measuring the system's free memory reads several system files, and every
// table an engine opens asks for it (to size its caches): a statement would
// pay for those reads each time. The figure only guides cache sizes, so one
// measurement serves the whole process for a second.
constexpr auto kFreeMemoryMeasurementLife = std::chrono::seconds(1);

int64_t MeasuredFreeMemory() {
  static std::mutex lock;
  static bool measured = false;
  static std::chrono::steady_clock::time_point measuredAt;
  static int64_t available = 0;
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard guard(lock);
  if (!measured || now - measuredAt >= kFreeMemoryMeasurementLife) {
    available = platform::AvailablePhysicalMemory();
    measuredAt = now;
    measured = true;
  }
  return available;
}

// Allocation methods: 0 the ordinary heap; 1 (page-granular virtual memory) and
// 2 (global memory) are alternatives of the original platform never chosen here.
constexpr uint8_t kHeapMethod = 0;
constexpr uint8_t kLastKnownMethod = 2;

uint8_t MethodForSize(int64_t /*BufferSize*/) { return kHeapMethod; }

void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t GetU32(const uint8_t* p) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
  return v;
}

const uint8_t* BlockOf(const uint8_t* Buffer) { return Buffer - kHeaderSize; }
int32_t StoredSize(const uint8_t* Buffer) { return static_cast<int32_t>(GetU32(BlockOf(Buffer))); }
uint8_t StoredMethod(const uint8_t* Buffer) { return BlockOf(Buffer)[4]; }
bool HeadGuardIntact(const uint8_t* Buffer) { return GetU32(BlockOf(Buffer) + 5) == kHeadGuard; }
bool TailGuardIntact(const uint8_t* Buffer) { return GetU32(Buffer + StoredSize(Buffer)) == kTailGuard; }

}  // namespace

TQVNMemoryManager::TQVNMemoryManager() = default;

TQVNMemoryManager::TQVNMemoryManager(int64_t MaxMemorySize) : FMaxMemorySize(MaxMemorySize) {}

void TQVNMemoryManager::Reserve(int64_t BufferSize) {
  std::lock_guard lock(MMLock);
  if (FMaxMemorySize > 0 && FTotalMemAllocated + BufferSize > FMaxMemorySize)
    throw EQVNException(QVNErrMemoryLimitExceeded, "Memory limit exceeded (Limit = %d bytes)",
                        {FMaxMemorySize});
  FTotalMemAllocated += BufferSize;
}

void TQVNMemoryManager::Unreserve(int64_t BufferSize) {
  std::lock_guard lock(MMLock);
  FTotalMemAllocated -= BufferSize;
}

uint8_t* TQVNMemoryManager::GetMem(int64_t BufferSize) {
  if (BufferSize == 0) throw EQVNException(QVNErrGetMemZeroBytes, "Cannot allocate 0 bytes");
  if (BufferSize < 0 || BufferSize > MaxBlockSize)
    throw EQVNException(QVNErrGetMem, "GetMem error: %s",
                        {FormatText("Invalid block size %d", {BufferSize})});
  uint8_t method = MethodForSize(BufferSize);
  if (method > kLastKnownMethod)
    throw EQVNException(QVNErrUnknownGetMemMethod, "Unknown GetMem method type: %d", {method});
  Reserve(BufferSize);
  auto* block = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(BufferSize + kOverhead)));
  if (block == nullptr) {
    Unreserve(BufferSize);
    throw EQVNException(QVNErrGetMem, "GetMem error: %s", {"Out of memory"});
  }
  PutU32(block, static_cast<uint32_t>(BufferSize));
  block[4] = method;
  PutU32(block + 5, kHeadGuard);
  PutU32(block + kHeaderSize + BufferSize, kTailGuard);
  return block + kHeaderSize;
}

uint8_t* TQVNMemoryManager::AllocMem(int64_t BufferSize) {
  uint8_t* buffer = GetMem(BufferSize);
  std::memset(buffer, 0, static_cast<size_t>(BufferSize));
  return buffer;
}

void TQVNMemoryManager::FreeAndNillMem(uint8_t*& Buffer) {
  if (Buffer == nullptr) return;
  if (!HeadGuardIntact(Buffer)) throw EQVNException(QVNErrFreeMemInvalidPointer, "Invalid pointer");
  try {
    bool tailIntact = TailGuardIntact(Buffer);
    int32_t size = StoredSize(Buffer);
    if (StoredMethod(Buffer) != kHeapMethod)
      throw EQVNException(QVNErrFreeMem, "FreeAndNillMem error: %s",
                          {FormatText("Unknown block method %d", {StoredMethod(Buffer)})});
    Unreserve(size);
    std::free(const_cast<uint8_t*>(BlockOf(Buffer)));
    Buffer = nullptr;
    if (!tailIntact) throw EQVNException(QVNErrMemoryOverrun, "Memory overrun detected");
  } catch (const EQVNException&) {
    throw;
  } catch (const std::exception& e) {
    throw EQVNException(QVNErrFreeMem, "FreeAndNillMem error: %s", {e.what()});
  }
}

void TQVNMemoryManager::FreeMem(uint8_t* Buffer) { FreeAndNillMem(Buffer); }

void TQVNMemoryManager::ReallocMem(uint8_t*& Buffer, int64_t BufferSize, bool ClearTail) {
  if (Buffer == nullptr) {
    Buffer = ClearTail ? AllocMem(BufferSize) : GetMem(BufferSize);
    return;
  }
  if (!HeadGuardIntact(Buffer)) throw EQVNException(QVNErrReallocMemInvalidPointer, "Invalid pointer");
  // A sound heap block is resized by the C library, which moves a large one
  // by remapping its pages instead of copying its bytes: a buffer that grows
  // step by step (a temporary table's records) is not copied at every step.
  // A damaged block, or a size GetMem refuses, takes the copying path, which
  // reports it.
  if (StoredMethod(Buffer) == kHeapMethod && TailGuardIntact(Buffer) && BufferSize > 0 &&
      BufferSize <= MaxBlockSize) {
    const int64_t oldSize = StoredSize(Buffer);
    Reserve(BufferSize);
    auto* block = static_cast<uint8_t*>(
        std::realloc(const_cast<uint8_t*>(BlockOf(Buffer)), static_cast<size_t>(BufferSize + kOverhead)));
    if (block == nullptr) {
      Unreserve(BufferSize);
      throw EQVNException(QVNErrGetMem, "GetMem error: %s", {"Out of memory"});
    }
    Unreserve(oldSize);
    PutU32(block, static_cast<uint32_t>(BufferSize));
    PutU32(block + kHeaderSize + BufferSize, kTailGuard);
    Buffer = block + kHeaderSize;
    if (ClearTail && BufferSize > oldSize)
      std::memset(Buffer + oldSize, 0, static_cast<size_t>(BufferSize - oldSize));
    return;
  }
  try {
    int64_t oldSize = StoredSize(Buffer);
    uint8_t* fresh = GetMem(BufferSize);
    int64_t kept = oldSize < BufferSize ? oldSize : BufferSize;
    std::memcpy(fresh, Buffer, static_cast<size_t>(kept));
    if (ClearTail && BufferSize > oldSize)
      std::memset(fresh + oldSize, 0, static_cast<size_t>(BufferSize - oldSize));
    uint8_t* old = Buffer;
    // The caller holds the new block before the old one is checked, so an
    // overrun report of the old block leaks nothing.
    Buffer = fresh;
    FreeAndNillMem(old);
  } catch (const EQVNException&) {
    throw;
  } catch (const std::exception& e) {
    throw EQVNException(QVNErrReallocMem, "ReallocMem error: %s", {e.what()});
  }
}

void TQVNMemoryManager::ReallocMemAndClearTail(uint8_t*& Buffer, int64_t BufferSize) {
  ReallocMem(Buffer, BufferSize, true);
}

int32_t TQVNMemoryManager::GetMemoryBufferSize(const uint8_t* Buffer) const {
  if (Buffer == nullptr) return 0;
  if (!HeadGuardIntact(Buffer)) throw EQVNException(QVNErrMemSizeInvalidPointer, "Invalid pointer");
  return StoredSize(Buffer);
}

int64_t TQVNMemoryManager::GetFreeMemorySize() {
  int64_t available = MeasuredFreeMemory();
  if (available > MaxReportedFreeMemory) available = MaxReportedFreeMemory;
  std::lock_guard lock(MMLock);
  FFreeSystemMemorySize = available;
  if (FMaxMemorySize > 0 && FMaxMemorySize < available) return FMaxMemorySize;
  return available;
}

int64_t TQVNMemoryManager::TotalMemAllocated() const {
  std::lock_guard lock(MMLock);
  return FTotalMemAllocated;
}

TQVNMemoryManager& QVNMemoryManager() {
  static TQVNMemoryManager manager;
  return manager;
}

TQVNMemoryBuffer::TQVNMemoryBuffer(int64_t Size, bool Zeroed)
    : FData(Zeroed ? QVNMemoryManager().AllocMem(Size) : QVNMemoryManager().GetMem(Size)) {}

TQVNMemoryBuffer TQVNMemoryBuffer::Adopt(uint8_t* Block) {
  TQVNMemoryBuffer buffer;
  buffer.FData = Block;
  return buffer;
}

TQVNMemoryBuffer::~TQVNMemoryBuffer() {
  try {
    QVNMemoryManager().FreeAndNillMem(FData);
  } catch (const EQVNException&) {
    // The block is released before an overrun is reported; nothing can be raised here.
  }
}

TQVNMemoryBuffer& TQVNMemoryBuffer::operator=(TQVNMemoryBuffer&& Other) noexcept {
  if (this != &Other) {
    TQVNMemoryBuffer old(std::move(*this));
    FData = Other.FData;
    Other.FData = nullptr;
  }
  return *this;
}

int32_t TQVNMemoryBuffer::Size() const { return QVNMemoryManager().GetMemoryBufferSize(FData); }

void TQVNMemoryBuffer::Resize(int64_t Size, bool ClearTail) {
  QVNMemoryManager().ReallocMem(FData, Size, ClearTail);
}

void TQVNMemoryBuffer::Free() { QVNMemoryManager().FreeAndNillMem(FData); }

uint8_t* TQVNMemoryBuffer::Release() {
  uint8_t* data = FData;
  FData = nullptr;
  return data;
}

}  // namespace qvn
