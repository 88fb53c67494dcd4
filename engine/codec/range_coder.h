#pragma once
// The carry-less range coder of the PPM compressor (Subbotin's scheme): a
// 32-bit low end and range; bytes leave from the top whenever the top byte of
// the interval is settled, or the range has shrunk below 2^15 and is cut back to
// the next 2^15 boundary so no carry can ever reach bytes already written.

#include <cstdint>
#include <span>
#include <vector>

#include "engine/codec/compression.h"

namespace qvn {

inline constexpr uint32_t QVNRangeTop = 1u << 24;
inline constexpr uint32_t QVNRangeBottom = 1u << 15;

class TQVNRangeEncoder {
 public:
  // Appends the coded bytes to Output, which grows as needed.
  explicit TQVNRangeEncoder(std::vector<uint8_t>& Output) : FOutput(Output) {}

  // Codes the interval [Low, Low + Size) of Total.
  void Encode(uint32_t Low, uint32_t Size, uint32_t Total) {
    // A total beyond the range could not be decoded again.
    if (Size == 0 || (FRange /= Total) == 0) throw EQVNCompressionError("PPM Compression error");
    FLow += Low * FRange;
    FRange *= Size;
    Normalize();
  }
  // The same with Total = 2^Shift.
  void EncodeShift(uint32_t Low, uint32_t Size, int Shift) {
    if (Size == 0) throw EQVNCompressionError("PPM Compression error");
    FLow += Low * (FRange >>= Shift);
    FRange *= Size;
    Normalize();
  }
  void Flush() {
    for (int i = 0; i < 4; ++i) {
      FOutput.push_back(static_cast<uint8_t>(FLow >> 24));
      FLow <<= 8;
    }
  }

 private:
  void Normalize() {
    for (;;) {
      if ((FLow ^ (FLow + FRange)) >= QVNRangeTop) {
        if (FRange >= QVNRangeBottom) break;
        FRange = (0u - FLow) & (QVNRangeBottom - 1);
      }
      FOutput.push_back(static_cast<uint8_t>(FLow >> 24));
      FLow <<= 8;
      FRange <<= 8;
    }
  }

  std::vector<uint8_t>& FOutput;
  uint32_t FLow = 0;
  uint32_t FRange = 0xFFFFFFFFu;
};

// Reads past the end of its input as zero bytes; a count outside the total, or
// an interval of size 0, means the input is damaged and throws.
class TQVNRangeDecoder {
 public:
  explicit TQVNRangeDecoder(std::span<const uint8_t> Input) : FInput(Input) {
    for (int i = 0; i < 4; ++i) FCode = (FCode << 8) | NextByte();
  }

  uint32_t GetFreq(uint32_t Total) {
    if ((FRange /= Total) == 0) Damaged();
    const uint32_t count = (FCode - FLow) / FRange;
    if (count >= Total) Damaged();
    return count;
  }
  // The count against 2^Shift; may be 2^Shift or more on damaged input, which
  // the caller treats as the upper part of its split.
  uint32_t GetShift(int Shift) {
    if ((FRange >>= Shift) == 0) Damaged();
    return (FCode - FLow) / FRange;
  }
  void Decode(uint32_t Low, uint32_t Size) {
    if (Size == 0 || FRange == 0) Damaged();
    FLow += Low * FRange;
    FRange *= Size;
    for (;;) {
      if ((FLow ^ (FLow + FRange)) >= QVNRangeTop) {
        if (FRange >= QVNRangeBottom) break;
        FRange = (0u - FLow) & (QVNRangeBottom - 1);
      }
      FCode = (FCode << 8) | NextByte();
      FLow <<= 8;
      FRange <<= 8;
    }
  }
  // Bytes the coder consumed beyond its input.
  size_t Overrun() const { return FPosition > FInput.size() ? FPosition - FInput.size() : 0; }

 private:
  [[noreturn]] static void Damaged() { throw EQVNCompressionError("PPM Decompression error"); }
  uint8_t NextByte() {
    const size_t p = FPosition++;
    return p < FInput.size() ? FInput[p] : 0;
  }

  std::span<const uint8_t> FInput;
  size_t FPosition = 0;
  uint32_t FLow = 0;
  uint32_t FCode = 0;
  uint32_t FRange = 0xFFFFFFFFu;
};

}  // namespace qvn
