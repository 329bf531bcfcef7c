#include "platform/http/request_reader.hpp"

#include <boost/asio/write.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <chrono>
#include <limits>
#include <stdexcept>

#include "platform/http/host.hpp"

namespace vintrale::http {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using boost::system::error_code;

namespace {

constexpr std::size_t kHeadReadBytes = 8 * 1024;
constexpr std::size_t kBodyReadBytes = 64 * 1024;
// A closing connection reads and discards what the peer still sends, so
// that the answer is not destroyed by a reset: until the peer pauses this
// long, or has sent the body it announced, or this much.
constexpr auto kDrainPause = std::chrono::milliseconds(500);
constexpr std::uint64_t kMaxDrainBytes = 64u << 20;

// RFC 9112, section 3.2: HTTP/1.1 requests carry one valid Host, earlier
// ones at most one.
bool HostFieldAcceptable(const RequestMessage& request) {
  const std::size_t hosts = request.count(bhttp::field::host);
  if (hosts == 0) return request.version() < 11;
  return hosts == 1 && IsValidHost(request[bhttp::field::host]);
}

}  // namespace

void RequestReader::ReleaseMemory() {
  worker_.spares.GiveBack(std::move(buffer_));
  parser_.reset();
}

void RequestReader::ReadHead(std::function<void(HeadOutcome)> done) {
  head_done_ = std::move(done);
  BeginRequest();
  if (buffer_.size() > 0) {
    ParseHead();
  } else {
    ReadMoreHead();
  }
}

void RequestReader::BeginRequest() {
  if (buffer_.capacity() == 0) buffer_ = worker_.spares.TakeBuffer();
  parser_ = worker_.spares.NewParser();
  parser_->header_limit(kMaxHeadBytes);
  // The 10 MiB rule is applied by hand once the head is read. (An empty
  // limit would compare as exceeded in this Beast version.)
  parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
  line_check_ = {};
  line_checked_ = false;
  announced_ = kMaxDrainBytes;
  input_consumed_ = true;
  body_state_ = BodyState::kComplete;
}

void RequestReader::ReadMoreHead() {
  socket_.async_read_some(buffer_.prepare(kHeadReadBytes), [this](error_code ec, std::size_t n) {
    buffer_.commit(n);
    if (!ec) {
      ParseHead();
      return;
    }
    // A peer that leaves between requests is no error; one that leaves in
    // the middle of a head gets a 400 on its way out.
    if (ec == asio::error::eof && (buffer_.size() > 0 || parser_->got_some())) {
      CompleteHead({HeadOutcome::kAnswer, 400});
    } else {
      CompleteHead({HeadOutcome::kGone});
    }
  });
}

void RequestReader::ParseHead() {
  if (!line_checked_) {
    auto verdict = line_check_.Inspect(static_cast<char*>(buffer_.data().data()), buffer_.size());
    switch (verdict.kind) {
      case RequestLineVerdict::kNeedMore:
        break;
      case RequestLineVerdict::kUnsupported:
        CompleteHead({HeadOutcome::kAnswer, 505});
        return;
      case RequestLineVerdict::kMalformed:
        CompleteHead({HeadOutcome::kAnswer, 400});
        return;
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
  if (ec == bhttp::error::need_more || (!ec && !parser_->is_header_done())) {
    ReadMoreHead();
    return;
  }
  if (ec) {
    CompleteHead({HeadOutcome::kAnswer, ec == bhttp::error::header_limit ? 431 : 400});
    return;
  }
  const auto& request = parser_->get();
  announced_ = parser_->content_length().value_or(kMaxDrainBytes);
  if (!HostFieldAcceptable(request)) {
    CompleteHead({HeadOutcome::kAnswer, 400});
    return;
  }
  const std::size_t codings = request.count(bhttp::field::transfer_encoding);
  if (codings > 0 &&
      (codings != 1 || !beast::iequals(request[bhttp::field::transfer_encoding], "chunked"))) {
    CompleteHead({HeadOutcome::kAnswer, 501});
    return;
  }
  CompleteHead({HeadOutcome::kHead});
}

void RequestReader::CompleteHead(HeadOutcome outcome) {
  if (outcome.kind == HeadOutcome::kAnswer) input_consumed_ = false;
  auto done = std::move(head_done_);
  done(outcome);
}

void RequestReader::ReadBody(std::function<void()> done) {
  body_done_ = std::move(done);
  if (parser_->is_done()) {
    CompleteBody();
    return;
  }
  if (auto length = parser_->content_length(); length && *length > kMaxBodyBytes) {
    body_state_ = BodyState::kTooLarge;
    input_consumed_ = false;
    CompleteBody();
    return;
  }
  if (parser_->chunked()) parser_->body_limit(kMaxBodyBytes);
  const auto& request = parser_->get();
  if (request.version() >= 11 && beast::iequals(request[bhttp::field::expect], "100-continue")) {
    continue_ = "HTTP/1.1 100 Continue\r\n\r\n";
    asio::async_write(socket_, asio::buffer(continue_), [this](error_code ec, std::size_t) {
      if (ec) {
        // The connection broke: nothing to complete. The completion (and
        // with it, maybe this reader) ends with this scope.
        auto dropped = std::move(body_done_);
        return;
      }
      ParseBody();
    });
    return;
  }
  ParseBody();
}

void RequestReader::ReadMoreBody() {
  socket_.async_read_some(buffer_.prepare(kBodyReadBytes), [this](error_code ec, std::size_t n) {
    buffer_.commit(n);
    if (!ec) {
      ParseBody();
      return;
    }
    body_state_ = BodyState::kIncomplete;
    input_consumed_ = false;
    CompleteBody();
  });
}

void RequestReader::ParseBody() {
  // The parser takes a chunked body one piece per call.
  while (!parser_->is_done()) {
    if (buffer_.size() == 0) {
      ReadMoreBody();
      return;
    }
    error_code ec;
    std::size_t used = parser_->put(buffer_.data(), ec);
    buffer_.consume(used);
    if (ec == bhttp::error::need_more || (!ec && used == 0)) {
      // The parser takes body bytes as they come, but holds a chunk line
      // or the trailer section until its end arrives, without a limit of
      // its own; one longer than a head may be is a broken body.
      if (buffer_.size() > kMaxHeadBytes) {
        body_state_ = BodyState::kIncomplete;
        input_consumed_ = false;
        break;
      }
      ReadMoreBody();
      return;
    }
    if (ec) {
      body_state_ = ec == bhttp::error::body_limit ? BodyState::kTooLarge : BodyState::kIncomplete;
      input_consumed_ = false;
      break;
    }
  }
  CompleteBody();
}

void RequestReader::CompleteBody() {
  auto done = std::move(body_done_);
  done();
}

void RequestReader::Drain(std::shared_ptr<void> owner) {
  // What the peer still sends goes through a buffer of a head read's size.
  ReleaseMemory();
  drain_left_ = std::min(announced_, kMaxDrainBytes);
  last_arrival_ = std::chrono::steady_clock::now();
  drain_timer_ = std::make_unique<asio::steady_timer>(socket_.get_executor());
  WatchForPause(owner);
  DiscardInput(std::move(owner));
}

void RequestReader::StopDraining() {
  if (drain_timer_) drain_timer_->cancel();
}

void RequestReader::WatchForPause(std::shared_ptr<void> owner) {
  // Re-armed only when it fires, not for each arrival.
  drain_timer_->expires_at(last_arrival_ + kDrainPause);
  drain_timer_->async_wait([this, owner = std::move(owner)](error_code ec) mutable {
    if (ec) return;
    if (std::chrono::steady_clock::now() < last_arrival_ + kDrainPause) {
      WatchForPause(std::move(owner));
      return;
    }
    socket_.close(ec);
  });
}

void RequestReader::DiscardInput(std::shared_ptr<void> owner) {
  buffer_.clear();
  socket_.async_read_some(buffer_.prepare(kHeadReadBytes),
                          [this, owner = std::move(owner)](error_code ec, std::size_t n) mutable {
                            if (!ec) {
                              last_arrival_ = std::chrono::steady_clock::now();
                              drain_left_ -= std::min<std::uint64_t>(n, drain_left_);
                              if (drain_left_ > 0) {
                                DiscardInput(std::move(owner));
                                return;
                              }
                              socket_.close(ec);
                            }
                            drain_timer_->cancel();
                          });
}

}  // namespace vintrale::http
