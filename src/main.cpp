// Vintrale: a local receiver for download links handed over by web pages.
//
// Listens on TCP port 9666 of every local address, prints the well-formed
// absolute links of each hand-off to standard output (one per line, an empty
// line after each batch) and stops cleanly on the interrupt signal: requests
// in progress get up to one second, then the process ends with status 0.
// Takes no arguments, reads no files or environment.

#include <chrono>
#include <string>
#include <thread>

#include "handler/get.hpp"
#include "handler/post.hpp"
#include "platform/console/console.hpp"
#include "platform/http/serving/server.hpp"
#include "platform/memory.hpp"
#include "platform/process.hpp"

namespace {

using namespace vintrale;

constexpr unsigned short kPort = 9666;
constexpr auto kShutdownDeadline = std::chrono::seconds(1);

struct RouteEntry {
  const char* path;
  http::Route route;
};

// What each handler holds per byte of body while it runs, the body
// included: the GET handlers read no body; a plain hand-off decodes the
// "urls" field and makes its link list (3); an encrypted one also holds the
// "crypted" field, its decoded bytes and the plain text (about 3.5-4).
// Each handler's method gate answers any other method without the body.
constexpr RouteEntry kRoutes[] = {
    {"/", {handler::GETIndex, 1, ""}},
    {"/jdcheck.js", {handler::GETJdcheckJS, 1, ""}},
    {"/flash/add", {handler::POSTFlashAdd, 3, "POST"}},
    {"/flash/addcrypted2", {handler::POSTFlashAddcrypted2, 4, "POST"}},
};

// Binds the routes, then listens and serves. A failure to listen is the
// one thing it reports, as an "[Error] " line on standard output; the
// process then idles until interrupted.
void servingTask(http::Server& server) {
  for (const auto& entry : kRoutes) server.router().Handle(entry.path, entry.route);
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
