// The request and response writer of one HTTP exchange, as handlers see
// them. Nothing here depends on the HTTP library: the session fills a Request
// from the parsed message and turns the ResponseWriter into bytes on the wire.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/http/protocol/status.hpp"

namespace vintrale::http {

// How the request body arrived. Only kComplete bodies carry their bytes.
enum class BodyState {
  kComplete,    // read whole, at most kMaxBodyBytes
  kTooLarge,    // longer than kMaxBodyBytes; not read (or read no further)
  kIncomplete,  // the peer stopped sending before the announced end
};

// The most body bytes a request may carry and still be read.
inline constexpr std::size_t kMaxBodyBytes = 10u << 20;

struct Request {
  std::string_view method;                       // the method token, as sent
  std::optional<std::string_view> content_type;  // first Content-Type value
  std::string_view body;                         // empty unless kComplete
  BodyState body_state = BodyState::kComplete;
};

class ResponseWriter;
class LaterAnswers;

// An answer that a handler gives after it has returned, from any thread:
// once the work it waits for is done (a batch printed), Send() hands the
// answer to the connection, which sends it as if the handler had written
// it. Until then the request holds its memory and the connection reads
// nothing more. Send at most once; dropping it unsent closes the
// connection without an answer.
class LaterAnswer {
 public:
  LaterAnswer() = default;
  explicit LaterAnswer(std::shared_ptr<LaterAnswers> to) : to_(std::move(to)) {}

  void Send(ResponseWriter answer);

 private:
  std::shared_ptr<LaterAnswers> to_;  // the connection, kept while it waits
};

// What a connection offers a handler that answers later.
class LaterAnswers {
 public:
  virtual LaterAnswer AnswerLater() = 0;
  // Where a LaterAnswer's Send() goes, from any thread, with the reference
  // that kept the connection: the connection lets it go on its own thread,
  // so that it never ends on the thread that sent.
  virtual void SendLater(ResponseWriter answer, std::shared_ptr<LaterAnswers> keep) = 0;

 protected:
  ~LaterAnswers() = default;
};

// The turn a handler runs in, and what its handlers leave to be done once
// at its end for all of them (the program's: print their batches together).
// An event loop has one for all its turns, ended after the handlers of what
// each of its waits brought in, once one of them answered later; a handler
// run on the offload pool has one of its own, ended once it has returned.
// Its type is whatever the server's TurnMaker makes (Server::OnTurnEnd);
// it is touched only on its turn's thread.
class Turn {
 public:
  virtual ~Turn() = default;
  // The turn is over: what its handlers left is done now.
  virtual void End() = 0;
};
using TurnMaker = std::function<std::unique_ptr<Turn>()>;

// Collects what a handler answers. The status is OK unless one is set;
// headers keep the order in which they were first set.
class ResponseWriter {
 public:
  using Header = std::pair<std::string, std::string>;

  ResponseWriter() = default;
  // A writer whose handler may answer later, through `later`, and runs in
  // `turn` (null when none was bound: such a handler may stage nothing).
  ResponseWriter(LaterAnswers* later, Turn* turn) : later_(later), turn_(turn) {}

  // Takes the answer out of this exchange: what is written here is no
  // longer sent, and the returned LaterAnswer carries the answer instead.
  // Only for writers made with a LaterAnswers.
  [[nodiscard]] LaterAnswer AnswerLater() {
    answered_later_ = true;
    return later_->AnswerLater();
  }
  [[nodiscard]] bool answered_later() const { return answered_later_; }
  // The turn the handler runs in: what it leaves there is done at the
  // turn's end, before the turn's owner does anything else.
  [[nodiscard]] Turn* turn() const { return turn_; }

  // Sets `name` to `value`, replacing any value already set (names compare
  // without regard to ASCII case).
  void SetHeader(std::string_view name, std::string_view value);
  [[nodiscard]] const std::string* FindHeader(std::string_view name) const;

  // The first status set wins; later calls are ignored.
  void WriteHeader(Status status) {
    if (!status_) status_ = status;
  }
  void Write(std::string_view data) {
    WriteHeader(Status::kOK);
    body_.append(data);
  }

  [[nodiscard]] Status status() const { return status_.value_or(Status::kOK); }
  [[nodiscard]] const std::vector<Header>& headers() const { return headers_; }
  [[nodiscard]] const std::string& body() const { return body_; }

 private:
  LaterAnswers* later_ = nullptr;
  Turn* turn_ = nullptr;
  bool answered_later_ = false;
  std::optional<Status> status_;
  std::vector<Header> headers_;
  std::string body_;
};

inline void LaterAnswer::Send(ResponseWriter answer) {
  if (LaterAnswers* to = to_.get()) to->SendLater(std::move(answer), std::move(to_));
}

using Handler = void (*)(ResponseWriter&, const Request&);

}  // namespace vintrale::http
