/*
 * Turns a password and an algorithm choice into a key, and that key into a block cipher object.
 * QVNCryptoKey hashes the password with the RIPEMD variant named in the algorithm's table row and
 * cuts the digest to the cipher's largest key. QVNCreateBlockCipher then wraps a Crypto++ cipher
 * keyed with it, or, for triple DES, a three-lane DES construction. Block sizes are read from the
 * table rather than from a cipher object, so each row must agree with the class its algorithm
 * builds.
 */
#include "engine/codec/cipher.h"

#include <cryptopp/blowfish.h>
#include <cryptopp/des.h>
#include <cryptopp/rijndael.h>
#include <cryptopp/ripemd.h>
#include <cryptopp/square.h>
#include <cryptopp/twofish.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "engine/codec/codec_errors.h"
#include "engine/errors/exceptions.h"

namespace qvn {
namespace {

enum TQVNKeyHash : uint8_t { khRipemd128, khRipemd256 };

struct TQVNAlgorithmInfo {
  size_t BlockSize;
  TQVNKeyHash Hash;
  size_t MaxKeySize;  // the cipher's largest key
};

// Indexed directly by the algorithm value, so the row order must follow the enumeration. Example:
// craDES_Single hashes with RIPEMD-128, giving 16 bytes, and keeps min(16, 8) = 8 of them;
// craBlowfish hashes with RIPEMD-256 and keeps min(32, 56) = 32.
constexpr std::array<TQVNAlgorithmInfo, 8> kAlgorithms = {{
    {16, khRipemd128, 32},  // craRijndael_128
    {16, khRipemd256, 32},  // craRijndael_256
    {8, khRipemd128, 8},    // craDES_Single
    {24, khRipemd128, 24},  // craDES_Triple
    {8, khRipemd256, 56},   // craBlowfish
    {16, khRipemd128, 32},  // craTwofish_128
    {16, khRipemd256, 32},  // craTwofish_256
    {16, khRipemd128, 16},  // craSquare
}};

// A cipher of the library, keyed once for both directions.
template <class TCipher>
class TQVNLibraryCipher final : public TQVNBlockCipher {
 public:
  // One key serves both directions, and each object keeps its own keyed encryptor and decryptor,
  // so the two block calls need no setup.
  explicit TQVNLibraryCipher(std::span<const uint8_t> Key) {
    FEncryption.SetKey(Key.data(), Key.size());
    FDecryption.SetKey(Key.data(), Key.size());
  }
  size_t BlockSize() const override { return TCipher::BLOCKSIZE; }
  void EncryptBlock(const uint8_t* In, uint8_t* Out) const override { FEncryption.ProcessBlock(In, Out); }
  void DecryptBlock(const uint8_t* In, uint8_t* Out) const override { FDecryption.ProcessBlock(In, Out); }

 private:
  typename TCipher::Encryption FEncryption;
  typename TCipher::Decryption FDecryption;
};

// Triple DES over a 24-byte block of three 8-byte lanes. Between the three DES
// passes the 32-bit words 1 and 2 of the block change places, so that each lane
// of the middle pass mixes halves of two lanes of the first: a change in one
// lane spreads to its neighbour.
class TQVNWideTripleDES final : public TQVNBlockCipher {
 public:
  static constexpr size_t KLane = 8;
  static constexpr size_t KBlock = 3 * KLane;

  // Keys shorter than 24 bytes are padded with zero bytes and longer ones are cut at 24. Each
  // 8-byte slice keys the DES pass of its position, k = 0, 1, 2.
  explicit TQVNWideTripleDES(std::span<const uint8_t> Key) {
    std::array<uint8_t, KBlock> padded{};
    std::copy_n(Key.begin(), std::min(Key.size(), padded.size()), padded.begin());
    for (size_t k = 0; k < 3; ++k) {
      FEncryption[k].SetKey(padded.data() + k * KLane, KLane);
      FDecryption[k].SetKey(padded.data() + k * KLane, KLane);
    }
  }
  size_t BlockSize() const override { return KBlock; }

  // The passes run encrypt, decrypt, encrypt with the slice keys 0, 1 and 2. Copying first lets In
  // and Out be one buffer, since every later step works in place on Out.
  void EncryptBlock(const uint8_t* In, uint8_t* Out) const override {
    if (Out != In) std::memmove(Out, In, KBlock);
    Lanes(FEncryption[0], Out);
    SwapWords(Out);
    Lanes(FDecryption[1], Out);
    SwapWords(Out);
    Lanes(FEncryption[2], Out);
  }
  // This undoes EncryptBlock step by step in reverse: key 2 is inverted first and key 0 last.
  // SwapWords is its own inverse, so the same swap sits between the passes in both directions.
  void DecryptBlock(const uint8_t* In, uint8_t* Out) const override {
    if (Out != In) std::memmove(Out, In, KBlock);
    Lanes(FDecryption[2], Out);
    SwapWords(Out);
    Lanes(FEncryption[1], Out);
    SwapWords(Out);
    Lanes(FDecryption[0], Out);
  }

 private:
  // The single-argument ProcessBlock transforms each 8-byte lane in place, so the three lanes are
  // ciphered independently within one pass.
  static void Lanes(const CryptoPP::BlockTransformation& Des, uint8_t* Block) {
    for (size_t k = 0; k < 3; ++k) Des.ProcessBlock(Block + k * KLane);
  }
  // Words 1 and 2 are bytes 4..7 and 8..11; exchanging whole words needs no byte order.
  static void SwapWords(uint8_t* Block) { std::swap_ranges(Block + 4, Block + 8, Block + 8); }

  std::array<CryptoPP::DES::Encryption, 3> FEncryption;
  std::array<CryptoPP::DES::Decryption, 3> FDecryption;
};

// The digest length is fixed by the hash type: 16 bytes for RIPEMD-128 and 32 for RIPEMD-256.
template <class THash>
std::vector<uint8_t> Digest(std::span<const uint8_t> Data) {
  THash hash;
  std::vector<uint8_t> out(THash::DIGESTSIZE);
  hash.CalculateDigest(out.data(), Data.data(), Data.size());
  return out;
}

}  // namespace

// A value counts as known exactly when it indexes a row of kAlgorithms.
bool QVNIsCryptoAlgorithm(TQVNCryptoAlgorithm Algorithm) { return Algorithm < kAlgorithms.size(); }

size_t QVNCryptoBlockSize(TQVNCryptoAlgorithm Algorithm) {
  return QVNIsCryptoAlgorithm(Algorithm) ? kAlgorithms[Algorithm].BlockSize : 0;
}

std::vector<uint8_t> QVNRipemd128(std::span<const uint8_t> Data) { return Digest<CryptoPP::RIPEMD128>(Data); }
std::vector<uint8_t> QVNRipemd256(std::span<const uint8_t> Data) { return Digest<CryptoPP::RIPEMD256>(Data); }

// The password's bytes are hashed as given. Example: craRijndael_128 yields a 16-byte RIPEMD-128
// digest, and craRijndael_256 yields a 32-byte RIPEMD-256 digest, which MaxKeySize 32 keeps whole.
std::vector<uint8_t> QVNCryptoKey(TQVNCryptoAlgorithm Algorithm, std::string_view Password) {
  if (!QVNIsCryptoAlgorithm(Algorithm))
    throw EQVNException(QVNErrUnknownCryptoAlgorithmForKey, "Unknown crypto algorithm (%d)",
                        {static_cast<int>(Algorithm)});
  const TQVNAlgorithmInfo& info = kAlgorithms[Algorithm];
  std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(Password.data()), Password.size());
  std::vector<uint8_t> key = info.Hash == khRipemd128 ? QVNRipemd128(bytes) : QVNRipemd256(bytes);
  key.resize(std::min(key.size(), info.MaxKeySize));
  return key;
}

std::unique_ptr<TQVNBlockCipher> QVNCreateBlockCipher(TQVNCryptoAlgorithm Algorithm,
                                                      std::span<const uint8_t> Key) {
  // Each 128/256 pair shares one cipher class, so the two differ only in the key length that
  // QVNCryptoKey produced.
  switch (Algorithm) {
    case craRijndael_128:
    case craRijndael_256:
      return std::make_unique<TQVNLibraryCipher<CryptoPP::Rijndael>>(Key);
    case craDES_Single:
      return std::make_unique<TQVNLibraryCipher<CryptoPP::DES>>(Key);
    case craDES_Triple:
      return std::make_unique<TQVNWideTripleDES>(Key);
    case craBlowfish:
      return std::make_unique<TQVNLibraryCipher<CryptoPP::Blowfish>>(Key);
    case craTwofish_128:
    case craTwofish_256:
      return std::make_unique<TQVNLibraryCipher<CryptoPP::Twofish>>(Key);
    case craSquare:
      return std::make_unique<TQVNLibraryCipher<CryptoPP::Square>>(Key);
  }
  // Reached for any value that no case names, with its own error code, apart from the one
  // QVNCryptoKey raises.
  throw EQVNException(QVNErrUnknownCryptoAlgorithmForCipher, "Unknown crypto algorithm (%d)",
                      {static_cast<int>(Algorithm)});
}

}  // namespace qvn
