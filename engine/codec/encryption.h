#pragma once
// Page and control-block encryption: the cipher each algorithm means, the key
// made from the password, and the engine's chaining mode.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace qvn {

enum TQVNCryptoAlgorithm : uint8_t {
  craRijndael_128,
  craRijndael_256,
  craDES_Single,
  craDES_Triple,
  craBlowfish,
  craTwofish_128,
  craTwofish_256,
  craSquare,
};

// The password as the engine keeps it: 8-bit text plus the algorithm.
struct TQVNPassword {
  std::string Password;
  TQVNCryptoAlgorithm CryptoAlgorithm = craRijndael_128;
};

// Transform Buffer in place with a fresh cipher state; false when the cipher failed.
bool QVNEncrypt(TQVNCryptoAlgorithm Algorithm, std::span<uint8_t> Buffer, std::string_view Password);
bool QVNDecrypt(TQVNCryptoAlgorithm Algorithm, std::span<uint8_t> Buffer, std::string_view Password);

// The algorithm's name without its prefix, lower-case: "rijndael_128", "des_triple", ...
std::string_view CryptoAlgorithmName(TQVNCryptoAlgorithm Algorithm);
// The algorithm of such a name; false when there is none.
bool CryptoAlgorithmFromName(std::string_view Name, TQVNCryptoAlgorithm& Algorithm);

}  // namespace qvn
