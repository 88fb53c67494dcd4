/*
 * Hands out 12-byte units of one byte block as offsets, so 0 can stand for null. Reset carves the
 * block: one eighth of it (after the first unit) is text, and the rest is filled from both ends,
 * state arrays from the low pointer and contexts from the high one. Freed blocks sit on one singly
 * linked list per unit count, each freed block keeping the next link in its first four bytes.
 */
#include "engine/codec/ppm_allocator.h"

#include <cstring>

namespace qvn {

void TQVNPPMAllocator::Start(uint32_t Size) {
  if (Size != FSize || FMemory.Empty()) {
    FMemory = TQVNMemoryBuffer();
    FSize = 0;
    // Left uninitialised: nothing is read before it is written.
    FMemory = TQVNMemoryBuffer(Size, false);
    FSize = Size;
  }
  Reset();
}

void TQVNPPMAllocator::Reset() {
  FUnitsStart = TextStart() + FSize / 8;
  FLoUnit = FUnitsStart;
  // Rounded down to whole units, e.g. Size 1000: FUnitsStart = 12 + 125 = 137, (1000 - 137) / 12 *
  // 12 = 852, FHiUnit = 989.
  FHiUnit = FUnitsStart + (FSize - FUnitsStart) / KUnitSize * KUnitSize;
  FFreeList.fill(0);
}

uint32_t TQVNPPMAllocator::PopFree(uint32_t NU) {
  const uint32_t block = FFreeList[NU];
  if (block != 0) std::memcpy(&FFreeList[NU], FMemory.Data() + block, sizeof(uint32_t));
  return block;
}

void TQVNPPMAllocator::FreeUnits(uint32_t Block, uint32_t NU) {
  std::memcpy(FMemory.Data() + Block, &FFreeList[NU], sizeof(uint32_t));
  FFreeList[NU] = Block;
}

uint32_t TQVNPPMAllocator::AllocContext() {
  if (FHiUnit - FLoUnit >= KUnitSize) return FHiUnit -= KUnitSize;
  return AllocUnits(1);
}

uint32_t TQVNPPMAllocator::AllocUnits(uint32_t NU) {
  if (uint32_t block = PopFree(NU)) return block;
  // FLoUnit only grows here, so once the gap is too small only free lists can serve a request.
  if (FHiUnit - FLoUnit >= NU * KUnitSize) {
    const uint32_t block = FLoUnit;
    FLoUnit += NU * KUnitSize;
    return block;
  }
  for (uint32_t k = NU + 1; k <= KMaxUnits; ++k)
    if (uint32_t block = PopFree(k)) {
      // A larger free block is split: the head is returned and the remaining k - NU units go back
      // on their own list.
      FreeUnits(block + NU * KUnitSize, k - NU);
      return block;
    }
  return 0;
}

uint32_t TQVNPPMAllocator::ExpandUnits(uint32_t Old, uint32_t OldNU) {
  const uint32_t block = AllocUnits(OldNU + 1);
  if (block != 0) {
    std::memcpy(FMemory.Data() + block, FMemory.Data() + Old, OldNU * KUnitSize);
    FreeUnits(Old, OldNU);
  }
  return block;
}

uint32_t TQVNPPMAllocator::ShrinkUnits(uint32_t Old, uint32_t OldNU, uint32_t NewNU) {
  if (NewNU < OldNU) FreeUnits(Old + NewNU * KUnitSize, OldNU - NewNU);
  return Old;
}

}  // namespace qvn
