// AES-128 in CBC mode, decryption only, through the system's crypto library
// (OpenSSL libcrypto on POSIX, CNG on Windows). The backend is chosen at
// build time; callers see only this interface.
#pragma once

#include <cstdint>
#include <span>

namespace vintrale::platform {

// Decrypts `data` in place with AES-128-CBC. No padding is checked or
// removed: the output is exactly as long as the input. `data.size()` must be
// a multiple of 16 (zero is fine). Returns false only when the cipher could
// not be set up or run; the key never appears in any message.
bool DecryptAES128CBC(std::span<const std::uint8_t, 16> key, std::span<const std::uint8_t, 16> iv,
                      std::span<std::uint8_t> data);

}  // namespace vintrale::platform
