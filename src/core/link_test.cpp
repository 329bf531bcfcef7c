#include "core/link_test.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "core/byte_masks.hpp"

namespace vintrale::core {
namespace {

constexpr std::size_t npos = std::string_view::npos;

// A set of bytes as a lookup table.
struct ByteSet {
  std::array<bool, 256> has{};

  constexpr bool operator()(char c) const { return has[static_cast<unsigned char>(c)]; }
  constexpr bool operator()(unsigned b) const { return b < 256 && has[b]; }
};

enum : unsigned { kLetters = 1, kDigits = 2, kNonAscii = 4 };

constexpr ByteSet makeByteSet(unsigned groups, std::string_view signs) {
  ByteSet set;
  for (unsigned b = 0; b < 256; ++b) {
    const bool letter = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
    const bool digit = b >= '0' && b <= '9';
    set.has[b] = ((groups & kLetters) && letter) || ((groups & kDigits) && digit) ||
                 ((groups & kNonAscii) && b >= 0x80);
  }
  for (char c : signs) set.has[static_cast<unsigned char>(c)] = true;
  return set;
}

constexpr ByteSet kSchemeFirst = makeByteSet(kLetters, "");
constexpr ByteSet kSchemeRest = makeByteSet(kLetters | kDigits, "+-.");
constexpr ByteSet kDigit = makeByteSet(kDigits, "");
constexpr ByteSet kHexDigit = makeByteSet(kDigits, "ABCDEFabcdef");
// Unescaped host bytes; '%' is judged with what follows it.
constexpr ByteSet kHostByte = makeByteSet(kLetters | kDigits | kNonAscii, "!$&'()*+,;=:<>[]-._~\"");
constexpr ByteSet kUserinfoByte = makeByteSet(kLetters | kDigits, "-._:~!$&'()*+,;=%@");

constexpr unsigned hexValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  return static_cast<unsigned>(c - 'A' + 10);
}

// True when a '%' at `i` is followed by two hex digits.
bool isEscape(std::string_view s, std::size_t i) {
  return i + 2 < s.size() && kHexDigit(s[i + 1]) && kHexDigit(s[i + 2]);
}

bool escapesWellFormed(std::string_view s) {
  for (std::size_t i = s.find('%'); i != npos; i = s.find('%', i + 3)) {
    if (!isEscape(s, i)) return false;
  }
  return true;
}

bool allOf(std::string_view s, const ByteSet& set) {
  for (char c : s) {
    if (!set(c)) return false;
  }
  return true;
}

// A host ends in nothing or in ':' and digits only.
bool isOptionalPort(std::string_view s) {
  return s.empty() || (s.front() == ':' && allOf(s.substr(1), kDigit));
}

enum class HostPart { kName, kZone };

bool hostBytesValid(std::string_view s, HostPart part) {
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] != '%') {
      if (!kHostByte(s[i])) return false;
      ++i;
      continue;
    }
    if (!isEscape(s, i)) return false;
    const bool percent = s.substr(i, 3) == "%25";
    const unsigned byte = hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]);
    // A name escapes only what it could not hold as ASCII; a zone may
    // escape a space or what it could hold unescaped, never a byte >= 0x80.
    const bool allowed = part == HostPart::kName
                             ? percent || byte >= 0x80
                             : percent || byte == ' ' || (byte < 0x80 && kHostByte(byte));
    if (!allowed) return false;
    i += 3;
  }
  return true;
}

bool hostValid(std::string_view host) {
  if (host.empty()) return false;
  if (host.front() == '[') {
    const std::size_t close = host.rfind(']');
    if (close == npos || !isOptionalPort(host.substr(close + 1))) return false;
    const std::size_t zone = host.substr(0, close).find("%25");
    if (zone == npos) return hostBytesValid(host, HostPart::kName);
    return hostBytesValid(host.substr(0, zone), HostPart::kName) &&
           hostBytesValid(host.substr(zone, close - zone), HostPart::kZone) &&
           hostBytesValid(host.substr(close), HostPart::kName);
  }
  const std::size_t colon = host.rfind(':');
  if (colon != npos && !allOf(host.substr(colon + 1), kDigit)) return false;
  return hostBytesValid(host, HostPart::kName);
}

bool userinfoValid(std::string_view userinfo) {
  return allOf(userinfo, kUserinfoByte) && escapesWellFormed(userinfo);
}

// Length of the scheme of `text` (before its first ':'), or 0 if it has none.
std::size_t schemeLength(std::string_view text) {
  if (text.empty() || !kSchemeFirst(text.front())) return 0;
  std::size_t i = 1;
  while (i < text.size() && kSchemeRest(text[i])) ++i;
  return i < text.size() && text[i] == ':' ? i : 0;
}

}  // namespace

// ---- rule after rule ----------------------------------------------------------

namespace link_test_detail {

bool isAbsoluteLinkBytewise(std::string_view text) {
  if (const std::size_t hash = text.find('#'); hash != npos) {
    if (!escapesWellFormed(text.substr(hash + 1))) return false;
    text = text.substr(0, hash);
  }

  const std::size_t scheme = schemeLength(text);
  if (scheme == 0) return false;
  std::string_view rest = text.substr(scheme + 1);

  // A lone '?' at the end is dropped; any other query is set aside
  // unexamined. Both come to cutting at the first '?'.
  rest = rest.substr(0, rest.find('?'));

  if (!rest.starts_with("//")) return false;
  rest.remove_prefix(2);
  const std::size_t slash = rest.find('/');
  const std::string_view authority = rest.substr(0, slash);
  const std::string_view path = slash == npos ? std::string_view() : rest.substr(slash);
  if (!escapesWellFormed(path)) return false;

  const std::size_t at = authority.rfind('@');
  if (at == npos) return hostValid(authority);
  return hostValid(authority.substr(at + 1)) && userinfoValid(authority.substr(0, at));
}

}  // namespace link_test_detail

// ---- with bit masks -----------------------------------------------------------
//
// The same rules, worked out on masks of 64 bytes at a time (byte_masks.hpp)
// for the common case where scheme and authority lie within the first 64
// bytes. Links differ in where their parts begin and end, so byte loops
// would end at a different place for each, which costs more than the bytes
// themselves; bit arithmetic does not. Uncommon shapes (a bracketed host,
// an escape in the host, a userinfo) use the helpers above for their part;
// a scheme of 16 bytes or more, or an authority that runs past the window,
// leaves the whole text to isAbsoluteLinkBytewise.

namespace {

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

// Bits 0 and 1 for whether text[i] and text[i + 1] exist and are hex digits.
unsigned hexAt(std::string_view text, std::size_t i) {
  const auto hex = [&](std::size_t j) { return j < text.size() && kHexDigit(text[j]); };
  return static_cast<unsigned>(hex(i)) | static_cast<unsigned>(hex(i + 1)) << 1;
}

// The same for two bytes the caller knows to exist.
unsigned hexAtKnown(const char* p) {
  return static_cast<unsigned>(kHexDigit(p[0])) | static_cast<unsigned>(kHexDigit(p[1])) << 1;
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
  void feed(const EscapeMasks& m, unsigned hex_after) {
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

EscapeMasks escapesFrom(const HeadMasks& m, std::uint64_t part) {
  return {m.not_plain, m.percent & part, m.query & part, m.hash & part, m.hex};
}

enum class Head { kFails, kPasses, kTooLong };

// Scheme, "//", authority, host and userinfo of the text whose first 64
// bytes `m` describes, of which `inside` marks those before the text's end.
// `text` holds at least the bytes that `inside` marks. On kPasses,
// `authority_end` is where the path, query or fragment begins; the escapes
// from there on are left to EscapeCheck.
Head judgeHead(const HeadMasks& m, std::uint64_t inside, std::string_view text,
               unsigned& authority_end) {
  const unsigned scheme = lowest(~(m.scheme & inside));
  if (scheme >= 16) return Head::kTooLong;
  if (scheme == 0 || !kSchemeFirst(text[0]) || !((m.colon & inside) >> scheme & 1) ||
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

}  // namespace

bool isAbsoluteLink(std::string_view text) {
  const std::size_t size = text.size();
  // The first 64 bytes, with zero bytes after the text's end: those are in
  // no mask that could make a text pass.
  alignas(16) std::array<char, 64> padded{};
  const char* window = text.data();
  if (size < 64) {
    std::memcpy(padded.data(), text.data(), size);
    window = padded.data();
  }
  const HeadMasks m = headMasks(window);
  const std::uint64_t inside = lowBits(size);
  unsigned end = 0;
  switch (judgeHead(m, inside, text, end)) {
    case Head::kFails:
      return false;
    case Head::kTooLong:
      return link_test_detail::isAbsoluteLinkBytewise(text);
    case Head::kPasses:
      break;
  }

  // Escapes in the first window, then in each further 64 bytes; the last
  // window ends at the text's end and overlaps the one before, the bits
  // already seen shifted out.
  EscapeCheck escapes;
  escapes.feed(escapesFrom(m, inside & ~lowBits(end)), hexAt(text, 64));
  for (std::size_t base = 64; base < size; base += 64) {
    const std::size_t load_at = std::min(base, size - 64);
    const unsigned seen = static_cast<unsigned>(base - load_at);
    const EscapeMasks e = escapeMasks(text.data() + load_at);
    escapes.feed({0, e.percent >> seen, e.query >> seen, e.hash >> seen, e.hex >> seen},
                 hexAt(text, base + 64));
  }
  return escapes.ok();
}

namespace {

// Where the line after a plain run ending at `end` goes on, when the run is
// a whole line as judgePlainLine needs it: ended by LF or CR LF, and not by
// a space (which trimming would remove, changing the text to judge).
std::optional<std::size_t> nextLine(std::string_view rest, std::size_t end) {
  if (end > 0 && rest[end - 1] == ' ') return std::nullopt;
  if (rest[end] == '\n') return end + 1;
  if (rest[end] == '\r' && rest[end + 1] == '\n') return end + 2;
  return std::nullopt;
}

// judgePlainLine works out the masks of every window of every line, which
// is most of its work; with AVX2 that takes half the instructions. Its body
// is compiled once for each form so that the masks are inlined in both,
// and the processor picks one (byte_masks.hpp).
namespace sse2 {
inline HeadMasks headMasksHere(const char* window) { return headMasks(window); }
inline EscapeMasks escapeMasksHere(const char* window) { return escapeMasks(window); }
#include "core/judge_plain_line.inc"
}  // namespace sse2

#ifdef VINTRALE_HAVE_AVX2_FORM
#pragma GCC push_options
#pragma GCC target("avx2")
namespace avx2 {
inline HeadMasks headMasksHere(const char* window) { return headMasksAvx2(window); }
inline EscapeMasks escapeMasksHere(const char* window) { return escapeMasksAvx2(window); }
#include "core/judge_plain_line.inc"
}  // namespace avx2
#pragma GCC pop_options
#endif

}  // namespace

std::optional<PlainLine> judgePlainLine(std::string_view rest) {
#ifdef VINTRALE_HAVE_AVX2_FORM
  if (haveAvx2()) return avx2::judgePlainLineHere(rest);
#endif
  return sse2::judgePlainLineHere(rest);
}

namespace link_test_detail {

std::optional<PlainLine> judgePlainLineSse2(std::string_view rest) {
  return sse2::judgePlainLineHere(rest);
}

std::optional<PlainLine> judgePlainLineAvx2(std::string_view rest) {
#ifdef VINTRALE_HAVE_AVX2_FORM
  if (haveAvx2()) return avx2::judgePlainLineHere(rest);
#endif
  return sse2::judgePlainLineHere(rest);
}

}  // namespace link_test_detail

}  // namespace vintrale::core
