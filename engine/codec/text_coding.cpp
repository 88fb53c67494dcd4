/*
 * Converts bytes to and from Base64 text through Crypto++ filters, and to and from hexadecimal
 * digits with hand-written loops.
 */
#include "engine/codec/text_coding.h"

#include <cryptopp/base64.h>
#include <cryptopp/filters.h>

namespace qvn {

std::string QVNBase64Encode(std::span<const uint8_t> Data) {
  std::string out;
  // The false argument turns off Crypto++'s line breaks; the encoder owns the sink, and MessageEnd
  // flushes the last group with its padding.
  CryptoPP::Base64Encoder encoder(new CryptoPP::StringSink(out), false);
  encoder.Put(Data.data(), Data.size());
  encoder.MessageEnd();
  return out;
}

std::vector<uint8_t> QVNBase64Decode(std::string_view Text) {
  std::string out;
  CryptoPP::Base64Decoder decoder(new CryptoPP::StringSink(out));
  decoder.Put(reinterpret_cast<const uint8_t*>(Text.data()), Text.size());
  decoder.MessageEnd();
  return std::vector<uint8_t>(out.begin(), out.end());
}

std::string QVNHexEncode(std::span<const uint8_t> Data, bool LowerCase) {
  const char* digits = LowerCase ? "0123456789abcdef" : "0123456789ABCDEF";
  std::string out;
  out.reserve(Data.size() * 2);
  for (uint8_t b : Data) {
    // High nibble first: 0xA7 gives 'A' then '7'.
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

namespace {
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

bool QVNHexDecode(std::string_view Text, std::vector<uint8_t>& Data) {
  // An odd length is refused before the loop, so Text[i + 1] is always in range.
  if (Text.size() % 2 != 0) return false;
  std::vector<uint8_t> out;
  out.reserve(Text.size() / 2);
  for (size_t i = 0; i < Text.size(); i += 2) {
    int hi = HexDigit(Text[i]), lo = HexDigit(Text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<uint8_t>(hi * 16 + lo));
  }
  // Data is replaced only on success, so a bad digit returns false with Data untouched; for
  // example "3f" gives 3 * 16 + 15 = 63.
  Data = std::move(out);
  return true;
}

}  // namespace qvn
