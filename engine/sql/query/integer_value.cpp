/*
 * Reads an integer-like value by switching on its field type and copying that many bytes into a
 * local of the matching width. The conversion to int64_t then sign-extends signed types and
 * zero-extends unsigned ones.
 */
#include "engine/sql/query/integer_value.h"

#include <cstring>

namespace qvn {

bool QVNIsIntegerLikeType(TQVNBaseFieldType Type) {
  int64_t ignored;
  // This zeroed buffer is as wide as the widest case, so the size check always passes and the
  // result depends on Type alone.
  const uint8_t zeros[sizeof(int64_t)] = {};
  return QVNReadIntegerValue(Type, zeros, sizeof(zeros), ignored);
}

bool QVNReadIntegerValue(TQVNBaseFieldType Type, const uint8_t* Data, int32_t Size, int64_t& Value) {
  auto read = [&](auto Sample) {
    if (Data == nullptr || Size < static_cast<int32_t>(sizeof(Sample))) return false;
    std::memcpy(&Sample, Data, sizeof(Sample));
    Value = static_cast<int64_t>(Sample);
    return true;
  };
  switch (Type) {
    case bftSignedInt8:
      return read(int8_t{});
    case bftSignedInt16:
      return read(int16_t{});
    case bftSignedInt32:
    case bftDate:
    case bftTime:
      return read(int32_t{});
    case bftSignedInt64:
      return read(int64_t{});
    case bftUnsignedInt8:
      return read(uint8_t{});
    case bftUnsignedInt16:
      return read(uint16_t{});
    case bftUnsignedInt32:
      return read(uint32_t{});
    default:
      return false;
  }
}

}  // namespace qvn
