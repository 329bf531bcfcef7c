// One event loop's turn, with one owner: the Turn that its handlers stage
// in (what the server's TurnMaker made), and its end, run once after the
// handlers of what the loop's last wait brought in, when one of them left
// something for it. Internal to the HTTP layer.
#pragma once

#include <utility>  // before Asio: Boost 1.74 needs it in C++20 and later

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <memory>

#include "platform/http/protocol/exchange.hpp"

namespace vintrale::http {

class LoopTurn {
 public:
  explicit LoopTurn(boost::asio::io_context& io) : io_(io) {}
  LoopTurn(const LoopTurn&) = delete;
  LoopTurn& operator=(const LoopTurn&) = delete;

  // Before the loop runs: its turns are made by `make`, and so are those of
  // the handlers it hands to the offload pool (NewTaskTurn). Without it,
  // handlers run in no turn.
  void Bind(TurnMaker make) {
    make_ = std::move(make);
    turn_ = make_ ? make_() : nullptr;
  }

  // The turn this loop's handlers run in.
  [[nodiscard]] Turn* get() const { return turn_.get(); }
  // A turn of its own for a handler that runs off the loop, which ends it
  // once the handler has returned.
  [[nodiscard]] std::unique_ptr<Turn> NewTaskTurn() const { return make_ ? make_() : nullptr; }

  // A handler of this turn left something for its end: the end runs once,
  // posted from here, so after the handlers of every event that the loop's
  // last wait brought in.
  void EndSoon() {
    if (end_posted_ || !turn_) return;
    end_posted_ = true;
    boost::asio::post(io_, [this] {
      // Cleared first: what the end completes may start the next turn.
      end_posted_ = false;
      turn_->End();
    });
  }

 private:
  // Constant after Bind(), before the loop runs: any thread (the offload
  // pool's make their tasks' turns).
  boost::asio::io_context& io_;
  TurnMaker make_;
  // The loop's thread only.
  std::unique_ptr<Turn> turn_;
  bool end_posted_ = false;
};

}  // namespace vintrale::http
