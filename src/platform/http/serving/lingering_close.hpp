// The end of a connection that closes after an answer while its peer may
// still be sending (the rest of a body, a pipelined request): what still
// arrives is read and discarded, so that the answer is not destroyed by a
// reset (RFC 9112, section 9.6), and then the socket is closed.
//
// It ends when the peer pauses for config::kLingerPause, has sent the body
// length it announced, sends config::kMaxLingerBytes, or closes; or when
// Stop() is called. It holds none of the request's memory, only a buffer
// of one head read while it lasts. Used from the socket's loop only.
#pragma once

#include <utility>  // before Asio: Boost 1.74 needs it in C++20 and later

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <memory>

namespace vintrale::http {

class LingeringClose {
 public:
  LingeringClose();
  ~LingeringClose();
  LingeringClose(const LingeringClose&) = delete;
  LingeringClose& operator=(const LingeringClose&) = delete;

  // Starts on `socket`, whose sending side is shut down; at most `announced` more
  // bytes are awaited. `owner` keeps the socket alive and is held until
  // the end.
  void Start(boost::asio::ip::tcp::socket& socket, std::uint64_t announced,
             std::shared_ptr<void> owner);
  // Ends one in progress: the socket is closed by its owner.
  void Stop();

 private:
  struct State;
  void WatchForPause(std::shared_ptr<void> owner);
  void DiscardInput(std::shared_ptr<void> owner);

  std::unique_ptr<State> state_;  // only while it lasts
};

}  // namespace vintrale::http
