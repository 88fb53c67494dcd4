#pragma once
// Page and control-block encryption: the cipher each algorithm means, the key
// made from the password, and the engine's chaining mode.

#include <cstddef>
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

// Chaining modes of the cipher library. Database encryption uses cmCTS only:
// with F starting as the starting block (below), each whole block P becomes
// C = E(P xor F) and then F = C xor F; a final partial block of r bytes is
// xored with the first r bytes of E(F). The starting block is block-size
// bytes of 0x00 for every cipher. Each call starts afresh, so a page never
// depends on another.
enum TCipherMode : uint8_t { cmCTS, cmCBC, cmCFB, cmOFB, cmECB, cmCTSMAC, cmCBCMAC, cmCFBMAC };

// Transform Buffer in place with a fresh cipher state; false when the cipher failed.
// Any length is allowed. On false the buffer is left as it was, so a caller
// never writes half-encrypted data.
bool QVNEncrypt(TQVNCryptoAlgorithm Algorithm, std::span<uint8_t> Buffer, std::string_view Password);
bool QVNDecrypt(TQVNCryptoAlgorithm Algorithm, std::span<uint8_t> Buffer, std::string_view Password);

// The crypto header's control block: 256 random bytes, each 0..254, whose CRC-32 is
// kept in plain form and which are stored encrypted, so a password can be
// checked at open without keeping anything derived from it.
inline constexpr size_t QVNControlBlockSize = 256;

// Fills ControlBlock with fresh bytes 0..254 from the operating system's random
// source, sets ControlBlockCRC to their CRC-32 and encrypts them in place; false
// when the random source or the cipher failed.
bool QVNMakeControlBlock(TQVNCryptoAlgorithm Algorithm, std::string_view Password,
                         std::span<uint8_t, QVNControlBlockSize> ControlBlock, uint32_t& ControlBlockCRC);
// True when ControlBlock decrypts with Password to bytes whose CRC-32 is ControlBlockCRC.
bool QVNCheckControlBlock(TQVNCryptoAlgorithm Algorithm, std::string_view Password,
                          std::span<const uint8_t, QVNControlBlockSize> ControlBlock,
                          uint32_t ControlBlockCRC);

// The algorithm's name without its prefix, lower-case: "rijndael_128", "des_triple", ...
std::string_view CryptoAlgorithmName(TQVNCryptoAlgorithm Algorithm);
// The algorithm of such a name; false when there is none.
bool CryptoAlgorithmFromName(std::string_view Name, TQVNCryptoAlgorithm& Algorithm);

}  // namespace qvn
