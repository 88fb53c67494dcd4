/*
 * Checks the engine's cipher layer from several sides: each cipher on single blocks against fixed
 * answers, the RIPEMD digests, how a password becomes a key, the chaining of whole buffers against
 * a reference computed here from the library's raw ciphers, and the password control block.
 * Pattern supplies deterministic input, so that two encryptions can be compared byte for byte, and
 * Hex turns the fixed answers into bytes. The Base64 and hex text coding is checked at the end.
 */
#include "engine/codec/encryption.h"

#include <cryptopp/des.h>
#include <cryptopp/rijndael.h>
#include <cryptopp/ripemd.h>
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <numeric>
#include <vector>

#include "engine/codec/cipher.h"
#include "engine/codec/crc32.h"
#include "engine/codec/text_coding.h"

namespace qvn {
namespace {

// Records a test failure on text that is not valid hex, so a typo in an expected value is reported
// as such; whatever QVNHexDecode left in out is returned either way.
std::vector<uint8_t> Hex(std::string_view text) {
  std::vector<uint8_t> out;
  EXPECT_TRUE(QVNHexDecode(text, out)) << text;
  return out;
}

std::vector<uint8_t> Bytes(std::string_view text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// A linear congruential generator: each step updates seed and keeps bits 16 to 23 of it, so a
// given seed always yields the same bytes.
std::vector<uint8_t> Pattern(size_t n, uint32_t seed = 1) {
  std::vector<uint8_t> out(n);
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    out[i] = static_cast<uint8_t>(seed >> 16);
  }
  return out;
}

// The eight algorithms that the round-trip, control-block and name tests run over.
constexpr TQVNCryptoAlgorithm kAll[] = {craRijndael_128, craRijndael_256, craDES_Single,  craDES_Triple,
                                        craBlowfish,     craTwofish_128,  craTwofish_256, craSquare};

// Published single-block vectors, through the engine's cipher table.
TEST(CipherTest, KnownAnswers) {
  struct Case {
    TQVNCryptoAlgorithm Algorithm;
    const char *Key, *Plain, *Cipher;
  };
  const Case cases[] = {
      // FIPS-197 appendix C
      {craRijndael_128, "000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
       "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {craRijndael_256, "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
       "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
      {craDES_Single, "133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},
      {craBlowfish, "0000000000000000", "0000000000000000", "4EF997456198DD78"},
      {craTwofish_128, "00000000000000000000000000000000", "00000000000000000000000000000000",
       "9F589F5CF6122C32B6BFEC2F2AE8C35A"},
      {craTwofish_256, "0000000000000000000000000000000000000000000000000000000000000000",
       "00000000000000000000000000000000", "57FF739D4DC92C1BD7FC01700CC8216F"},
      {craSquare, "000102030405060708090a0b0c0d0e0f", "000102030405060708090a0b0c0d0e0f",
       "7C3491D94994E70F0EC2E7A5CCB5A14F"},
  };
  // Each cipher encrypts the block in place and then decrypts the result in place, so both
  // directions are checked with the same pointer as input and output.
  for (const Case& c : cases) {
    SCOPED_TRACE(CryptoAlgorithmName(c.Algorithm));
    auto cipher = QVNCreateBlockCipher(c.Algorithm, Hex(c.Key));
    std::vector<uint8_t> block = Hex(c.Plain);
    cipher->EncryptBlock(block.data(), block.data());
    EXPECT_EQ(block, Hex(c.Cipher));
    cipher->DecryptBlock(block.data(), block.data());
    EXPECT_EQ(block, Hex(c.Plain));
  }
}

TEST(CipherTest, RipemdKnownAnswers) {
  EXPECT_EQ(QVNRipemd128(Bytes("")), Hex("cdf26213a150dc3ecb610f18f6b38b46"));
  EXPECT_EQ(QVNRipemd128(Bytes("abc")), Hex("c14a12199c66e4ba84636b0f69144c77"));
  EXPECT_EQ(QVNRipemd256(Bytes("")), Hex("02ba4c4e5f8ecd1877fc52d64d30e37a2d9774fb1e5d026380ae0168e3c5522d"));
  EXPECT_EQ(QVNRipemd256(Bytes("abc")),
            Hex("afbd6e228b9d8cbbcef5ca2d03e6dba10ac0bc7dcbe4680e1e42d2e975459b65"));
}

// Rijndael_128, Twofish_128, Square and triple DES take the whole RIPEMD-128 digest of the
// password. Rijndael_256, Twofish_256 and Blowfish take the whole RIPEMD-256 digest. Single DES
// takes only the first 8 bytes of RIPEMD-128.
TEST(CipherTest, KeyIsLeadingDigestBytes) {
  const std::vector<uint8_t> d128 = QVNRipemd128(Bytes("secret"));
  const std::vector<uint8_t> d256 = QVNRipemd256(Bytes("secret"));
  EXPECT_EQ(QVNCryptoKey(craRijndael_128, "secret"), d128);
  EXPECT_EQ(QVNCryptoKey(craRijndael_256, "secret"), d256);
  EXPECT_EQ(QVNCryptoKey(craDES_Single, "secret"), std::vector<uint8_t>(d128.begin(), d128.begin() + 8));
  EXPECT_EQ(QVNCryptoKey(craDES_Triple, "secret"), d128);
  EXPECT_EQ(QVNCryptoKey(craBlowfish, "secret"), d256);
  EXPECT_EQ(QVNCryptoKey(craTwofish_128, "secret"), d128);
  EXPECT_EQ(QVNCryptoKey(craTwofish_256, "secret"), d256);
  EXPECT_EQ(QVNCryptoKey(craSquare, "secret"), d128);
}

// A straightforward second computation of the chaining, block by block.
using TBlockFn = std::function<void(const uint8_t*, uint8_t*)>;

// f is the XOR of every cipher block so far and starts at zero. Each whole block is XORed with f
// before it is encrypted. The bytes after the last whole block are XORed with the encryption of
// the final f. Example: 4061 bytes with b = 16 give whole = 4048, so 253 blocks are chained and
// the 13 tail bytes are XORed with the first 13 bytes of E(f).
std::vector<uint8_t> ReferenceEncrypt(const TBlockFn& encrypt, size_t b, std::vector<uint8_t> data) {
  std::vector<uint8_t> f(b, 0), p(b), c(b);
  size_t whole = data.size() / b * b;
  for (size_t pos = 0; pos < whole; pos += b) {
    for (size_t i = 0; i < b; ++i) p[i] = data[pos + i] ^ f[i];
    encrypt(p.data(), c.data());
    for (size_t i = 0; i < b; ++i) {
      data[pos + i] = c[i];
      f[i] ^= c[i];
    }
  }
  encrypt(f.data(), c.data());
  for (size_t i = whole; i < data.size(); ++i) data[i] ^= c[i - whole];
  return data;
}

// Wide-block triple DES written out from its definition with the library's DES.
void ReferenceTripleDES(const std::vector<uint8_t>& key16, const uint8_t* in, uint8_t* out) {
  // The 16 key bytes go to the front of a 24-byte array; e1, d2 and e3 each take one of its three
  // 8-byte thirds.
  uint8_t key[24] = {};
  std::copy(key16.begin(), key16.end(), key);
  CryptoPP::DES::Encryption e1(key, 8), e3(key + 16, 8);
  CryptoPP::DES::Decryption d2(key + 8, 8);
  uint8_t block[24];
  std::copy(in, in + 24, block);
  // Swaps bytes 4..7 with bytes 8..11, the second half of the first 8-byte piece with the first
  // half of the second. This mixes those two pieces between DES passes; the third piece takes no
  // part in the swap.
  auto swap12 = [&] {
    for (int i = 0; i < 4; ++i) std::swap(block[4 + i], block[8 + i]);
  };
  // Each pass runs DES over the three 8-byte pieces of the 24-byte block in turn. The passes
  // encrypt with the first key, swap, decrypt with the second key, swap back, and encrypt with the
  // third key.
  for (int k = 0; k < 3; ++k) e1.ProcessBlock(block + 8 * k);
  swap12();
  for (int k = 0; k < 3; ++k) d2.ProcessBlock(block + 8 * k);
  swap12();
  for (int k = 0; k < 3; ++k) e3.ProcessBlock(block + 8 * k);
  std::copy(block, block + 24, out);
}

TEST(EncryptionTest, ChainingMatchesSecondComputation) {
  const std::string password = "Pa55word";
  const std::vector<uint8_t> d128 = QVNRipemd128(Bytes(password));
  CryptoPP::Rijndael::Encryption aes(d128.data(), 16);
  CryptoPP::DES::Encryption des(d128.data(), 8);
  struct Case {
    TQVNCryptoAlgorithm Algorithm;
    size_t BlockSize;
    TBlockFn Encrypt;
  };
  const Case cases[] = {
      {craRijndael_128, 16, [&](const uint8_t* in, uint8_t* out) { aes.ProcessBlock(in, out); }},
      {craDES_Single, 8, [&](const uint8_t* in, uint8_t* out) { des.ProcessBlock(in, out); }},
      {craDES_Triple, 24, [&](const uint8_t* in, uint8_t* out) { ReferenceTripleDES(d128, in, out); }},
  };
  for (const Case& c : cases) {
    // 4056 is 253 blocks of 16 with 8 over, and exactly 507 blocks of 8 or 169 of 24. 4061 leaves
    // tails of 13, 5 and 5. A size of 5 is shorter than any block, so only the tail rule applies
    // to it.
    for (size_t n : {size_t{4056}, size_t{4061}, size_t{5}}) {
      SCOPED_TRACE(std::string(CryptoAlgorithmName(c.Algorithm)) + " n=" + std::to_string(n));
      std::vector<uint8_t> data = Pattern(n);
      std::vector<uint8_t> expected = ReferenceEncrypt(c.Encrypt, c.BlockSize, data);
      ASSERT_TRUE(QVNEncrypt(c.Algorithm, data, password));
      EXPECT_EQ(data, expected);
    }
  }
}

TEST(EncryptionTest, TailOfAPageUsesThePartialBlockRule) {
  // 4056 = 253 * 16 + 8: changing the last 8 plain bytes changes only those 8 bytes.
  std::vector<uint8_t> a = Pattern(4056), b = a;
  b[4055] ^= 1;
  ASSERT_TRUE(QVNEncrypt(craRijndael_128, a, "pw"));
  ASSERT_TRUE(QVNEncrypt(craRijndael_128, b, "pw"));
  // Only the last 8 bytes are XORed with E(f), and f depends only on the 253 whole cipher blocks.
  // So the first 4048 bytes agree, and the flipped plain bit flips exactly the same cipher bit.
  EXPECT_TRUE(std::equal(a.begin(), a.begin() + 4048, b.begin()));
  EXPECT_EQ(a[4055] ^ b[4055], 1);
}

TEST(EncryptionTest, EveryCipherRoundTripsAndIsDeterministic) {
  for (TQVNCryptoAlgorithm alg : kAll) {
    // Sizes of 0 and 1 are covered only by the tail rule; the larger sizes run through many whole
    // blocks.
    for (size_t n : {size_t{0}, size_t{1}, size_t{256}, size_t{4056}, size_t{8152}}) {
      SCOPED_TRACE(std::string(CryptoAlgorithmName(alg)) + " n=" + std::to_string(n));
      // Seeding with n plus the algorithm gives every case its own input.
      const std::vector<uint8_t> plain = Pattern(n, static_cast<uint32_t>(n + alg));
      std::vector<uint8_t> once = plain, twice = plain;
      ASSERT_TRUE(QVNEncrypt(alg, once, "correct horse"));
      ASSERT_TRUE(QVNEncrypt(alg, twice, "correct horse"));
      // Two encryptions under one password agree, so no random value enters the result.
      EXPECT_EQ(once, twice);
      // An empty buffer is always unchanged and a short one could match by chance, so inequality
      // is checked only from 16 bytes.
      if (n >= 16) {
        EXPECT_NE(once, plain);
      }
      std::vector<uint8_t> wrong = once;
      // One wrong character in the password still decrypts with success reported, only to wrong
      // bytes; the result alone does not reveal a wrong password.
      ASSERT_TRUE(QVNDecrypt(alg, wrong, "correct horsf"));
      if (n >= 16) {
        EXPECT_NE(wrong, plain);
      }
      ASSERT_TRUE(QVNDecrypt(alg, once, "correct horse"));
      EXPECT_EQ(once, plain);
    }
  }
}

TEST(EncryptionTest, UnknownAlgorithmFailsAndLeavesBufferAlone) {
  std::vector<uint8_t> data = Pattern(100), original = data;
  // Algorithm values outside the engine's list make both directions return false before any byte
  // changes.
  EXPECT_FALSE(QVNEncrypt(static_cast<TQVNCryptoAlgorithm>(8), data, "pw"));
  EXPECT_FALSE(QVNDecrypt(static_cast<TQVNCryptoAlgorithm>(255), data, "pw"));
  EXPECT_EQ(data, original);
}

TEST(EncryptionTest, ControlBlockProvesThePassword) {
  for (TQVNCryptoAlgorithm alg : kAll) {
    SCOPED_TRACE(CryptoAlgorithmName(alg));
    std::array<uint8_t, QVNControlBlockSize> block{};
    uint32_t crc = 0;
    // The block comes back encrypted under the password, and crc holds the CRC32 of its plain
    // bytes. A check with another password or an unknown algorithm fails.
    ASSERT_TRUE(QVNMakeControlBlock(alg, "right", block, crc));
    EXPECT_TRUE(QVNCheckControlBlock(alg, "right", block, crc));
    EXPECT_FALSE(QVNCheckControlBlock(alg, "wrong", block, crc));
    EXPECT_FALSE(QVNCheckControlBlock(static_cast<TQVNCryptoAlgorithm>(9), "right", block, crc));
  }
}

// Each control block is 256 fresh bytes of 0..254: no 255 ever, every other
// value in use across a few blocks, and no two blocks alike.
TEST(EncryptionTest, ControlBlockBytesAreFreshAndBelow255) {
  std::vector<std::array<uint8_t, QVNControlBlockSize>> plains;
  std::array<int, 256> seen{};
  for (int i = 0; i < 40; ++i) {
    std::array<uint8_t, QVNControlBlockSize> block{};
    uint32_t crc = 0;
    ASSERT_TRUE(QVNMakeControlBlock(craRijndael_128, "pw", block, crc));
    // Decrypting with the same password gives back the plain bytes, whose CRC32 is the value
    // returned in crc.
    ASSERT_TRUE(QVNDecrypt(craRijndael_128, block, "pw"));
    ASSERT_EQ(QVNCrc32(block), crc);
    for (uint8_t b : block) ++seen[b];
    for (const auto& earlier : plains) EXPECT_NE(block, earlier);
    plains.push_back(block);
  }
  // 40 blocks of 256 bytes give 10240 bytes, about 40 of each of the 255 allowed values, so every
  // value below 255 is expected to appear.
  EXPECT_EQ(seen[255], 0);
  for (int value = 0; value < 255; ++value) EXPECT_GT(seen[value], 0) << value;
}

TEST(EncryptionTest, AlgorithmNames) {
  for (TQVNCryptoAlgorithm alg : kAll) {
    // back starts as craSquare, so a call that returns true without writing back is caught for the
    // other seven algorithms.
    TQVNCryptoAlgorithm back = craSquare;
    ASSERT_TRUE(CryptoAlgorithmFromName(CryptoAlgorithmName(alg), back));
    EXPECT_EQ(back, alg);
  }
  TQVNCryptoAlgorithm unused;
  EXPECT_FALSE(CryptoAlgorithmFromName("rot13", unused));
}

TEST(TextCodingTest, Base64AndHex) {
  const std::pair<const char*, const char*> rfc4648[] = {{"", ""},
                                                         {"f", "Zg=="},
                                                         {"fo", "Zm8="},
                                                         {"foo", "Zm9v"},
                                                         {"foob", "Zm9vYg=="},
                                                         {"fooba", "Zm9vYmE="},
                                                         {"foobar", "Zm9vYmFy"}};
  for (auto [plain, coded] : rfc4648) {
    EXPECT_EQ(QVNBase64Encode(Bytes(plain)), coded);
    EXPECT_EQ(QVNBase64Decode(coded), Bytes(plain));
  }
  const std::vector<uint8_t> big = Pattern(1000);
  const std::string text = QVNBase64Encode(big);
  // Encoding puts no line breaks in the output for 1000 bytes, and decoding skips the CR LF
  // inserted at position 100.
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(QVNBase64Decode(text.substr(0, 100) + "\r\n" + text.substr(100)), big);

  // Hex is upper case by default and lower case when the second argument is true. A non-hex digit
  // or an odd number of digits makes decoding fail.
  EXPECT_EQ(QVNHexEncode(Bytes("\x01\xAB")), "01AB");
  EXPECT_EQ(QVNHexEncode(Bytes("\x01\xAB"), true), "01ab");
  std::vector<uint8_t> out;
  EXPECT_FALSE(QVNHexDecode("0G", out));
  EXPECT_FALSE(QVNHexDecode("012", out));
}

}  // namespace
}  // namespace qvn
