#include "handler/post.hpp"

#include <string>
#include <utility>

#include "core/core.hpp"
#include "handler/answer.hpp"
#include "platform/console/console.hpp"
#include "platform/http/form.hpp"

namespace vintrale::handler {
namespace {

// Prints a non-empty list and answers "OK" once it is printed, or 503 when
// it could not be; answers 400 for an empty one.
void answerWithLinks(http::ResponseWriter& w, core::LinkList links) {
  if (links.empty()) {
    sendBadRequest(w);
    return;
  }
  printURLs(std::move(links), [answer = w.AnswerLater()](bool printed) mutable {
    http::ResponseWriter reply;
    if (printed) {
      sendSuccess(reply, "OK");
    } else {
      sendError(reply, http::Status::kServiceUnavailable);
    }
    answer.Send(std::move(reply));
  });
}

}  // namespace

void POSTFlashAdd(http::ResponseWriter& w, const http::Request& r) {
  if (!passMethodGate(w, r, "POST")) return;
  http::Form form(r);
  answerWithLinks(w, core::ExtractURLsFromString(form.Value("urls")));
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

void printURLs(core::LinkList URLs, std::function<void(bool printed)> done) {
  std::string batch = std::move(URLs).TakeText();
  batch.push_back('\n');
  platform::PrintBatch(std::move(batch), std::move(done));
}

}  // namespace vintrale::handler
