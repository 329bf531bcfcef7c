// The Base64 decoder with its block decoder chosen by the caller, for the
// tests, fuzzers and benchmarks that pin each one; the program itself uses
// base64.hpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/base64.hpp"
#include "core/error.hpp"

namespace vintrale::core {

// Which block decoder runs ahead of the exact byte-by-byte one. All give
// the same results; the choice only exists so that tests and benchmarks
// can pin each of them.
enum class Base64Kernel {
  kFastest,  // the widest one this processor runs (AVX2 where available)
  kScalar,   // eight symbols a step through lookup tables
  kBytewise  // the exact decoder alone
};

// decodeBase64 with the given block decoder.
Result<std::size_t> decodeBase64(std::string_view in, std::span<std::uint8_t> out,
                                 Base64Kernel kernel);

// The same, into a new string.
Result<std::string> decodeBase64(std::string_view in, Base64Kernel kernel);

}  // namespace vintrale::core
