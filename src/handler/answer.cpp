#include "handler/answer.hpp"

#include <string>

namespace vintrale::handler {

bool passMethodGate(http::ResponseWriter& w, const http::Request& r, std::string_view method) {
  if (r.method == method) return true;
  sendError(w, 405, "405 Method Not Allowed");
  return false;
}

void sendError(http::ResponseWriter& w, int status, std::string_view text) {
  w.SetHeader("Content-Type", "text/plain; charset=utf-8");
  w.SetHeader("X-Content-Type-Options", "nosniff");
  w.WriteHeader(status);
  std::string body(text);
  body.push_back('\n');
  w.Write(body);
}

void sendSuccess(http::ResponseWriter& w, std::string_view text) {
  std::string body(text);
  body.push_back('\n');
  w.Write(body);
}

void sendBadRequest(http::ResponseWriter& w) { sendError(w, 400, "400 Bad Request"); }

}  // namespace vintrale::handler
