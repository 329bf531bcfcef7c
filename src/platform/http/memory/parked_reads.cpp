#include "platform/http/memory/parked_reads.hpp"

#include <algorithm>

#include "platform/http/config.hpp"

namespace vintrale::http {

bool ParkedReads::Park(Parked& parked) {
  if (entries_.size() >= config::kMaxParkedReads) return false;
  if (entries_.capacity() == 0) entries_.reserve(config::kMaxParkedReads);
  entries_.push_back({&parked, round_});
  if (!armed_) Arm();
  return true;
}

void ParkedReads::Unlist(Parked& parked) {
  auto it = std::find_if(entries_.begin(), entries_.end(),
                         [&](const Entry& e) { return e.parked == &parked; });
  if (it == entries_.end()) return;
  *it = entries_.back();
  entries_.pop_back();
}

void ParkedReads::Arm() {
  armed_ = true;
  timer_.expires_after(config::kParkedReadHold);
  timer_.async_wait([this](const boost::system::error_code& ec) {
    armed_ = false;
    if (!ec) Sweep();
  });
}

void ParkedReads::Sweep() {
  // Those parked before the last sweep have waited a whole hold at least:
  // they go; those parked since then wait for the next sweep.
  std::vector<Parked*> stale;
  for (std::size_t i = 0; i < entries_.size();) {
    if (entries_[i].round != round_) {
      stale.push_back(entries_[i].parked);
      entries_[i] = entries_.back();
      entries_.pop_back();
    } else {
      ++i;
    }
  }
  ++round_;
  for (Parked* parked : stale) parked->Unpark();
  if (!entries_.empty()) Arm();
}

}  // namespace vintrale::http
