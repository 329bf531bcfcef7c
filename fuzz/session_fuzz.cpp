// Request heads and bodies through the real session code.
//
// Each input runs one Session, with the receiver's own routes and
// handlers, over one end of a local socket pair; the fuzzer writes the
// input into the other end, in pieces of a size the first input byte picks,
// then ends its side and reads everything the session answers. Two more
// bits of that byte play a shutdown: the server stopping (answers close
// the connection) and idle sessions being closed between pieces. Standard
// output goes to an in-memory file. Properties:
//   - the session ends once its input has ended (no hang, no leak), and
//     leaves no request counted as in progress;
//   - what it sent is a clean sequence of HTTP/1.x answers (interim 100s
//     aside): a whole status line (version, code, the standard reason
//     phrase of that code), well-formed header lines with a Date, a body
//     of exactly Content-Length bytes (none for a HEAD), nothing after an
//     answer that says "Connection: close";
//   - every request a handler saw was answered; a body reached a handler
//     only when it arrived whole and within the 10 MiB limit;
//   - standard output holds exactly the batches of the hand-offs answered
//     "OK", each once and whole, in the order they were answered.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>  // before Asio: Boost 1.74 needs it in C++20 and later

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

#include "check.hpp"
#include "core/core.hpp"
#include "handler/get.hpp"
#include "handler/post.hpp"
#include "handler/routes.hpp"
#include "http_answer.hpp"
#include "platform/http/protocol/form.hpp"
#include "platform/http/serving/loop_context.hpp"
#include "platform/http/serving/session.hpp"

namespace {

namespace http = vintrale::http;
namespace handler = vintrale::handler;
using boost::asio::ip::tcp;

struct Run {
  int dispatched = 0;
  std::string expected_stdout;
};
Run* current = nullptr;

void See(const http::Request& r) {
  ++current->dispatched;
  if (r.body_state == http::BodyState::kComplete) {
    FUZZ_CHECK(r.body.size() <= http::kMaxBodyBytes);
  } else {
    FUZZ_CHECK(r.body.empty());
  }
}

std::string Field(const http::Request& r, std::string_view name) {
  return http::Form(r).Value(name);
}

void ExpectBatch(const http::ResponseWriter& w, const vintrale::core::LinkList& links) {
  FUZZ_CHECK((w.status() == http::Status::kOK) == !links.empty());
  if (!links.empty()) current->expected_stdout += std::string(links.text()) + "\n";
}

void Index(http::ResponseWriter& w, const http::Request& r) {
  See(r);
  handler::GETIndex(w, r);
}
void Probe(http::ResponseWriter& w, const http::Request& r) {
  See(r);
  handler::GETJdcheckJS(w, r);
}
void Add(http::ResponseWriter& w, const http::Request& r) {
  See(r);
  handler::POSTFlashAdd(w, r);
  if (r.method == "POST") ExpectBatch(w, vintrale::core::ExtractURLsFromString(Field(r, "urls")));
}
void AddCrypted(http::ResponseWriter& w, const http::Request& r) {
  See(r);
  handler::POSTFlashAddcrypted2(w, r);
  if (r.method != "POST") return;
  auto links = vintrale::core::DecryptURLs(Field(r, "jk"), Field(r, "crypted"));
  ExpectBatch(w, links ? *links : vintrale::core::LinkList());
}

// Each of the receiver's handlers, and the same with the fuzzer's checks
// around it.
struct Checked {
  http::Handler real;
  http::Handler checked;
};
constexpr Checked kChecked[] = {
    {handler::GETIndex, Index},
    {handler::GETJdcheckJS, Probe},
    {handler::POSTFlashAdd, Add},
    {handler::POSTFlashAddcrypted2, AddCrypted},
};

http::Handler checkedForm(http::Handler real) {
  const auto* found = std::ranges::find(kChecked, real, &Checked::real);
  FUZZ_CHECK(found != std::end(kChecked));
  return found->checked;
}

struct Harness {
  Harness() {
    // The receiver's own table, so that each body is charged what the
    // program charges for it.
    for (const auto& [path, route] : handler::kRoutes) {
      loop.router.Handle(
          path, {checkedForm(route.handler), route.held_per_body_byte, route.reads_body_for});
    }
    loop.turn.Bind(&handler::NewPrintingTurn);
    const int out = memfd_create("stdout", 0);
    FUZZ_CHECK(out >= 0 && dup2(out, STDOUT_FILENO) == STDOUT_FILENO);
    close(out);
  }

  std::string TakeStdout() {
    std::string text;
    char chunk[65536];
    FUZZ_CHECK(lseek(STDOUT_FILENO, 0, SEEK_SET) == 0);
    ssize_t n;
    while ((n = read(STDOUT_FILENO, chunk, sizeof chunk)) > 0) text.append(chunk, n);
    FUZZ_CHECK(ftruncate(STDOUT_FILENO, 0) == 0 && lseek(STDOUT_FILENO, 0, SEEK_SET) == 0);
    return text;
  }

  http::MemoryBudget budget;  // before the loop, which hands bytes back as it goes
  http::LoopContext loop{.budget = budget};
};

void Drain(int fd, std::string& into) {
  char chunk[65536];
  ssize_t n;
  while ((n = recv(fd, chunk, sizeof chunk, MSG_DONTWAIT)) > 0) into.append(chunk, n);
}

// Checks the answers, read as the tests read them (http_answer.hpp);
// returns how many final answers there were.
int CheckAnswers(std::string_view out) {
  int finals = 0;
  bool closed = false;
  std::size_t pos = 0;
  while (pos < out.size()) {
    FUZZ_CHECK(!closed);
    const std::string_view rest = out.substr(pos);
    // A HEAD answer announces a length but sends no body; no body the
    // handlers write starts like an answer.
    const auto head = http_answer::ParseHead(rest);
    const std::string_view after = head ? rest.substr(head->size) : std::string_view();
    const auto answer =
        http_answer::ParseAnswer(rest, after.empty() || after.starts_with("HTTP/1."));
    if (!answer) std::fprintf(stderr, "answer at byte %zu: %s\n", pos, answer.error().c_str());
    FUZZ_CHECK(answer.has_value());
    pos += answer->size;
    if (answer->head.interim()) continue;
    FUZZ_CHECK(answer->head.Find("Date").has_value());
    closed = answer->head.closes();
    ++finals;
  }
  return finals;
}

constexpr std::size_t kPieceSizes[] = {1, 2, 3, 7, 16, 100, 1000, 1u << 30};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Harness harness;
  if (size == 0) return 0;
  const std::size_t piece = kPieceSizes[data[0] % std::size(kPieceSizes)];
  // The other bits play the shutdown: answers close the connection, and
  // the session is closed whenever it waits for a request.
  harness.loop.stopping.store((data[0] & 0x80) != 0);
  const bool close_when_idle = (data[0] & 0x40) != 0;
  const std::string_view input = fuzz::AsText(data + 1, size - 1);
  Run run;
  current = &run;

  int fds[2];
  FUZZ_CHECK(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0);
  const int peer = fds[1];
  std::weak_ptr<http::Session> alive;
  {
    tcp::socket socket(harness.loop.io);
    socket.assign(tcp::v6(), fds[0]);
    auto session = std::make_shared<http::Session>(std::move(socket), harness.loop);
    alive = session;
    session->Start();
  }

  std::string out;
  std::size_t sent = 0;
  harness.loop.io.restart();
  while (sent < input.size()) {
    const std::size_t n = std::min(piece, input.size() - sent);
    const ssize_t put = send(peer, input.data() + sent, n, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (put < 0 && errno != EAGAIN) break;  // the session closed its end
    if (put > 0) sent += static_cast<std::size_t>(put);
    harness.loop.io.poll();
    Drain(peer, out);
    if (close_when_idle) {
      if (auto session = alive.lock()) session->CloseIfIdle();
    }
  }
  shutdown(peer, SHUT_WR);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!alive.expired()) {
    FUZZ_CHECK(std::chrono::steady_clock::now() < deadline);  // it must end with its input
    harness.loop.io.run_for(std::chrono::milliseconds(1));
    Drain(peer, out);
  }
  harness.loop.io.poll();
  Drain(peer, out);
  close(peer);

  FUZZ_CHECK(harness.loop.busy.load() == 0);
  FUZZ_CHECK(harness.loop.sessions == nullptr);
  FUZZ_CHECK(CheckAnswers(out) >= run.dispatched);
  FUZZ_CHECK(harness.TakeStdout() == run.expected_stdout);
  current = nullptr;
  return 0;
}
