// Reads one request after another from a connection: the read buffer, the
// parser, the head and then the body, the interim answer to
// "Expect: 100-continue", and the layer's rules for heads (a head over
// config::kMaxHeadBytes, the Host field of RFC 9112, section 3.2) and bodies (over
// kMaxBodyBytes).
//
// What a request holds in memory is counted in the loop's budget
// (memory_budget.hpp), through the request's lease, before it is read: a request that would take
// the budget over waits, reading nothing. A long request, once let in, holds all it can need up to
// its end and never waits again, so requests that hold memory always finish while their peers send.
//
// A head is read into a buffer of a full read's size; when its sender
// pauses before the head is whole, what came moves into a buffer of about
// its own size, which grows as more comes, so that a partial head holds and
// is charged about what it sent. While it waits so, it is listed in the
// budget as reclaimable, and so is a short body while it waits for its
// sender: when the budget runs short, the requests that have made no
// progress for longest are closed, as a server closes a request that does
// not complete in time. A long body, once let in, is never reclaimed.
//
// The reader holds no memory between requests (see spares.hpp) and never
// answers by itself: it completes with a head or with the status the layer
// answers it with, then with the body and how it arrived. Head and body
// are read the same way: what the socket holds is taken at once, and when
// it holds nothing the reader waits for input on the connection's loop.
// Each ReadHead and ReadBody is an asynchronous operation whose completion
// runs on that loop; at most one is in progress. Its owner keeps the
// socket and itself alive through what it passes as the completion.
#pragma once

#include <utility>  // before Asio: Boost 1.74 needs it in C++20 and later

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <variant>

#include "platform/http/exchange.hpp"
#include "platform/http/head_rules.hpp"
#include "platform/http/memory_budget.hpp"
#include "platform/http/request_line.hpp"
#include "platform/http/spares.hpp"
#include "platform/http/status.hpp"

namespace vintrale::http {

// How reading a head ended.
struct HeadOutcome {
  enum Kind : std::uint8_t {
    kHead,    // the head is in: message() holds it
    kAnswer,  // the layer answers `status` and closes
    kGone,    // the connection ended or failed between requests: nothing to answer
  };
  Kind kind = kHead;
  Status status = Status::kBadRequest;  // for kAnswer
};

// How reading a body ended.
struct BodyOutcome {
  BodyState state = BodyState::kComplete;
  // Input of this request may remain unread: the connection must not be
  // reused for another request.
  bool must_close = false;
};

class RequestReader : private Reclaimable {
 public:
  RequestReader(boost::asio::ip::tcp::socket& socket, MemoryBudget& budget, Spares& spares)
      : socket_(socket), budget_(budget), spares_(spares), lease_(budget) {}
  ~RequestReader() { budget_.Unlist(*this); }
  RequestReader(const RequestReader&) = delete;
  RequestReader& operator=(const RequestReader&) = delete;

  // True when bytes of a next request are already here (pipelining).
  [[nodiscard]] bool HasBufferedInput() const { return buffer_.size() > 0; }
  // Hands the buffer and the parser back to the loop's spares; an idle
  // connection holds neither.
  void ReleaseMemory();

  // Reads the head of the next request; `done` runs with how that ended.
  void ReadHead(std::function<void(HeadOutcome)> done);
  // Reads the body of the request whose head is in, answering a
  // "100-continue" first. `done` runs with how the body arrived, unless the
  // connection broke while the interim answer was written. The request
  // holds `held_per_body_byte` bytes per byte of body while it is in
  // progress (its route says so), and is charged for them up front.
  void ReadBody(std::uint8_t held_per_body_byte, std::function<void(BodyOutcome)> done);

  // The request of the last head read, until FinishRequest().
  [[nodiscard]] const RequestMessage& message() const { return parser_->get(); }
  // Drops the parsed request and hands its memory back to the budget;
  // what is buffered stays for the next one.
  void FinishRequest() {
    parser_.reset();
    lease_.Release();
  }

  // The body length the last head announced (config::kMaxLingerBytes when
  // it announced none): what a lingering close may still await.
  [[nodiscard]] std::uint32_t announced_body_bytes() const { return announced_; }

 private:
  using HeadDone = std::function<void(HeadOutcome)>;
  using BodyDone = std::function<void(BodyOutcome)>;
  // How one read of the socket, at once, ended.
  enum class ReadResult : std::uint8_t { kRead, kNone, kEnded, kFailed };

  void BeginRequest();
  void ContinueHead();
  void StartBody();
  // The lease holds at least `bytes`; false when it waits for the budget,
  // and `resume` runs from a turn of the loop once given.
  bool Charge(std::size_t bytes, MemoryBudget::Kind kind, std::function<void()> resume);
  // Lets the request in as a long one, with room for the longest head.
  bool ChargeLong(std::size_t body_bytes, std::function<void()> resume);
  [[nodiscard]] std::size_t BufferCharge() const;
  void SetBufferLimit(std::size_t bytes);
  // What the buffer may grow to under this request's charge.
  [[nodiscard]] std::size_t buffer_limit() const { return buffer_.max_size(); }

  // The one read routine of head and body: reads what is there, at most
  // `most` bytes, into the buffer; never waits.
  ReadResult ReadSome(std::size_t most);
  // Waits for input, then runs `resume`; completes the head or body in
  // progress as ended when the socket closes meanwhile. While it waits, a
  // `reclaimable` request is listed in the budget with what it holds.
  void AwaitInput(void (RequestReader::*resume)(), bool reclaimable);

  // Room in the buffer for the next read of a head, charged first; false
  // when it waits for the budget, and reading goes on once given.
  bool MakeHeadRoom();
  // Reads and parses until the head is in, the sender pauses, or the
  // budget makes it wait.
  void ReadHeadLoop();
  // The sender paused before the head came whole: what came moves into a
  // buffer of about its size, and the lease keeps only that.
  void KeepPartialHead();
  void Reclaimed() override;
  // True once the head has completed (and `done` has run).
  bool ParseHead();
  // Reads more of the body: true when bytes came; false when the reader
  // waits (for input or the budget) or has completed.
  bool ReadMoreBody();
  void ParseBody();
  void CompleteHead(HeadOutcome outcome);
  void CompleteBody(BodyOutcome outcome);

  // Every session has one reader, idle or not: its size is part of what
  // an idle connection costs.
  boost::asio::ip::tcp::socket& socket_;
  MemoryBudget& budget_;
  Spares& spares_;
  boost::beast::flat_buffer buffer_;
  ParserPtr parser_;
  // The pending completion is held here; the socket's handlers hold only
  // the reader, which lives as long as its owner, which the completion
  // holds.
  std::variant<std::monostate, HeadDone, BodyDone> done_;
  MemoryBudget::Lease lease_;    // what this request holds in the budget
  std::uint32_t announced_ = 0;  // the body length announced, at most the linger's bound
  RequestLineCheck line_check_;
  bool line_checked_ = false;
  std::uint8_t held_per_body_byte_ = 1;
};

}  // namespace vintrale::http
