#include "engine/codec/encryption.h"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <exception>
#include <vector>

#include "engine/codec/cipher.h"
#include "engine/codec/crc32.h"

namespace qvn {
namespace {

constexpr std::array<std::string_view, 8> kNames = {"rijndael_128", "rijndael_256", "des_single",
                                                    "des_triple",   "blowfish",     "twofish_128",
                                                    "twofish_256",  "square"};

// The starting block of the chaining is block-size bytes of 0x00 for every
// cipher. Every encrypted page and control block of every file depends on it:
// it must never change.
constexpr uint8_t kStartingBlockByte = 0x00;

void XorInto(uint8_t* Target, const uint8_t* Source, size_t Count) {
  for (size_t i = 0; i < Count; ++i) Target[i] ^= Source[i];
}

// The final r < b bytes are xored with E(F), the same in both directions.
void PartialTail(const TQVNBlockCipher& Cipher, const std::vector<uint8_t>& F, uint8_t* Tail, size_t Count) {
  std::vector<uint8_t> x(F.size());
  Cipher.EncryptBlock(F.data(), x.data());
  XorInto(Tail, x.data(), Count);
}

void EncryptCTS(const TQVNBlockCipher& Cipher, std::span<uint8_t> Data) {
  const size_t b = Cipher.BlockSize();
  std::vector<uint8_t> f(b, kStartingBlockByte);
  size_t pos = 0;
  for (; pos + b <= Data.size(); pos += b) {
    uint8_t* block = Data.data() + pos;
    XorInto(block, f.data(), b);
    Cipher.EncryptBlock(block, block);
    XorInto(f.data(), block, b);
  }
  if (pos < Data.size()) PartialTail(Cipher, f, Data.data() + pos, Data.size() - pos);
}

void DecryptCTS(const TQVNBlockCipher& Cipher, std::span<uint8_t> Data) {
  const size_t b = Cipher.BlockSize();
  std::vector<uint8_t> f(b, kStartingBlockByte);
  std::vector<uint8_t> c(b);
  size_t pos = 0;
  for (; pos + b <= Data.size(); pos += b) {
    uint8_t* block = Data.data() + pos;
    std::copy_n(block, b, c.begin());
    Cipher.DecryptBlock(block, block);
    XorInto(block, f.data(), b);
    XorInto(f.data(), c.data(), b);
  }
  if (pos < Data.size()) PartialTail(Cipher, f, Data.data() + pos, Data.size() - pos);
}

// Works on a copy so that a failure leaves the caller's buffer untouched.
bool Transform(TQVNCryptoAlgorithm Algorithm, std::span<uint8_t> Buffer, std::string_view Password,
               bool Encrypting) {
  try {
    if (!QVNIsCryptoAlgorithm(Algorithm)) return false;
    std::vector<uint8_t> key = QVNCryptoKey(Algorithm, Password);
    std::unique_ptr<TQVNBlockCipher> cipher = QVNCreateBlockCipher(Algorithm, key);
    std::vector<uint8_t> work(Buffer.begin(), Buffer.end());
    if (Encrypting)
      EncryptCTS(*cipher, work);
    else
      DecryptCTS(*cipher, work);
    std::copy(work.begin(), work.end(), Buffer.begin());
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Fills Out with bytes 0..254 from the operating system's random source. The
// format keeps 255 out of the control block; a drawn 255 is drawn again, so the
// other values stay equally likely. False when the source cannot be read.
bool FillControlBytes(std::span<uint8_t> Out) {
  std::array<uint8_t, 64> pool{};
  size_t used = pool.size();
  size_t filled = 0;
  while (filled < Out.size()) {
    if (used == pool.size()) {
      ssize_t got = getrandom(pool.data(), pool.size(), 0);
      if (got < 0 && errno == EINTR) continue;
      if (got != static_cast<ssize_t>(pool.size())) return false;
      used = 0;
    }
    uint8_t b = pool[used++];
    if (b != 255) Out[filled++] = b;
  }
  return true;
}

}  // namespace

bool QVNEncrypt(TQVNCryptoAlgorithm Algorithm, std::span<uint8_t> Buffer, std::string_view Password) {
  return Transform(Algorithm, Buffer, Password, true);
}

bool QVNDecrypt(TQVNCryptoAlgorithm Algorithm, std::span<uint8_t> Buffer, std::string_view Password) {
  return Transform(Algorithm, Buffer, Password, false);
}

bool QVNMakeControlBlock(TQVNCryptoAlgorithm Algorithm, std::string_view Password,
                         std::span<uint8_t, QVNControlBlockSize> ControlBlock, uint32_t& ControlBlockCRC) {
  std::array<uint8_t, QVNControlBlockSize> plain;
  if (!FillControlBytes(plain)) return false;
  std::array<uint8_t, QVNControlBlockSize> sealed = plain;
  if (!QVNEncrypt(Algorithm, sealed, Password)) return false;
  ControlBlockCRC = QVNCrc32(plain);
  std::copy(sealed.begin(), sealed.end(), ControlBlock.begin());
  return true;
}

bool QVNCheckControlBlock(TQVNCryptoAlgorithm Algorithm, std::string_view Password,
                          std::span<const uint8_t, QVNControlBlockSize> ControlBlock,
                          uint32_t ControlBlockCRC) {
  std::array<uint8_t, QVNControlBlockSize> plain;
  std::copy(ControlBlock.begin(), ControlBlock.end(), plain.begin());
  return QVNDecrypt(Algorithm, plain, Password) && QVNCrc32(plain) == ControlBlockCRC;
}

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
