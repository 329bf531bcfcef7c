// What every handler shares: the method gate and the two kinds of answer.
#pragma once

#include <string_view>

#include "platform/http/protocol/exchange.hpp"

namespace vintrale::handler {

// True when the request's method is exactly `method` (case-sensitive, HEAD
// is not GET). Otherwise answers 405 "405 Method Not Allowed" and returns
// false; the handler then does nothing else.
bool passMethodGate(http::ResponseWriter& w, const http::Request& r, std::string_view method);

// Types the answer as plain UTF-8 text with nosniff, sends `status` and
// writes its code and reason phrase ("405 Method Not Allowed") and a line
// feed.
void sendError(http::ResponseWriter& w, http::Status status);

// Status 200 with `text` and a line feed; the HTTP layer types it.
void sendSuccess(http::ResponseWriter& w, std::string_view text);

void sendBadRequest(http::ResponseWriter& w);

}  // namespace vintrale::handler
