#pragma once
// A growable array of bits with a running count of the set ones, used by record
// bitmaps to remember which records a cursor sees and to number them.
//
// Bit b is bit (b mod 8) of byte b / 8, least significant first, exactly as the
// NULL flags of a record. The bits past FBitCount in the last byte carry no
// meaning; SetAllBits sets them too, and every count and search here ignores them.
//
// Stream form (little-endian):
//   4 bytes  Int32 bit count
//   4 bytes  Int32 number of set bits
//   n bytes  the bits, n = ceil(count / 8)

#include <array>
#include <cstdint>

#include "engine/base/memory_manager.h"

namespace qvn {

class TQVNMetadataReader;
class TQVNMetadataWriter;

class TQVNBitsArray {
 public:
  TQVNBitsArray();
  TQVNBitsArray(const TQVNBitsArray&) = delete;
  TQVNBitsArray& operator=(const TQVNBitsArray&) = delete;

  int64_t Size() const { return FBitCount; }
  // 0 frees the buffer; growing adds clear bits.
  void SetSize(int64_t Value);
  int64_t NonZeroBitCount() const { return FNonZeroBitCount; }

  bool GetBit(int64_t BitNo) const;
  void SetBit(int64_t BitNo, bool Value);
  void SetAllBits();

  // The first bit from 0 that equals Value.
  bool FindBit(bool Value, int64_t& BitNo) const;
  // The next set bit after CurBitNo in the given direction, or from the first
  // (forward) or last (backward) bit when Restart is set.
  bool Find(bool Restart, bool GoForward, int64_t& FoundBitNo, int64_t CurBitNo) const;

  // The bit number of the set bit of 0-based rank BitPosition (select).
  int64_t GetBitNoByBitPosition(int64_t BitPosition) const;
  // The 0-based rank of BitNo among the set bits, counting BitNo itself when set
  // (so a clear bit gives the rank of the nearest set bit before it).
  int64_t GetBitPositionByBitNo(int64_t BitNo) const;

  void SaveToStream(TQVNMetadataWriter& Stream) const;
  // Replaces the bits; a stored set-bit count that disagrees with the bits is damage.
  void LoadFromStream(TQVNMetadataReader& Stream);

 private:
  static int64_t ByteCountOf(int64_t BitCount) { return (BitCount + 7) / 8; }
  bool AllBitsSet() const { return FNonZeroBitCount == FBitCount; }
  int64_t CountSetBits(int64_t FromBit, int64_t ToBit) const;

  TQVNMemoryBuffer FBits;  // ceil(FBitCount / 8) bytes from the engine memory manager
  int64_t FBitCount = 0;
  int64_t FNonZeroBitCount = 0;           // kept exact on every change
  std::array<uint8_t, 256> FBitsTable{};  // set bits of each byte value
};

}  // namespace qvn
