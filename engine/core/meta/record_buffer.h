#pragma once
// The record buffer that every manager of a table exchanges.
//
// Memory record (n columns):
//   ceil(n / 8) bytes   NULL flags: column k is bit (k mod 8) of byte k / 8,
//                       bit 0 least significant; a set bit means NULL
//   then every column at its memory offset, its memory size long, no padding
// Stored record: the same flag bytes, then every column at its disk offset.
// The two differ only for BLOB columns:
//   memory form  10 bytes: location (TQVNPageItemID, 6 bytes) + 4-byte handle
//   stored form   6 bytes: location only
// The handle is a number in the owning table's BLOB handle table (0 = none),
// never an address, so the 4 bytes hold it on every platform. Converting a
// stored record to memory form leaves it 0.
// Column values are in the stored forms of the field types; string bytes after
// the terminating NUL are not significant. Bits past the last column in the
// last flag byte carry no meaning.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "engine/base/little_endian.h"
#include "engine/storage/file/database_format.h"

namespace qvn {

inline bool IsFieldNull(const uint8_t* RecordBuffer, int32_t FieldNo) {
  return (RecordBuffer[FieldNo / 8] >> (FieldNo % 8)) & 1;
}

inline void SetFieldNull(uint8_t* RecordBuffer, int32_t FieldNo, bool IsNull) {
  const auto mask = static_cast<uint8_t>(1u << (FieldNo % 8));
  if (IsNull)
    RecordBuffer[FieldNo / 8] |= mask;
  else
    RecordBuffer[FieldNo / 8] &= static_cast<uint8_t>(~mask);
}

// The parts of a BLOB column in a memory record, at the column's memory offset.
inline TQVNPageItemID ReadBlobLocation(const uint8_t* FieldData) {
  return DecodePageItemID(std::span<const uint8_t, QVNPageItemIDSize>(FieldData, QVNPageItemIDSize));
}
inline void WriteBlobLocation(uint8_t* FieldData, const TQVNPageItemID& Location) {
  EncodePageItemID(Location, std::span<uint8_t, QVNPageItemIDSize>(FieldData, QVNPageItemIDSize));
}
inline uint32_t ReadBlobHandle(const uint8_t* FieldData) {
  return GetLE<uint32_t>(FieldData + QVNPageItemIDSize);
}
inline void WriteBlobHandle(uint8_t* FieldData, uint32_t Handle) {
  PutLE<uint32_t>(FieldData + QVNPageItemIDSize, Handle);
}

// The objects that BLOB handles of one table's record buffers stand for (the
// storage's in-memory copies of BLOB values). Handle 0 is none; freed numbers
// are reused. A handle that is unknown or already freed finds nothing.
template <typename T>
class TQVNBlobHandleTable {
 public:
  uint32_t Add(std::unique_ptr<T> Item) {
    if (!FFreeSlots.empty()) {
      const uint32_t handle = FFreeSlots.back();
      FFreeSlots.pop_back();
      FItems[handle - 1] = std::move(Item);
      return handle;
    }
    FItems.push_back(std::move(Item));
    return static_cast<uint32_t>(FItems.size());
  }
  T* Get(uint32_t Handle) const {
    if (Handle == 0 || Handle > FItems.size()) return nullptr;
    return FItems[Handle - 1].get();
  }
  // Takes the object out and frees the handle.
  std::unique_ptr<T> Take(uint32_t Handle) {
    if (Get(Handle) == nullptr) return nullptr;
    FFreeSlots.push_back(Handle);
    return std::move(FItems[Handle - 1]);
  }
  void Free(uint32_t Handle) { Take(Handle); }
  size_t LiveCount() const { return FItems.size() - FFreeSlots.size(); }

 private:
  std::vector<std::unique_ptr<T>> FItems;  // handle h is FItems[h - 1]
  std::vector<uint32_t> FFreeSlots;
};

}  // namespace qvn
