// The POST endpoints that take link lists, and the console output of a
// batch. Both accept POST only (405 otherwise), read their fields from a
// url-encoded body, and answer 400 "400 Bad Request" for an empty list or
// any decoding failure, printing nothing then. A kept list is printed
// first: the answer is "OK" once the whole batch has been handed to the
// system, and 503 "503 Service Unavailable" when it could not be (standard
// output closed, its reader gone, its device full). When the output cannot
// take the batch at once, the handler returns before that; the connection
// waits for its answer, nothing else does.
#pragma once

#include "core/link_list.hpp"
#include "platform/http/protocol/exchange.hpp"

namespace vintrale::handler {

// "/flash/add": the plain list in the field "urls".
void POSTFlashAdd(http::ResponseWriter& w, const http::Request& r);

// "/flash/addcrypted2": the key script "jk" and the Base64 payload "crypted".
void POSTFlashAddcrypted2(http::ResponseWriter& w, const http::Request& r);

// Prints each link and a line feed, then an empty line, to standard output
// as one batch that no other batch interleaves with, and answers `w` once
// it is through: "OK" when the whole batch reached the system, 503 when it
// could not (see platform/console). The answer is always given later
// (ResponseWriter::AnswerLater): the batch is staged, and the batches one
// turn of the event loop completes are written together at its end, on the
// loop's thread when the output takes them at once, by standard output's
// writer otherwise; each answer goes out once its batch is through.
void printURLs(core::LinkList URLs, http::ResponseWriter& w);

}  // namespace vintrale::handler
