// The Host header field of a request (RFC 9112, section 3.2).
#pragma once

#include <string_view>

namespace vintrale::http {

// True when `value` is a host with an optional port as RFC 3986 writes
// them: an IP literal in brackets (IPv6 or IPvFuture), or a registered name
// of unreserved characters, percent escapes and sub-delimiters (which takes
// in every IPv4 address), then ":" and digits. An empty value is valid: a
// target without an authority is sent with an empty Host.
bool isValidHost(std::string_view value);

}  // namespace vintrale::http
