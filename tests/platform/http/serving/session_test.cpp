// Connections through the real session, request reader and handlers, on an
// event loop the test runs itself (in_process_loop.hpp): one table of what
// the peers send, piece by piece with a pause after each, and what comes
// of it: the answers on each connection, whether the connection stays
// open, and what is printed.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "captured_stdout.hpp"
#include "handler/routes.hpp"
#include "http_answer.hpp"
#include "in_process_loop.hpp"
#include "platform/http/config.hpp"

namespace vintrale::test_support {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

// ---- What the peers send ---------------------------------------------------

std::string post(std::string_view path, std::string_view body, std::string_view fields = "") {
  return "POST "s.append(path) +
         " HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n" +
         std::string(fields) + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
         std::string(body);
}

const std::string kGetIndex = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
const std::string kGetProbe = "GET /jdcheck.js HTTP/1.1\r\nHost: x\r\n\r\n";
const std::string kLinks = "urls=http%3A%2F%2Fa.test%2F1%0D%0Ahttp%3A%2F%2Fb.test%2F2";
const std::string kPrinted = "http://a.test/1\nhttp://b.test/2\n\n";
const std::string kPostLinks = post("/flash/add", kLinks);
const std::string kPostLinksHead = kPostLinks.substr(0, kPostLinks.size() - kLinks.size());

// A head announcing a form body of `length` bytes, none of it sent.
std::string announcing(std::string_view path, std::size_t length, std::string_view method = "POST",
                       std::string_view fields = "") {
  return std::string(method) + " " + std::string(path) +
         " HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n" +
         std::string(fields) + "Content-Length: " + std::to_string(length) + "\r\n\r\n";
}

// A long post of the links, 70 KiB.
const std::string kLongPostWithFiller =
    post("/flash/add", kLinks + "&x=" + std::string(70000, 'x'));
// Room for a long post of 70 KiB and its handler's copies beside one that
// announced more, not for both as announced.
constexpr std::size_t kTwoMiBBudget = std::size_t{2} << 20;

// A head of `size` bytes, its final empty line included, in fields of
// about 1000 bytes: the parser takes each whole field as it comes, so the
// limit must hold over the whole head, not over what the parser holds.
std::string headOfSize(std::size_t size) {
  std::string head = "GET / HTTP/1.1\r\nHost: x\r\n";
  const std::size_t room = size - 2;  // the final empty line
  for (int i = 0; room - head.size() >= 2000; ++i) {
    head += "X-" + std::to_string(i) + ": " + std::string(1000, 'a') + "\r\n";
  }
  const std::string last = "X-last: ";  // fills the rest, 1000 bytes or more
  head += last + std::string(room - head.size() - last.size() - 2, 'a') + "\r\n";
  return head + "\r\n";
}
// A head over the layer's limit by more than one read.
std::string tooLongHead() { return headOfSize(http::config::kMaxBufferBytes + 1000); }

// `data` as one chunk of a chunked body.
std::string chunk(std::string_view data) {
  char size[24];
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  return size + std::string(data) + "\r\n";
}

// `count` copies of `text`.
std::string repeated(const std::string& text, int count) {
  std::string all;
  for (int i = 0; i < count; ++i) all += text;
  return all;
}

// Every byte but letters and digits escaped, as a form encodes a value.
std::string formEncoded(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) != 0) {
      out.push_back(c);
    } else {
      out += {'%', kHex[byte >> 4], kHex[byte & 15]};
    }
  }
  return out;
}

// An encrypted hand-off of tests/data/crypted, whose key script spells the
// key as 32 digits, and the links it holds.
std::string encryptedPost(std::string_view key_digits) {
  std::ifstream file(VINTRALE_TEST_DATA "/crypted/links.zero.b64");
  const std::string crypted{std::istreambuf_iterator<char>(file), {}};
  return post("/flash/addcrypted2",
              "jk=" + formEncoded("function f(){ return '" + std::string(key_digits) + "'; }") +
                  "&crypted=" + formEncoded(crypted));
}
const std::string kEncryptedLinksPrinted =
    "http://example.com/files/archive.part1.rar\n"
    "https://downloads.example.org/a/b%20c?id=42&x=y\n"
    "ftp://mirror.example.net:21/pub/file.iso\n\n";

// A hand-off whose body is long enough to be handled on the offload pool,
// and what it prints.
struct LongPost {
  std::string request;
  std::string printed;
};
LongPost longPost() {
  std::string body = "urls=";
  std::string printed;
  for (int i = 0; body.size() < http::config::kOffloadBodyBytes; ++i) {
    body += "http%3A%2F%2Flong.test%2F" + std::to_string(i) + "%0D%0A";
    printed += "http://long.test/" + std::to_string(i) + "\n";
  }
  return {post("/flash/add", body), printed + "\n"};
}
const LongPost kLongPost = longPost();

struct Step {
  enum Act : std::uint8_t {
    kSend,           // `bytes` as one piece, then a pause
    kSendUnread,     // `bytes` into the session's socket, the loop not run
    kEndInput,       // the peer shuts down its sending side
    kStop,           // the server's graceful stop begins
    kAwaitEnd,       // time passes until the session has ended (bounded)
    kIdle,           // time passes: longer than a parked read is held
    kRunOffloaded,   // the offload pool runs what it was handed, on its thread
    kReleaseOutput,  // the held output writes what waits for it, on its thread
  };
  std::size_t connection = 0;
  Act act = kSend;
  std::string bytes;
};

Step send(std::size_t connection, std::string bytes) {
  return {connection, Step::kSend, std::move(bytes)};
}
Step sendUnread(std::size_t connection, std::string bytes) {
  return {connection, Step::kSendUnread, std::move(bytes)};
}
Step endInput(std::size_t connection) { return {connection, Step::kEndInput, {}}; }
Step stopServer() { return {0, Step::kStop, {}}; }
Step awaitEnd(std::size_t connection) { return {connection, Step::kAwaitEnd, {}}; }
Step idle() { return {0, Step::kIdle, {}}; }
Step runOffloaded() { return {0, Step::kRunOffloaded, {}}; }
Step releaseOutput() { return {0, Step::kReleaseOutput, {}}; }

// `text` cut into pieces of `size` bytes, each its own step.
std::vector<Step> pieces(std::size_t connection, std::string_view text, std::size_t size) {
  std::vector<Step> steps;
  for (std::size_t at = 0; at < text.size(); at += size) {
    steps.push_back(send(connection, std::string(text.substr(at, size))));
  }
  return steps;
}

std::vector<Step> then(std::vector<Step> first, const std::vector<Step>& more) {
  first.insert(first.end(), more.begin(), more.end());
  return first;
}

// ---- What comes of it ------------------------------------------------------

// One answer as the table states it. `to_head` answers a HEAD request:
// `body` is then the length its Content-Length announces, not sent.
struct Answer {
  std::string_view status_line{};
  std::string_view connection{};  // the Connection header's value, if any
  std::string_view body{};
  bool to_head = false;
};

std::string describe(const Answer& a) {
  std::string text(a.status_line);
  if (!a.connection.empty()) text.append(" | Connection: ").append(a.connection);
  if (a.to_head) return text + " | no body, announces " + std::to_string(a.body.size()) + " bytes";
  return text.append(" | ").append(a.body);
}

// Reads the answers off the wire, each as describe() puts it; one that
// cannot be read ends the list with why. `to_head` tells which of them
// answer a HEAD request. A final answer without a Date says so in place of
// its Connection value.
std::vector<std::string> describeAnswers(std::string_view wire, const std::vector<bool>& to_head) {
  std::vector<std::string> seen;
  for (std::size_t i = 0; !wire.empty(); ++i) {
    const bool head_request = i < to_head.size() && to_head[i];
    const auto parsed = http_answer::ParseAnswer(wire, head_request);
    if (!parsed) {
      seen.push_back("unreadable (" + parsed.error() + "): " + std::string(wire));
      break;
    }
    const http_answer::Head& head = parsed->head;
    const std::string announced(head_request ? head.content_length.value_or(0) : 0, '.');
    Answer answer{head.status_line, head.Find("Connection").value_or(""),
                  head_request ? std::string_view(announced) : parsed->body, head_request};
    if (!head.interim() && !head.Find("Date")) answer.connection = "(no Date)";
    seen.push_back(describe(answer));
    wire.remove_prefix(parsed->size);
  }
  return seen;
}

const Answer kIndex{"HTTP/1.1 200 OK", "", "Vintrale\n"};
const Answer kProbe{"HTTP/1.1 200 OK", "", "jdownloader=true; var version='17461';\n"};
const Answer kOK{"HTTP/1.1 200 OK", "", "OK\n"};
const Answer kContinue{"HTTP/1.1 100 Continue", "", ""};
const Answer kIndexClosing{"HTTP/1.1 200 OK", "close", "Vintrale\n"};
// The handlers' error answers end in a line feed, the layer's own do not.
const Answer kHandlerBadRequest{"HTTP/1.1 400 Bad Request", "", "400 Bad Request\n"};
const Answer kHandlerBadRequestClosing{"HTTP/1.1 400 Bad Request", "close", "400 Bad Request\n"};
const Answer kMethodNotAllowed{"HTTP/1.1 405 Method Not Allowed", "", "405 Method Not Allowed\n"};
const Answer kMethodNotAllowedClosing{"HTTP/1.1 405 Method Not Allowed", "close",
                                      "405 Method Not Allowed\n"};
const Answer kProbeClosing{"HTTP/1.1 200 OK", "close", "jdownloader=true; var version='17461';\n"};
const Answer kLayerBadRequest{"HTTP/1.1 400 Bad Request", "close", "400 Bad Request"};
const Answer kOKClosing{"HTTP/1.1 200 OK", "close", "OK\n"};

struct Connection {
  std::vector<Answer> answers;
  bool stays = true;  // still open, its session waiting for more
  int refused_pieces = 0;
};

enum class Output : std::uint8_t {
  kInMemory,  // standard output, captured: takes every batch at once
  kFull,      // standard output refuses every batch
  kHeld,      // the rig's own, which takes nothing until released
};

struct Case {
  std::string name;
  std::vector<Step> steps;
  std::vector<Connection> connections;  // by number; each is opened first
  std::string printed;
  std::size_t budget = kOnePostBudget;
  Output output = Output::kInMemory;
};

struct Seen {
  std::vector<std::string> answers;
  bool stays = false;
  int refused_pieces = 0;
};

struct Outcome {
  std::vector<Seen> connections;
  std::string printed;
  bool ended_in_time = true;
  std::size_t budget_left = 0;
  int busy_left = 0;
};

Outcome runCase(const Case& c) {
  Outcome run;
  run.connections.resize(c.connections.size());
  const auto kind =
      c.output == Output::kFull ? CapturedStdout::Kind::kFull : CapturedStdout::Kind::kInMemory;
  CapturedStdout out(kind);
  InProcessLoop loop(c.budget);
  handler::BindRoutes(loop.context().router);
  if (c.output == Output::kHeld) loop.HoldOutput();
  for (std::size_t i = 0; i < c.connections.size(); ++i) loop.Connect();
  for (const Step& step : c.steps) {
    switch (step.act) {
      case Step::kSend:
        if (!loop.Send(step.connection, step.bytes))
          ++run.connections[step.connection].refused_pieces;
        break;
      case Step::kSendUnread:
        loop.SendUnread(step.connection, step.bytes);
        break;
      case Step::kEndInput:
        loop.EndInput(step.connection);
        break;
      case Step::kStop:
        loop.Stop();
        break;
      case Step::kAwaitEnd:
        run.ended_in_time = run.ended_in_time && loop.AwaitEnd(step.connection, 2s);
        break;
      case Step::kIdle:
        loop.RunFor(2 * http::config::kParkedReadHold + 100ms);
        break;
      case Step::kRunOffloaded:
        loop.RunOffloaded();
        break;
      case Step::kReleaseOutput:
        run.ended_in_time = loop.ReleaseOutput() && run.ended_in_time;
        break;
    }
  }
  for (std::size_t i = 0; i < c.connections.size(); ++i) {
    std::vector<bool> to_head;
    for (const Answer& a : c.connections[i].answers) to_head.push_back(a.to_head);
    run.connections[i].answers = describeAnswers(loop.Received(i), to_head);
    run.connections[i].stays = loop.SessionAlive(i) && !loop.SawEnd(i);
  }
  run.ended_in_time = loop.EndAll() && run.ended_in_time;
  run.budget_left = loop.context().budget.used();
  run.busy_left = loop.context().busy.load();
  run.printed = out.Take() + loop.HeldPrinted();
  return run;
}

TEST(Session, Table) {
  std::string post_expecting = post("/flash/add", kLinks, "Expect: 100-continue\r\n");
  post_expecting.resize(post_expecting.size() - kLinks.size());
  const std::string oversized_post_head =
      "POST /flash/add HTTP/1.1\r\nHost: x\r\nContent-Length: 20000000\r\n\r\n";
  const Case cases[] = {
      // Heads that come whole, in pieces, or not at all.
      {"a GET is answered and the connection kept", {send(0, kGetIndex)}, {{{kIndex}}}, ""},
      {"a head in pieces of one byte is answered once whole",
       pieces(0, kGetProbe, 1),
       {{{kProbe}}},
       ""},
      {"a head that pauses inside its request line and inside a field",
       {send(0, "GE"), send(0, "T /jdcheck.js HTTP/1.1\r\nHo"), send(0, "st: x\r\n"),
        send(0, "\r\n")},
       {{{kProbe}}},
       ""},
      {"a head that pauses and never ends is left waiting, unanswered",
       {send(0, "GET / HTTP/1.1\r\nHost: x\r\n")},
       {{{}}},
       ""},
      {"a peer that leaves inside a head gets a 400 on its way out",
       {send(0, "GET / HTTP/1.1\r\nHo"), endInput(0)},
       {{{kLayerBadRequest}, false}},
       ""},
      {"a peer that leaves between requests gets nothing more",
       {send(0, kGetIndex), endInput(0)},
       {{{kIndex}, false}},
       ""},

      // A connection that comes back parks its next read, and gives its
      // buffer back once idle: either way it is answered, and ends.
      {"a connection that keeps coming back is answered, parked or idle",
       {send(0, kPostLinks), send(0, kPostLinks), send(0, kPostLinks), idle(), send(0, kPostLinks),
        send(0, kGetIndex)},
       {{{kOK, kOK, kOK, kOK, kIndex}}},
       kPrinted + kPrinted + kPrinted + kPrinted},
      {"a parked connection whose peer leaves ends quietly",
       {send(0, kGetIndex), send(0, kGetIndex), send(0, kGetIndex), endInput(0)},
       {{{kIndex, kIndex, kIndex}, false}},
       ""},
      {"a parked connection is closed by the stop",
       {send(0, kGetIndex), send(0, kGetIndex), send(0, kGetIndex), stopServer(), awaitEnd(0)},
       {{{kIndex, kIndex, kIndex}, false}},
       ""},

      // Posts: printed first, then answered.
      {"a post prints its links, then answers OK", {send(0, kPostLinks)}, {{{kOK}}}, kPrinted},
      {"a post whose body comes in pieces after its head",
       then({send(0, kPostLinksHead)}, pieces(0, kLinks, 7)),
       {{{kOK}}},
       kPrinted},
      {"a chunked post in pieces of 5 bytes, cut in sizes, data and ends",
       then({send(0,
                  "POST /flash/add HTTP/1.1\r\nHost: x\r\nContent-Type: "
                  "application/x-www-form-urlencoded\r\nTransfer-Encoding: chunked\r\n\r\n")},
            pieces(0, chunk(kLinks.substr(0, 28)) + chunk(kLinks.substr(28)) + "0\r\n\r\n", 5)),
       {{{kOK}}},
       kPrinted},
      {"a post without a valid link answers 400 and prints nothing",
       {send(0, post("/flash/add", "urls=nothing%20here"))},
       {{{kHandlerBadRequest}}},
       ""},
      {"a GET of a post's path answers 405 and prints nothing",
       {send(0, "GET /flash/add HTTP/1.1\r\nHost: x\r\n\r\n")},
       {{{kMethodNotAllowed}}},
       ""},
      {"a HEAD answer announces its body's length and sends no body",
       {send(0, "HEAD /jdcheck.js HTTP/1.1\r\nHost: x\r\n\r\n"), send(0, kGetIndex)},
       {{{{"HTTP/1.1 405 Method Not Allowed", "", "405 Method Not Allowed\n", true}, kIndex}}},
       ""},
      // What the layer answers without a handler.
      {"a path that is not clean is redirected, its query kept",
       {send(0, "GET /x/../flash//add?a=1 HTTP/1.1\r\nHost: x\r\n\r\n")},
       {{{{"HTTP/1.1 301 Moved Permanently", "",
           "<a href=\"/flash/add?a=1\">Moved Permanently</a>.\n\n"}}}},
       ""},
      {"OPTIONS * is answered with an empty 200",
       {send(0, "OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n"), send(0, kGetIndex)},
       {{{{"HTTP/1.1 200 OK", "", ""}, kIndex}}},
       ""},
      {"any other method on * with an empty 400 that closes",
       {send(0, "GET * HTTP/1.1\r\nHost: x\r\n\r\n" + kGetIndex), endInput(0)},
       {{{{"HTTP/1.1 400 Bad Request", "close", ""}}, false}},
       ""},
      {"standard output refuses the batch: 503, and the connection stays",
       {send(0, kPostLinks), send(0, kGetIndex)},
       {{{{"HTTP/1.1 503 Service Unavailable", "", "503 Service Unavailable\n"}, kIndex}}},
       "",
       kOnePostBudget,
       Output::kFull},

      // The roads that cross threads: a long body's handler on the offload
      // pool, whose answer comes back to the loop; a batch that waits for
      // standard output's writer, whose answer comes back from its thread.
      {"a long body is handled on the pool, prints there, and is answered on its loop",
       {send(0, kLongPost.request), runOffloaded(), send(0, kGetIndex)},
       {{{kOK, kIndex}}},
       kLongPost.printed,
       http::config::kRequestMemoryBudget},
      {"a long body's answer waits, and nothing is read, until its handler has run",
       {send(0, kLongPost.request + kGetProbe), send(1, kGetIndex), runOffloaded()},
       {{{kOK, kProbe}}, {{kIndex}}},
       kLongPost.printed,
       http::config::kRequestMemoryBudget},
      {"batches that wait for the writer are answered once it has written them, in order",
       {send(0, kPostLinks), send(1, kGetIndex),
        send(2, post("/flash/add", "urls=http%3A%2F%2Fc.test%2F3")), releaseOutput(),
        send(0, kPostLinks), releaseOutput()},
       {{{kOK, kOK}}, {{kIndex}}, {{kOK}}},
       kPrinted + "http://c.test/3\n\n" + kPrinted,
       kOnePostBudget,
       Output::kHeld},
      {"the stop while a long body is on the pool and a batch waits for the writer",
       {send(0, kLongPost.request), send(1, kPostLinks), send(2, kGetIndex), stopServer(),
        runOffloaded(), releaseOutput(), awaitEnd(0), awaitEnd(1)},
       {{{kOKClosing}, false}, {{kOKClosing}, false}, {{kIndex}, false}},
       kPrinted + kLongPost.printed,
       http::config::kRequestMemoryBudget,
       Output::kHeld},

      {"an encrypted hand-off prints its links, then answers OK",
       {send(0, encryptedPost("31323334353637383930313233343536"))},
       {{{kOK}}},
       kEncryptedLinksPrinted},
      {"one whose key script holds no key answers 400 and prints nothing",
       {send(0, encryptedPost("3132"))},
       {{{kHandlerBadRequest}}},
       ""},

      // Pipelining.
      {"pipelined requests in one piece are answered in order",
       {send(0, kGetIndex + kPostLinks + kGetProbe)},
       {{{kIndex, kOK, kProbe}}},
       kPrinted},
      {"a pipelined request cut across pieces",
       {send(0, kGetIndex + kGetProbe.substr(0, 9)), send(0, kGetProbe.substr(9) + "GET"),
        send(0, kGetIndex.substr(3))},
       {{{kIndex, kProbe, kIndex}}},
       ""},

      {"a pipeline whose answers outgrow the pair's buffer is answered whole, in order",
       {send(0, repeated(kGetProbe, 3000))},
       {{std::vector<Answer>(3000, kProbe)}},
       ""},

      // Expect: 100-continue.
      {"the interim answer comes before the body is sent",
       {send(0, post_expecting)},
       {{{kContinue}}},
       ""},
      {"then the body, then the answer",
       {send(0, post_expecting), send(0, kLinks)},
       {{{kContinue, kOK}}},
       kPrinted},
      {"an HTTP/1.0 request that expects 100-continue gets no interim answer",
       {send(0,
             "POST /flash/add HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\n"
             "Expect: 100-continue\r\nContent-Length: " +
                 std::to_string(kLinks.size()) + "\r\n\r\n"),
        send(0, kLinks)},
       {{{{"HTTP/1.0 200 OK", "", "OK\n"}}, false}},
       kPrinted},

      // Keep-alive and close.
      {"Connection: close is answered so and the connection ends",
       {send(0, "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")},
       {{{kIndexClosing}, false}},
       ""},
      {"HTTP/1.0 ends after its answer",
       {send(0, "GET / HTTP/1.0\r\n\r\n")},
       {{{{"HTTP/1.0 200 OK", "", "Vintrale\n"}}, false}},
       ""},
      {"HTTP/1.0 with keep-alive is kept, and answered so",
       {send(0, "GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"), send(0, kGetIndex)},
       {{{{"HTTP/1.0 200 OK", "keep-alive", "Vintrale\n"}, kIndex}}},
       ""},
      {"a request after Connection: close is not answered",
       {send(0, "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n" + kGetProbe), endInput(0)},
       {{{kIndexClosing}, false}},
       ""},
      {"the stop closes an idle connection and answers a busy one with close",
       {send(0, kGetIndex), send(1, "GET / HTTP/1.1\r\n"), stopServer(),
        send(1, "Host: x\r\n\r\n")},
       {{{kIndex}, false}, {{kIndexClosing}, false}},
       ""},
      {"a request in the socket at the stop is read, printed and answered with close",
       {sendUnread(0, kPostLinks), stopServer()},
       {{{kOKClosing}, false}},
       kPrinted},
      {"part of a head in the socket at the stop is in progress, a silent connection closes",
       {sendUnread(1, "GET / HTTP/1.1\r\n"), stopServer(), send(1, "Host: x\r\n\r\n")},
       {{{}, false}, {{kIndexClosing}, false}},
       ""},
      {"a parked connection whose next request is in the socket at the stop is served",
       {send(0, kGetIndex), send(0, kGetIndex), sendUnread(0, kGetIndex), stopServer()},
       {{{kIndex, kIndex, kIndexClosing}, false}},
       ""},
      {"batches staged at the stop are printed and answered with close once the output takes them",
       {send(0, kPostLinks), sendUnread(1, kPostLinks), stopServer(), releaseOutput(), awaitEnd(0),
        awaitEnd(1)},
       {{{kOKClosing}, false}, {{kOKClosing}, false}},
       kPrinted + kPrinted,
       kOnePostBudget,
       Output::kHeld},

      // Early answers, with a lingering close.
      {"a body over the limit: 400 at once, and what still comes is taken",
       {send(0, oversized_post_head + "urls=http%3A%2F%2Fa.test%2F"),
        send(0, std::string(5000, 'x')), endInput(0)},
       {{{kHandlerBadRequestClosing}, false}},
       ""},
      {"a malformed request line: 400, and what still comes is taken",
       {send(0, "GET /\r\n\r\n"), send(0, kGetIndex), endInput(0)},
       {{{kLayerBadRequest}, false}},
       ""},
      {"an early answer to a silent peer ends after the peer's pause",
       {send(0, oversized_post_head), awaitEnd(0)},
       {{{kHandlerBadRequestClosing}, false}},
       ""},
      {"a version other than 1.x: 505",
       {send(0, "GET / HTTP/2.0\r\nHost: x\r\n\r\n"), endInput(0)},
       {{{{"HTTP/1.1 505 HTTP Version Not Supported", "close", "505 HTTP Version Not Supported"}},
         false}},
       ""},
      {"a head of exactly the limit is read",
       {send(0, headOfSize(http::config::kMaxHeadBytes)), endInput(0)},
       {{{kIndex}, false}},
       "",
       http::config::kRequestMemoryBudget},
      {"a head one byte over the limit: 431",
       {send(0, headOfSize(http::config::kMaxHeadBytes + 1)), endInput(0)},
       {{{{"HTTP/1.1 431 Request Header Fields Too Large", "close",
           "431 Request Header Fields Too Large"}},
         false}},
       "",
       http::config::kRequestMemoryBudget},
      {"a head over the limit: 431, let in as a long request first",
       {send(0, tooLongHead()), endInput(0)},
       {{{{"HTTP/1.1 431 Request Header Fields Too Large", "close",
           "431 Request Header Fields Too Large"}},
         false}},
       "",
       http::config::kRequestMemoryBudget},
      {"a transfer coding other than chunked: 501",
       {send(0, "POST /flash/add HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n"),
        endInput(0)},
       {{{{"HTTP/1.1 501 Not Implemented", "close", "501 Not Implemented"}}, false}},
       ""},
      {"an HTTP/1.1 request without Host: 400",
       {send(0, "GET / HTTP/1.1\r\n\r\n"), endInput(0)},
       {{{kLayerBadRequest}, false}},
       ""},

      // The budget: partial heads that stall are reclaimed, the stalest
      // first, for a head that needs room.
      {"a head that needs room closes the stalest partial head, not the next",
       {send(0, "GET / HTTP/1.1\r\nHo"), send(1, "GET / HTTP/1.1\r\nHo"), send(2, kGetIndex),
        send(1, "st: x\r\n\r\n"), send(0, "st: x\r\n\r\n")},
       {{{}, false, 1}, {{kIndex}}, {{kIndex}}},
       "",
       kOnePartialHeadBudget},

      // A request holds what it has sent, not what its head announces.
      {"a head announcing a long body it does not send holds up no whole long post",
       {send(0, announcing("/flash/add", 100000) + "urls=http"), send(1, kLongPostWithFiller),
        runOffloaded()},
       {{{}}, {{kOK}}},
       kPrinted,
       kTwoMiBBudget},
      {"stalled short bodies hold what they sent, and none is closed for a post",
       {send(0, announcing("/flash/add", 65535) + std::string(30, 'a')),
        send(1, announcing("/flash/add", 65535) + std::string(30, 'a')),
        send(2, announcing("/flash/add", 65535) + std::string(30, 'a')), send(3, kPostLinks)},
       {{{}}, {{}}, {{}}, {{kOK}}},
       kPrinted},

      // An answer that does not depend on the body comes once the head is in;
      // a body that has not come with it ends the connection after it.
      {"a method the route reads no body for: 405 without waiting for the body",
       {send(0, announcing("/flash/add", 5, "PUT")), awaitEnd(0)},
       {{{kMethodNotAllowedClosing}, false}},
       ""},
      {"... and when the head expects 100-continue, no interim answer, just the 405",
       {send(0, announcing("/flash/add", 5, "PUT", "Expect: 100-continue\r\n")), awaitEnd(0)},
       {{{kMethodNotAllowedClosing}, false}},
       ""},
      {"the probe with a body that does not come is answered at once",
       {send(0, announcing("/jdcheck.js", 5, "GET")), awaitEnd(0)},
       {{{kProbeClosing}, false}},
       ""},
      {"a redirect of a post whose body has not come",
       {send(0, announcing("/flash//add", 5)), awaitEnd(0)},
       {{{{"HTTP/1.1 301 Moved Permanently", "close", ""}}, false}},
       ""},
      {"a body that came with the head is read, and the connection kept",
       {send(0, announcing("/", 5, "GET") + "hello"), send(0, kGetIndex)},
       {{{kIndex, kIndex}}},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome run = runCase(c);
    for (std::size_t i = 0; i < c.connections.size(); ++i) {
      SCOPED_TRACE("connection " + std::to_string(i));
      std::vector<std::string> expected;
      for (const Answer& a : c.connections[i].answers) expected.push_back(describe(a));
      EXPECT_EQ(run.connections[i].answers, expected);
      EXPECT_EQ(run.connections[i].stays, c.connections[i].stays);
      EXPECT_EQ(run.connections[i].refused_pieces, c.connections[i].refused_pieces);
    }
    EXPECT_EQ(run.printed, c.printed);
    EXPECT_TRUE(run.ended_in_time);
    EXPECT_EQ(run.budget_left, 0u);
    EXPECT_EQ(run.busy_left, 0);
  }
}

}  // namespace
}  // namespace vintrale::test_support
