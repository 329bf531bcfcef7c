// findNonPlainASCII: the first byte of a text that is not plain printable
// ASCII (U+0020..U+007E, platform::IsPlainASCII). Cleaning a line has work
// to do only at such bytes (a control byte, DEL, or the start of a
// non-ASCII character), so it skips from one to the next with this scan.
//
// The scan looks at 16 bytes at a time with SSE2 where the baseline has it
// (VINTRALE_HAVE_SSE2, every x86-64 target), else at 8 bytes at a time in
// a 64-bit word; the forms are in ascii_scan_internal.hpp.
#pragma once

#include <cstddef>

#include "core/ascii_scan_internal.hpp"
#include "platform/cpu/cpu.hpp"

namespace vintrale::core {

// Index of the first byte of data[0, size) outside U+0020..U+007E, or size.
inline std::size_t findNonPlainASCII(const char* data, std::size_t size) {
#ifdef VINTRALE_HAVE_SSE2
  return scan_detail::findNonPlainASCIISSE2(data, size);
#else
  return scan_detail::findNonPlainASCIISwar(data, size);
#endif
}

}  // namespace vintrale::core
