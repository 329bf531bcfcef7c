/*
 * Answers with fixed texts, each handler passing the method gate before it writes anything.
 */
#include "handler/get.hpp"

#include "handler/answer.hpp"

namespace vintrale::handler {

void GETIndex(http::ResponseWriter& w, const http::Request& r) {
  // False means the gate has already answered, so the handler must add nothing.
  if (!passMethodGate(w, r, "GET")) return;
  sendSuccess(w, "Vintrale");
}

void GETJdcheckJS(http::ResponseWriter& w, const http::Request& r) {
  if (!passMethodGate(w, r, "GET")) return;
  w.SetHeader("Content-Type", "text/javascript");
  sendSuccess(w, "jdownloader=true; var version='17461';");
}

}  // namespace vintrale::handler
