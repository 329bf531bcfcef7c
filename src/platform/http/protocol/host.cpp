#include "platform/http/protocol/host.hpp"

#include <algorithm>

#include "platform/text/ascii.hpp"
#include "platform/text/uri.hpp"

namespace vintrale::http {
namespace {

using platform::IsASCIIDigit;
using platform::IsHexDigit;
using platform::IsSubDelimiter;
using platform::IsUnreservedChar;

// reg-name = *( unreserved / pct-encoded / sub-delims )
bool isRegisteredName(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      if (!platform::IsEscapeAt(s, i)) return false;
      // Steps over the two digits; the loop's own increment steps over the '%'.
      i += 2;
    } else if (!IsUnreservedChar(s[i]) && !IsSubDelimiter(s[i])) {
      return false;
    }
  }
  return true;
}

// dec-octet "." dec-octet "." dec-octet "." dec-octet, without leading zeros
bool isIPv4Address(std::string_view s) {
  for (int octet = 0; octet < 4; ++octet) {
    std::size_t n = 0;
    while (n < s.size() && n < 4 && IsASCIIDigit(s[n])) ++n;
    // The scan stops at 4 digits, enough to see that an octet is too long, so value below never
    // passes 999. "0" is accepted, "01" is not.
    if (n == 0 || n > 3 || (n > 1 && s[0] == '0')) return false;
    int value = 0;
    for (std::size_t i = 0; i < n; ++i) value = value * 10 + (s[i] - '0');
    if (value > 255) return false;
    s.remove_prefix(n);
    if (octet < 3) {
      if (s.empty() || s[0] != '.') return false;
      s.remove_prefix(1);
    }
  }
  return s.empty();
}

// Pieces of 1 to 4 hex digits between colons, with at most one "::" for a
// run of zero pieces, and an IPv4 address in place of the last two.
bool isIPv6Address(std::string_view s) {
  int pieces = 0;
  bool elided = false;
  if (s.starts_with("::")) {
    elided = true;
    s.remove_prefix(2);
  } else if (s.starts_with(':')) {
    return false;
  }
  while (!s.empty()) {
    std::size_t n = 0;
    while (n < s.size() && IsHexDigit(s[n])) ++n;
    if (n < s.size() && s[n] == '.') {
      return isIPv4Address(s) && (elided ? pieces + 2 <= 7 : pieces + 2 == 8);
    }
    if (n == 0 || n > 4) return false;
    ++pieces;
    s.remove_prefix(n);
    if (s.empty()) break;
    if (s[0] != ':') return false;
    s.remove_prefix(1);
    if (s.starts_with(':')) {
      if (elided) return false;
      elided = true;
      s.remove_prefix(1);
    } else if (s.empty()) {
      return false;  // a single colon at the end
    }
  }
  // "::" stands for at least one zero piece, so at most 7 may be written beside it; "::" alone has
  // none and passes.
  return elided ? pieces <= 7 : pieces == 8;
}

// "v" 1*HEXDIG "." 1*( unreserved / sub-delims / ":" )
bool isIPvFuture(std::string_view s) {
  if (s.size() < 4 || (s[0] != 'v' && s[0] != 'V')) return false;
  std::size_t n = 1;
  while (n < s.size() && IsHexDigit(s[n])) ++n;
  // The middle test keeps s[n] in range and demands a character after the dot: "v1.a" has n = 2 <
  // 3 and goes on, "v12." has n = 3 and fails.
  if (n == 1 || n >= s.size() - 1 || s[n] != '.') return false;
  for (char c : s.substr(n + 1)) {
    if (!IsUnreservedChar(c) && !IsSubDelimiter(c) && c != ':') return false;
  }
  return true;
}

}  // namespace

bool isValidHost(std::string_view value) {
  std::string_view port;
  if (value.starts_with('[')) {
    const std::size_t close = value.find(']');
    if (close == std::string_view::npos) return false;
    const std::string_view literal = value.substr(1, close - 1);
    if (!isIPv6Address(literal) && !isIPvFuture(literal)) return false;
    const std::string_view rest = value.substr(close + 1);
    if (rest.empty()) return true;
    if (rest[0] != ':') return false;
    port = rest.substr(1);
  } else {
    const std::size_t colon = value.find(':');
    if (!isRegisteredName(value.substr(0, colon))) return false;
    if (colon == std::string_view::npos) return true;
    port = value.substr(colon + 1);
  }
  // An empty port passes, as in "localhost:", since all_of holds for no characters.
  return std::ranges::all_of(port, IsASCIIDigit);
}

}  // namespace vintrale::http
