#include "platform/http/serving/session.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include "platform/http/config.hpp"
#include "platform/http/protocol/keep_alive.hpp"
#include "platform/http/protocol/response.hpp"
#include "platform/http/serving/router.hpp"

namespace vintrale::http {
namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using boost::system::error_code;

Session::Session(asio::ip::tcp::socket socket, LoopContext& loop)
    : socket_(std::move(socket)),
      loop_(loop),
      reader_(socket_, loop.budget, loop.spares, loop.parked) {
  next_ = loop.sessions;
  if (next_ != nullptr) next_->prev_ = this;
  loop.sessions = this;
}

Session::~Session() {
  SetBusy(false);
  if (prev_ != nullptr) {
    prev_->next_ = next_;
  } else {
    loop_.sessions = next_;
  }
  if (next_ != nullptr) next_->prev_ = prev_;
}

void Session::SetBusy(bool busy) {
  if (busy_ == busy) return;
  busy_ = busy;
  loop_.busy.fetch_add(busy ? 1 : -1, std::memory_order_relaxed);
  if (!busy && loop_.stop_watch != nullptr && loop_.stopping.load(std::memory_order_relaxed)) {
    loop_.stop_watch->Notify();
  }
}

void Session::Start() {
  error_code ec;
  socket_.set_option(asio::ip::tcp::no_delay(true), ec);
  // For the direct write in Send() and the request reader's direct reads.
  socket_.non_blocking(true, ec);
  WaitForRequest();
}

void Session::CloseIfIdle() {
  if (busy_) return;
  switch (waiting_) {
    case Waiting::kParked:
      // Its read may hold a request already: cancelled, it comes back
      // through WaitIdle, which serves what has arrived and closes the rest.
      SetBusy(true);
      {
        error_code ec;
        socket_.cancel(ec);
      }
      return;
    case Waiting::kIdle:
      if (RequestArrived()) {
        // The pending wait completes and reads it.
        SetBusy(true);
        return;
      }
      break;
    case Waiting::kNothing:
      break;
  }
  Close();
}

bool Session::RequestArrived() {
  if (reader_.HasBufferedInput()) return true;
  error_code ec;
  return socket_.available(ec) > 0 && !ec;
}

void Session::Close() {
  error_code ec;
  socket_.close(ec);
  lingering_.Stop();
}

void Session::WaitForRequest() {
  SetBusy(false);
  if (reader_.HasBufferedInput()) {  // a pipelined request is already here
    ReadRequest();
    return;
  }
  loop_.spares.GiveBack(std::move(out_));
  const bool parked = answers_ >= 2 && !loop_.stopping.load(std::memory_order_relaxed) &&
                      reader_.ParkRead([self = shared_from_this()](bool came) {
                        self->waiting_ = Waiting::kNothing;
                        if (came) {
                          self->ReadRequest();
                        } else {
                          self->WaitIdle();
                        }
                      });
  if (parked) {
    waiting_ = Waiting::kParked;
    return;
  }
  WaitIdle();
}

void Session::WaitIdle() {
  // Idle connections keep nothing but the socket.
  reader_.ReleaseMemory();
  if (loop_.stopping.load(std::memory_order_relaxed)) {
    // A request that has arrived is served before the end; a connection
    // that has sent nothing closes now.
    if (RequestArrived()) {
      ReadRequest();
      return;
    }
    SetBusy(false);
    Close();
    return;
  }
  waiting_ = Waiting::kIdle;
  // Asio's own memory for the wait, not a recycled block: idle connections
  // are as many as the peers keep open, and each would hold a whole block.
  socket_.async_wait(asio::socket_base::wait_read, [self = shared_from_this()](error_code ec) {
    self->waiting_ = Waiting::kNothing;
    if (!ec) self->ReadRequest();
  });
}

void Session::ReadRequest() {
  SetBusy(true);
  must_close_ = false;
  reader_.ReadHead([self = shared_from_this()](HeadOutcome outcome) { self->OnHead(outcome); });
}

void Session::OnHead(HeadOutcome outcome) {
  if (outcome.kind == HeadOutcome::kGone) return;
  if (outcome.kind == HeadOutcome::kAnswer) {
    SendLayerError(outcome.status);
    return;
  }
  const auto& request = reader_.message();
  plan_ = planRoute(request.method_string(), request.target(), loop_.router);
  if (plan_.kind == RoutePlan::kMalformed) {
    SendLayerError(plan_.status);
    return;
  }
  if (answersWithoutBody(plan_, request.method_string()) && !reader_.BodyIsHere()) {
    // Answered now, not after a body that may never come; the connection
    // ends after the answer, its linger taking what still comes.
    Dispatch({BodyState::kIncomplete, true});
    return;
  }
  reader_.ReadBody(plan_.route.held_per_body_byte,
                   [self = shared_from_this()](BodyOutcome body) { self->Dispatch(body); });
}

void Session::Dispatch(BodyOutcome body) {
  must_close_ = body.must_close || plan_.must_close;
  const auto& message = reader_.message();
  ask_ = connectionAsk(message);
  const std::string_view method = message.method_string();
  ResponseWriter response(this, loop_.turn.get());
  switch (plan_.kind) {
    case RoutePlan::kHandler: {
      Request request;
      request.method = method;
      if (auto it = message.find(bhttp::field::content_type); it != message.end()) {
        request.content_type = it->value();
      }
      request.body_state = body.state;
      if (request.body_state == BodyState::kComplete) request.body = message.body();
      if (loop_.offload != nullptr && request.body.size() >= config::kOffloadBodyBytes) {
        RunHandlerOffLoop(request);
        return;
      }
      plan_.route.handler(response, request);
      if (response.answered_later()) {
        // The answer comes back through the loop (AnswerLater), from the
        // end of this turn at the earliest: until then the request's parser
        // and buffer serve the next request.
        loop_.turn.EndSoon();
        reader_.SetRequestAside();
        return;
      }
      break;
    }
    case RoutePlan::kRedirect:
      writeRedirect(response, method, plan_.location);
      break;
    case RoutePlan::kEmptyAnswer:
    case RoutePlan::kMalformed:
      response.WriteHeader(plan_.status);
      break;
  }
  Answer(response);
}

void Session::RunHandlerOffLoop(const Request& request) {
  // The request's texts live in the reader's parser, which nothing touches
  // until the answer is back on the loop: the session waits for it, reading
  // nothing. The work guard keeps the loop running meanwhile.
  loop_.offload->Run([self = shared_from_this(), request,
                      loop = asio::make_work_guard(socket_.get_executor())]() mutable {
    // A turn of the handler's own, ended here once it has returned: what
    // it staged is printed from this thread.
    const std::unique_ptr<Turn> turn = self->loop_.turn.NewTaskTurn();
    ResponseWriter response(self.get(), turn.get());
    self->plan_.route.handler(response, request);
    if (turn) turn->End();
    asio::post(loop.get_executor(), [self = std::move(self), response = std::move(response)] {
      self->loop_.reclaim.NoteOffloadedRequest();
      if (!response.answered_later()) self->Answer(response);
    });
  });
}

LaterAnswer Session::AnswerLater() {
  // The session lives, busy and reading nothing, until the answer is sent.
  return LaterAnswer(std::shared_ptr<LaterAnswers>(shared_from_this(), this));
}

void Session::SendLater(ResponseWriter answer, std::shared_ptr<LaterAnswers> keep) {
  // Sent from whatever thread the handler's work ends on: the loop's own at
  // the end of its turn, where the answer goes out at once; standard
  // output's writer for a batch that had to wait, or the offload pool, from
  // where it is posted to the loop. The sender's reference goes with it and
  // is let go there: were it let go on the sender's thread after the loop
  // had answered, the session could end on that thread, off its loop.
  auto loop = loop_.io.get_executor();
  if (loop.running_in_this_thread()) {
    Answer(answer);
    return;
  }
  asio::post(loop, [this, keep = std::move(keep), answer = std::move(answer)] { Answer(answer); });
}

void Session::Answer(const ResponseWriter& response) {
  const ConnectionChoice choice =
      chooseConnection(ask_, must_close_, loop_.stopping.load(std::memory_order_relaxed));
  loop_.spares.GiveBack(std::move(out_));
  out_ = loop_.spares.TakeText();
  serializeResponse(response, choice.wire, out_);
  reader_.FinishRequest();
  Send(choice.keep_alive);
}

void Session::SendLayerError(Status status) {
  out_ = layerErrorResponse(status);
  must_close_ = true;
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
    if (!reader_.HasBufferedInput()) {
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
  if (answers_ < 2) ++answers_;
  if (keep_alive) {
    WaitForRequest();
    return;
  }
  CloseGracefully();
}

void Session::CloseGracefully() {
  SetBusy(false);
  reader_.FinishRequest();
  error_code ec;
  if (!must_close_ && !reader_.HasBufferedInput()) {
    // Nothing is left to read: the close sends the end after the answer,
    // as a shutdown first would.
    socket_.close(ec);
    return;
  }
  socket_.shutdown(asio::socket_base::shutdown_send, ec);
  // What the peer still sends goes through the linger's own small buffer.
  const std::uint32_t announced = reader_.announced_body_bytes();
  reader_.ReleaseMemory();
  lingering_.Start(socket_, announced, shared_from_this());
}

}  // namespace vintrale::http
