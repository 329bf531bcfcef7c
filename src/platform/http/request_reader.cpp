#include "platform/http/request_reader.hpp"

#include <bit>
#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>
#include <chrono>
#include <limits>
#include <stdexcept>
#include <string>

#include "platform/http/config.hpp"
#include "platform/http/head_rules.hpp"
#include "platform/http/status.hpp"
#include "platform/text/ascii.hpp"

namespace vintrale::http {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using boost::system::error_code;

namespace {

// The interim answer to "Expect: 100-continue".
const std::string kContinue = "HTTP/1.1 " + CodeAndReason(Status::kContinue) + "\r\n\r\n";

}  // namespace

void RequestReader::ReleaseMemory() {
  spares_.GiveBack(std::move(buffer_));
  parser_.reset();
  lease_.Release();
}

bool RequestReader::Charge(std::size_t bytes, MemoryBudget::Kind kind,
                           std::function<void()> resume) {
  // The grant comes from within another request's hand-back: this request
  // goes on from a turn of the loop of its own. The pending completion
  // keeps the owner, and so this reader, alive meanwhile.
  return lease_.GrowTo(bytes, kind, [this, resume = std::move(resume)] {
    asio::post(socket_.get_executor(), resume);
  });
}

bool RequestReader::ChargeLong(std::size_t body_bytes, std::function<void()> resume) {
  SetBufferLimit(config::kMaxBufferBytes);
  return Charge(BufferCharge() + held_per_body_byte_ * body_bytes, MemoryBudget::Kind::kLong,
                std::move(resume));
}

std::size_t RequestReader::BufferCharge() const {
  return std::max(buffer_.capacity(), buffer_limit());
}

void RequestReader::SetBufferLimit(std::size_t bytes) {
  buffer_.max_size(std::max(bytes, buffer_.size()));
}

void RequestReader::ReadHead(std::function<void(HeadOutcome)> done) {
  done_ = std::move(done);
  BeginRequest();
  ContinueHead();
}

void RequestReader::ContinueHead() {
  // Bytes of a pipelined request may hold the whole head already; the
  // buffer they are in is charged before they are parsed.
  if (buffer_.size() > 0) {
    if (!lease_.is_long() &&
        !Charge(buffer_.capacity(), MemoryBudget::Kind::kShort, [this] { ContinueHead(); })) {
      return;
    }
    if (ParseHead()) return;
  }
  ReadHeadLoop();
}

void RequestReader::BeginRequest() {
  // What the buffer holds is charged as the head's first read needs room.
  SetBufferLimit(buffer_.capacity());
  parser_ = spares_.NewParser();
  parser_->header_limit(config::kMaxHeadBytes);
  // The 10 MiB rule is applied by hand once the head is read. (An empty
  // limit would compare as exceeded in this Beast version.)
  parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
  line_check_ = {};
  line_checked_ = false;
  announced_ = config::kMaxLingerBytes;
}

bool RequestReader::MakeHeadRoom() {
  auto resume = [this] { ReadHeadLoop(); };
  if (lease_.is_long()) {
    // Charged for the longest head already: the buffer grows as it reads.
    return true;
  }
  if (buffer_.capacity() == 0) buffer_ = spares_.TakeBuffer();
  // A head's first read takes a full read; a partial head's buffer doubles
  // once it is full, so what it holds stays within twice what it sent.
  std::size_t capacity = buffer_.capacity();
  if (buffer_.size() == 0) capacity = std::max(capacity, config::kHeadReadBytes);
  if (buffer_.size() >= capacity) {
    capacity = std::max(2 * capacity, config::kSmallestHeadBuffer);
    // A head longer than a short request may be is let in as a long one.
    if (capacity > config::kShortRequestBytes) return ChargeLong(kMaxBodyBytes, resume);
  }
  if (!Charge(capacity, MemoryBudget::Kind::kShort, resume)) return false;
  buffer_.reserve(capacity);
  SetBufferLimit(capacity);
  return true;
}

RequestReader::ReadResult RequestReader::ReadSome(std::size_t most) {
  // The session's socket does not block: a read takes what is there.
  error_code ec;
  const std::size_t n = socket_.read_some(buffer_.prepare(most), ec);
  buffer_.commit(n);
  if (!ec) return ReadResult::kRead;
  if (ec == asio::error::would_block || ec == asio::error::try_again) return ReadResult::kNone;
  return ec == asio::error::eof ? ReadResult::kEnded : ReadResult::kFailed;
}

void RequestReader::AwaitInput(void (RequestReader::*resume)(), bool reclaimable) {
  socket_.async_wait(asio::socket_base::wait_read, [this, resume](error_code ec) {
    budget_.Unlist(*this);
    if (!ec) {
      (this->*resume)();
    } else if (std::holds_alternative<HeadDone>(done_)) {
      // Closed: reclaimed, or the connection ended.
      CompleteHead({HeadOutcome::kGone});
    } else {
      CompleteBody({BodyState::kIncomplete, true});
    }
  });
  // Listed last: the budget may reclaim this at once, which ends the wait.
  if (reclaimable && lease_.held() > 0) budget_.List(*this, lease_.held());
}

void RequestReader::ReadHeadLoop() {
  while (MakeHeadRoom()) {
    const std::size_t room = std::min(config::kHeadReadBytes, buffer_limit() - buffer_.size());
    switch (ReadSome(room)) {
      case ReadResult::kRead:
        if (ParseHead()) return;
        break;
      case ReadResult::kNone:
        KeepPartialHead();
        AwaitInput(&RequestReader::ReadHeadLoop, true);
        return;
      case ReadResult::kEnded:
        // A peer that leaves between requests is no error; one that leaves
        // in the middle of a head gets a 400 on its way out.
        if (buffer_.size() > 0 || parser_->got_some()) {
          CompleteHead({HeadOutcome::kAnswer, Status::kBadRequest});
        } else {
          CompleteHead({HeadOutcome::kGone});
        }
        return;
      case ReadResult::kFailed:
        CompleteHead({HeadOutcome::kGone});
        return;
    }
  }
}

void RequestReader::KeepPartialHead() {
  if (lease_.is_long()) return;
  const std::size_t size = buffer_.size();
  const std::size_t held =
      size == 0 ? 0 : std::max(config::kSmallestHeadBuffer, std::bit_ceil(size));
  if (buffer_.capacity() > held) {
    beast::flat_buffer kept;
    if (size > 0) {
      kept.reserve(held);
      kept.commit(asio::buffer_copy(kept.prepare(size), buffer_.data()));
    }
    spares_.GiveBack(std::move(buffer_));
    buffer_ = std::move(kept);
    buffer_.max_size(held);
  }
  lease_.ShrinkTo(buffer_.capacity());
}

void RequestReader::Reclaimed() {
  // The buffer goes with the request once the wait in progress has ended
  // with the socket.
  lease_.Forfeit();
  error_code ec;
  socket_.close(ec);
}

bool RequestReader::ParseHead() {
  if (!line_checked_) {
    auto verdict = line_check_.Inspect(static_cast<char*>(buffer_.data().data()), buffer_.size());
    switch (verdict.kind) {
      case RequestLineVerdict::kNeedMore:
        break;
      case RequestLineVerdict::kUnsupported:
        CompleteHead({HeadOutcome::kAnswer, Status::kHTTPVersionNotSupported});
        return true;
      case RequestLineVerdict::kMalformed:
        CompleteHead({HeadOutcome::kAnswer, Status::kBadRequest});
        return true;
      case RequestLineVerdict::kParse:
        line_checked_ = true;
        break;
    }
  }
  error_code ec;
  std::size_t used = 0;
  try {
    used = parser_->put(buffer_.data(), ec);
  } catch (const std::length_error&) {
    // The parser stores no field value over 64 KiB and throws instead.
    ec = bhttp::error::header_limit;
  }
  buffer_.consume(used);
  if (ec == bhttp::error::need_more || (!ec && !parser_->is_header_done())) return false;
  if (ec) {
    CompleteHead({HeadOutcome::kAnswer, ec == bhttp::error::header_limit
                                            ? Status::kRequestHeaderFieldsTooLarge
                                            : Status::kBadRequest});
    return true;
  }
  const auto& request = parser_->get();
  announced_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(
      parser_->content_length().value_or(config::kMaxLingerBytes), config::kMaxLingerBytes));
  if (const auto status = headRuleStatus(request)) {
    CompleteHead({HeadOutcome::kAnswer, *status});
    return true;
  }
  CompleteHead({HeadOutcome::kHead});
  return true;
}

void RequestReader::CompleteHead(HeadOutcome outcome) {
  auto done = std::get<HeadDone>(std::exchange(done_, {}));
  done(outcome);
}

void RequestReader::CompleteBody(BodyOutcome outcome) {
  auto done = std::get<BodyDone>(std::exchange(done_, {}));
  done(outcome);
}

void RequestReader::ReadBody(std::uint8_t held_per_body_byte,
                             std::function<void(BodyOutcome)> done) {
  done_ = std::move(done);
  held_per_body_byte_ = held_per_body_byte;
  if (parser_->is_done()) {
    CompleteBody({});
    return;
  }
  const auto length = parser_->content_length();
  if (length && *length > kMaxBodyBytes) {
    CompleteBody({BodyState::kTooLarge, true});
    return;
  }
  if (parser_->chunked()) parser_->body_limit(kMaxBodyBytes);
  // A chunked body starts as a short one and turns long if it grows.
  const std::size_t body_bytes =
      length ? static_cast<std::size_t>(*length) : config::kShortRequestBytes;
  auto resume = [this] { StartBody(); };
  bool let_in;
  if (lease_.is_long() || body_bytes > config::kShortRequestBytes) {
    let_in = ChargeLong(body_bytes, resume);
  } else {
    SetBufferLimit(std::max(buffer_limit(), buffer_.size() + config::kBodyReadBytes));
    let_in = Charge(BufferCharge() + held_per_body_byte_ * body_bytes, MemoryBudget::Kind::kShort,
                    resume);
  }
  if (let_in) StartBody();
}

void RequestReader::StartBody() {
  const auto& request = parser_->get();
  if (request.version() >= 11 &&
      platform::EqualsIgnoringASCIICase(request[bhttp::field::expect], "100-continue")) {
    asio::async_write(socket_, asio::buffer(kContinue.data(), kContinue.size()),
                      [this](error_code ec, std::size_t) {
                        if (ec) {
                          // The connection broke: nothing to complete. The completion (and
                          // with it, maybe this reader) ends with this scope.
                          auto dropped = std::exchange(done_, {});
                          return;
                        }
                        ParseBody();
                      });
    return;
  }
  ParseBody();
}

bool RequestReader::ReadMoreBody() {
  // Only a chunk line or a trailer section can fill the buffer of a short
  // request; the request is then let in as a long one, with room for them.
  if (buffer_.size() >= buffer_limit() && !ChargeLong(kMaxBodyBytes, [this] { ParseBody(); })) {
    return false;
  }
  switch (ReadSome(std::min(config::kBodyReadBytes, buffer_limit() - buffer_.size()))) {
    case ReadResult::kRead:
      return true;
    case ReadResult::kNone:
      // A short body whose sender is slow may be reclaimed like a partial
      // head; a long one, once let in, keeps what it holds to its end.
      AwaitInput(&RequestReader::ParseBody, !lease_.is_long());
      return false;
    case ReadResult::kEnded:
    case ReadResult::kFailed:
      CompleteBody({BodyState::kIncomplete, true});
      return false;
  }
  return false;
}

void RequestReader::ParseBody() {
  // The parser takes a chunked body one piece per call.
  while (!parser_->is_done()) {
    if (!lease_.is_long() && parser_->chunked() &&
        parser_->get().body().size() + buffer_.size() >= config::kShortRequestBytes) {
      // Let in as a long request, it may take the largest body: its string
      // takes that at once and does not grow (and copy) on the way.
      if (!ChargeLong(kMaxBodyBytes, [this] { ParseBody(); })) return;
    }
    if (lease_.is_long() && parser_->chunked()) parser_->get().body().reserve(kMaxBodyBytes);
    if (buffer_.size() == 0) {
      if (!ReadMoreBody()) return;
      continue;
    }
    error_code ec;
    std::size_t used = parser_->put(buffer_.data(), ec);
    buffer_.consume(used);
    if (ec == bhttp::error::need_more || (!ec && used == 0)) {
      // The parser takes body bytes as they come, but holds a chunk line
      // or the trailer section until its end arrives, without a limit of
      // its own; one longer than a head may be is a broken body.
      if (buffer_.size() > config::kMaxHeadBytes) {
        CompleteBody({BodyState::kIncomplete, true});
        return;
      }
      if (!ReadMoreBody()) return;
      continue;
    }
    if (ec) {
      CompleteBody(
          {ec == bhttp::error::body_limit ? BodyState::kTooLarge : BodyState::kIncomplete, true});
      return;
    }
  }
  CompleteBody({});
}

}  // namespace vintrale::http
