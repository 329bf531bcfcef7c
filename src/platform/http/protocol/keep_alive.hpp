// Whether a connection is kept for another request once an answer is sent,
// and how the answer says so. Pure: it reads the request and two flags.
#pragma once

#include "platform/http/protocol/head_rules.hpp"
#include "platform/http/protocol/response.hpp"

namespace vintrale::http {

struct ConnectionChoice {
  bool keep_alive = false;
  // The answer's version, whether it carries a body, and its Connection
  // header: "close" where HTTP/1.1 would keep the connection by default,
  // "keep-alive" where HTTP/1.0 would not.
  WireOptions wire;
};

// What of a request decides how its connection goes on: small enough to
// keep once the request's parser is gone, while its answer waits.
struct ConnectionAsk {
  bool http10 = false;
  bool head_request = false;
  bool keep_alive = false;  // HTTP/1.1 unless "Connection: close", HTTP/1.0
                            // only with "Connection: keep-alive"
};
ConnectionAsk connectionAsk(const RequestMessage& request);

// The choice for the answer to a request that asks `ask`. The connection is
// kept when the request asks for it, unless `must_close` (input of the
// request may remain unread) or the server is `stopping`.
ConnectionChoice chooseConnection(ConnectionAsk ask, bool must_close, bool stopping);
inline ConnectionChoice chooseConnection(const RequestMessage& request, bool must_close,
                                         bool stopping) {
  return chooseConnection(connectionAsk(request), must_close, stopping);
}

}  // namespace vintrale::http
