#pragma once
// The engine's PPM compressor: PPMd variant G (PPMII: prediction by partial
// matching with information inheritance and secondary escape estimation)
// driving a carry-less range coder.
//
// A compressed block is a 4-byte information word, little-endian, followed by
// the coded bytes:
//   bits  0..3   model order - 1
//   bits  4..11  model memory in MiB - 1
//   bits 12..15  variant, 6 ('G' - 'A'); a block with another value is refused
// The mode chooses order and memory:
//   mode        1  2  3  4  5  6  7   8   9
//   order       2  3  4  5  7  8 10  13  16
//   memory MiB  2  3  7 16 22 25 40 100 100
//
// The model and its memory are one process-wide object: every call holds one
// process-wide lock for its whole duration, and the memory stays allocated
// between calls (a call with another memory size re-allocates it).

#include <cstdint>
#include <span>
#include <vector>

namespace qvn {

inline constexpr uint32_t QVNPPMVariant = 6;

struct TQVNPPMParameters {
  int Order;
  int MemoryMiB;
};

// The order and memory of Mode; a mode below 1 counts as 1, above 9 as 9.
TQVNPPMParameters QVNPPMParametersOfMode(int Mode);
uint32_t QVNPPMInformationWord(const TQVNPPMParameters& Parameters);

// Compresses Input. Throws EQVNCompressionError "PPM Compression error" on failure.
std::vector<uint8_t> QVNPPMCompress(std::span<const uint8_t> Input, int Mode);
// Decompresses a block of OutSize bytes. Throws EQVNCompressionError:
// "PPM DecpmpressBuf: OutSize must be set" when OutSize is not positive,
// "PPM Decompression error" when the block is refused or yields nothing.
std::vector<uint8_t> QVNPPMDecompress(std::span<const uint8_t> Input, int64_t OutSize);

}  // namespace qvn
