/*
 * Checks AES-128 decryption in CBC mode, which works in place on whole 16-byte blocks and leaves
 * the length unchanged. A published example first ties both the general entry point and the
 * library-backed routine to known plaintext. The library-backed routine then serves as the
 * reference for the VAES kernel on random input.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/aes/aes.hpp"
#include "platform/aes/aes_internal.hpp"
#include "platform/cpu/cpu.hpp"
#include "seeded_random.hpp"

namespace vintrale::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Key = std::array<std::uint8_t, 16>;

// Reads two digits per byte; a last odd digit is dropped, so "abc" gives the single byte 0xab.
Bytes FromHex(std::string_view hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(
        static_cast<std::uint8_t>(std::stoul(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// The text must stand for at most 16 bytes, the size of the array; a shorter one leaves zeros at
// the end.
Key KeyFromHex(std::string_view hex) {
  const Bytes b = FromHex(hex);
  Key k{};
  std::copy(b.begin(), b.end(), k.begin());
  return k;
}

// NIST SP 800-38A, F.2.2 (CBC-AES128.Decrypt).
const Key kNistKey = KeyFromHex("2b7e151628aed2a6abf7158809cf4f3c");
const Key kNistIV = KeyFromHex("000102030405060708090a0b0c0d0e0f");
const Bytes kNistCiphertext = FromHex(
    "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
    "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7");
const Bytes kNistPlain = FromHex(
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");

TEST(AESTest, DecryptsTheStandardsExample) {
  Bytes data = kNistCiphertext;
  ASSERT_TRUE(DecryptAES128CBC(kNistKey, kNistIV, data));
  EXPECT_EQ(data, kNistPlain);
  // The first call overwrote the buffer with plaintext, so the ciphertext is copied in again.
  data = kNistCiphertext;
  ASSERT_TRUE(decryptAES128CBCWithLibrary(kNistKey, kNistIV, data));
  EXPECT_EQ(data, kNistPlain);
}

TEST(AESTest, RefusesPartialBlocksAndTakesNone) {
  // 20 bytes are one block and 4 bytes over, which is refused; an empty buffer is zero blocks and
  // succeeds.
  Bytes partial(20, 0);
  EXPECT_FALSE(DecryptAES128CBC(kNistKey, kNistIV, partial));
  Bytes none;
  EXPECT_TRUE(DecryptAES128CBC(kNistKey, kNistIV, none));
}

// The VAES kernel against the library, in place, for every block count up
// to a few groups of eight (so every remainder after the groups), then a
// long run, each with a key and IV of its own.
TEST(AESTest, VAESKernelMatchesTheLibrary) {
#if defined(VINTRALE_AVX2_KERNELS)
  // The build having the kernel does not mean the processor can run it, hence this second check at
  // run time.
  if (!HasVAES()) GTEST_SKIP() << "no VAES on this processor";
  // The fixed seed repeats the same bytes on every run, so a mismatch can be reproduced.
  seeded_random::SeededRandom rng(37);
  const auto random_bytes = [&](std::size_t n) {
    Bytes b(n);
    for (std::uint8_t& x : b) x = static_cast<std::uint8_t>(rng.Below(256));
    return b;
  };
  std::vector<std::size_t> block_counts;
  for (std::size_t n = 0; n <= 40; ++n) block_counts.push_back(n);
  // 65541 blocks are 8192 groups of eight and 5 left over.
  block_counts.push_back(65536 + 5);
  for (const std::size_t blocks : block_counts) {
    Key key;
    Key iv;
    const Bytes k = random_bytes(16);
    const Bytes v = random_bytes(16);
    std::copy(k.begin(), k.end(), key.begin());
    std::copy(v.begin(), v.end(), iv.begin());
    // Random bytes will do as ciphertext, because CBC decryption is defined for any whole blocks.
    const Bytes ciphertext = random_bytes(blocks * 16);
    Bytes by_library = ciphertext;
    Bytes by_kernel = ciphertext;
    ASSERT_TRUE(decryptAES128CBCWithLibrary(key, iv, by_library));
    decryptAES128CBCOnVAES(key, iv, by_kernel);
    EXPECT_EQ(by_kernel, by_library) << blocks << " blocks";
  }
#else
  GTEST_SKIP() << "no AVX2 kernels in this build";
#endif
}

}  // namespace
}  // namespace vintrale::platform
