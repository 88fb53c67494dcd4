#pragma once
// Keyless text codings of binary data: Base64 (MIMETOBIN, BLOB values in the
// SQL export script) and hexadecimal.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qvn {

// Standard Base64 (RFC 4648 alphabet, '=' padding) on one line.
std::string QVNBase64Encode(std::span<const uint8_t> Data);
// Decodes Base64; characters outside the alphabet (line breaks, blanks) are
// skipped. Decoding stops at the padding.
std::vector<uint8_t> QVNBase64Decode(std::string_view Text);

// Two hexadecimal digits per byte, upper-case or lower-case.
std::string QVNHexEncode(std::span<const uint8_t> Data, bool LowerCase = false);
// Decodes hexadecimal digits of either case; false on any other character or an odd count.
bool QVNHexDecode(std::string_view Text, std::vector<uint8_t>& Data);

}  // namespace qvn
