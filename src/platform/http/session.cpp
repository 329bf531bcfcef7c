#include "platform/http/session.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <chrono>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "platform/http/request_line.hpp"
#include "platform/http/response.hpp"
#include "platform/http/router.hpp"

namespace vintrale::http {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using boost::system::error_code;

namespace {

constexpr std::size_t kHeadReadBytes = 8 * 1024;
constexpr std::size_t kBodyReadBytes = 64 * 1024;
// How long a closing connection keeps reading (and discarding) what the
// peer still sends, so that the answer is not destroyed by a reset.
constexpr auto kLingerTime = std::chrono::milliseconds(500);
// Handlers of bodies at least this long run on the offload pool: decoding a
// long link list there holds up no other connection, and what the pool costs
// (two hand-overs between threads, some microseconds) is small beside it.
constexpr std::size_t kOffloadBodyBytes = 16 * 1024;

std::string HtmlEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

void WriteRedirect(ResponseWriter& response, std::string_view method, const std::string& location) {
  bool is_get = method == "GET";
  if (is_get || method == "HEAD") response.SetHeader("Content-Type", "text/html; charset=utf-8");
  response.SetHeader("Location", location);
  response.WriteHeader(301);
  if (is_get) response.Write("<a href=\"" + HtmlEscape(location) + "\">Moved Permanently</a>.\n\n");
}

}  // namespace

Session::Session(asio::ip::tcp::socket socket, Worker& worker, ServingState& state)
    : socket_(std::move(socket)), worker_(worker), state_(state) {
  next_ = worker_.sessions;
  if (next_ != nullptr) next_->prev_ = this;
  worker_.sessions = this;
}

Session::~Session() {
  SetBusy(false);
  if (prev_ != nullptr) {
    prev_->next_ = next_;
  } else {
    worker_.sessions = next_;
  }
  if (next_ != nullptr) next_->prev_ = prev_;
}

void Session::SetBusy(bool busy) {
  if (busy_ == busy) return;
  busy_ = busy;
  state_.busy.fetch_add(busy ? 1 : -1, std::memory_order_relaxed);
}

void Session::Start() {
  error_code ec;
  socket_.set_option(asio::ip::tcp::no_delay(true), ec);
  socket_.non_blocking(true, ec);  // for the direct write in Send()
  WaitForRequest();
}

void Session::CloseIfIdle() {
  if (busy_) return;
  error_code ec;
  socket_.close(ec);
  if (linger_timer_) linger_timer_->cancel();
}

void Session::WaitForRequest() {
  SetBusy(false);
  if (buffer_.size() > 0) {  // a pipelined request is already here
    BeginRequest();
    return;
  }
  // Idle connections keep nothing but the socket.
  ReleaseRequestMemory();
  socket_.async_wait(asio::socket_base::wait_read, [self = shared_from_this()](error_code ec) {
    if (ec) return;
    self->buffer_ = self->worker_.spares.TakeBuffer();
    self->BeginRequest();
  });
}

void Session::ReleaseRequestMemory() {
  worker_.spares.GiveBack(std::move(buffer_));
  parser_.reset();
  worker_.spares.GiveBack(std::move(out_));
}

void Session::BeginRequest() {
  SetBusy(true);
  parser_ = worker_.spares.NewParser();
  parser_->header_limit(kMaxHeadBytes);
  // The 10 MiB rule is applied by hand once the head is read. (An empty
  // limit would compare as exceeded in this Beast version.)
  parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
  line_checked_ = false;
  line_scanned_ = 0;
  minor_version_ = 1;
  close_after_ = false;
  body_state_ = BodyState::kComplete;
  plan_ = Plan::kHandler;
  handler_ = nullptr;
  redirect_.clear();
  if (buffer_.size() > 0) {
    ParseHead();
  } else {
    ReadMore(&Session::ParseHead);
  }
}

void Session::ReadMore(void (Session::*next)()) {
  const bool in_head = next == &Session::ParseHead;
  auto space = buffer_.prepare(in_head ? kHeadReadBytes : kBodyReadBytes);
  socket_.async_read_some(space, [self = shared_from_this(), next, in_head](error_code ec,
                                                                            std::size_t n) {
    self->buffer_.commit(n);
    if (!ec) {
      (self.get()->*next)();
      return;
    }
    if (in_head) {
      // A peer that leaves between requests is no error; one that leaves in
      // the middle of a head gets a 400 on its way out.
      if (ec == asio::error::eof && (self->buffer_.size() > 0 || self->parser_->got_some())) {
        self->SendLayerError(400);
      }
      return;
    }
    self->body_state_ = BodyState::kIncomplete;
    self->close_after_ = true;
    self->Dispatch();
  });
}

void Session::ParseHead() {
  if (!line_checked_ && LineEndArrived()) {
    auto verdict = InspectRequestLine(static_cast<char*>(buffer_.data().data()), buffer_.size());
    switch (verdict.kind) {
      case RequestLineVerdict::kNeedMore:
        break;
      case RequestLineVerdict::kUnsupported:
        SendLayerError(505);
        return;
      case RequestLineVerdict::kMalformed:
        SendLayerError(400);
        return;
      case RequestLineVerdict::kParse:
        line_checked_ = true;
        minor_version_ = verdict.minor_version;
        break;
    }
  }
  error_code ec;
  std::size_t used = PutHead(ec);
  buffer_.consume(used);
  if (ec == bhttp::error::need_more || (!ec && !parser_->is_header_done())) {
    ReadMore(&Session::ParseHead);
    return;
  }
  if (ec) {
    SendLayerError(ec == bhttp::error::header_limit ? 431 : 400);
    return;
  }
  OnHead();
}

bool Session::LineEndArrived() {
  // Only the bytes that arrived since the last look are searched, so a head
  // that trickles in byte by byte costs linear time.
  const char* data = static_cast<const char*>(buffer_.data().data());
  const std::size_t size = buffer_.size();
  if (line_scanned_ < size && std::memchr(data + line_scanned_, '\n', size - line_scanned_)) {
    return true;
  }
  line_scanned_ = size;
  return false;
}

std::size_t Session::PutHead(error_code& ec) {
  try {
    return parser_->put(buffer_.data(), ec);
  } catch (const std::length_error&) {
    // The parser stores no field value over 64 KiB and throws instead.
    ec = bhttp::error::header_limit;
    return 0;
  }
}

void Session::OnHead() {
  const auto& request = parser_->get();
  const std::size_t codings = request.count(bhttp::field::transfer_encoding);
  if (codings > 0 &&
      (codings != 1 || !beast::iequals(request[bhttp::field::transfer_encoding], "chunked"))) {
    SendLayerError(501);
    return;
  }

  const std::string_view target = request.target();
  const std::string_view method = request.method_string();
  if (target == "*") {
    plan_ = method == "OPTIONS" ? Plan::kStarOptions : Plan::kStarOther;
  } else if (method == "CONNECT" && !target.starts_with('/')) {
    handler_ = state_.router.Match({});  // authority form: no path to clean
  } else {
    auto parts = SplitTarget(target);
    if (!parts) {
      SendLayerError(400);
      return;
    }
    if (method != "CONNECT" && !IsCleanPath(parts->path)) {
      plan_ = Plan::kRedirect;
      redirect_ = RedirectLocation(CleanPath(parts->path), parts->query);
    } else {
      handler_ = state_.router.Match(parts->path);
    }
  }

  if (parser_->is_done()) {
    Dispatch();
    return;
  }
  if (auto length = parser_->content_length(); length && *length > kMaxBodyBytes) {
    body_state_ = BodyState::kTooLarge;
    close_after_ = true;
    Dispatch();
    return;
  }
  if (parser_->chunked()) parser_->body_limit(kMaxBodyBytes);
  if (request.version() >= 11 && beast::iequals(request[bhttp::field::expect], "100-continue")) {
    out_ = "HTTP/1.1 100 Continue\r\n\r\n";
    asio::async_write(socket_, asio::buffer(out_),
                      [self = shared_from_this()](error_code ec, std::size_t) {
                        if (!ec) self->ParseBody();
                      });
    return;
  }
  ParseBody();
}

void Session::ParseBody() {
  // The parser takes a chunked body one piece per call.
  while (!parser_->is_done()) {
    if (buffer_.size() == 0) {
      ReadMore(&Session::ParseBody);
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
        close_after_ = true;
        break;
      }
      ReadMore(&Session::ParseBody);
      return;
    }
    if (ec) {
      body_state_ = ec == bhttp::error::body_limit ? BodyState::kTooLarge : BodyState::kIncomplete;
      close_after_ = true;
      break;
    }
  }
  Dispatch();
}

void Session::Dispatch() {
  const auto& message = parser_->get();
  const std::string_view method = message.method_string();
  const bool head_request = method == "HEAD";
  ResponseWriter response;
  switch (plan_) {
    case Plan::kHandler: {
      Request request;
      request.method = method;
      if (auto it = message.find(bhttp::field::content_type); it != message.end()) {
        request.content_type = it->value();
      }
      request.body_state = body_state_;
      if (body_state_ == BodyState::kComplete) request.body = message.body();
      if (state_.offload != nullptr && request.body.size() >= kOffloadBodyBytes) {
        RunHandlerOffLoop(request, head_request);
        return;
      }
      handler_(response, request);
      break;
    }
    case Plan::kRedirect:
      WriteRedirect(response, method, redirect_);
      break;
    case Plan::kStarOptions:
      break;
    case Plan::kStarOther:
      response.WriteHeader(400);
      close_after_ = true;
      break;
  }
  Answer(response, head_request);
}

void Session::RunHandlerOffLoop(const Request& request, bool head_request) {
  // The request's texts live in the parser, which nothing touches until the
  // answer is back on the loop: the session waits for it, reading nothing.
  // The work guard keeps the loop running meanwhile.
  asio::post(*state_.offload, [self = shared_from_this(), request, head_request,
                               loop = asio::make_work_guard(socket_.get_executor())]() mutable {
    ResponseWriter response;
    self->handler_(response, request);
    asio::post(loop.get_executor(),
               [self = std::move(self), response = std::move(response), head_request] {
                 self->worker_.reclaim.NoteLongRequest();
                 self->Answer(response, head_request);
               });
  });
}

void Session::Answer(const ResponseWriter& response, bool head_request) {
  const bool http10 = parser_->get().version() == 10;
  const bool keep_alive = parser_->keep_alive() && !close_after_ &&
                          !state_.stopping.load(std::memory_order_relaxed);
  WireOptions options{http10, head_request, ConnectionHeader::kNone};
  if (!keep_alive && !http10) options.connection = ConnectionHeader::kClose;
  if (keep_alive && http10) options.connection = ConnectionHeader::kKeepAlive;
  worker_.spares.GiveBack(std::move(out_));
  out_ = worker_.spares.TakeText();
  SerializeResponse(response, options, out_);
  parser_.reset();
  Send(keep_alive);
}

void Session::SendLayerError(int status) {
  out_ = LayerErrorResponse(status);
  close_after_ = true;
  Send(false);
}

void Session::Send(bool keep_alive) {
  // An answer nearly always fits in the socket's send buffer: it is written
  // at once, without the machinery of an asynchronous write. What does not
  // fit is written asynchronously.
  error_code ec;
  const std::size_t sent = socket_.write_some(asio::buffer(out_), ec);
  if (ec && ec != asio::error::would_block && ec != asio::error::try_again) return;
  if (!ec && sent == out_.size()) {
    // A pipelined request is answered from a fresh turn of the loop, so
    // that a long pipeline does not nest one answer inside the last.
    if (buffer_.size() == 0) {
      OnSent(keep_alive);
    } else {
      asio::post(socket_.get_executor(),
                 [self = shared_from_this(), keep_alive] { self->OnSent(keep_alive); });
    }
    return;
  }
  asio::async_write(socket_, asio::buffer(out_) + sent,
                    [self = shared_from_this(), keep_alive](error_code write_ec, std::size_t) {
                      if (write_ec) return;  // the socket closes with the session
                      self->OnSent(keep_alive);
                    });
}

void Session::OnSent(bool keep_alive) {
  if (keep_alive) {
    WaitForRequest();
    return;
  }
  CloseGracefully();
}

void Session::CloseGracefully() {
  SetBusy(false);
  parser_.reset();
  error_code ec;
  socket_.shutdown(asio::socket_base::shutdown_send, ec);
  if (!close_after_ && buffer_.size() == 0) {
    socket_.close(ec);
    return;
  }
  Linger();
}

void Session::Linger() {
  linger_timer_ = std::make_unique<asio::steady_timer>(socket_.get_executor(), kLingerTime);
  linger_timer_->async_wait([self = shared_from_this()](error_code ec) {
    if (!ec) self->socket_.close(ec);
  });
  DiscardInput();
}

void Session::DiscardInput() {
  buffer_.clear();
  socket_.async_read_some(buffer_.prepare(kHeadReadBytes),
                          [self = shared_from_this()](error_code ec, std::size_t) {
                            if (ec) {
                              self->linger_timer_->cancel();
                              return;
                            }
                            self->DiscardInput();
                          });
}

}  // namespace vintrale::http
