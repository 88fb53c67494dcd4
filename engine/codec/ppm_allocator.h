#pragma once
// The memory of the PPM model: one block of a fixed size, kept between calls.
//
//   offset 0             one unit, never used: offset 0 is the null reference
//   12 .. UnitsStart     the text area: the symbols coded so far, which new
//                        states point into until their context is built
//   UnitsStart .. Size   units of 12 bytes: contexts (one unit) and state
//                        arrays (two 6-byte states per unit)
//
// Units are handed out from the low end, contexts from the high end; freed
// blocks go to one free list per block length. When neither the gap nor a free
// block serves a request the allocation fails and the model starts over.

#include <array>
#include <cstdint>

#include "engine/base/memory_manager.h"

namespace qvn {

class TQVNPPMAllocator {
 public:
  static constexpr uint32_t KUnitSize = 12;
  static constexpr uint32_t KMaxUnits = 128;  // 256 states

  // Provides Size bytes; memory of the same size is kept, another size is freed
  // and allocated anew. Then empties everything.
  void Start(uint32_t Size);
  // Forgets every allocation and the text.
  void Reset();
  uint32_t Size() const { return FSize; }

  uint8_t* Base() { return FMemory.Data(); }
  uint32_t TextStart() const { return KUnitSize; }
  uint32_t UnitsStart() const { return FUnitsStart; }

  // Each returns 0 when memory is exhausted.
  uint32_t AllocContext();
  uint32_t AllocUnits(uint32_t NU);
  // Moves a block of OldNU units to one of OldNU + 1 units.
  uint32_t ExpandUnits(uint32_t Old, uint32_t OldNU);
  // Gives back the tail of a block; the block stays where it is.
  uint32_t ShrinkUnits(uint32_t Old, uint32_t OldNU, uint32_t NewNU);
  void FreeUnits(uint32_t Block, uint32_t NU);

 private:
  uint32_t PopFree(uint32_t NU);

  TQVNMemoryBuffer FMemory;
  uint32_t FSize = 0;
  uint32_t FUnitsStart = 0;
  uint32_t FLoUnit = 0;
  uint32_t FHiUnit = 0;
  std::array<uint32_t, KMaxUnits + 1> FFreeList{};
};

}  // namespace qvn
