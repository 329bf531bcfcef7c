#include "handler/post.hpp"

#include <array>
#include <string>

#include "core/core.hpp"
#include "handler/answer.hpp"
#include "handler/form.hpp"
#include "platform/console.hpp"

namespace vintrale::handler {
namespace {

// The form as the handlers see it: fields of a url-encoded body that arrived
// whole and within the size limit; anything else reads as no fields.
class Form {
 public:
  explicit Form(const http::Request& r)
      : readable_(r.body_state == http::BodyState::kComplete &&
                  IsFormURLEncoded(r.content_type)),
        body_(r.body) {}

  [[nodiscard]] std::string Value(std::string_view name) const {
    return readable_ ? FormValue(body_, name) : std::string();
  }

 private:
  bool readable_;
  std::string_view body_;
};

// Prints a non-empty list and answers "OK"; answers 400 for an empty one.
void AnswerWithLinks(http::ResponseWriter& w, const core::LinkList& links) {
  if (links.empty()) {
    SendBadRequest(w);
    return;
  }
  printURLs(links);
  SendSuccess(w, "OK");
}

}  // namespace

void POSTFlashAdd(http::ResponseWriter& w, const http::Request& r) {
  if (!PassMethodGate(w, r, "POST")) return;
  Form form(r);
  AnswerWithLinks(w, core::ExtractURLsFromString(form.Value("urls")));
}

void POSTFlashAddcrypted2(http::ResponseWriter& w, const http::Request& r) {
  if (!PassMethodGate(w, r, "POST")) return;
  Form form(r);
  std::string jk = form.Value("jk");
  std::string crypted = form.Value("crypted");
  auto links = core::DecryptURLs(jk, crypted);
  if (!links) {
    SendBadRequest(w);  // the error text stays here: the peer learns nothing
    return;
  }
  AnswerWithLinks(w, *links);
}

void printURLs(const core::LinkList& URLs) {
  const std::array<std::string_view, 2> batch = {URLs.text(), "\n"};
  platform::WriteBatch(batch);
}

}  // namespace vintrale::handler
