// Vintrale: a local receiver for download links handed over by web pages.
//
// Listens on TCP port 9666 of every local address, prints the well-formed
// absolute links of each hand-off to standard output (one per line, an empty
// line after each batch) and stops cleanly on the interrupt signal: requests
// in progress (a request counts from its first byte's arrival) get up to
// one second, a batch is printed only if its answer is sent, then the
// process ends with status 0.
// Takes no arguments, reads no files or environment.

#include <chrono>
#include <string>
#include <thread>

#include "handler/routes.hpp"
#include "platform/console/console.hpp"
#include "platform/http/serving/server.hpp"
#include "platform/memory.hpp"
#include "platform/process.hpp"

namespace {

using namespace vintrale;

constexpr unsigned short kPort = 9666;
constexpr auto kShutdownDeadline = std::chrono::seconds(1);

// Binds the routes, the turn the handlers run in (whose end prints the
// batches they staged) and what the stop closes so that no batch is
// printed once answers are no longer sent, then listens and serves. A failure to listen is the
// one thing it reports, as an "[Error] " line on standard output; the
// process then idles until interrupted.
void servingTask(http::Server& server) {
  handler::BindRoutes(server.router());
  server.OnTurnEnd(&handler::NewPrintingTurn);
  server.OnStopPrinting(
      [](std::chrono::steady_clock::time_point by) { platform::StopPrinting(by); });
  auto served = server.Serve();
  if (!served) {
    std::string line = "[Error] " + served.error() + "\n";
    if (platform::TryPrintBatch(line) == platform::PrintOutcome::kNotNow) {
      platform::PrintBatch(std::move(line), nullptr);
    }
  }
}

}  // namespace

int main() {
  platform::InterruptQueue interrupts;
  platform::PrepareProcess();
  platform::TuneAllocator();

  static http::Server server(kPort);
  std::thread(servingTask, std::ref(server)).detach();

  interrupts.Wait();
  server.Shutdown(std::chrono::steady_clock::now() + kShutdownDeadline);
  platform::ExitNow(0);
}
