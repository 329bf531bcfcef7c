// The POST endpoints that take link lists, and the console output of a
// batch. Both accept POST only (405 otherwise), read their fields from a
// url-encoded body, and answer 400 "400 Bad Request" for an empty list or
// any decoding failure, printing nothing then. A kept list is printed
// first: the answer is "OK" once the whole batch has been handed to the
// system, and 503 "503 Service Unavailable" when it could not be (standard
// output closed, its reader gone, its device full). The handler returns
// before that, with its batch staged in its turn and its answer to come:
// the connection waits for it, nothing else does.
#pragma once

#include <functional>
#include <memory>

#include "core/link_list.hpp"
#include "platform/console/console.hpp"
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
// (ResponseWriter::AnswerLater): the batch is staged in the handler's turn
// (a PrintingTurn), which writes the batches of the turn together at its
// end; each answer goes out once its batch is through. `w` runs in a
// PrintingTurn.
void printURLs(core::LinkList URLs, http::ResponseWriter& w);

// The turn the receiver's handlers run in (http::Turn): the batches they
// staged, printed together at its end, to standard output unless a test
// gives another `print`.
class PrintingTurn final : public http::Turn {
 public:
  using Print = std::function<void(platform::StagedBatches&)>;
  explicit PrintingTurn(Print print = &platform::PrintStagedBatches) : print_(std::move(print)) {}

  platform::StagedBatches& staged() { return staged_; }
  void End() override { print_(staged_); }

 private:
  Print print_;
  platform::StagedBatches staged_;
};

// What the program binds as its turns (http::Server::OnTurnEnd).
std::unique_ptr<http::Turn> NewPrintingTurn();

}  // namespace vintrale::handler
