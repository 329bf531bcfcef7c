// The POST endpoints that take link lists, and the console output of a
// batch. Both accept POST only (405 otherwise), read their fields from a
// url-encoded body, and answer 400 "400 Bad Request" for an empty list or
// any decoding failure, printing nothing then. A kept list is printed
// first: the answer is "OK" once the whole batch has been handed to the
// system, and 503 "503 Service Unavailable" when it could not be (standard
// output closed, its reader gone, its device full). The handler returns
// before that; the connection waits for its answer, nothing else does.
#pragma once

#include <functional>

#include "core/link_list.hpp"
#include "platform/http/exchange.hpp"

namespace vintrale::handler {

// "/flash/add": the plain list in the field "urls".
void POSTFlashAdd(http::ResponseWriter& w, const http::Request& r);

// "/flash/addcrypted2": the key script "jk" and the Base64 payload "crypted".
void POSTFlashAddcrypted2(http::ResponseWriter& w, const http::Request& r);

// Queues each link and a line feed, then an empty line, for standard
// output, as one batch that no other batch interleaves with. `done` tells
// whether the whole batch reached the system (see platform/console).
void printURLs(core::LinkList URLs, std::function<void(bool printed)> done);

}  // namespace vintrale::handler
