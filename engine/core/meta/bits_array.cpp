/*
 * Keeps a bit array in a memory buffer with an exact count of its set bits, which the setters
 * update and which shrinking and loading rebuild. A table of per-byte set-bit counts, built in the
 * constructor, lets counting and rank lookups move a byte at a time. Searches skip clear bytes,
 * and Find also skips clear 64-bit words. Loading checks the stored set-bit count against a
 * recount of the loaded bits.
 */
#include "engine/core/meta/bits_array.h"

#include <bit>
#include <cstring>

#include "engine/core/meta/meta_errors.h"
#include "engine/core/meta/metadata_stream.h"
#include "engine/errors/exceptions.h"

namespace qvn {
namespace {

constexpr std::string_view SInvalidBitNo = "Invalid bit no = %d, number of bits = %d";

// The bits of the last byte that lie inside an array of BitCount bits.
uint8_t ValidMaskOfLastByte(int64_t BitCount) {
  // Count 13 leaves rest 5 and mask 0x1F, which keeps bits 0 to 4; a full last byte keeps all
  // eight bits.
  const int rest = static_cast<int>(BitCount % 8);
  return rest == 0 ? uint8_t{0xFF} : static_cast<uint8_t>((1u << rest) - 1);
}

}  // namespace

TQVNBitsArray::TQVNBitsArray() {
  for (int i = 0; i < 256; ++i) FBitsTable[i] = static_cast<uint8_t>(std::popcount(static_cast<unsigned>(i)));
}

void TQVNBitsArray::SetSize(int64_t Value) {
  if (Value < 0) throw EQVNException(QVNErrSetBitNo, SInvalidBitNo, {Value, FBitCount});
  if (Value == 0) {
    FBits.Free();
    FBitCount = 0;
    FNonZeroBitCount = 0;
    return;
  }
  const int64_t oldCount = FBitCount;
  // Bits past the old end may have been set by SetAllBits; they must come in clear.
  if (!FBits.Empty() && Value > oldCount && oldCount % 8 != 0)
    FBits.Data()[ByteCountOf(oldCount) - 1] &= ValidMaskOfLastByte(oldCount);
  if (FBits.Empty())
    FBits = TQVNMemoryBuffer(ByteCountOf(Value));
  else if (ByteCountOf(Value) != ByteCountOf(oldCount))
    FBits.Resize(ByteCountOf(Value));
  FBitCount = Value;
  // After shrinking, bits now outside the array may be set, so the count is rebuilt from the bits
  // kept; on growth the count stays as it was, so the added bits must be clear.
  if (Value < oldCount) FNonZeroBitCount = CountSetBits(0, Value);
}

bool TQVNBitsArray::GetBit(int64_t BitNo) const {
  if (BitNo < 0 || BitNo >= FBitCount) throw EQVNException(QVNErrGetBitNo, SInvalidBitNo, {BitNo, FBitCount});
  return (FBits.Data()[BitNo / 8] >> (BitNo % 8)) & 1;
}

void TQVNBitsArray::SetBit(int64_t BitNo, bool Value) {
  if (BitNo < 0 || BitNo >= FBitCount) throw EQVNException(QVNErrSetBitNo, SInvalidBitNo, {BitNo, FBitCount});
  uint8_t& byte = FBits.Data()[BitNo / 8];
  const uint8_t mask = static_cast<uint8_t>(1u << (BitNo % 8));
  // Setting a bit to the value it already has returns early, which keeps FNonZeroBitCount from
  // counting it twice.
  if (((byte & mask) != 0) == Value) return;
  if (Value) {
    byte |= mask;
    ++FNonZeroBitCount;
  } else {
    byte &= static_cast<uint8_t>(~mask);
    --FNonZeroBitCount;
  }
}

void TQVNBitsArray::SetAllBits() {
  if (!FBits.Empty()) std::memset(FBits.Data(), 0xFF, static_cast<size_t>(ByteCountOf(FBitCount)));
  FNonZeroBitCount = FBitCount;
}

int64_t TQVNBitsArray::CountSetBits(int64_t FromBit, int64_t ToBit) const {
  int64_t count = 0;
  int64_t bit = FromBit;
  // It reads single bits up to a byte boundary, then whole bytes through the table, then the tail;
  // from 3 to 21 this reads bits 3 to 7, then byte 1, then bits 16 to 20.
  for (; bit < ToBit && bit % 8 != 0; ++bit) count += (FBits.Data()[bit / 8] >> (bit % 8)) & 1;
  for (; bit + 8 <= ToBit; bit += 8) count += FBitsTable[FBits.Data()[bit / 8]];
  for (; bit < ToBit; ++bit) count += (FBits.Data()[bit / 8] >> (bit % 8)) & 1;
  return count;
}

bool TQVNBitsArray::FindBit(bool Value, int64_t& BitNo) const {
  const uint8_t noMatchByte = Value ? 0x00 : 0xFF;
  int64_t b = 0;
  while (b < FBitCount) {
    // A byte with no matching bit is skipped whole only when it lies fully inside the array, so
    // the tail bits are never taken as a match.
    if (b % 8 == 0 && b + 8 <= FBitCount && FBits.Data()[b / 8] == noMatchByte) {
      b += 8;
      continue;
    }
    if ((((FBits.Data()[b / 8] >> (b % 8)) & 1) != 0) == Value) {
      BitNo = b;
      return true;
    }
    ++b;
  }
  return false;
}

bool TQVNBitsArray::Find(bool Restart, bool GoForward, int64_t& FoundBitNo, int64_t CurBitNo) const {
  const int64_t step = GoForward ? 1 : -1;
  int64_t b = Restart ? (GoForward ? 0 : FBitCount - 1) : CurBitNo + step;
  while (b >= 0 && b < FBitCount) {
    // A clear run of 64 bits is passed in one step when the walk stands at
    // its edge: a view of a few records in a large table is mostly such runs.
    const int64_t wordStart = GoForward ? b : b - 63;
    if (wordStart % 64 == 0 && wordStart >= 0 && wordStart + 64 <= FBitCount) {
      uint64_t word = 0;
      std::memcpy(&word, FBits.Data() + wordStart / 8, sizeof word);
      if (word == 0) {
        b += 64 * step;
        continue;
      }
    }
    const uint8_t byte = FBits.Data()[b / 8];
    // A clear byte is passed in one step when the walk stands at its edge.
    const bool atEdge = GoForward ? b % 8 == 0 : b % 8 == 7;
    if (byte == 0 && atEdge) {
      b += 8 * step;
      continue;
    }
    if ((byte >> (b % 8)) & 1) {
      FoundBitNo = b;
      return true;
    }
    b += step;
  }
  return false;
}

int64_t TQVNBitsArray::GetBitNoByBitPosition(int64_t BitPosition) const {
  if (BitPosition < 0 || BitPosition >= FNonZeroBitCount)
    throw EQVNException(QVNErrBitPosition, SInvalidBitNo, {BitPosition, FNonZeroBitCount});
  if (AllBitsSet()) return BitPosition;
  const int64_t byteCount = ByteCountOf(FBitCount);
  int64_t seen = 0;
  for (int64_t i = 0; i < byteCount; ++i) {
    uint8_t byte = FBits.Data()[i];
    if (i == byteCount - 1) byte &= ValidMaskOfLastByte(FBitCount);
    // Bytes whose set bits all fall below the wanted rank are passed whole. With bytes 0x05 and
    // 0x03 and rank 2, the first byte adds 2, and bit 0 of the second byte is the answer, bit 8.
    if (seen + FBitsTable[byte] <= BitPosition) {
      seen += FBitsTable[byte];
      continue;
    }
    for (int bit = 0; bit < 8; ++bit) {
      if (((byte >> bit) & 1) && seen++ == BitPosition) return i * 8 + bit;
    }
  }
  // Unreachable while FNonZeroBitCount is exact.
  throw EQVNException(QVNErrBitPosition, SInvalidBitNo, {BitPosition, FNonZeroBitCount});
}

int64_t TQVNBitsArray::GetBitPositionByBitNo(int64_t BitNo) const {
  if (BitNo < 0 || BitNo >= FBitCount)
    throw EQVNException(QVNErrBitPositionOfBitNo, SInvalidBitNo, {BitNo, FBitCount});
  if (AllBitsSet()) return BitNo;
  // Counting bits 0 through BitNo and subtracting one gives the rank; with bits 0 and 5 set, BitNo
  // 3 gives 0, and a bit before every set bit gives -1.
  return CountSetBits(0, BitNo + 1) - 1;
}

void TQVNBitsArray::SaveToStream(TQVNMetadataWriter& Stream) const {
  // The stream form holds only 32-bit counts, so a larger array is refused.
  if (FBitCount > INT32_MAX) throw EQVNException(QVNErrWriteBitCount, SInvalidBitNo, {FBitCount, FBitCount});
  if (FBitCount > 0 && FBits.Empty()) throw EQVNException(QVNErrWriteBitsNil, SNilPointer);
  Stream.WriteInt32(static_cast<int32_t>(FBitCount), QVNErrWriteBitCount);
  Stream.WriteInt32(static_cast<int32_t>(FNonZeroBitCount), QVNErrWriteSetBitCount);
  Stream.WriteBytes(FBits.Data(), ByteCountOf(FBitCount), QVNErrWriteBits);
}

void TQVNBitsArray::LoadFromStream(TQVNMetadataReader& Stream) {
  constexpr std::string_view SCannotRead =
      "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d";
  const int64_t position = Stream.Position();
  const int32_t bitCount = Stream.ReadInt32(QVNErrReadBitCount);
  const int32_t setBitCount = Stream.ReadInt32(QVNErrReadSetBitCount);
  // The length is checked against the bytes left before any buffer is sized.
  if (bitCount < 0 || ByteCountOf(bitCount) > Stream.Remaining())
    throw EQVNException(QVNErrReadBitCount, SCannotRead,
                        {position, Stream.Size(), ByteCountOf(bitCount), Stream.Remaining()});
  // Sizing to 0 first frees the old buffer, so the load gets a fresh buffer of exactly the stored
  // byte count.
  SetSize(0);
  SetSize(bitCount);
  Stream.ReadBytes(FBits.Data(), ByteCountOf(bitCount), QVNErrReadBits);
  // The stored count is only compared with a recount of the loaded bits; on a mismatch the array
  // is emptied before the throw.
  FNonZeroBitCount = CountSetBits(0, FBitCount);
  if (setBitCount != FNonZeroBitCount) {
    SetSize(0);
    throw EQVNException(QVNErrReadSetBitCount, SInvalidBitNo, {int64_t{setBitCount}, int64_t{bitCount}});
  }
}

}  // namespace qvn
