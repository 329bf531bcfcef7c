// What base64.cpp shares with its AVX2 kernel, which lives in
// base64_avx2.cpp since it is compiled for AVX2 (see platform/cpu/cpu.hpp).
#pragma once

#include <cstddef>
#include <cstdint>

namespace vintrale::core {

// Where a decode stands: input read up to `si`, output written up to `di`.
struct Base64Cursor {
  const std::uint8_t* in;
  std::size_t in_size;
  std::size_t si;
  std::uint8_t* out;
  std::size_t out_size;
  std::size_t di;
};

// 32 symbols a step, after W. Mula and D. Lemire, "Faster Base64 Encoding
// and Decoding using AVX2 Instructions" (2018): classify each byte by its
// two nibbles, translate ASCII to 6-bit values with one more shuffle, then
// pack four 6-bit values into three bytes with multiply-adds. Writes 32
// bytes for 24 decoded, so it stops 32 bytes before the end of `out`.
// Call it only where VINTRALE_AVX2_KERNELS is defined and HasAVX2() holds.
void decodeBase64BlocksAVX2(Base64Cursor& c);

}  // namespace vintrale::core
