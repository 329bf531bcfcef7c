// The test that decides whether one cleaned line of text is a link worth
// keeping: an absolute link with a scheme and a non-empty host, after the
// generic URI syntax (RFC 3986) with a few deliberate choices:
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
// The test only reads its argument; the caller keeps the text as it was.
#pragma once

#include <string_view>

namespace vintrale::core {

bool isAbsoluteLink(std::string_view text);

namespace link_test_detail {
// The same test, rule after rule on the whole text, without the bit-mask
// shortcuts of isAbsoluteLink; it takes over when a scheme or authority is
// too long for those. Exposed so that tests can hold the two side by side.
bool isAbsoluteLinkBytewise(std::string_view text);
}  // namespace link_test_detail

}  // namespace vintrale::core
