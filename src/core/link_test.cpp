#include "core/link_test.hpp"

#include <array>
#include <cstddef>
#include <string_view>

#include "core/ascii_scan.hpp"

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
constexpr ByteSet kAuthorityEnd = makeByteSet(0, "/?#");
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
// A '#' or '?' ends the scan as any other sign does, so cutting off the
// fragment or query first would not change the outcome.
std::size_t schemeLength(std::string_view text) {
  if (text.empty() || !kSchemeFirst(text.front())) return 0;
  std::size_t i = 1;
  while (i < text.size() && kSchemeRest(text[i])) ++i;
  return i < text.size() && text[i] == ':' ? i : 0;
}

// Checks the escapes of what follows the authority, from `from` on: the
// path up to the first '?' or '#', the query up to the first '#', and the
// fragment after it. Only the query is not examined. An escape is judged
// on the whole text rather than on its part alone, which comes to the same
// since neither '?' nor '#' is a hex digit.
bool escapesAfterAuthorityValid(std::string_view text, std::size_t from) {
  const auto next = [&](std::size_t i, char a, char b, char c) {
    return i + findAnyOf(text.data() + i, text.size() - i, a, b, c);
  };
  std::size_t i = next(from, '%', '?', '#');
  for (; i < text.size() && text[i] != '#'; i = next(i + 1, '%', '?', '#')) {
    if (text[i] == '?') {
      i = next(i + 1, '#', '#', '#');
      break;
    }
    if (!isEscape(text, i)) return false;
  }
  return i == text.size() || escapesWellFormed(text.substr(i + 1));
}

}  // namespace

bool isAbsoluteLink(std::string_view text) {
  const std::size_t scheme = schemeLength(text);
  if (scheme == 0 || text.substr(scheme + 1, 2) != "//") return false;

  const std::size_t start = scheme + 3;
  std::size_t end = start;
  while (end < text.size() && !kAuthorityEnd(text[end])) ++end;
  if (!escapesAfterAuthorityValid(text, end)) return false;

  const std::string_view authority = text.substr(start, end - start);
  const std::size_t at = authority.rfind('@');
  if (at == npos) return hostValid(authority);
  return hostValid(authority.substr(at + 1)) && userinfoValid(authority.substr(0, at));
}

}  // namespace vintrale::core
