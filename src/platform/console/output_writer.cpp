#include "platform/console/output_writer.hpp"

#include <utility>
#include <vector>

#include "platform/memory/thread_spares.hpp"

namespace vintrale::platform {

OutputWriter::~OutputWriter() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool OutputWriter::Stop(std::chrono::steady_clock::time_point by) {
  std::unique_lock<std::mutex> lock(mutex_);
  stopped_ = true;
  return written_.wait_until(lock, by, [this] { return !writing_; });
}

PrintOutcome OutputWriter::TryPrint(std::string_view batch) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (stopped_) return PrintOutcome::kFailed;
  if (writing_ || !queue_.empty() || !sink_.TakesAtOnce(batch.size())) {
    return PrintOutcome::kNotNow;
  }
  // Nothing is ahead of it and the output takes it now: written here, it
  // costs no hand-over between threads.
  writing_ = true;
  lock.unlock();
  pieces_.assign(1, batch);
  const bool printed = sink_.Write(pieces_) == batch.size();
  lock.lock();
  writing_ = false;
  written_.notify_all();
  if (!queue_.empty()) ready_.notify_one();
  return printed ? PrintOutcome::kPrinted : PrintOutcome::kFailed;
}

void OutputWriter::Print(std::string batch, Done done) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (stopped_) {
    unwritten_.push_back({std::move(batch), std::move(done)});
    return;
  }
  queue_.push_back({std::move(batch), std::move(done)});
  WakeWriter();
}

void OutputWriter::Queue(std::span<Pending> batches) {
  if (batches.empty()) return;
  for (auto& pending : batches) queue_.push_back(std::move(pending));
  WakeWriter();
}

void OutputWriter::WakeWriter() {
  if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
  if (!writing_) ready_.notify_one();
}

void OutputWriter::PrintStaged(StagedBatches& staged) {
  auto& batches = staged.batches();
  if (batches.empty()) return;
  std::unique_lock<std::mutex> lock(mutex_);
  if (stopped_) {
    for (auto& pending : batches) unwritten_.push_back(std::move(pending));
    batches.clear();
    return;
  }
  std::size_t count = 0;
  std::size_t bytes = 0;
  if (!writing_ && queue_.empty()) {
    while (count < batches.size() && sink_.TakesAtOnce(bytes + batches[count].text.size())) {
      bytes += batches[count].text.size();
      ++count;
    }
  }
  if (count == 0) {
    Queue(batches);
    batches.clear();
    return;
  }
  // Written here, the run costs no hand-over between threads; what is left
  // waits in the queue, which the writer's thread takes up only once
  // writing_ is clear again.
  writing_ = true;
  for (std::size_t i = 0; i < count; ++i) staged_group_.push_back(std::move(batches[i]));
  Queue(std::span<Pending>(batches).subspan(count));
  // Cleared before any `done` runs: one may stage into this turn again.
  batches.clear();
  lock.unlock();
  WriteGroup(staged_group_);
  staged_group_.clear();
  lock.lock();
  writing_ = false;
  written_.notify_all();
  if (!queue_.empty()) ready_.notify_one();
}

void OutputWriter::Run() {
  std::vector<Pending> group;
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    ready_.wait(lock, [this] { return stopping_ || (!queue_.empty() && !writing_ && !stopped_); });
    if (stopping_) return;
    std::size_t bytes = 0;
    while (!queue_.empty() && group.size() < kMaxGroupBatches &&
           (group.empty() || bytes + queue_.front().text.size() <= kMaxGroupBytes)) {
      bytes += queue_.front().text.size();
      group.push_back(std::move(queue_.front()));
      queue_.pop_front();
    }
    writing_ = true;
    lock.unlock();
    WriteGroup(group);
    group.clear();
    lock.lock();
    writing_ = false;
    written_.notify_all();
  }
}

void OutputWriter::WriteGroup(std::span<Pending> group) {
  std::size_t first = 0;
  while (first < group.size()) {
    pieces_.clear();
    for (std::size_t i = first; i < group.size(); ++i) pieces_.emplace_back(group[i].text);
    std::size_t taken = sink_.Write(pieces_);
    std::size_t next = first;
    while (next < group.size() && taken >= group[next].text.size()) {
      taken -= group[next].text.size();
      if (group[next].done) group[next].done(true);
      ++next;
    }
    if (next < group.size()) {
      // The write failed inside this batch (or at its start): it is lost,
      // and the rest is tried again.
      if (group[next].done) group[next].done(false);
      ++next;
    }
    first = next;
  }
  // Written, the texts serve this thread's next link lists.
  for (Pending& batch : group) ThreadSpares<std::string>::GiveBack(std::move(batch.text));
}

}  // namespace vintrale::platform
