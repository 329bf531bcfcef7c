// Whether one cleaned line of text is a link worth keeping: an absolute link with a scheme and a
// non-empty host, after the generic URI syntax (RFC 3986) with a few deliberate choices:
//
//  - fragment: from the first '#' on; each '%' in it starts "%XX" (two hex
//    digits). Everything below looks only at the text before the '#'.
//  - scheme: an ASCII letter, then letters, digits, '+', '-' or '.', up to
//    the first ':'.
//  - query: from the first '?' after the scheme on; not examined.
//  - authority: "//" then up to the next '/'; the rest is the path.
//  - host: after the last '@' of the authority, not empty. "[...]" may be
//    followed only by ":digits" (or ":"); the bracket text is not checked as
//    an IPv6 address, and from a "%25" in it to the last ']' it is a zone.
//    Any other host with a ':' has only digits after the last one (no upper
//    limit). Bytes below 0x80 are letters, digits or one of
//    ! $ & ' ( ) * + , ; = : < > [ ] - . _ ~ " ; bytes from 0x80 up pass.
//    A '%' is "%25" or escapes a byte from 0x80 up; in a zone it is "%25" or
//    escapes a space or an allowed byte below 0x80 instead.
//  - userinfo: before the last '@': letters, digits and
//    - . _ : ~ ! $ & ' ( ) * + , ; = % @ only, each '%' starting "%XX".
//  - path: each '%' starts "%XX"; nothing else is examined.
//
// The test takes any bytes, only reads them and keeps no state.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace vintrale::core {

bool isAbsoluteLink(std::string_view text);

// The extraction's shortcut for its most common line: plain printable ASCII
// (U+0020..U+007E) ending in LF or CR LF, with no space at either end, which
// cleaning leaves as it is. Judges the line at the start of `rest` without
// a separate pass to find its end first.
struct PlainLine {
  std::size_t length;  // of the line, without its LF or CR LF
  std::size_t next;    // where the next line starts
  bool kept;           // the line passes the link test
};
// Nothing when the line is not of that kind, or when `rest` ends less than
// 66 bytes after the start of the 64-byte block that holds the line's end
// (the shortcut reads whole blocks and two bytes beyond); the caller then
// cleans and tests the line the general way, with the same outcome.
std::optional<PlainLine> judgePlainLine(std::string_view rest);

}  // namespace vintrale::core
