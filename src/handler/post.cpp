#include "handler/post.hpp"

#include <array>
#include <string>

#include "core/core.hpp"
#include "handler/answer.hpp"
#include "platform/console.hpp"
#include "platform/http/form.hpp"

namespace vintrale::handler {
namespace {

// Prints a non-empty list and answers "OK"; answers 400 for an empty one.
void answerWithLinks(http::ResponseWriter& w, const core::LinkList& links) {
  if (links.empty()) {
    sendBadRequest(w);
    return;
  }
  printURLs(links);
  sendSuccess(w, "OK");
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
  answerWithLinks(w, *links);
}

void printURLs(const core::LinkList& URLs) {
  const std::array<std::string_view, 2> batch = {URLs.text(), "\n"};
  platform::WriteBatch(batch);
}

}  // namespace vintrale::handler
