// The keep-alive connections of a loop whose next request's first read
// waits on the loop with the buffer of the last one.
//
// An idle connection normally keeps nothing but its socket and waits for it
// to become readable, which re-arms the socket in the loop's epoll set on
// every request (a call that takes the set's lock and polls the socket
// again). A connection that has come back for a request already is likely
// to come back soon: it keeps its read buffer instead and leaves a read
// waiting (its request reader's ParkRead), which costs one read that finds
// nothing yet (Asio tries it first), and then reads the request as it
// comes; what that saves is measured in ARCHITECTURE.md. What it keeps
// outside the budget is bounded: at most config::kMaxParkedReads
// connections per loop, each with one head read's buffer, and a connection
// that has sent nothing for config::kParkedReadHold (up to twice that) is
// told to give its buffer back and wait as an idle one. Idle, this costs
// nothing: the timer runs only while a read is parked. Touched only from
// its loop's thread.
#pragma once

#include <utility>  // before Asio: Boost 1.74 needs it in C++20 and later

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstdint>
#include <vector>

namespace vintrale::http {

class ParkedReads {
 public:
  // A connection with a read parked.
  class Parked {
   public:
    // It has waited too long: it cancels its read and waits as an idle
    // connection. Called once, after it has been taken off the list.
    virtual void Unpark() = 0;

   protected:
    ~Parked() = default;
  };

  explicit ParkedReads(boost::asio::io_context& io) : timer_(io) {}

  // Lists `parked` and returns true when there is room for one more read.
  bool Park(Parked& parked);
  // Its read completed or was cancelled: no longer listed.
  void Unlist(Parked& parked);

 private:
  struct Entry {
    Parked* parked;
    std::uint32_t round;  // the sweep round it was parked in
  };

  void Arm();
  // Unparks what was parked before the last sweep.
  void Sweep();

  boost::asio::steady_timer timer_;
  std::vector<Entry> entries_;
  std::uint32_t round_ = 0;
  bool armed_ = false;
};

}  // namespace vintrale::http
