#include "platform/http/memory/reclaim.hpp"

#include <atomic>

#include "platform/http/config.hpp"
#include "platform/memory.hpp"

namespace vintrale::http {
namespace {

using Clock = std::chrono::steady_clock;

// When a request handled off any loop last ended. The heap is the
// process's, so the quiet period is too: a loop whose own posts have
// stopped must not give back memory that another loop's posts still use.
std::atomic<Clock::rep> last_offloaded{0};

Clock::time_point lastOffloaded() {
  return Clock::time_point(Clock::duration(last_offloaded.load(std::memory_order_relaxed)));
}

}  // namespace

void IdleReclaim::NoteOffloadedRequest() {
  const auto now = Clock::now();
  last_offloaded.store(now.time_since_epoch().count(), std::memory_order_relaxed);
  if (!armed_) Arm(now + config::kReclaimQuietPeriod);
}

void IdleReclaim::Arm(std::chrono::steady_clock::time_point when) {
  armed_ = true;
  timer_.expires_at(when);
  timer_.async_wait([this](boost::system::error_code ec) {
    armed_ = false;
    if (ec) return;
    // Requests that ended meanwhile move the quiet period on; the timer is
    // not reset for each of them.
    const auto quiet_from = lastOffloaded() + config::kReclaimQuietPeriod;
    if (Clock::now() < quiet_from) {
      Arm(quiet_from);
      return;
    }
    platform::ReleaseFreeMemory();
  });
}

}  // namespace vintrale::http
