// One event loop of the HTTP layer, run by the test itself: each
// connection is a real Session on one end of a local socket pair, the test
// is the peer on the other end, and no port is opened. The loop's memory
// budget is as small as the test asks, so that waiting for it and its
// reclaim show with a few connections.
//
// What a test may rely on:
// - Send() hands the bytes to the session's end of the pair, then runs the
//   loop until nothing in it is ready: the sender pauses there, and every
//   read, answer and close that the bytes lead to has happened. No call
//   sleeps; the waits that need time to pass (a lingering close waiting
//   for its peer's pause) are bounded.
// - Handlers run on the loop's thread (there is no offload pool), and so
//   does every print when standard output is a capture (captured_stdout.hpp):
//   a run is the same every time.
// - On destruction every peer is closed and the loop runs until each
//   session has ended.
// POSIX.
#pragma once

#include <utility>  // before Asio: Boost 1.74 needs it in C++20 and later

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "handler/routes.hpp"
#include "platform/http/config.hpp"
#include "platform/http/serving/loop_context.hpp"

namespace vintrale::http {
class Session;
}

namespace vintrale::test_support {

// Budgets for a loop whose requests are short. The least that lets in one
// post of any short body (a head's first read, a body's read room and what
// the costliest route holds per byte of the longest short body, which a
// chunked body is charged for from its start); and the least that lets one
// head read in beside one partial head kept in its smallest buffer, but not
// beside two.
inline constexpr std::size_t kOnePostBudget =
    http::config::kHeadReadBytes + http::config::kBodyReadBytes +
    handler::kMostHeldPerBodyByte * http::config::kShortRequestBytes;
inline constexpr std::size_t kOnePartialHeadBudget = http::config::kHeadReadBytes +
                                                     http::config::kSmallestHeadBuffer +
                                                     http::config::kSmallestHeadBuffer / 2;

class InProcessLoop {
 public:
  // A loop whose requests share `budget_bytes`; long requests may not use
  // the last `short_reserve_bytes` of it.
  explicit InProcessLoop(std::size_t budget_bytes, std::size_t short_reserve_bytes = 0);
  ~InProcessLoop();
  InProcessLoop(const InProcessLoop&) = delete;
  InProcessLoop& operator=(const InProcessLoop&) = delete;

  [[nodiscard]] http::LoopContext& context() { return loop_; }

  // Opens a connection and starts its session; returns its number, counted
  // from 0 in the order of opening.
  std::size_t Connect();
  // Sends `bytes` as one piece from the peer, then pauses. False when the
  // session's end took not all of them (it had closed).
  bool Send(std::size_t connection, std::string_view bytes);
  // The peer ends its input (its sending side shuts down), then pauses.
  void EndInput(std::size_t connection);
  // The server's graceful stop: connections are no longer kept alive, and
  // those waiting for a request are closed. Then pauses.
  void Stop();
  // Runs the loop until the connection's session has ended, for at most
  // `limit`; false if it had not by then.
  bool AwaitEnd(std::size_t connection, std::chrono::milliseconds limit);
  // Runs the loop for `duration`, as time passes with nothing sent.
  void RunFor(std::chrono::milliseconds duration);
  // Closes every peer and runs the loop until each session has ended (for
  // a few seconds at most); false if some had not. What the sessions held
  // is then back in the budget and the loop counts nothing in progress.
  bool EndAll();

  // Everything the session has sent so far.
  [[nodiscard]] const std::string& Received(std::size_t connection);
  // The session's end has closed or shut down its sending side, and
  // everything before that has been received.
  [[nodiscard]] bool SawEnd(std::size_t connection);
  [[nodiscard]] bool SessionAlive(std::size_t connection) const;

 private:
  struct Peer {
    int fd = -1;
    std::weak_ptr<http::Session> session;
    std::string received;
    bool ended = false;
  };

  // Runs every handler that is ready and reads what the sessions sent,
  // until neither is left.
  void Pause();
  // Runs the loop while `going_on` holds, at most `limit`, then pauses;
  // false when the limit came first.
  bool RunWhile(const std::function<bool()>& going_on, std::chrono::milliseconds limit);
  // Reads what the peer has been sent; returns how many bytes.
  std::size_t Drain(Peer& peer);

  http::MemoryBudget budget_;  // before the loop, which hands bytes back as it goes
  http::LoopContext loop_;
  std::vector<Peer> peers_;
};

}  // namespace vintrale::test_support
