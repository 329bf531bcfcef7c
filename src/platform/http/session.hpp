// One connection: reads requests one after another, hands each to its
// handler and writes the answer.
//
// A session is idle while it waits for the first byte of its next request;
// then it holds no read buffer and no parser, only the socket. It is busy
// from that first byte until its answer is written. The memory of a request
// comes from the loop's spares and goes back there (see spares.hpp).
#pragma once

#include <utility>  // before Asio: Boost 1.74 needs it in C++20 and later

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <memory>
#include <optional>
#include <string>

#include "platform/http/exchange.hpp"
#include "platform/http/server_state.hpp"

namespace vintrale::http {

// Request heads beyond this size are answered 431.
inline constexpr std::uint32_t kMaxHeadBytes = (1u << 20) + 4096;

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(boost::asio::ip::tcp::socket socket, Worker& worker, ServingState& state);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void Start();

  // Closes the connection if no request is in progress. Runs on the
  // session's own loop.
  void CloseIfIdle();

  Session* next() const { return next_; }

 private:
  using Parser = RequestParser;

  void WaitForRequest();
  void BeginRequest();
  void ReadMore(void (Session::*next)());
  void ParseHead();
  bool LineEndArrived();
  std::size_t PutHead(boost::system::error_code& ec);
  void OnHead();
  void ParseBody();
  void Dispatch();
  void RunHandlerOffLoop(const Request& request, bool head_request);
  void Answer(const ResponseWriter& response, bool head_request);
  void SendLayerError(int status);
  void Send(bool keep_alive);
  void OnSent(bool keep_alive);
  void CloseGracefully();
  void Linger();
  void DiscardInput();
  void SetBusy(bool busy);
  void ReleaseRequestMemory();

  boost::asio::ip::tcp::socket socket_;
  Worker& worker_;
  ServingState& state_;
  Session* prev_ = nullptr;
  Session* next_ = nullptr;

  boost::beast::flat_buffer buffer_;
  ParserPtr parser_;
  std::string out_;
  std::unique_ptr<boost::asio::steady_timer> linger_timer_;

  // Per request: what the head asked for.
  enum class Plan { kHandler, kRedirect, kStarOptions, kStarOther };
  Plan plan_ = Plan::kHandler;
  Handler handler_ = nullptr;
  std::string redirect_;
  int minor_version_ = 1;
  bool line_checked_ = false;
  std::size_t line_scanned_ = 0;  // leading buffer bytes known to hold no '\n'

  bool close_after_ = false;  // unread input may remain: do not reuse
  bool busy_ = false;
  BodyState body_state_ = BodyState::kComplete;
};

}  // namespace vintrale::http
