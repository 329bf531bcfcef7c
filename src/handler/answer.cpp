/*
 * Sends refusals, from the method gate or for a bad request, through sendError, which sets type
 * and status itself; sendSuccess leaves both to the HTTP layer.
 */
#include "handler/answer.hpp"

#include <string>

namespace vintrale::handler {

bool passMethodGate(http::ResponseWriter& w, const http::Request& r, std::string_view method) {
  if (r.method == method) return true;
  sendError(w, http::Status::kMethodNotAllowed);
  return false;
}

void sendError(http::ResponseWriter& w, http::Status status) {
  // Both headers are set before WriteHeader, since they must go out with the status it sends.
  w.SetHeader("Content-Type", "text/plain; charset=utf-8");
  w.SetHeader("X-Content-Type-Options", "nosniff");
  w.WriteHeader(status);
  std::string body = http::CodeAndReason(status);
  body.push_back('\n');
  w.Write(body);
}

void sendSuccess(http::ResponseWriter& w, std::string_view text) {
  std::string body(text);
  body.push_back('\n');
  w.Write(body);
}

void sendBadRequest(http::ResponseWriter& w) { sendError(w, http::Status::kBadRequest); }

}  // namespace vintrale::handler
