// Reads one request after another from a connection: the parser, the head
// and then the body, the interim answer to "Expect: 100-continue", and the
// layer's verdict on heads (the request line, a head over
// config::kMaxHeadBytes, the head rules of head_rules.hpp) and bodies (over
// kMaxBodyBytes). Every read of the connection is the reader's, the parked
// one between requests included.
//
// The bytes go through the connection's request buffer
// (request_buffer.hpp), which charges the process's one budget before it
// grows: while a charge waits, the reader reads nothing, and TCP holds the
// sender back.
//
// Between requests the reader holds no parser, and its buffer only while a
// read is parked in it (ParkRead); otherwise ReleaseMemory hands both back
// to the loop's spares. It never answers by itself: it completes with a
// head or with the status the layer answers it with, then with the body and
// how it arrived. Head and body are read by one loop: what the socket holds
// is taken at once, and when it holds nothing the reader waits for input on
// the connection's loop. Each ParkRead, ReadHead and ReadBody is an
// asynchronous operation whose completion runs on that loop; at most one is
// in progress. Its owner keeps the socket and itself alive through what it
// passes as the completion.
#pragma once

#include <utility>  // before Asio: Boost 1.74 needs it in C++20 and later

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <cstdint>
#include <memory>
#include <variant>

#include "platform/http/memory/memory_budget.hpp"
#include "platform/http/memory/parked_reads.hpp"
#include "platform/http/memory/request_buffer.hpp"
#include "platform/http/memory/spares.hpp"
#include "platform/http/protocol/exchange.hpp"
#include "platform/http/protocol/head_rules.hpp"
#include "platform/http/protocol/request_line.hpp"
#include "platform/http/protocol/status.hpp"
#include "platform/memory/inplace_function.hpp"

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

class RequestReader : private RequestBuffer::Owner, private ParkedReads::Parked {
 public:
  // Completions are held in place: a request allocates nothing for them.
  // Room for the owner's reference to itself and no more: every connection,
  // idle or not, holds the room.
  static constexpr std::size_t kCompletionBytes = 16;
  using ParkDone = platform::InplaceFunction<void(bool came), kCompletionBytes>;
  using HeadDone = platform::InplaceFunction<void(HeadOutcome), kCompletionBytes>;
  using BodyDone = platform::InplaceFunction<void(BodyOutcome), kCompletionBytes>;

  RequestReader(boost::asio::ip::tcp::socket& socket, MemoryBudget& budget, Spares& spares,
                ParkedReads& parked)
      : socket_(socket), spares_(spares), parked_(parked), buffer_(budget, spares, *this) {}
  RequestReader(const RequestReader&) = delete;
  RequestReader& operator=(const RequestReader&) = delete;

  // True when bytes of a next request are already here (pipelining).
  [[nodiscard]] bool HasBufferedInput() const { return buffer_.size() > 0; }
  // Between requests, with nothing buffered: waits for the next request
  // with a read parked in the buffer of the last (parked_reads.hpp).
  // `done(true)` once its first bytes came (ReadHead goes on with them);
  // `done(false)` when the loop unparked it, having waited too long, and
  // the connection is open: its owner then waits as an idle connection.
  // Dropped unrun when the connection ended or was closed. Returns false,
  // and drops `done`, when no read can be parked (the loop has no room
  // left, or the buffer grew for a body).
  bool ParkRead(ParkDone done);
  // Hands the buffer and the parser back to the loop's spares; an idle
  // connection holds neither.
  void ReleaseMemory();

  // Reads the head of the next request; `done` runs with how that ended.
  void ReadHead(HeadDone done);
  // Reads the body of the request whose head is in, answering a
  // "100-continue" first. `done` runs with how the body arrived, unless the
  // connection broke while the interim answer was written. The request is
  // charged for its body as it arrives, and once it is whole for
  // `held_per_body_byte` bytes per byte of it (its route says what its
  // handler holds).
  void ReadBody(std::uint8_t held_per_body_byte, BodyDone done);

  // The body of the request whose head is in has come whole already, or
  // there is none.
  [[nodiscard]] bool BodyIsHere() const;

  // The request of the last head read, until FinishRequest().
  [[nodiscard]] const RequestMessage& message() const { return parser_->get(); }
  // The request's handler is done with it, and its answer waits: the parser
  // and the buffer go back to the spares (bytes of a next request stay),
  // while the budget still counts what the request held, until
  // FinishRequest(). message() is gone.
  void SetRequestAside() {
    parser_.reset();
    buffer_.SetAside();
  }
  // Drops the parsed request and hands its memory back to the budget;
  // what is buffered stays for the next one.
  void FinishRequest() {
    parser_.reset();
    buffer_.EndRequest();
  }

  // The body length the last head announced (config::kMaxLingerBytes when
  // it announced none): what a lingering close may still await.
  [[nodiscard]] std::uint32_t announced_body_bytes() const { return announced_; }

 private:
  // Where the request is: its head, or its body, which is first let in
  // (charged) and may then be told to continue, and once whole is charged
  // what its handler makes of it.
  enum class Stage : std::uint8_t { kHead, kLetBodyIn, kInterimAnswer, kBody, kWholeBody };
  // How one read of the socket, at once, ended.
  enum class ReadResult : std::uint8_t { kRead, kNone, kEnded, kFailed };

  void OnParkedRead(const boost::system::error_code& ec, std::size_t n);
  void Unpark() override;
  void BeginRequest();
  // The one read loop of head and body, and where every wait (for input,
  // for the budget, for the interim answer's write) resumes: room in the
  // buffer, charged first; a read of what the socket holds; the bytes put
  // to the parser; the verdict. Never waits itself.
  void Proceed();
  // A body is let in and, if it asked, told to continue; false while that
  // waits.
  bool BodyMayProceed();
  bool MakeRoom();
  // Reads what is there, at most `most` bytes, into the buffer.
  ReadResult ReadSome(std::size_t most);
  // Puts what is buffered to the parser: true once the request has
  // completed or waits for the budget, false when it needs more input.
  bool Put();
  bool PutHead();
  bool PutBody();
  // The socket held nothing, or ended.
  void NoInput(ReadResult result);
  void AwaitInput();
  void MemoryGranted() override;
  void MemoryReclaimed() override;
  // The budget's reclaim reaches this loop: the request ends.
  void EndReclaimed();
  // The request ends with what it has: a head is gone, a body incomplete.
  void EndWithoutInput();
  void CompleteHead(HeadOutcome outcome);
  void CompleteBody(BodyOutcome outcome);

  // Every session has one reader, idle or not: its size is part of what
  // an idle connection costs.
  boost::asio::ip::tcp::socket& socket_;
  Spares& spares_;
  ParkedReads& parked_;
  RequestBuffer buffer_;
  ParserPtr parser_;
  // The pending completion is held here; the socket's handlers hold only
  // the reader, which lives as long as its owner, which the completion
  // holds.
  std::variant<std::monostate, ParkDone, HeadDone, BodyDone> done_;
  std::uint32_t announced_ = 0;    // the body length announced, at most the linger's bound
  std::uint32_t head_parsed_ = 0;  // bytes of this head the parser has taken
  RequestLineCheck line_check_;
  bool line_checked_ = false;
  // Buffered bytes the parser has not been given since they came.
  bool unput_ = false;
  bool awaiting_input_ = false;  // AwaitInput's wait is on
  Stage stage_ = Stage::kHead;
  std::uint8_t held_per_body_byte_ = 1;
};

}  // namespace vintrale::http
