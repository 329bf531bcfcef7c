#include "handler/post.hpp"

#include <string>
#include <utility>

#include "core/core.hpp"
#include "handler/answer.hpp"
#include "platform/console/console.hpp"
#include "platform/http/protocol/form.hpp"
#include "platform/memory/thread_spares.hpp"

namespace vintrale::handler {
namespace {

// "OK" once the batch is printed, 503 when it could not be.
void answerPrinted(http::ResponseWriter& w, bool printed) {
  if (printed) {
    sendSuccess(w, "OK");
  } else {
    sendError(w, http::Status::kServiceUnavailable);
  }
}

// Prints a non-empty list and answers once it is printed; answers 400 for
// an empty one.
void answerWithLinks(http::ResponseWriter& w, core::LinkList links) {
  if (links.empty()) {
    sendBadRequest(w);
    return;
  }
  printURLs(std::move(links), w);
}

}  // namespace

void POSTFlashAdd(http::ResponseWriter& w, const http::Request& r) {
  if (!passMethodGate(w, r, "POST")) return;
  http::Form form(r);
  std::string urls = form.Value("urls");
  core::LinkList links = core::ExtractURLsFromString(urls);
  platform::ThreadSpares<std::string>::GiveBack(std::move(urls));
  answerWithLinks(w, std::move(links));
}

void POSTFlashAddcrypted2(http::ResponseWriter& w, const http::Request& r) {
  if (!passMethodGate(w, r, "POST")) return;
  http::Form form(r);
  std::string jk = form.Value("jk");
  std::string crypted = form.Value("crypted");
  auto links = core::DecryptURLs(jk, crypted);
  if (!links) {
    sendBadRequest(w);  // the error text stays here: the peer learns nothing
    return;
  }
  answerWithLinks(w, std::move(*links));
}

void printURLs(core::LinkList URLs, http::ResponseWriter& w) {
  std::string batch = std::move(URLs).TakeText();
  batch.push_back('\n');
  // The batches a turn completes go out together at its end, and their
  // answers after them.
  auto& turn = static_cast<PrintingTurn&>(*w.turn());
  turn.staged().Stage(std::move(batch), [answer = w.AnswerLater()](bool printed) mutable {
    http::ResponseWriter reply;
    answerPrinted(reply, printed);
    answer.Send(std::move(reply));
  });
}

std::unique_ptr<http::Turn> NewPrintingTurn() { return std::make_unique<PrintingTurn>(); }

}  // namespace vintrale::handler
