// One connection: reads requests one after another (through its request
// reader), hands each to its handler, writes the answer and closes when the
// request or the shutdown asks for it.
//
// A session is busy from the first byte of a request until its answer is
// written, and idle between requests: it then holds the socket and, when
// it has come back for a request already and its read is parked, the read
// buffer of its last request (request_reader.hpp, parked_reads.hpp);
// otherwise nothing else. While the server stops, a session that goes idle
// closes. A handler runs on the loop, in the loop's turn, or, for a long
// body, on the offload pool in a turn of its own; an answer given later
// comes back to the session's loop from whatever thread gives it.
#pragma once

#include <utility>  // before Asio: Boost 1.74 needs it in C++20 and later

#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/http/protocol/exchange.hpp"
#include "platform/http/protocol/keep_alive.hpp"
#include "platform/http/serving/lingering_close.hpp"
#include "platform/http/serving/loop_context.hpp"
#include "platform/http/serving/request_reader.hpp"
#include "platform/http/serving/router.hpp"

namespace vintrale::http {

class Session final : public std::enable_shared_from_this<Session>, private LaterAnswers {
 public:
  Session(boost::asio::ip::tcp::socket socket, LoopContext& loop);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void Start();

  // For the stop: closes the connection if no request is in progress and
  // none has arrived (its bytes in the socket or the reader's buffer, or a
  // parked read that may hold them); a connection whose request has arrived
  // counts as busy from here and is read and served. Runs on the session's
  // own loop.
  void CloseIfIdle();
  // Closes the connection whatever it is doing: its pending operations
  // complete, aborted. Runs on the session's own loop, or once it has
  // stopped.
  void Close();

  Session* next() const { return next_; }

 private:
  void WaitForRequest();
  // Waits for the next request holding nothing but the socket; closes
  // instead while the server stops.
  void WaitIdle();
  void ReadRequest();
  void OnHead(HeadOutcome outcome);
  void Dispatch(BodyOutcome body);
  void RunHandlerOffLoop(const Request& request);
  LaterAnswer AnswerLater() override;
  void SendLater(ResponseWriter answer, std::shared_ptr<LaterAnswers> keep) override;
  // Sends what the handler answered to the request whose parsed message
  // the reader still holds.
  void Answer(const ResponseWriter& response);
  void SendLayerError(Status status);
  void Send(bool keep_alive);
  void OnSent(bool keep_alive);
  void CloseGracefully();
  void SetBusy(bool busy);
  // Bytes of a next request are here: in the reader's buffer or in the
  // socket's receive buffer.
  [[nodiscard]] bool RequestArrived();

  // All of it on the session's loop's thread only, but for the request's
  // texts, which a handler on the offload pool reads while the session
  // waits for its answer, reading nothing.
  boost::asio::ip::tcp::socket socket_;
  LoopContext& loop_;
  Session* prev_ = nullptr;  // the loop's list of sessions
  Session* next_ = nullptr;

  RequestReader reader_;
  LingeringClose lingering_;
  std::string out_;

  // Per request: where its head sent it, and how it asks its connection to
  // go on (kept while its answer waits, its parser set aside).
  RoutePlan plan_;
  ConnectionAsk ask_;
  // Input of this request may remain unread, or the layer answered it: the
  // connection ends after the answer.
  bool must_close_ = false;
  bool busy_ = false;
  // Between requests: what the session waits on, so the stop knows whether
  // a request may be on its way in.
  enum class Waiting : std::uint8_t { kNothing, kIdle, kParked };
  Waiting waiting_ = Waiting::kNothing;
  // Answers sent on this connection, up to 2: from the second on, it came
  // back for another request and may park its reads.
  std::uint8_t answers_ = 0;
};

}  // namespace vintrale::http
