#pragma once
// The block ciphers behind each TQVNCryptoAlgorithm and the key a password
// gives. The primitives are the published algorithms (Crypto++); what is the
// engine's own is the table below, the key derivation and the wide-block
// triple DES.
//
//   Algorithm         Cipher                 Block  Hash        Key bytes
//   craRijndael_128   Rijndael, 10 rounds     16    RIPEMD-128  16
//   craRijndael_256   Rijndael, 14 rounds     16    RIPEMD-256  32
//   craDES_Single     DES                      8    RIPEMD-128   8
//   craDES_Triple     wide-block triple DES   24    RIPEMD-128  16 (+8 zero)
//   craBlowfish       Blowfish                 8    RIPEMD-256  32
//   craTwofish_128    Twofish                 16    RIPEMD-128  16
//   craTwofish_256    Twofish                 16    RIPEMD-256  32
//   craSquare         Square                  16    RIPEMD-128  16

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "engine/codec/encryption.h"

namespace qvn {

// One keyed block cipher. Blocks are BlockSize() bytes; In and Out may be the same.
class TQVNBlockCipher {
 public:
  virtual ~TQVNBlockCipher() = default;
  virtual size_t BlockSize() const = 0;
  virtual void EncryptBlock(const uint8_t* In, uint8_t* Out) const = 0;
  virtual void DecryptBlock(const uint8_t* In, uint8_t* Out) const = 0;
};

// True for the eight algorithms of TQVNCryptoAlgorithm.
bool QVNIsCryptoAlgorithm(TQVNCryptoAlgorithm Algorithm);
// Block size of the algorithm's cipher; 0 for an unknown algorithm.
size_t QVNCryptoBlockSize(TQVNCryptoAlgorithm Algorithm);

// RIPEMD-128 (16 bytes) and RIPEMD-256 (32 bytes) of Data.
std::vector<uint8_t> QVNRipemd128(std::span<const uint8_t> Data);
std::vector<uint8_t> QVNRipemd256(std::span<const uint8_t> Data);

// The key for Password: the first k bytes of the algorithm's digest of the
// password's bytes, k = min(digest size, the cipher's largest key). No salt and
// no iteration: every page of every file with this password gets this key.
std::vector<uint8_t> QVNCryptoKey(TQVNCryptoAlgorithm Algorithm, std::string_view Password);

// A cipher keyed with Key (run through the cipher's own key schedule). For
// craDES_Triple the key is padded with zero bytes to 24 and split into K1, K2, K3.
// Throws when the algorithm is unknown or the key is not accepted.
std::unique_ptr<TQVNBlockCipher> QVNCreateBlockCipher(TQVNCryptoAlgorithm Algorithm,
                                                      std::span<const uint8_t> Key);

}  // namespace qvn
