// Gives the heaps' free memory back once large posts have stopped coming.
//
// The buffers of a post handled off the loop (a body of
// config::kOffloadBodyBytes or more) come from the heaps, which keep them
// (see platform/memory.hpp), so that a run of such posts reuses warm
// memory. Once none has ended, on any loop, for config::kReclaimQuietPeriod,
// that memory goes back to the system. Idle, this costs nothing: a loop's
// timer runs only after such a post of its own. Touched only from its
// loop's thread.
#pragma once

#include <utility>  // before Asio: Boost 1.74 needs it in C++20 and later

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>

namespace vintrale::http {

class IdleReclaim {
 public:
  explicit IdleReclaim(boost::asio::io_context& io) : timer_(io) {}

  // A request handled off the loop has been answered.
  void NoteOffloadedRequest();

 private:
  void Arm(std::chrono::steady_clock::time_point when);

  boost::asio::steady_timer timer_;
  bool armed_ = false;
};

}  // namespace vintrale::http
