// Turning an answer into bytes on the wire, and the answers the HTTP layer
// writes itself.
#pragma once

#include <string>
#include <string_view>

#include "platform/http/protocol/exchange.hpp"

namespace vintrale::http {

enum class ConnectionHeader { kNone, kClose, kKeepAlive };

struct WireOptions {
  bool http10 = false;        // answer with "HTTP/1.0" in the status line
  bool head_request = false;  // headers only, no body
  ConnectionHeader connection = ConnectionHeader::kNone;
};

// The content type detected from the first bytes of a body the handler left
// untyped: "text/plain; charset=utf-8" for text, else
// "application/octet-stream".
std::string_view sniffContentType(std::string_view body);

// Appends the answer to `out`: status line, the handler's headers sorted by
// name, then Date, Content-Length, a detected Content-Type and Connection,
// the blank line, and the body unless it answers a HEAD request. A HEAD
// answer carries Content-Length only when the handler wrote a body.
void serializeResponse(const ResponseWriter& response, const WireOptions& options,
                       std::string& out);

// The answer to a request whose path was not clean: 301 to `location`; a
// GET gets a short HTML body that links there, a HEAD the type of that body,
// other methods neither.
void writeRedirect(ResponseWriter& response, std::string_view method, std::string_view location);

// A complete answer of the HTTP layer itself for a malformed request:
// plain text "<code> <reason>", closing the connection.
std::string layerErrorResponse(Status status);

}  // namespace vintrale::http
