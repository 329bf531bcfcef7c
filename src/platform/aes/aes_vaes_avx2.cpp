// AES-128-CBC decryption with AES-NI and VAES, compiled for AVX2 with
// -mvaes -maes (see platform/cpu/cpu.hpp). Every block of CBC decryption
// depends only on ciphertext, so eight are decrypted at once, two to a
// 256-bit register: that keeps both of the processor's AES units busy
// through the rounds' latency, where the library's xmm loop fills half of
// each. The key schedule is made with AESKEYGENASSIST and AESIMC (the
// equivalent inverse cipher of FIPS 197, 5.3.5) and wiped before returning.
#include "platform/cpu/cpu.hpp"

#if defined(VINTRALE_AVX2_KERNELS)

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/aes/aes_internal.hpp"

namespace vintrale::platform {
namespace {

constexpr std::size_t kRounds = 10;
constexpr std::size_t kBlock = 16;
constexpr std::size_t kBlocksAtOnce = 8;

// A plain array: vector types lose their alignment attribute as template
// arguments.
struct RoundKeys {
  __m128i key[kRounds + 1];
};

// Clears key material that is never read again; the barrier keeps the
// stores.
template <typename Keys>
void wipe(Keys& keys) {
  for (auto& k : keys) k = decltype(+k){};
  asm volatile("" : : "r"(&keys) : "memory");
}

// One step of the AES-128 key expansion: `assist` is AESKEYGENASSIST of the
// previous round key with the step's round constant.
inline __m128i nextRoundKey(__m128i key, __m128i assist) {
  assist = _mm_shuffle_epi32(assist, 0xFF);
  key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
  key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
  key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
  return _mm_xor_si128(key, assist);
}

// The round keys of the equivalent inverse cipher, in the order decryption
// uses them. AESKEYGENASSIST takes its round constant as an immediate, so
// the ten steps are written out.
void decryptionKeys(const std::uint8_t* key, RoundKeys& keys) {
  __m128i e[kRounds + 1];
  e[0] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key));
  e[1] = nextRoundKey(e[0], _mm_aeskeygenassist_si128(e[0], 0x01));
  e[2] = nextRoundKey(e[1], _mm_aeskeygenassist_si128(e[1], 0x02));
  e[3] = nextRoundKey(e[2], _mm_aeskeygenassist_si128(e[2], 0x04));
  e[4] = nextRoundKey(e[3], _mm_aeskeygenassist_si128(e[3], 0x08));
  e[5] = nextRoundKey(e[4], _mm_aeskeygenassist_si128(e[4], 0x10));
  e[6] = nextRoundKey(e[5], _mm_aeskeygenassist_si128(e[5], 0x20));
  e[7] = nextRoundKey(e[6], _mm_aeskeygenassist_si128(e[6], 0x40));
  e[8] = nextRoundKey(e[7], _mm_aeskeygenassist_si128(e[7], 0x80));
  e[9] = nextRoundKey(e[8], _mm_aeskeygenassist_si128(e[8], 0x1B));
  e[10] = nextRoundKey(e[9], _mm_aeskeygenassist_si128(e[9], 0x36));
  __m128i* d = keys.key;
  d[0] = e[kRounds];
  for (std::size_t r = 1; r < kRounds; ++r) d[r] = _mm_aesimc_si128(e[kRounds - r]);
  d[kRounds] = e[0];
  wipe(e);
}

inline __m128i load128(const std::uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline __m256i load256(const std::uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

}  // namespace

void decryptAES128CBCOnVAES(std::span<const std::uint8_t, 16> key,
                            std::span<const std::uint8_t, 16> iv, std::span<std::uint8_t> data) {
  RoundKeys keys;
  decryptionKeys(key.data(), keys);
  const __m128i* d = keys.key;
  __m256i wide[kRounds + 1];
  for (std::size_t r = 0; r <= kRounds; ++r) wide[r] = _mm256_broadcastsi128_si256(d[r]);

  std::uint8_t* p = data.data();
  const std::size_t blocks = data.size() / kBlock;
  // The ciphertext block before the next one to decrypt.
  __m128i previous = load128(iv.data());
  std::size_t i = 0;
  for (; i + kBlocksAtOnce <= blocks; i += kBlocksAtOnce) {
    std::uint8_t* at = p + i * kBlock;
    // Every ciphertext block this group needs is read before any of its
    // plain text is written over it.
    __m256i x0 = load256(at);
    __m256i x1 = load256(at + 2 * kBlock);
    __m256i x2 = load256(at + 4 * kBlock);
    __m256i x3 = load256(at + 6 * kBlock);
    const __m256i c0 = _mm256_inserti128_si256(_mm256_castsi128_si256(previous), load128(at), 1);
    const __m256i c1 = load256(at + 1 * kBlock);
    const __m256i c2 = load256(at + 3 * kBlock);
    const __m256i c3 = load256(at + 5 * kBlock);
    previous = load128(at + 7 * kBlock);

    x0 = _mm256_xor_si256(x0, wide[0]);
    x1 = _mm256_xor_si256(x1, wide[0]);
    x2 = _mm256_xor_si256(x2, wide[0]);
    x3 = _mm256_xor_si256(x3, wide[0]);
    for (std::size_t r = 1; r < kRounds; ++r) {
      x0 = _mm256_aesdec_epi128(x0, wide[r]);
      x1 = _mm256_aesdec_epi128(x1, wide[r]);
      x2 = _mm256_aesdec_epi128(x2, wide[r]);
      x3 = _mm256_aesdec_epi128(x3, wide[r]);
    }
    x0 = _mm256_aesdeclast_epi128(x0, wide[kRounds]);
    x1 = _mm256_aesdeclast_epi128(x1, wide[kRounds]);
    x2 = _mm256_aesdeclast_epi128(x2, wide[kRounds]);
    x3 = _mm256_aesdeclast_epi128(x3, wide[kRounds]);

    _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), _mm256_xor_si256(x0, c0));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(at + 2 * kBlock), _mm256_xor_si256(x1, c1));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(at + 4 * kBlock), _mm256_xor_si256(x2, c2));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(at + 6 * kBlock), _mm256_xor_si256(x3, c3));
  }
  // The last few blocks one at a time.
  for (; i < blocks; ++i) {
    std::uint8_t* at = p + i * kBlock;
    const __m128i c = load128(at);
    __m128i x = _mm_xor_si128(c, d[0]);
    for (std::size_t r = 1; r < kRounds; ++r) x = _mm_aesdec_si128(x, d[r]);
    x = _mm_aesdeclast_si128(x, d[kRounds]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at), _mm_xor_si128(x, previous));
    previous = c;
  }

  wipe(keys.key);
  wipe(wide);
}

}  // namespace vintrale::platform

#endif  // VINTRALE_AVX2_KERNELS
