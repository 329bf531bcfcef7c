// Reading the fields of an HTML form posted as
// application/x-www-form-urlencoded.
//
// Pure text processing: the HTTP layer hands over the first Content-Type
// value and the body bytes, and nothing here touches a request object. The
// caller decides whether the body is read at all: only when it arrived
// whole, holds at most 10,485,760 bytes and IsFormURLEncoded holds;
// otherwise every field reads as empty. Nothing here fails or throws on
// malformed input: a bad media type is simply not a form, and a bad field is
// simply not there. All functions are pure and safe to call from many
// threads.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vintrale::handler {

// True when the media type of `content_type`, the first Content-Type value
// (std::nullopt when the header is absent), is
// application/x-www-form-urlencoded.
//
// An absent or empty value counts as application/octet-stream, so not a
// form. The media type is the text before the first ';', trimmed of Unicode
// white space and compared without regard to ASCII case. Parameter values
// are ignored, but a parameter name given twice (in any case, even with the
// same value) makes the whole value "no type", so not a form. Parameters
// past the first malformed one are not looked at.
bool IsFormURLEncoded(std::optional<std::string_view> content_type);

// The decoded value of the first field called `name` in the url-encoded
// `body`; "" when there is none, and also when it is present without a
// value.
//
// The body splits into pieces at every '&', each piece at its first '='
// into name and value. A piece that holds a ';' anywhere, or a '%' not
// followed by two hexadecimal digits, is dropped whole and does not hide a
// later piece of the same name. '+' decodes to a space and "%XX" to that
// byte; the result is not checked for UTF-8. Names compare byte for byte
// after decoding.
//
// Cost: one pass over the body up to the end of the matching piece. Only
// names short enough to match are decoded, and the value is decoded into a
// single allocation (plus a second, small one when a short value is taken
// from a long body, so that it does not keep the room for the rest).
std::string FormValue(std::string_view body, std::string_view name);

}  // namespace vintrale::handler
