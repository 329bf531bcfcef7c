// The link rules of absolute_link.hpp worked out on masks of 64 bytes at a
// time (byte_masks.hpp), for the common case where scheme and authority lie
// within the first 64 bytes. Links differ in where their parts begin and
// end, so byte loops would end at a different place for each, which costs
// more than the bytes themselves; bit arithmetic does not. Uncommon shapes
// (a bracketed host, an escape in the host, a userinfo) go to the rule
// after rule helpers for their part; a scheme of kSchemeBytes (16) or more, or an
// authority that runs past the window, leaves the whole text to
// isAbsoluteLinkBytewise.
//
// Internal to the link test, and shared by isAbsoluteLink and both forms of
// judgePlainLines (absolute_link.cpp for the baseline, plain_line_avx2.cpp
// for AVX2). It declares nothing that another file defines: the rule after
// rule checks it falls back on are declared in absolute_link_internal.hpp. The helpers are in an
// unnamed namespace so that the file compiled for AVX2 gets copies of its own and shares no inline
// code with the baseline, and marked VINTRALE_FORCE_INLINE so that each form is one loop at every
// optimisation level.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>

#include "core/absolute_link.hpp"
#include "core/absolute_link_internal.hpp"
#include "core/byte_masks.hpp"
#include "core/force_inline.hpp"
#include "platform/text/ascii.hpp"

namespace vintrale::core {

namespace {

enum class Head { kFails, kPasses, kTooLong };

constexpr std::uint64_t lowBits(std::size_t n) {
  return n >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
}
constexpr std::uint64_t bitRange(std::size_t from, std::size_t to) {
  return lowBits(to) & ~lowBits(from);
}
constexpr unsigned highest(std::uint64_t m) {
  return 63 - static_cast<unsigned>(std::countl_zero(m));
}
constexpr unsigned lowest(std::uint64_t m) { return static_cast<unsigned>(std::countr_zero(m)); }
// The bits below the lowest set bit of `m`; all bits when `m` is zero.
constexpr std::uint64_t belowLowest(std::uint64_t m) { return (m & (~m + 1)) - 1; }
constexpr std::uint64_t allIf(bool b) { return ~std::uint64_t{b} + 1; }

// Bits 0 and 1 for whether p[0] and p[1] are hex digits.
VINTRALE_FORCE_INLINE unsigned hexAtKnown(const char* p) {
  return static_cast<unsigned>(platform::IsHexDigit(p[0])) |
         static_cast<unsigned>(platform::IsHexDigit(p[1])) << 1;
}

// Checks the escapes after the authority, 64 bytes at a time, keeping track
// of where path, query and fragment begin. The query (from the first '?'
// before the first '#' up to that '#') is not examined. An escape is judged
// on the raw bytes after it, which is the same as judging it within its
// part, since no byte that ends a part is a hex digit.
class EscapeCheck {
 public:
  // Masks of text[base, base + 64), `percent`, `query` and `hash` cleared
  // below the part still to be checked and from the text's end on;
  // `hex_after` has bit 0 (bit 1) set when text[base + 64] (text[base + 65])
  // is a hex digit.
  VINTRALE_FORCE_INLINE void feed(const EscapeMasks& m, unsigned hex_after) {
    const std::uint64_t before_hash = belowLowest(m.hash);
    const std::uint64_t from_first_query = before_hash & ~belowLowest(m.query & before_hash);
    const std::uint64_t in_query = (query_ & before_hash) | (path_ & from_first_query);
    fragment_ |= allIf(m.hash != 0);
    query_ = ~fragment_ & (query_ | allIf(in_query != 0));
    path_ = ~fragment_ & ~query_;

    // A '%' at bit i needs hex digits at bits i + 1 and i + 2.
    const std::uint64_t next1 = (m.hex >> 1) | (std::uint64_t{hex_after & 1} << 63);
    const std::uint64_t next2 = (m.hex >> 2) | (std::uint64_t{hex_after} << 62);
    bad_ |= m.percent & ~in_query & ~(next1 & next2);
  }

  bool ok() const { return bad_ == 0; }

 private:
  // All bits set for the part the last window ended in, none for the others.
  std::uint64_t path_ = ~std::uint64_t{0};
  std::uint64_t query_ = 0;
  std::uint64_t fragment_ = 0;
  std::uint64_t bad_ = 0;
};

VINTRALE_FORCE_INLINE EscapeMasks escapesFrom(const HeadMasks& m, std::uint64_t part) {
  return {m.not_plain, m.percent & part, m.query & part, m.hash & part, m.hex};
}

// Where the line after a plain run ending at `end` goes on, when the run is
// a whole line as judgePlainLines needs it: ended by LF or CR LF, and not by
// a space (which trimming would remove, changing the text to judge).
VINTRALE_FORCE_INLINE std::optional<std::size_t> nextLine(std::string_view rest, std::size_t end) {
  if (end > 0 && rest[end - 1] == ' ') return std::nullopt;
  if (rest[end] == '\n') return end + 1;
  if (rest[end] == '\r' && rest[end + 1] == '\n') return end + 2;
  return std::nullopt;
}

// Scheme, "//", authority, host and userinfo of the text whose first 64
// bytes `m` describes, of which `inside` marks those before the text's end.
// `text` holds at least the bytes that `inside` marks. On kPasses,
// `authority_end` is where the path, query or fragment begins; the escapes
// from there on are left to EscapeCheck.
VINTRALE_FORCE_INLINE Head judgeHead(const HeadMasks& m, std::uint64_t inside,
                                     std::string_view text, unsigned& authority_end) {
  const unsigned scheme = lowest(~(m.scheme & inside));
  if (scheme >= kSchemeBytes) return Head::kTooLong;
  if (scheme == 0 || !platform::IsASCIILetter(text[0]) || !((m.colon & inside) >> scheme & 1) ||
      ((m.slash & inside) >> (scheme + 1) & 3) != 3) {
    return Head::kFails;
  }

  // The authority runs up to '/', '?', '#' or the end; the host follows
  // its last '@'.
  const unsigned start = scheme + 3;
  const std::uint64_t ends = (m.slash | m.query | m.hash | ~inside) & ~lowBits(start);
  if (ends == 0) return Head::kTooLong;
  const unsigned end = lowest(ends);
  const std::uint64_t ats = m.at & bitRange(start, end);
  const unsigned host_start = ats ? highest(ats) + 1 : start;
  const std::uint64_t host = bitRange(host_start, end);
  if (host == 0) return Head::kFails;

  bool ok;
  if (text[host_start] == '[' || (m.percent & host)) {
    ok = hostValid(text.substr(host_start, end - host_start));
  } else {
    const std::uint64_t colons = m.colon & host;
    const unsigned port = colons ? highest(colons) + 1 : end;
    ok = !(m.not_host & host) && !(~m.digit & bitRange(port, end));
  }
  if (ats) ok = ok && userinfoValid(text.substr(start, highest(ats) - start));
  authority_end = end;
  return ok ? Head::kPasses : Head::kFails;
}

// One line as judgePlainLines judges it.
struct PlainLine {
  std::size_t length;  // of the line, without its LF or CR LF
  std::size_t next;    // where the next line starts
  bool kept;           // the line passes the link test
};

// The line at the start of `rest` with the given forms of the byte masks,
// which are inlined: working out the masks of every window of every line is
// most of its work. Nothing when judgePlainLines would stop at it.
template <HeadMasks headMasksHere(const char*), EscapeMasks escapeMasksHere(const char*)>
VINTRALE_FORCE_INLINE std::optional<PlainLine> judgePlainLineWith(std::string_view rest) {
  // Every window read, and the two bytes after it, must lie in `rest`.
  constexpr std::size_t kReach = 64 + 2;
  if (rest.size() < kReach || rest[0] == ' ') return std::nullopt;

  const HeadMasks m = headMasksHere(rest.data());
  // Most lines that are not plain show it within the first 64 bytes; they
  // go to the general path before any judging.
  if (m.not_plain && !nextLine(rest, lowest(m.not_plain))) return std::nullopt;
  unsigned authority_end = 0;
  const Head head = judgeHead(m, belowLowest(m.not_plain), rest, authority_end);
  if (head == Head::kTooLong) return std::nullopt;

  // Find the line's end, checking the escapes on the way.
  EscapeCheck escapes;
  std::uint64_t stop = m.not_plain;
  escapes.feed(escapesFrom(m, belowLowest(stop) & ~lowBits(authority_end)),
               hexAtKnown(rest.data() + 64));
  std::size_t base = 0;
  while (stop == 0) {
    base += 64;
    if (rest.size() < base + kReach) return std::nullopt;
    const EscapeMasks e = escapeMasksHere(rest.data() + base);
    stop = e.not_plain;
    const std::uint64_t part = belowLowest(stop);
    escapes.feed({0, e.percent & part, e.query & part, e.hash & part, e.hex},
                 hexAtKnown(rest.data() + base + 64));
  }

  const std::size_t end = base + lowest(stop);
  const std::optional<std::size_t> next = nextLine(rest, end);
  if (!next) return std::nullopt;
  return PlainLine{end, *next, head == Head::kPasses && escapes.ok()};
}

// isAbsoluteLink with the given forms of the byte masks.
template <HeadMasks headMasksHere(const char*), EscapeMasks escapeMasksHere(const char*)>
bool isAbsoluteLinkWith(std::string_view text) {
  const std::size_t size = text.size();
  // Bits 0 and 1 for whether text[i] and text[i + 1] exist and are hex
  // digits.
  const auto hex_at = [text](std::size_t i) {
    const auto hex = [&](std::size_t j) {
      return j < text.size() && platform::IsHexDigit(text[j]);
    };
    return static_cast<unsigned>(hex(i)) | static_cast<unsigned>(hex(i + 1)) << 1;
  };
  // The first 64 bytes, with zero bytes after the text's end: those are in
  // no mask that could make a text pass.
  alignas(32) std::array<char, 64> padded{};
  const char* window = text.data();
  if (size < 64) {
    if (size > 0) std::memcpy(padded.data(), text.data(), size);
    window = padded.data();
  }
  const HeadMasks m = headMasksHere(window);
  const std::uint64_t inside = lowBits(size);
  unsigned end = 0;
  switch (judgeHead(m, inside, text, end)) {
    case Head::kFails:
      return false;
    case Head::kTooLong:
      return isAbsoluteLinkBytewise(text);
    case Head::kPasses:
      break;
  }

  // Escapes in the first window, then in each further 64 bytes; the last
  // window ends at the text's end and overlaps the one before, the bits
  // already seen shifted out.
  EscapeCheck escapes;
  escapes.feed(escapesFrom(m, inside & ~lowBits(end)), hex_at(64));
  for (std::size_t base = 64; base < size; base += 64) {
    const std::size_t load_at = std::min(base, size - 64);
    const auto seen = static_cast<unsigned>(base - load_at);
    const EscapeMasks e = escapeMasksHere(text.data() + load_at);
    escapes.feed({0, e.percent >> seen, e.query >> seen, e.hash >> seen, e.hex >> seen},
                 hex_at(base + 64));
  }
  return escapes.ok();
}

template <HeadMasks headMasksHere(const char*), EscapeMasks escapeMasksHere(const char*)>
PlainLines judgePlainLinesWith(std::string_view rest, std::span<KeptLine> kept, char* copies) {
  static_assert(kPlainLineCopySlack == 64);
  std::size_t taken = 0;
  std::size_t count = 0;
  std::size_t copied = 0;
  while (count < kept.size()) {
    const std::string_view line_on(rest.data() + taken, rest.size() - taken);
    const std::optional<PlainLine> line =
        judgePlainLineWith<headMasksHere, escapeMasksHere>(line_on);
    if (!line) break;
    if (line->kept) {
      kept[count++] = {taken, line->length};
      // The judging read the whole 64-byte blocks that hold the line; the
      // text copied never runs ahead of the text taken.
      for (std::size_t block = 0; block < line->length; block += 64) {
        std::memcpy(copies + copied + block, line_on.data() + block, 64);
      }
      copies[copied + line->length] = '\n';
      copied += line->length + 1;
    }
    taken += line->next;
  }
  return {taken, count, copied};
}

}  // namespace

}  // namespace vintrale::core
