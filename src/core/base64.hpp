// Strict Base64 decoding, standard alphabet (A-Z a-z 0-9 + /), '=' padding.
//
// What the decoder accepts:
//   - groups of four symbols; a final group of two or three symbols must be
//     completed with "==" or "=" (padding is mandatory);
//   - carriage return and line feed anywhere, also between and after the
//     pad characters; they are skipped but still count in error offsets;
//   - nothing after the padding but CR and LF;
//   - any bits of the last symbol before the padding that carry no data
//     (they are not required to be zero);
//   - an empty text, or one of CR and LF only, which gives zero bytes.
// Everything else fails with "illegal base64 data at input byte <n>", n
// being the zero-based offset of the offending byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/error.hpp"

namespace vintrale::core {

// Room the decoder needs for an input of `encoded_size` bytes: three bytes
// for every four input bytes.
constexpr std::size_t base64DecodedMaxSize(std::size_t encoded_size) {
  return encoded_size / 4 * 3;
}

// Decodes `in` into `out`, which must hold at least
// base64DecodedMaxSize(in.size()) bytes, and returns the number of bytes
// decoded. On failure the contents of `out` are unspecified.
Result<std::size_t> decodeBase64(std::string_view in, std::span<std::uint8_t> out);

}  // namespace vintrale::core
