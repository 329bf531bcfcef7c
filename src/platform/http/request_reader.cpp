#include "platform/http/request_reader.hpp"

#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>
#include <chrono>
#include <limits>
#include <stdexcept>

#include "platform/http/host.hpp"
#include "platform/text/ascii.hpp"

namespace vintrale::http {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using boost::system::error_code;

namespace {

constexpr std::size_t kHeadReadBytes = std::size_t{8} << 10;
constexpr std::size_t kBodyReadBytes = std::size_t{64} << 10;
// A head starts in a buffer this large, which doubles as it needs to.
constexpr std::size_t kFirstBufferBytes = std::size_t{16} << 10;
// Room for the longest head and one read beyond it.
constexpr std::size_t kMaxBufferBytes = kMaxHeadBytes + kHeadReadBytes;
// The bytes a request holds for each byte of its body, up to its answer:
// the body, the decoded form value and the link list made from it.
constexpr std::size_t kCopiesPerBodyByte = 3;
// A closing connection reads and discards what the peer still sends, so
// that the answer is not destroyed by a reset: until the peer pauses this
// long, or has sent the body it announced, or this much.
constexpr auto kDrainPause = std::chrono::milliseconds(500);
constexpr std::uint32_t kMaxDrainBytes = 64u << 20;
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

// RFC 9112, section 3.2: HTTP/1.1 requests carry one valid Host, earlier
// ones at most one.
bool hostFieldAcceptable(const RequestMessage& request) {
  const std::size_t hosts = request.count(bhttp::field::host);
  if (hosts == 0) return request.version() < 11;
  return hosts == 1 && IsValidHost(request[bhttp::field::host]);
}

}  // namespace

void RequestReader::ReleaseMemory() {
  worker_.spares.GiveBack(std::move(buffer_));
  parser_.reset();
  Uncharge();
}

bool RequestReader::Charge(std::size_t bytes, MemoryBudget::Kind kind,
                           std::function<void()> resume) {
  if (bytes <= charged_) return true;
  const std::size_t more = bytes - charged_;
  charged_ = static_cast<std::uint32_t>(bytes);  // a request holds some MiB at most
  // The grant comes from within another request's hand-back: this request
  // goes on from a turn of the loop of its own. The pending completion
  // keeps the owner, and so this reader, alive meanwhile.
  return worker_.budget.Take(more, kind, [this, resume = std::move(resume)] {
    asio::post(socket_.get_executor(), resume);
  });
}

bool RequestReader::ChargeLong(std::size_t body_bytes, std::function<void()> resume) {
  long_ = true;
  SetBufferLimit(kMaxBufferBytes);
  return Charge(BufferCharge() + kCopiesPerBodyByte * body_bytes, MemoryBudget::Kind::kLong,
                std::move(resume));
}

void RequestReader::Uncharge() {
  if (charged_ == 0) return;
  const std::size_t bytes = charged_;
  charged_ = 0;
  long_ = false;
  worker_.budget.Give(bytes);
}

std::size_t RequestReader::BufferCharge() const {
  return std::max(buffer_.capacity(), buffer_limit());
}

void RequestReader::SetBufferLimit(std::size_t bytes) {
  buffer_.max_size(std::max(bytes, buffer_.size()));
}

void RequestReader::ReadHead(std::function<void()> done) {
  done_ = std::move(done);
  BeginRequest();
  if (!Charge(BufferCharge(), MemoryBudget::Kind::kShort, [this] { ContinueHead(); })) return;
  ContinueHead();
}

void RequestReader::ContinueHead() {
  if (buffer_.size() > 0) {
    ParseHead();
  } else {
    ReadMoreHead();
  }
}

void RequestReader::BeginRequest() {
  if (buffer_.capacity() == 0) buffer_ = worker_.spares.TakeBuffer();
  SetBufferLimit(std::max(kFirstBufferBytes, buffer_.capacity()));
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

bool RequestReader::GrowHeadBuffer() {
  // A head that fills its buffer gets one twice as large, up to what a
  // short request holds; a longer one is let in as a long request.
  auto resume = [this] { ReadMoreHead(); };
  if (long_ || 2 * buffer_limit() > kShortRequestBytes) return ChargeLong(kMaxBodyBytes, resume);
  SetBufferLimit(2 * buffer_limit());
  return Charge(BufferCharge(), MemoryBudget::Kind::kShort, resume);
}

void RequestReader::ReadMoreHead() {
  if (buffer_.size() >= buffer_limit() && !GrowHeadBuffer()) return;
  const std::size_t n = std::min(kHeadReadBytes, buffer_limit() - buffer_.size());
  socket_.async_read_some(buffer_.prepare(n), [this](error_code ec, std::size_t n) {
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
    CompleteHead(ec == bhttp::error::header_limit ? HeadOutcome{HeadOutcome::kAnswer, 431}
                                                  : HeadOutcome{HeadOutcome::kAnswer, 400});
    return;
  }
  const auto& request = parser_->get();
  announced_ = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(parser_->content_length().value_or(kMaxDrainBytes), kMaxDrainBytes));
  if (!hostFieldAcceptable(request)) {
    CompleteHead({HeadOutcome::kAnswer, 400});
    return;
  }
  const std::size_t codings = request.count(bhttp::field::transfer_encoding);
  if (codings > 0 && (codings != 1 || !platform::EqualsIgnoringASCIICase(
                                          request[bhttp::field::transfer_encoding], "chunked"))) {
    CompleteHead({HeadOutcome::kAnswer, 501});
    return;
  }
  CompleteHead({HeadOutcome::kHead});
}

void RequestReader::CompleteHead(HeadOutcome outcome) {
  if (outcome.kind == HeadOutcome::kAnswer) input_consumed_ = false;
  head_ = outcome;
  Complete();
}

void RequestReader::Complete() {
  auto done = std::move(done_);
  done();
}

void RequestReader::ReadBody(std::function<void()> done) {
  done_ = std::move(done);
  if (parser_->is_done()) {
    Complete();
    return;
  }
  const auto length = parser_->content_length();
  if (length && *length > kMaxBodyBytes) {
    body_state_ = BodyState::kTooLarge;
    input_consumed_ = false;
    Complete();
    return;
  }
  if (parser_->chunked()) parser_->body_limit(kMaxBodyBytes);
  // A chunked body starts as a short one and turns long if it grows.
  const std::size_t body_bytes = length ? static_cast<std::size_t>(*length) : kShortRequestBytes;
  auto resume = [this] { StartBody(); };
  bool let_in;
  if (long_ || body_bytes > kShortRequestBytes) {
    let_in = ChargeLong(body_bytes, resume);
  } else {
    SetBufferLimit(std::max(buffer_limit(), buffer_.size() + kBodyReadBytes));
    let_in = Charge(BufferCharge() + kCopiesPerBodyByte * body_bytes, MemoryBudget::Kind::kShort,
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
                          auto dropped = std::move(done_);
                          return;
                        }
                        ParseBody();
                      });
    return;
  }
  ParseBody();
}

void RequestReader::ReadMoreBody() {
  // Only a chunk line or a trailer section can fill the buffer of a short
  // request; the request is then let in as a long one, with room for them.
  if (buffer_.size() >= buffer_limit() && !ChargeLong(kMaxBodyBytes, [this] { ParseBody(); })) {
    return;
  }
  const std::size_t n = std::min(kBodyReadBytes, buffer_limit() - buffer_.size());
  socket_.async_read_some(buffer_.prepare(n), [this](error_code ec, std::size_t n) {
    buffer_.commit(n);
    if (!ec) {
      ParseBody();
      return;
    }
    body_state_ = BodyState::kIncomplete;
    input_consumed_ = false;
    Complete();
  });
}

void RequestReader::ParseBody() {
  // The parser takes a chunked body one piece per call.
  while (!parser_->is_done()) {
    if (!long_ && parser_->chunked() &&
        parser_->get().body().size() + buffer_.size() >= kShortRequestBytes) {
      // Let in as a long request, it may take the largest body: its string
      // takes that at once and does not grow (and copy) on the way.
      if (!ChargeLong(kMaxBodyBytes, [this] { ParseBody(); })) return;
    }
    if (long_ && parser_->chunked()) parser_->get().body().reserve(kMaxBodyBytes);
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
  Complete();
}

void RequestReader::Drain(std::shared_ptr<void> owner) {
  // What the peer still sends goes through a buffer of a head read's size.
  ReleaseMemory();
  drain_ = std::make_unique<DrainState>(socket_.get_executor());
  drain_->left = announced_;
  drain_->last_arrival = std::chrono::steady_clock::now();
  WatchForPause(owner);
  DiscardInput(std::move(owner));
}

void RequestReader::StopDraining() {
  if (drain_) drain_->timer.cancel();
}

void RequestReader::WatchForPause(std::shared_ptr<void> owner) {
  // Re-armed only when it fires, not for each arrival.
  drain_->timer.expires_at(drain_->last_arrival + kDrainPause);
  drain_->timer.async_wait([this, owner = std::move(owner)](error_code ec) mutable {
    if (ec) return;
    if (std::chrono::steady_clock::now() < drain_->last_arrival + kDrainPause) {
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
                              drain_->last_arrival = std::chrono::steady_clock::now();
                              drain_->left -= std::min<std::uint64_t>(n, drain_->left);
                              if (drain_->left > 0) {
                                DiscardInput(std::move(owner));
                                return;
                              }
                              socket_.close(ec);
                            }
                            drain_->timer.cancel();
                          });
}

}  // namespace vintrale::http
