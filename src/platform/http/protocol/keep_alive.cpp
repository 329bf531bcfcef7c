/*
 * Boils a request down to three flags, then combines them with the caller's two into the
 * connection's fate and the header announcing it.
 */
#include "platform/http/protocol/keep_alive.hpp"

namespace vintrale::http {

ConnectionAsk connectionAsk(const RequestMessage& request) {
  return {request.version() == 10, request.method_string() == "HEAD", request.keep_alive()};
}

ConnectionChoice chooseConnection(ConnectionAsk ask, bool must_close, bool stopping) {
  ConnectionChoice choice;
  choice.keep_alive = ask.keep_alive && !must_close && !stopping;
  choice.wire = {ask.http10, ask.head_request, ConnectionHeader::kNone};
  // An HTTP/1.0 answer that closes and an HTTP/1.1 one that stays both keep kNone.
  if (!choice.keep_alive && !ask.http10) choice.wire.connection = ConnectionHeader::kClose;
  if (choice.keep_alive && ask.http10) choice.wire.connection = ConnectionHeader::kKeepAlive;
  return choice;
}

}  // namespace vintrale::http
