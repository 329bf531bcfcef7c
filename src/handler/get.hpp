// The GET endpoints: the index and the probe script by which pages detect a
// receiver. Both accept GET only (405 otherwise) and keep no state.
#pragma once

#include "platform/http/protocol/exchange.hpp"

namespace vintrale::handler {

// "/" and every path no other route takes: "Vintrale" and a line feed.
void GETIndex(http::ResponseWriter& w, const http::Request& r);

// "/jdcheck.js": a script declaring the receiver present, typed
// text/javascript, byte for byte as pages expect it.
void GETJdcheckJS(http::ResponseWriter& w, const http::Request& r);

}  // namespace vintrale::handler
