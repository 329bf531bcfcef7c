// The count of a pipe's free pages, against a scripted pipe: which writes
// are let in at once, and how few questions the pipe is asked for them.
#include "platform/console/pipe_room.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace vintrale::platform {
namespace {

constexpr std::size_t kPage = 4096;
constexpr std::size_t kPipe = 16 * kPage;

// What the scripted pipe answers, and how often it was asked.
struct PipeState {
  std::size_t capacity = kPipe;           // 0: the system cannot tell
  std::optional<std::size_t> unread = 0;  // nothing: the system cannot tell
  bool writable = true;                   // a page is free
  int polls = 0, capacity_asks = 0, unread_asks = 0;
};

struct ScriptedPipe {
  PipeState* state;
  [[nodiscard]] bool PollsWritable() const {
    ++state->polls;
    return state->writable;
  }
  [[nodiscard]] std::size_t Capacity() const {
    ++state->capacity_asks;
    return state->capacity;
  }
  [[nodiscard]] bool HoldsNothingUnread() const {
    ++state->unread_asks;
    return state->unread == std::optional<std::size_t>(0);
  }
};

struct Step {
  enum Kind : std::uint8_t {
    kFits,     // asks whether `bytes` fit; `fits` is the answer expected
    kTook,     // a write took `bytes`
    kBehind,   // the reader leaves `bytes` unread; the pipe polls writable as `fits`
    kResized,  // the reader makes the pipe `bytes` long
  };
  Kind kind;
  std::size_t bytes;
  bool fits = false;
};

Step fits(std::size_t bytes, bool fits) { return {Step::kFits, bytes, fits}; }
Step took(std::size_t bytes) { return {Step::kTook, bytes}; }
Step behind(std::size_t unread, bool writable) { return {Step::kBehind, unread, writable}; }
Step drained() { return {Step::kBehind, 0, true}; }
Step resized(std::size_t bytes) { return {Step::kResized, bytes}; }

// `count` batches of `bytes`, each let in and written whole.
std::vector<Step> batches(int count, std::size_t bytes) {
  std::vector<Step> steps;
  for (int i = 0; i < count; ++i) {
    steps.push_back(fits(bytes, true));
    steps.push_back(took(bytes));
  }
  return steps;
}

std::vector<Step> join(std::initializer_list<std::vector<Step>> parts) {
  std::vector<Step> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

struct Asked {
  int polls, capacity, unread;
  bool operator==(const Asked&) const = default;
};

void PrintTo(const Asked& a, std::ostream* os) {
  *os << "polls " << a.polls << ", capacity " << a.capacity << ", unread " << a.unread;
}

TEST(PipeRoom, Table) {
  struct Case {
    std::string name;
    PipeState pipe;
    std::vector<Step> steps;
    Asked asked;
  };
  PipeState unknown_size;
  unknown_size.capacity = 0;
  PipeState unknown_unread;
  unknown_unread.unread = std::nullopt;
  const Case cases[] = {
      {"a reader that keeps up: two questions in sixteen batches", {}, batches(32, 100), {0, 2, 2}},
      {"batches of just over half a page take a page each, not half",
       {},
       join({batches(16, kPage / 2 + 1),
             {behind(16 * (kPage / 2 + 1), false)},
             {fits(kPage / 2 + 1, false)}}),
       {1, 2, 2}},
      {"with a page free by poll, a write of PIPE_BUF fits; one byte more does not, unasked",
       {},
       join({{behind(kPipe - kPage, true)}, {fits(PIPE_BUF, true)}, {fits(PIPE_BUF + 1, false)}}),
       {1, 2, 2}},
      {"the pipe seen empty again after its reader caught up",
       {},
       join({batches(16, 100),
             {behind(1600, false), fits(100, false), drained()},
             batches(16, 100)}),
       {1, 3, 3}},
      {"a write longer than the whole pipe never fits at once",
       {},
       {fits(kPipe + 1, false), fits(kPipe, true)},
       {0, 1, 1}},
      {"a write that took part of what it asked for counts the pages it filled",
       {},
       {fits(kPipe, true), took(kPage + 1), behind(kPage + 1, false), fits(14 * kPage, true),
        fits(14 * kPage + 1, false)},
       {0, 2, 2}},
      {"a pipe made smaller is counted at its new size",
       {},
       {resized(4 * kPage), fits(4 * kPage, true), fits(4 * kPage + 1, false)},
       {0, 2, 2}},
      {"a pipe whose size the system cannot tell: short writes by poll, long ones wait",
       unknown_size,
       {fits(100, true), fits(PIPE_BUF + 1, false)},
       {1, 2, 0}},
      {"a pipe whose unread bytes the system cannot tell: likewise",
       unknown_unread,
       {fits(100, true), fits(PIPE_BUF + 1, false)},
       {1, 2, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PipeState pipe = c.pipe;
    PipeRoom<ScriptedPipe> room(kPage, ScriptedPipe{&pipe});
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      switch (step.kind) {
        case Step::kFits:
          EXPECT_EQ(room.Fits(step.bytes), step.fits) << "step " << i;
          break;
        case Step::kTook:
          room.Took(step.bytes);
          break;
        case Step::kBehind:
          pipe.unread = step.bytes;
          pipe.writable = step.fits;
          break;
        case Step::kResized:
          pipe.capacity = step.bytes;
          break;
      }
    }
    EXPECT_EQ((Asked{pipe.polls, pipe.capacity_asks, pipe.unread_asks}), c.asked);
  }
}

}  // namespace
}  // namespace vintrale::platform
