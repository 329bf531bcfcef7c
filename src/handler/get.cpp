#include "handler/get.hpp"

#include "handler/answer.hpp"

namespace vintrale::handler {

void GETIndex(http::ResponseWriter& w, const http::Request& r) {
  if (!PassMethodGate(w, r, "GET")) return;
  SendSuccess(w, "Vintrale");
}

void GETJdcheckJS(http::ResponseWriter& w, const http::Request& r) {
  if (!PassMethodGate(w, r, "GET")) return;
  w.SetHeader("Content-Type", "text/javascript");
  SendSuccess(w, "jdownloader=true; var version='17461';");
}

}  // namespace vintrale::handler
