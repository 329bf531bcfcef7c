// The layer's rules for a request head once it is parsed, before any
// handler sees it:
// - Host, after RFC 9112, section 3.2: an HTTP/1.1 request carries exactly
//   one valid Host field, an earlier one at most one (else 400);
// - Transfer-Encoding: only "chunked" alone, in any case, is supported
//   (else 501).
// Pure: it reads the head and nothing else.
#pragma once

#include <utility>  // before Asio: Boost 1.74 needs it in C++20 and later

#include <boost/beast/http/message.hpp>
#include <optional>

#include "platform/http/request_body.hpp"
#include "platform/http/status.hpp"

namespace vintrale::http {

using RequestMessage = boost::beast::http::request<RequestBody>;

// The status the layer answers instead of the request, or nothing when the
// head passes.
std::optional<Status> headRuleStatus(const RequestMessage& head);

}  // namespace vintrale::http
