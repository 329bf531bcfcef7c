#include "platform/http/serving/request_reader.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>
#include <limits>
#include <stdexcept>
#include <string>

#include "platform/http/config.hpp"
#include "platform/http/protocol/head_rules.hpp"
#include "platform/http/protocol/status.hpp"
#include "platform/http/serving/handler_memory.hpp"
#include "platform/text/ascii.hpp"

namespace vintrale::http {
namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using boost::system::error_code;

namespace {

// The interim answer to "Expect: 100-continue".
const std::string kContinue = "HTTP/1.1 " + CodeAndReason(Status::kContinue) + "\r\n\r\n";

}  // namespace

void RequestReader::ReleaseMemory() {
  buffer_.GiveBack();
  parser_.reset();
}

bool RequestReader::ParkRead(ParkDone done) {
  const auto room = buffer_.IdleReadRoom();
  if (room.size() == 0 || !parked_.Park(*this)) return false;
  done_ = std::move(done);
  socket_.async_read_some(
      room, WithRecycledMemory([this](error_code ec, std::size_t n) { OnParkedRead(ec, n); }));
  return true;
}

void RequestReader::OnParkedRead(const error_code& ec, std::size_t n) {
  parked_.Unlist(*this);
  auto done = std::get<ParkDone>(std::exchange(done_, {}));
  if (!ec) {
    buffer_.Commit(n);
    done(true);
    return;
  }
  // Unparked, the connection waits as an idle one; closed (the stop) or
  // ended by its peer, it ends here.
  if (ec == asio::error::operation_aborted && socket_.is_open()) done(false);
}

void RequestReader::Unpark() {
  error_code ec;
  socket_.cancel(ec);
}

void RequestReader::ReadHead(HeadDone done) {
  done_ = std::move(done);
  BeginRequest();
  Proceed();
}

void RequestReader::BeginRequest() {
  buffer_.BeginRequest();
  parser_ = spares_.NewParser();
  parser_->header_limit(config::kMaxHeadBytes);
  // The 10 MiB rule is applied by hand once the head is read. (An empty
  // limit would compare as exceeded in this Beast version.)
  parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
  line_check_ = {};
  line_checked_ = false;
  head_parsed_ = 0;
  announced_ = config::kMaxLingerBytes;
  stage_ = Stage::kHead;
  // Bytes of a pipelined request may hold the whole head already.
  unput_ = buffer_.size() > 0;
}

void RequestReader::ReadBody(std::uint8_t held_per_body_byte, BodyDone done) {
  done_ = std::move(done);
  held_per_body_byte_ = held_per_body_byte;
  if (parser_->is_done()) {
    stage_ = Stage::kWholeBody;
    Proceed();
    return;
  }
  const auto length = parser_->content_length();
  if (length && *length > kMaxBodyBytes) {
    CompleteBody({BodyState::kTooLarge, true});
    return;
  }
  if (parser_->chunked()) parser_->body_limit(kMaxBodyBytes);
  stage_ = Stage::kLetBodyIn;
  unput_ = buffer_.size() > 0;  // body bytes that came with the head
  Proceed();
}

bool RequestReader::BodyIsHere() const {
  if (parser_->is_done()) return true;
  const auto length = parser_->content_length();
  return length && !parser_->chunked() && *length <= buffer_.size();
}

void RequestReader::Proceed() {
  if (!BodyMayProceed()) return;
  for (std::size_t reads = 0;; ++reads) {
    if (!unput_) {
      if (reads == config::kReadsPerTurn) {
        // A long body yields its loop between runs of reads, so that the
        // loop's other connections are served meanwhile.
        asio::post(socket_.get_executor(), [this] { Proceed(); });
        return;
      }
      if (!MakeRoom()) return;
      const ReadResult result =
          ReadSome(stage_ == Stage::kHead ? buffer_.HeadReadSize() : buffer_.BodyReadSize());
      if (result != ReadResult::kRead) {
        NoInput(result);
        return;
      }
      unput_ = true;
    }
    if (Put()) return;
  }
}

bool RequestReader::BodyMayProceed() {
  switch (stage_) {
    case Stage::kHead:
    case Stage::kBody:
      return true;
    case Stage::kLetBodyIn: {
      const auto length = parser_->content_length();
      if (!buffer_.AdmitBody(length ? std::optional<std::uint64_t>(*length) : std::nullopt,
                             held_per_body_byte_)) {
        return false;
      }
      const auto& request = parser_->get();
      const bool expects_continue =
          request.version() >= 11 &&
          platform::EqualsIgnoringASCIICase(request[bhttp::field::expect], "100-continue");
      stage_ = expects_continue ? Stage::kInterimAnswer : Stage::kBody;
      return stage_ == Stage::kBody || BodyMayProceed();
    }
    case Stage::kWholeBody:
      // The body is in: what its handler makes of it is charged first.
      if (buffer_.ChargeWholeBody(parser_->get().body().size())) CompleteBody({});
      return false;
    case Stage::kInterimAnswer:
      stage_ = Stage::kBody;
      asio::async_write(socket_, asio::buffer(kContinue.data(), kContinue.size()),
                        [this](error_code ec, std::size_t) {
                          if (ec) {
                            // The connection broke: nothing to complete. The completion (and
                            // with it, maybe this reader) ends with this scope.
                            auto dropped = std::exchange(done_, {});
                            return;
                          }
                          Proceed();
                        });
      return false;
  }
  return false;
}

bool RequestReader::MakeRoom() {
  return stage_ == Stage::kHead ? buffer_.MakeHeadRoom()
                                : buffer_.MakeBodyRoom(parser_->get().body().size());
}

RequestReader::ReadResult RequestReader::ReadSome(std::size_t most) {
  // The session's socket does not block: a read takes what is there.
  error_code ec;
  const std::size_t n = socket_.read_some(buffer_.Prepare(most), ec);
  buffer_.Commit(n);
  if (!ec) return ReadResult::kRead;
  if (ec == asio::error::would_block || ec == asio::error::try_again) return ReadResult::kNone;
  return ec == asio::error::eof ? ReadResult::kEnded : ReadResult::kFailed;
}

bool RequestReader::Put() { return stage_ == Stage::kHead ? PutHead() : PutBody(); }

bool RequestReader::PutHead() {
  if (!buffer_.ChargeBuffered()) return true;
  RequestLineVerdict::Kind line = RequestLineVerdict::kParse;
  if (!line_checked_) {
    line = line_check_.Inspect(buffer_.bytes(), buffer_.size()).kind;
    line_checked_ = line == RequestLineVerdict::kParse;
  }
  error_code ec;
  if (line == RequestLineVerdict::kParse || line == RequestLineVerdict::kNeedMore) {
    // The parser takes the request line and each whole field as they come,
    // and its own limit bounds only what it has not taken yet; the head's
    // limit is kept here, over the whole head: the parser is shown no byte
    // past it, and a head that has not ended by then is too large.
    const std::size_t left = config::kMaxHeadBytes - head_parsed_;
    const auto buffered = buffer_.data();
    std::size_t used = 0;
    try {
      used =
          parser_->put(boost::asio::buffer(buffered.data(), std::min(buffered.size(), left)), ec);
    } catch (const std::length_error&) {
      // The parser stores no field value over 64 KiB and throws instead.
      ec = bhttp::error::header_limit;
    }
    buffer_.Consume(used);
    head_parsed_ += static_cast<std::uint32_t>(used);
    if (ec == bhttp::error::need_more && head_parsed_ + buffer_.size() >= config::kMaxHeadBytes) {
      ec = bhttp::error::header_limit;
    }
  }
  const bool whole = !ec && parser_->is_header_done();
  if (whole) {
    announced_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(
        parser_->content_length().value_or(config::kMaxLingerBytes), config::kMaxLingerBytes));
  }
  const HeadVerdict verdict = judgeHead(line, ec, whole ? &parser_->get() : nullptr);
  switch (verdict.kind) {
    case HeadVerdict::kNeedMore:
      unput_ = false;
      return false;
    case HeadVerdict::kHead:
      CompleteHead({HeadOutcome::kHead});
      return true;
    case HeadVerdict::kAnswer:
      CompleteHead({HeadOutcome::kAnswer, verdict.status});
      return true;
  }
  return true;
}

bool RequestReader::PutBody() {
  // The parser takes a chunked body one piece per call: this runs once a
  // piece, as long as bytes remain.
  if (parser_->chunked()) {
    if (!buffer_.AdmitGrowingBody(parser_->get().body().size())) return true;
  }
  if (buffer_.size() == 0) {
    unput_ = false;
    return false;
  }
  error_code ec;
  const std::size_t used = parser_->put(buffer_.data(), ec);
  buffer_.Consume(used);
  if (ec == bhttp::error::need_more || (!ec && used == 0)) {
    // The parser takes body bytes as they come, but holds a chunk line
    // or the trailer section until its end arrives, without a limit of
    // its own; one longer than a head may be is a broken body.
    if (buffer_.size() > config::kMaxHeadBytes) {
      CompleteBody({BodyState::kIncomplete, true});
      return true;
    }
    unput_ = false;
    return false;
  }
  if (ec) {
    CompleteBody(
        {ec == bhttp::error::body_limit ? BodyState::kTooLarge : BodyState::kIncomplete, true});
    return true;
  }
  if (parser_->is_done()) {
    stage_ = Stage::kWholeBody;
    BodyMayProceed();
    return true;
  }
  return false;
}

void RequestReader::NoInput(ReadResult result) {
  const bool head = stage_ == Stage::kHead;
  switch (result) {
    case ReadResult::kRead:
      return;
    case ReadResult::kNone:
      if (head) {
        buffer_.KeepPartialHead();
      } else {
        buffer_.KeepPartialBody(parser_->get().body().capacity());
      }
      AwaitInput();
      return;
    case ReadResult::kEnded:
      if (!head) break;
      // A peer that leaves between requests is no error; one that leaves
      // in the middle of a head gets a 400 on its way out.
      if (buffer_.size() > 0 || parser_->got_some()) {
        CompleteHead({HeadOutcome::kAnswer, Status::kBadRequest});
      } else {
        CompleteHead({HeadOutcome::kGone});
      }
      return;
    case ReadResult::kFailed:
      break;
  }
  EndWithoutInput();
}

void RequestReader::AwaitInput() {
  awaiting_input_ = true;
  socket_.async_wait(asio::socket_base::wait_read, [this](error_code ec) {
    awaiting_input_ = false;
    // Reclaimed just before input came: the news, on its way to this loop,
    // ends the request.
    if (buffer_.InputCame()) return;
    if (!ec) {
      Proceed();
    } else {
      // Closed: reclaimed, or the connection ended.
      EndWithoutInput();
    }
  });
  // Listed last: the budget may reclaim this at once, which ends the wait.
  buffer_.WaitForInput();
}

void RequestReader::MemoryGranted() {
  // The grant comes from within another request's hand-back: this request
  // goes on from a turn of the loop of its own. The pending completion
  // keeps the owner, and so this reader, alive meanwhile.
  asio::post(socket_.get_executor(), [this] { Proceed(); });
}

void RequestReader::MemoryReclaimed() {
  // On the thread of the request the bytes went to, perhaps another loop's:
  // the socket is this loop's, so the close goes there. The request waits
  // meanwhile and its pending completion keeps this reader alive: nothing
  // but this news, or the wait it ends, completes it.
  asio::post(socket_.get_executor(), [this] { EndReclaimed(); });
}

void RequestReader::EndReclaimed() {
  // The wait, if it is still on, must not take the reclaim for its own.
  buffer_.InputCame();
  error_code ec;
  socket_.close(ec);
  // Closing ends the wait in progress, which completes the request; one
  // that saw input first left it to this.
  if (!awaiting_input_) EndWithoutInput();
}

void RequestReader::EndWithoutInput() {
  if (stage_ == Stage::kHead) {
    CompleteHead({HeadOutcome::kGone});
  } else {
    CompleteBody({BodyState::kIncomplete, true});
  }
}

void RequestReader::CompleteHead(HeadOutcome outcome) {
  auto done = std::get<HeadDone>(std::exchange(done_, {}));
  done(outcome);
}

void RequestReader::CompleteBody(BodyOutcome outcome) {
  auto done = std::get<BodyDone>(std::exchange(done_, {}));
  done(outcome);
}

}  // namespace vintrale::http
