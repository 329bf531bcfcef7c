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
// - Handlers of short bodies run on the loop's thread, in its turn, whose
//   end prints to standard output; when that is a capture
//   (captured_stdout.hpp), it takes every batch at once, on the loop's
//   thread. Handlers of long bodies go to the rig's offload pool, which
//   runs nothing until the test says (RunOffloaded), then runs what it was
//   handed on a thread of its own, as the server's pool does.
// - With HoldOutput(), the turns print to an output of the rig's own that
//   takes nothing at once: their batches wait for its writer's thread,
//   which writes them only when the test lets them through
//   (ReleaseOutput); their answers then come back to the loop from that
//   thread.
// - A run is the same every time: what crosses threads does so only when
//   the test says, and the loop runs until it has come back.
// - On destruction the held output lets everything through, what the
//   offload pool was never told to run is dropped, every peer is closed
//   and the loop runs until each session has ended.
// POSIX.
#pragma once

#include <utility>  // before Asio: Boost 1.74 needs it in C++20 and later

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "handler/routes.hpp"
#include "platform/console/output_writer.hpp"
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
  // Puts `bytes` (that fit the pair's buffer) in the session's socket and
  // does not run the loop: they are there, unread, at whatever comes next.
  void SendUnread(std::size_t connection, std::string_view bytes);
  // The peer ends its input (its sending side shuts down), then pauses.
  void EndInput(std::size_t connection);
  // The server's graceful stop: connections are no longer kept alive, and
  // those waiting for a request are closed. Then pauses.
  void Stop();
  // The offload pool runs the handlers it was handed so far, on a thread of
  // its own, and returns once they have; then pauses, so that what they
  // posted to the loop has run.
  void RunOffloaded();
  // Before the first connection: the turns print to the held output.
  void HoldOutput();
  // The held output writes what waits for it, on its writer's thread, and
  // the loop runs until no request is in progress (bounded), so that every
  // answer that waited for its batch has come back; then it holds again.
  // False when the limit came first.
  bool ReleaseOutput();
  // What the held output has written.
  [[nodiscard]] std::string HeldPrinted() const;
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

  // An offload pool that runs only when the test says.
  class SteppedOffload final : public http::Offload {
   public:
    void Run(Task task) override;
    // The tasks handed over so far, taken out.
    std::vector<Task> Take();

   private:
    mutable std::mutex mutex_;  // tasks are handed over from any thread
    std::vector<Task> tasks_;
  };
  // An output that takes nothing at once and writes only while open.
  class HeldSink final : public platform::OutputSink {
   public:
    std::size_t Write(std::span<const std::string_view> pieces) override;
    bool TakesAtOnce(std::size_t /*bytes*/) override { return false; }
    void SetOpen(bool open);
    [[nodiscard]] std::string printed() const;

   private:
    mutable std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
    std::string printed_;
  };
  struct HeldOutput {
    HeldSink sink;
    platform::OutputWriter writer{sink};
  };

  http::MemoryBudget budget_;  // before the loop, which hands bytes back as it goes
  SteppedOffload offload_;     // before the loop, which it hands tasks to
  http::LoopContext loop_;
  std::vector<Peer> peers_;
  // After the loop: destroyed first, it joins its writer's thread, whose
  // answers go to the loop.
  std::unique_ptr<HeldOutput> held_;
};

}  // namespace vintrale::test_support
