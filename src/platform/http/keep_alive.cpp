/*
 * Decides whether the connection outlives the answer, and names that choice only where it departs
 * from the version's default: close for HTTP/1.1, keep-alive for HTTP/1.0.
 */
#include "platform/http/keep_alive.hpp"

namespace vintrale::http {

ConnectionChoice chooseConnection(const RequestMessage& request, bool must_close, bool stopping) {
  const bool http10 = request.version() == 10;
  ConnectionChoice choice;
  choice.keep_alive = request.keep_alive() && !must_close && !stopping;
  choice.wire = {http10, request.method_string() == "HEAD", ConnectionHeader::kNone};
  if (!choice.keep_alive && !http10) choice.wire.connection = ConnectionHeader::kClose;
  if (choice.keep_alive && http10) choice.wire.connection = ConnectionHeader::kKeepAlive;
  return choice;
}

}  // namespace vintrale::http
