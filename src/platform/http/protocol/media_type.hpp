// The media type of a request, as far as form reading needs it: whether a
// Content-Type value names application/x-www-form-urlencoded.
//
// Pure text processing on the header's value; nothing here fails or throws
// on malformed input: a bad media type is simply not a form. Safe to call
// from many threads.
#pragma once

#include <optional>
#include <string_view>

namespace vintrale::http {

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
bool isFormURLEncoded(std::optional<std::string_view> content_type);

}  // namespace vintrale::http
