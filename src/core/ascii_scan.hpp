// Finding the first byte of a text that is not plain printable ASCII
// (U+0020..U+007E). Such a byte is the only thing that ends a line (a line
// feed) or makes the cleaning of a line do any work (a control byte, DEL or
// the start of a non-ASCII character), so the extraction runs this scan over
// nearly all of its input: it looks at eight bytes at a time.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vintrale::core {

constexpr bool isPlainAscii(unsigned char b) { return b >= 0x20 && b <= 0x7E; }

// A word with the high bit set in the lowest-addressed byte of `w` that is
// not plain ASCII, and possibly in higher bytes after it; zero when all
// eight bytes are plain. Only the lowest set bit is exact: a borrow or a
// carry from a flagged byte may flag the bytes above it, never below.
constexpr std::uint64_t nonPlainAsciiMask(std::uint64_t w) {
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kHigh = 0x8080808080808080;
  // For bytes below 0x80 (the high bit of w covers the others):
  //   b - 0x20 borrows, setting the high bit, exactly when b < 0x20;
  //   b + 0x01 reaches 0x80 exactly when b == 0x7F.
  return ((w - 0x20 * kOnes) | (w + kOnes) | w) & kHigh;
}

// Index of the first byte of data[0, size) that is not plain ASCII, or size.
inline std::size_t findNonPlainAscii(const char* data, std::size_t size) {
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, data + i, 8);
    if constexpr (std::endian::native == std::endian::big) w = std::byteswap(w);
    if (const std::uint64_t mask = nonPlainAsciiMask(w)) {
      return i + static_cast<std::size_t>(std::countr_zero(mask)) / 8;
    }
  }
  for (; i < size; ++i) {
    if (!isPlainAscii(static_cast<unsigned char>(data[i]))) return i;
  }
  return size;
}

}  // namespace vintrale::core
