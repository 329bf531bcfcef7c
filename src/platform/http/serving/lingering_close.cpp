/*
 * Reads and discards what a peer still sends before closing the socket, since closing with unread
 * input can reset the connection and lose the response just sent. A read loop and a pause timer
 * run side by side over one State, and the socket is closed when the announced bytes are in or the
 * peer falls silent. Each pending handler holds the owner, which keeps this object alive until
 * both have ended.
 */
#include "platform/http/serving/lingering_close.hpp"

#include <algorithm>
#include <array>

#include "platform/http/config.hpp"

namespace vintrale::http {
using boost::system::error_code;

struct LingeringClose::State {
  State(boost::asio::ip::tcp::socket& s, std::uint64_t announced)
      : socket(s), timer(s.get_executor()), left(announced) {}
  boost::asio::ip::tcp::socket& socket;
  boost::asio::steady_timer timer;
  std::uint64_t left;
  std::chrono::steady_clock::time_point last_arrival = std::chrono::steady_clock::now();
  std::array<char, config::kHeadReadBytes> discarded;
};

LingeringClose::LingeringClose() = default;
LingeringClose::~LingeringClose() = default;

void LingeringClose::Start(boost::asio::ip::tcp::socket& socket, std::uint64_t announced,
                           std::shared_ptr<void> owner) {
  state_ =
      std::make_unique<State>(socket, std::min<std::uint64_t>(announced, config::kMaxLingerBytes));
  WatchForPause(owner);
  DiscardInput(std::move(owner));
}

void LingeringClose::Stop() {
  if (state_) state_->timer.cancel();
}

void LingeringClose::WatchForPause(std::shared_ptr<void> owner) {
  // Re-armed only when it fires, not for each arrival.
  state_->timer.expires_at(state_->last_arrival + config::kLingerPause);
  state_->timer.async_wait([this, owner = std::move(owner)](error_code ec) mutable {
    if (ec) return;
    if (std::chrono::steady_clock::now() < state_->last_arrival + config::kLingerPause) {
      WatchForPause(std::move(owner));
      return;
    }
    // This also aborts the pending read, whose handler then lets go of its owner.
    state_->socket.close(ec);
  });
}

void LingeringClose::DiscardInput(std::shared_ptr<void> owner) {
  state_->socket.async_read_some(
      boost::asio::buffer(state_->discarded),
      [this, owner = std::move(owner)](error_code ec, std::size_t n) mutable {
        if (!ec) {
          state_->last_arrival = std::chrono::steady_clock::now();
          // Capped so that the unsigned count cannot wrap: with 10 left and 4096 read, it ends at
          // 0.
          state_->left -= std::min<std::uint64_t>(n, state_->left);
          if (state_->left > 0) {
            DiscardInput(std::move(owner));
            return;
          }
          state_->socket.close(ec);
        }
        state_->timer.cancel();
      });
}

}  // namespace vintrale::http
