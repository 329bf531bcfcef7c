// The POST endpoints that take link lists, and the console output of a
// batch. Both accept POST only (405 otherwise), read their fields from a
// url-encoded body, print the kept links before answering "OK", and answer
// 400 "400 Bad Request" for an empty list or any decoding failure, printing
// nothing then.
#pragma once

#include "core/link_list.hpp"
#include "platform/http/exchange.hpp"

namespace vintrale::handler {

// "/flash/add": the plain list in the field "urls".
void POSTFlashAdd(http::ResponseWriter& w, const http::Request& r);

// "/flash/addcrypted2": the key script "jk" and the Base64 payload "crypted".
void POSTFlashAddcrypted2(http::ResponseWriter& w, const http::Request& r);

// Writes each link and a line feed, then an empty line, to standard output.
// The batch reaches the system before this returns, in one piece; failed
// writes are ignored.
void printURLs(const core::LinkList& URLs);

}  // namespace vintrale::handler
