#include "platform/http/reclaim.hpp"

#include "platform/http/config.hpp"
#include "platform/memory.hpp"

namespace vintrale::http {

void IdleReclaim::NoteOffloadedRequest() {
  last_offloaded_ = std::chrono::steady_clock::now();
  if (!armed_) Arm(last_offloaded_ + config::kReclaimQuietPeriod);
}

void IdleReclaim::Arm(std::chrono::steady_clock::time_point when) {
  armed_ = true;
  timer_.expires_at(when);
  timer_.async_wait([this](boost::system::error_code ec) {
    armed_ = false;
    if (ec) return;
    // Requests that ended meanwhile move the quiet period on; the timer is
    // not reset for each of them.
    const auto quiet_from = last_offloaded_ + config::kReclaimQuietPeriod;
    if (std::chrono::steady_clock::now() < quiet_from) {
      Arm(quiet_from);
      return;
    }
    platform::ReleaseFreeMemory();
  });
}

}  // namespace vintrale::http
