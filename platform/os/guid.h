#pragma once
// GUIDs as the platform makes and prints them:
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case hexadecimal, Data1 to
// Data3 as numbers, then the eight bytes of Data4 in order.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace qvn::platform {

struct TGUID {
  uint32_t D1 = 0;
  uint16_t D2 = 0;
  uint16_t D3 = 0;
  std::array<uint8_t, 8> D4{};

  bool operator==(const TGUID&) const = default;
};

// A new random (version 4) GUID.
TGUID CreateGUID();
std::string GUIDToString(const TGUID& Guid);
// Reads the text form (either case); false when Text is not one.
bool StringToGUID(std::string_view Text, TGUID& Guid);

}  // namespace qvn::platform
