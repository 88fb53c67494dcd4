// Stand-in until the ciphers land: every call fails, so an encrypted file
// cannot be opened and no page is ever written in plain form by mistake.
#include "engine/codec/encryption.h"

#include <array>

namespace qvn {
namespace {
constexpr std::array<std::string_view, 8> kNames = {"rijndael_128", "rijndael_256", "des_single", "des_triple",
                                                     "blowfish",     "twofish_128",  "twofish_256", "square"};
}

bool QVNEncrypt(TQVNCryptoAlgorithm, std::span<uint8_t>, std::string_view) { return false; }
bool QVNDecrypt(TQVNCryptoAlgorithm, std::span<uint8_t>, std::string_view) { return false; }

std::string_view CryptoAlgorithmName(TQVNCryptoAlgorithm Algorithm) {
  return Algorithm < kNames.size() ? kNames[Algorithm] : std::string_view("unknown");
}

bool CryptoAlgorithmFromName(std::string_view Name, TQVNCryptoAlgorithm& Algorithm) {
  for (size_t i = 0; i < kNames.size(); ++i)
    if (kNames[i] == Name) {
      Algorithm = static_cast<TQVNCryptoAlgorithm>(i);
      return true;
    }
  return false;
}

}  // namespace qvn
