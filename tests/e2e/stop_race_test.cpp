// The interrupt right after a whole hand-off has reached the receiver, as
// when the user presses Ctrl+C while a page hands links over: its bytes
// have arrived, so it is served (answered OK, its batch printed once);
// never printed without its answer (under a runner such as Wine, the
// emulated sockets may not have it yet: it may be refused, never printed
// without its answer). Each run is a fresh receiver, the
// interrupt 0, 0.1 or 1 ms after the post's last byte was sent; short
// posts and long ones (handled on the offload pool) in turn.
//
// $VINTRALE_RACE_RUNS sets the number of runs per gap (10 by default, 4
// under a runner such as Wine, whose start is slow).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "receiver.hpp"

namespace e2e {
namespace {

// How one run ended, as the page and the user see it.
enum class Outcome {
  kServed,                // answered OK, the batch printed once
  kPrintedWithoutAnswer,  // the batch printed, no answer: the page retries
  kRefusedAndNotPrinted,  // no answer, nothing printed
  kOther,                 // anything else (another answer, printed twice...)
};

const char* Name(Outcome outcome) {
  switch (outcome) {
    case Outcome::kServed:
      return "served";
    case Outcome::kPrintedWithoutAnswer:
      return "printed without answer";
    case Outcome::kRefusedAndNotPrinted:
      return "refused and not printed";
    case Outcome::kOther:
      return "other";
  }
  return "?";
}

bool UnderRunner() {
  const char* runner = std::getenv("VINTRALE_RUNNER");
  return runner != nullptr && *runner != '\0';
}

int RunsPerGap() {
  if (const char* runs = std::getenv("VINTRALE_RACE_RUNS"); runs != nullptr && *runs != '\0') {
    return std::max(1, std::atoi(runs));
  }
  return UnderRunner() ? 4 : 10;
}

int Occurrences(const std::string& text, const std::string& part) {
  int count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

Outcome RunOnce(std::chrono::microseconds gap, int run) {
  // Every other run a long list, whose handler runs on the offload pool
  // and prints from there.
  const NumberedLinks links =
      MakeNumberedLinks("http://host.test/race/" + std::to_string(run) + "/", run % 2 ? 2000 : 3);
  const std::string post = FormPost("/flash/add", "urls=" + FormEncode(links.sent));
  Receiver receiver;
  Connection c;
  if (!c.ok() || !c.Send(post)) return Outcome::kOther;
  if (gap.count() > 0) {
    const auto until = std::chrono::steady_clock::now() + gap;
    while (std::chrono::steady_clock::now() < until) {
    }
  }
  receiver.Interrupt();
  const Response answer = c.Read(false, 3000ms);
  const auto status = receiver.WaitExit(3000ms);
  if (status != std::optional<int>(0)) return Outcome::kOther;
  const int printed = Occurrences(receiver.FinalOutput(), links.printed);
  if (answer.status == 200 && answer.body == "OK\n" && printed == 1) return Outcome::kServed;
  if (answer.status == 0 && printed == 0) return Outcome::kRefusedAndNotPrinted;
  if (answer.status == 0 && printed > 0) return Outcome::kPrintedWithoutAnswer;
  return Outcome::kOther;
}

TEST(StopRace, HandOffThatArrivedBeforeTheInterruptIsServed) {
  const int runs = RunsPerGap();
  std::map<Outcome, int> total;
  std::ostringstream table;
  for (const auto gap : {0us, 100us, 1000us}) {
    std::map<Outcome, int> counts;
    for (int run = 0; run < runs; ++run) ++counts[RunOnce(gap, run)];
    table << "gap " << gap.count() << " us:";
    for (const auto& [outcome, count] : counts) {
      table << " " << Name(outcome) << " " << count << ";";
      total[outcome] += count;
    }
    table << "\n";
  }
  std::cout << table.str();
  EXPECT_EQ(total[Outcome::kPrintedWithoutAnswer], 0) << table.str();
  // Under a runner the interrupt may come while the post is still on its
  // way through the emulated system's sockets: refused is allowed there.
  if (!UnderRunner()) {
    EXPECT_EQ(total[Outcome::kServed], 3 * runs) << table.str();
  }
}

}  // namespace
}  // namespace e2e
