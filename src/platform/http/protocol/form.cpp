#include "platform/http/protocol/form.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "platform/cpu/cpu.hpp"
#include "platform/http/protocol/form_groups.hpp"
#include "platform/http/protocol/form_internal.hpp"
#include "platform/http/protocol/media_type.hpp"
#include "platform/memory/thread_spares.hpp"
#include "platform/text/ascii.hpp"

#ifdef VINTRALE_HAVE_SSE2
#include <emmintrin.h>
#endif

namespace vintrale::http {
namespace {

// The decoder looks at the input in blocks of 64 bytes and finds the bytes
// it must act on, the special ones, for a whole block at once as a bit mask,
// so that its cost follows the number of escapes rather than the number of
// bytes; the runs between them are copied whole. Without SSE2 (no x86-64
// build) the masks are worked out byte by byte. Special are '%' and '+'
// (escapes), '&' (the end of the piece) and ';' (which drops the piece).
constexpr std::ptrdiff_t kBlockSize = 64;
constexpr std::array<char, 4> kSpecialBytes = {'%', '+', '&', ';'};

constexpr bool isSpecialByte(char c) {
  return std::ranges::find(kSpecialBytes, c) != kSpecialBytes.end();
}

#ifdef VINTRALE_HAVE_SSE2

// Bit i set when block[i] is special, for the 64 bytes at `block`.
std::uint64_t specialBitsOfFullBlock(const char* block) {
  std::uint64_t bits = 0;
  for (int i = 0; i < kBlockSize; i += 16) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + i));
    __m128i hits = _mm_setzero_si128();
    for (char c : kSpecialBytes) hits = _mm_or_si128(hits, _mm_cmpeq_epi8(bytes, _mm_set1_epi8(c)));
    bits |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(hits))} << i;
  }
  return bits;
}

#endif

// Bit i set when block[i] is special, for the bytes of the block that lie
// before `end`: at most kBlockSize of them, however far `end` lies.
std::uint64_t specialBitsOfBlock(const char* block, const char* end) {
#ifdef VINTRALE_HAVE_SSE2
  if (end - block >= kBlockSize) return specialBitsOfFullBlock(block);
#endif
  std::uint64_t bits = 0;
  for (int i = 0; i < kBlockSize && block + i < end; ++i) {
    if (isSpecialByte(block[i])) bits |= std::uint64_t{1} << i;
  }
  return bits;
}

struct Decoded {
  std::string text;
  std::size_t read = 0;  // input bytes taken, up to the stop
  bool well_formed = true;
};

// Decodes `in` up to its first '&', or its end. Not well-formed when a ';'
// or a '%' without two hex digits after it comes first; `read` then points
// at it, and `text` is to be ignored.
Decoded decodeUpToAmpersand(std::string_view in, [[maybe_unused]] FormKernel kernel) {
  Decoded result;
  if (in.empty()) return result;  // its data() may be null, which memcpy does not take
  result.text = platform::ThreadSpares<std::string>::Take();
  // The output never runs ahead of the input (escapes only shrink), so
  // in.size() bytes are enough: one allocation, no zero-fill.
  result.text.resize_and_overwrite(in.size(), [&](char* out, std::size_t) {
    const char* const begin = in.data();
    const char* const end = begin + in.size();
    const char* from = begin;  // the first input byte not yet copied
    char* to = out;
    // Copies the run [from, stop), which holds no special byte. Short runs
    // are copied as a fixed 32 bytes, cheaper than an exact copy; the bytes
    // past the run are written again later, and stay within `out` since `to`
    // never runs ahead of `from`.
    auto copy_run = [&](const char* stop) {
      std::ptrdiff_t n = stop - from;
      if (n <= 32 && end - from >= 32) {
        std::memcpy(to, from, 32);
      } else {
        std::memcpy(to, from, static_cast<std::size_t>(n));
      }
      to += n;
    };
    auto stop = [&](const char* at, bool well_formed) {
      result.read = static_cast<std::size_t>(at - begin);
      result.well_formed = well_formed;
      return static_cast<std::size_t>(to - out);
    };
    const char* first_block = begin;
#if defined(VINTRALE_AVX2_KERNELS)
    if (kernel == FormKernel::kFastest && platform::HasAVX2()) {
      const GroupProgress groups = decodeFormGroupsAVX2(in, out);
      from = first_block = begin + groups.read;
      to = out + groups.written;
    }
#endif
    for (const char* block = first_block; block < end; block += kBlockSize) {
      for (std::uint64_t bits = specialBitsOfBlock(block, end); bits != 0; bits &= bits - 1) {
        // The two digits of an escape are never special, so no bit points
        // into an escape already decoded, even one that reached into this
        // block from the one before.
        const char* special = block + std::countr_zero(bits);
        copy_run(special);
        if (*special == '%') {
          if (end - special < 3) return stop(special, false);
          std::uint8_t high = platform::HexDigitValue(special[1]);
          std::uint8_t low = platform::HexDigitValue(special[2]);
          if ((high | low) > 0xF) return stop(special, false);
          *to++ = static_cast<char>(high << 4 | low);
          from = special + 3;
        } else if (*special == '+') {
          *to++ = ' ';
          from = special + 1;
        } else {
          return stop(special, *special == '&');
        }
      }
    }
    copy_run(end);
    return stop(end, true);
  });
  // A short value taken from a long body need not keep the room for all of
  // it.
  if (result.text.size() < result.text.capacity() / 2) result.text.shrink_to_fit();
  return result;
}

// Whether the raw (still encoded) field name `raw`, which holds no '&',
// decodes to `name` and keeps its piece (holds no ';').
bool nameMatches(std::string_view raw, std::string_view name, FormKernel kernel) {
  // Decoding never lengthens a name and shortens it at most threefold ("%XX"
  // to one byte), so most names are told apart by their length alone.
  if (raw.size() < name.size() || raw.size() > 3 * name.size()) return false;
  if (raw.find_first_of("%+;") == std::string_view::npos) return raw == name;
  Decoded decoded = decodeUpToAmpersand(raw, kernel);
  return decoded.well_formed && decoded.text == name;
}

}  // namespace

Form::Form(const Request& r)
    : readable_(r.body_state == BodyState::kComplete && isFormURLEncoded(r.content_type)),
      body_(r.body) {}

std::string Form::Value(std::string_view name) const {
  return readable_ ? formValue(body_, name) : std::string();
}

std::string formValue(std::string_view body, std::string_view name) {
  return formValue(body, name, FormKernel::kFastest);
}

std::string formValue(std::string_view body, std::string_view name, FormKernel kernel) {
  // A raw name longer than this cannot decode to `name` (see nameMatches),
  // so the search for the end of a name never goes further.
  const std::size_t longest_raw_name = 3 * name.size();
  while (!body.empty()) {
    if (body.front() == '&') {  // an empty piece
      body.remove_prefix(1);
      continue;
    }
    std::size_t limit = std::min(body.size(), longest_raw_name + 1);
    std::size_t name_end = 0;
    while (name_end < limit && body[name_end] != '=' && body[name_end] != '&') ++name_end;

    std::size_t resume = name_end;  // this piece's '&' lies at or after it
    if (name_end <= longest_raw_name && nameMatches(body.substr(0, name_end), name, kernel)) {
      if (name_end == body.size() || body[name_end] == '&') return {};  // no '=': empty value
      Decoded value = decodeUpToAmpersand(body.substr(name_end + 1), kernel);
      if (value.well_formed) return std::move(value.text);
      resume = name_end + 1 + value.read;
    }
    std::size_t ampersand = body.find('&', resume);
    body.remove_prefix(ampersand == std::string_view::npos ? body.size() : ampersand + 1);
  }
  return {};
}

}  // namespace vintrale::http
