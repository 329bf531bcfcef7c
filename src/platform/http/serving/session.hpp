// One connection: reads requests one after another, hands each to its
// handler, writes the answer and closes when the request or the shutdown
// asks for it.
//
// A session is idle while it waits for the first byte of its next request;
// then it holds no read buffer and no parser, only the socket. It is busy
// from that first byte until its answer is written. Reading a request is
// the request reader's job (request_reader.hpp).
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

class Session final : public std::enable_shared_from_this<Session>,
                      private LaterAnswers,
                      private ParkedReads::Parked {
 public:
  Session(boost::asio::ip::tcp::socket socket, LoopContext& loop);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void Start();

  // Closes the connection if no request is in progress. Runs on the
  // session's own loop.
  void CloseIfIdle();

  Session* next() const { return next_; }

 private:
  void WaitForRequest();
  // Waits for the next request holding nothing but the socket.
  void WaitIdle();
  // Waits for it with a read parked in the buffer of the last one
  // (parked_reads.hpp); false when that cannot be.
  bool ParkRead();
  void OnParkedRead(const boost::system::error_code& ec, std::size_t n);
  void Unpark() override;
  void ReadRequest();
  void OnHead(HeadOutcome outcome);
  void Dispatch(BodyOutcome body);
  void RunHandlerOffLoop(const Request& request);
  LaterAnswer AnswerLater() override;
  void SendLater(ResponseWriter answer) override;
  void AtTurnEnd(void (*task)()) override;
  // Sends what the handler answered to the request whose parsed message
  // the reader still holds.
  void Answer(const ResponseWriter& response);
  void SendLayerError(Status status);
  void Send(bool keep_alive);
  void OnSent(bool keep_alive);
  void CloseGracefully();
  void SetBusy(bool busy);

  boost::asio::ip::tcp::socket socket_;
  LoopContext& loop_;
  Session* prev_ = nullptr;
  Session* next_ = nullptr;

  RequestReader reader_;
  LingeringClose lingering_;
  std::string out_;

  // Per request: where its head sent it, and how it asks its connection to
  // go on (kept while its answer waits, its parser set aside).
  RoutePlan plan_;
  ConnectionAsk ask_;
  // What a handler on the offload pool asked to run once it has returned
  // (AtTurnEnd); touched only on that thread while the handler runs.
  void (*after_offloaded_handler_)() = nullptr;
  // Input of this request may remain unread, or the layer answered it: the
  // connection ends after the answer.
  bool must_close_ = false;
  bool busy_ = false;
  // Answers sent on this connection, up to 2: from the second on, it came
  // back for another request and may park its reads.
  std::uint8_t answers_ = 0;
};

}  // namespace vintrale::http
