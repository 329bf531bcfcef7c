#include "core/absolute_link.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "core/absolute_link_internal.hpp"
#include "core/absolute_link_kernels.hpp"
#include "core/byte_masks.hpp"
#include "core/mask_judge.hpp"
#include "platform/cpu/cpu.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/uri.hpp"

namespace vintrale::core {
namespace {

constexpr std::size_t npos = std::string_view::npos;

// A set of bytes as a lookup table.
struct ByteSet {
  std::array<bool, 256> has{};

  constexpr bool operator()(char c) const { return has[static_cast<unsigned char>(c)]; }
  constexpr bool operator()(unsigned b) const { return b < 256 && has[b]; }
};

// The set of the bytes that `has` holds for.
constexpr ByteSet byteSetOf(bool (*has)(char)) {
  ByteSet set;
  for (unsigned b = 0; b < 256; ++b) set.has[b] = has(static_cast<char>(b));
  return set;
}

constexpr bool isOneOf(char c, std::string_view signs) {
  return signs.find(c) != std::string_view::npos;
}

// What a host may hold unescaped (see absolute_link.hpp): the URI's
// unreserved characters and sub-delimiters, ':', '[' and ']', and also
// '<', '>', '"' and every byte from 0x80 up. '%' is judged with what
// follows it.
constexpr bool isHostByte(char c) {
  return platform::IsUnreservedChar(c) || platform::IsSubDelimiter(c) ||
         static_cast<unsigned char>(c) >= 0x80 || isOneOf(c, ":<>[]\"");
}

// What a userinfo may hold: unreserved characters, sub-delimiters, ':',
// escapes, and '@' (the host follows the last one).
constexpr bool isUserinfoByte(char c) {
  return platform::IsUnreservedChar(c) || platform::IsSubDelimiter(c) || isOneOf(c, ":%@");
}

constexpr ByteSet kSchemeFirst = byteSetOf([](char c) { return platform::IsSchemeChar(c, true); });
constexpr ByteSet kSchemeRest = byteSetOf([](char c) { return platform::IsSchemeChar(c, false); });
constexpr ByteSet kDigit = byteSetOf(platform::IsASCIIDigit);
constexpr ByteSet kHostByte = byteSetOf(isHostByte);
constexpr ByteSet kUserinfoByte = byteSetOf(isUserinfoByte);

// The masks' own form of the same rule: not_host flags exactly the bytes
// no host holds, less those that end or split an authority ('/', '?', '#',
// '@') and '%', which the masks judge apart.
static_assert([] {
  for (unsigned b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    const bool not_host = (mask_detail::kClasses[b] & mask_detail::kNotHost) != 0;
    if (not_host != !(kHostByte(c) || isOneOf(c, "/?#@%"))) return false;
  }
  return true;
}());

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
    if (!platform::IsEscapeAt(s, i)) return false;
    const bool percent = s.substr(i, 3) == "%25";
    const unsigned byte = static_cast<unsigned char>(platform::EscapedByte(s, i));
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

// Length of the scheme of `text` (before its first ':'), or 0 if it has none.
std::size_t schemeLength(std::string_view text) {
  if (text.empty() || !kSchemeFirst(text.front())) return 0;
  std::size_t i = 1;
  while (i < text.size() && kSchemeRest(text[i])) ++i;
  return i < text.size() && text[i] == ':' ? i : 0;
}

}  // namespace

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
  return allOf(userinfo, kUserinfoByte) && platform::EscapesWellFormed(userinfo);
}

// ---- rule after rule ----------------------------------------------------------

bool isAbsoluteLinkBytewise(std::string_view text) {
  if (const std::size_t hash = text.find('#'); hash != npos) {
    if (!platform::EscapesWellFormed(text.substr(hash + 1))) return false;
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
  if (!platform::EscapesWellFormed(path)) return false;

  const std::size_t at = authority.rfind('@');
  if (at == npos) return hostValid(authority);
  return hostValid(authority.substr(at + 1)) && userinfoValid(authority.substr(0, at));
}

// ---- with bit masks -----------------------------------------------------------
//
// The same rules on masks of 64 bytes at a time: see mask_judge.hpp.

bool isAbsoluteLinkSSE2(std::string_view text) {
  return isAbsoluteLinkWith<headMasks, escapeMasks>(text);
}

bool isAbsoluteLink(std::string_view text) {
#if defined(VINTRALE_AVX2_KERNELS)
  if (platform::HasAVX2()) return isAbsoluteLinkOnAVX2(text);
#endif
  return isAbsoluteLinkSSE2(text);
}

PlainLines judgePlainLinesSSE2(std::string_view rest, std::span<KeptLine> kept, char* copies) {
  return judgePlainLinesWith<headMasks, escapeMasks>(rest, kept, copies);
}

PlainLines judgePlainLinesAVX2(std::string_view rest, std::span<KeptLine> kept, char* copies) {
#if defined(VINTRALE_AVX2_KERNELS)
  if (platform::HasAVX2()) return judgePlainLinesOnAVX2(rest, kept, copies);
#endif
  return judgePlainLinesSSE2(rest, kept, copies);
}

PlainLines judgePlainLines(std::string_view rest, std::span<KeptLine> kept, char* copies) {
  return judgePlainLinesAVX2(rest, kept, copies);
}

}  // namespace vintrale::core
