// AES-128-CBC decryption through Windows CNG (bcrypt.dll).
#include <windows.h>
// windows.h first: bcrypt.h relies on its types.
#include <bcrypt.h>

#include <algorithm>
#include <array>
#include <cstddef>

#include "platform/aes/aes_internal.hpp"

namespace vintrale::platform {

namespace {

// The AES provider, opened once with CBC chaining and kept for the life of
// the process. The handle is only read after this set-up, which the
// function-local static makes thread-safe; CNG lets many threads make keys
// from one provider at once.
BCRYPT_ALG_HANDLE aesCBCProvider() {
  static const BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE alg = nullptr;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&alg, BCRYPT_AES_ALGORITHM, nullptr, 0))) {
      return BCRYPT_ALG_HANDLE{nullptr};
    }
    if (!BCRYPT_SUCCESS(
            BCryptSetProperty(alg, BCRYPT_CHAINING_MODE,
                              reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(BCRYPT_CHAIN_MODE_CBC)),
                              sizeof(BCRYPT_CHAIN_MODE_CBC), 0))) {
      BCryptCloseAlgorithmProvider(alg, 0);
      return BCRYPT_ALG_HANDLE{nullptr};
    }
    return alg;
  }();
  return provider;
}

class KeyHandle {
 public:
  KeyHandle() = default;
  KeyHandle(const KeyHandle&) = delete;
  KeyHandle& operator=(const KeyHandle&) = delete;
  ~KeyHandle() {
    if (key_ != nullptr) BCryptDestroyKey(key_);
  }
  BCRYPT_KEY_HANDLE* out() { return &key_; }
  BCRYPT_KEY_HANDLE get() const { return key_; }

 private:
  BCRYPT_KEY_HANDLE key_ = nullptr;
};

// CNG counts in ULONG; larger inputs go through in whole blocks below that.
constexpr std::size_t kMaxChunk = 0x7FFFFFF0;

}  // namespace

bool decryptAES128CBCWithLibrary(std::span<const std::uint8_t, 16> key,
                                 std::span<const std::uint8_t, 16> iv,
                                 std::span<std::uint8_t> data) {
  if (data.size() % 16 != 0) return false;
  if (data.empty()) return true;
  BCRYPT_ALG_HANDLE alg = aesCBCProvider();
  if (alg == nullptr) return false;
  KeyHandle k;
  // With no key object buffer given, CNG allocates and frees it itself.
  if (!BCRYPT_SUCCESS(BCryptGenerateSymmetricKey(alg, k.out(), nullptr, 0,
                                                 const_cast<PUCHAR>(key.data()),
                                                 static_cast<ULONG>(key.size()), 0))) {
    return false;
  }
  // BCryptDecrypt advances the IV it is given, which also carries the chain
  // from one chunk to the next; the caller's IV stays untouched.
  std::array<UCHAR, 16> chain;
  std::copy(iv.begin(), iv.end(), chain.begin());
  std::uint8_t* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    const ULONG chunk = static_cast<ULONG>(std::min(left, kMaxChunk));
    ULONG written = 0;
    // Input and output may be the same buffer; flags 0: no padding.
    if (!BCRYPT_SUCCESS(BCryptDecrypt(k.get(), p, chunk, nullptr, chain.data(),
                                      static_cast<ULONG>(chain.size()), p, chunk, &written, 0)) ||
        written != chunk) {
      SecureZeroMemory(chain.data(), chain.size());
      return false;
    }
    p += chunk;
    left -= chunk;
  }
  SecureZeroMemory(chain.data(), chain.size());
  return true;
}

}  // namespace vintrale::platform
