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
#include <span>
#include <string_view>

namespace vintrale::core {

bool isAbsoluteLink(std::string_view text);

// The extraction's shortcut for its most common lines: plain printable
// ASCII (U+0020..U+007E) ending in LF or CR LF, with no space at either
// end, which cleaning leaves as they are. Each line is judged in the same
// pass that finds its end, and the lines follow one another in one call, so
// that the masks' constants are set up once for a whole run of them.
struct KeptLine {
  std::size_t start;   // from the start of the text judged
  std::size_t length;  // without its LF or CR LF
};
struct PlainLines {
  std::size_t taken;   // where the first line not judged starts
  std::size_t kept;    // how many of `kept` hold a line
  std::size_t copied;  // bytes written to `copies`
};
// Room judgePlainLines needs at `copies` beyond rest.size() bytes.
constexpr std::size_t kPlainLineCopySlack = 64;
// Judges the lines at the start of `rest` one after another and writes the
// kept ones, in order, to `kept`, and their text, each followed by '\n',
// one after another to `copies` (room for rest.size() + kPlainLineCopySlack
// bytes; the bytes past `copied` are left undefined). A kept line is copied
// in whole 64-byte blocks as soon as it is judged: a copy loop run apart
// from the judging, whose exits no longer followed the judge's own,
// mispredicted a quarter more branches (callgrind --branch-sim) and ran 5-10 %
// slower. Stops when `kept` is full, or at the
// first line not of that kind or whose end lies less than 66 bytes after
// the start of the 64-byte block that holds it (the shortcut reads whole
// blocks and two bytes beyond); the caller cleans and tests that line the
// general way, with the same outcome.
PlainLines judgePlainLines(std::string_view rest, std::span<KeptLine> kept, char* copies);

}  // namespace vintrale::core
