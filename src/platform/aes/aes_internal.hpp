// The two ways DecryptAES128CBC (aes.hpp) can go, held apart for tests and
// benchmarks: the system's crypto library (aes_openssl.cpp, aes_cng.cpp)
// and the VAES kernel (aes_vaes_avx2.cpp). Both decrypt in place, as
// DecryptAES128CBC promises; the program calls only DecryptAES128CBC.
#pragma once

#include <cstdint>
#include <span>

namespace vintrale::platform {

// Through the system's library. `data.size()` must be a multiple of 16.
bool decryptAES128CBCWithLibrary(std::span<const std::uint8_t, 16> key,
                                 std::span<const std::uint8_t, 16> iv,
                                 std::span<std::uint8_t> data);

// With AES-NI and VAES, eight blocks at a time in four 256-bit registers (CBC
// decryption needs no result of one block for the next). `data.size()` must
// be a multiple of 16. Call only where VINTRALE_AVX2_KERNELS is defined and
// HasVAES() holds.
void decryptAES128CBCOnVAES(std::span<const std::uint8_t, 16> key,
                            std::span<const std::uint8_t, 16> iv, std::span<std::uint8_t> data);

}  // namespace vintrale::platform
