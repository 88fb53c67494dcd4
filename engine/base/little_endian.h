#pragma once
// Little-endian coding of integers and doubles, the byte order of every
// structure the engine stores: the file format, pages, records, B-tree
// entries, compressed BLOB headers and streamed values. The caller
// guarantees that the bytes lie inside its buffer; sizes read from disk are
// checked before these run.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>

namespace qvn {

// ---- Raw bytes -------------------------------------------------------------------

template <class T>
requires std::is_integral_v<T>
inline T GetLE(const uint8_t* In) {
  using U = std::make_unsigned_t<T>;
  U u = 0;
  for (size_t i = 0; i < sizeof(T); ++i)
    u = static_cast<U>(u | static_cast<U>(static_cast<U>(In[i]) << (8 * i)));
  return static_cast<T>(u);
}

template <class T>
requires std::is_integral_v<T>
inline void PutLE(uint8_t* Out, T Value) {
  const auto u = static_cast<std::make_unsigned_t<T>>(Value);
  for (size_t i = 0; i < sizeof(T); ++i) Out[i] = static_cast<uint8_t>(u >> (8 * i));
}

// ---- Byte spans at an offset -------------------------------------------------------

inline uint16_t GetLE16(std::span<const uint8_t> B, size_t Offset) {
  return GetLE<uint16_t>(B.data() + Offset);
}
inline uint32_t GetLE32(std::span<const uint8_t> B, size_t Offset) {
  return GetLE<uint32_t>(B.data() + Offset);
}
inline uint64_t GetLE64(std::span<const uint8_t> B, size_t Offset) {
  return GetLE<uint64_t>(B.data() + Offset);
}
inline int16_t GetLEInt16(std::span<const uint8_t> B, size_t Offset) {
  return GetLE<int16_t>(B.data() + Offset);
}
inline int32_t GetLEInt32(std::span<const uint8_t> B, size_t Offset) {
  return GetLE<int32_t>(B.data() + Offset);
}
inline int64_t GetLEInt64(std::span<const uint8_t> B, size_t Offset) {
  return GetLE<int64_t>(B.data() + Offset);
}
inline double GetLEDouble(std::span<const uint8_t> B, size_t Offset) {
  const uint64_t bits = GetLE64(B, Offset);
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

inline void PutLE16(std::span<uint8_t> B, size_t Offset, uint16_t V) { PutLE(B.data() + Offset, V); }
inline void PutLE32(std::span<uint8_t> B, size_t Offset, uint32_t V) { PutLE(B.data() + Offset, V); }
inline void PutLE64(std::span<uint8_t> B, size_t Offset, uint64_t V) { PutLE(B.data() + Offset, V); }
inline void PutLEInt16(std::span<uint8_t> B, size_t Offset, int16_t V) { PutLE(B.data() + Offset, V); }
inline void PutLEInt32(std::span<uint8_t> B, size_t Offset, int32_t V) { PutLE(B.data() + Offset, V); }
inline void PutLEInt64(std::span<uint8_t> B, size_t Offset, int64_t V) { PutLE(B.data() + Offset, V); }
inline void PutLEDouble(std::span<uint8_t> B, size_t Offset, double V) {
  uint64_t bits;
  std::memcpy(&bits, &V, sizeof bits);
  PutLE64(B, Offset, bits);
}

}  // namespace qvn
