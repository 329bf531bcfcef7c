// What the HTTP layer answers by itself, and how it frames bodies and
// connections: versions, malformed requests, chunked bodies, pipelining,
// 100-continue and keep-alive.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "receiver.hpp"

namespace e2e {
namespace {

class HttpLayer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { receiver_ = std::make_unique<Receiver>(); }
  static void TearDownTestSuite() { receiver_.reset(); }
  void SetUp() override { receiver_->ClearOutput(); }
  static std::unique_ptr<Receiver> receiver_;
};
std::unique_ptr<Receiver> HttpLayer::receiver_;

const std::string kLink = "http://host.test/a";
const std::string kForm = "urls=http%3A%2F%2Fhost.test%2Fa";

struct LayerCase {
  std::string name;
  std::string request;
  int status;
  bool closes;
};

TEST_F(HttpLayer, AnswersMalformedAndUnsupportedRequestsItself) {
  const LayerCase cases[] = {
      {"HTTP/2.0", "GET / HTTP/2.0\r\nHost: x\r\n\r\n", 505, true},
      {"HTTP/0.9", "GET / HTTP/0.9\r\nHost: x\r\n\r\n", 505, true},
      {"HTTP/10.0", "GET / HTTP/10.0\r\nHost: x\r\n\r\n", 400, true},
      {"lower-case version", "GET / http/1.1\r\nHost: x\r\n\r\n", 400, true},
      {"no version", "GET /\r\nHost: x\r\n\r\n", 400, true},
      {"junk", "\x01\x02\x03 nonsense\r\n\r\n", 400, true},
      {"space in field name", "GET / HTTP/1.1\r\nHost: x\r\nBad Field: x\r\n\r\n", 400, true},
      {"bad escape in path", "GET /a%zz HTTP/1.1\r\nHost: x\r\n\r\n", 400, true},
      {"relative target", "GET flash/add HTTP/1.1\r\nHost: x\r\n\r\n", 400, true},
      {"gzip coding", "POST /flash/add HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n", 501,
       true},
      {"gzip then chunked",
       "POST /flash/add HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n",
       501, true},
      {"two lengths",
       "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", 400, true},
      {"bad chunk size", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
       405, true},
      {"OPTIONS *", "OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n", 200, false},
      {"GET *", "GET * HTTP/1.1\r\nHost: x\r\n\r\n", 400, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Connection conn;
    ASSERT_TRUE(conn.Send(c.request));
    Response r = conn.Read();
    EXPECT_EQ(r.status, c.status) << r.raw;
    EXPECT_TRUE(r.HasHeader("content-length")) << r.raw;
    EXPECT_TRUE(r.HasHeader("date")) << r.raw;
    EXPECT_EQ(conn.WaitClosed(c.closes ? 2000ms : 100ms), c.closes);
  }
}

// HTTP/1.1 requests carry exactly one valid Host; HTTP/1.0 ones may go
// without. Host plays no part in routing otherwise.
TEST_F(HttpLayer, HostFieldIsRequiredOnceAndValidInHttp11) {
  const LayerCase cases[] = {
      {"no Host", "GET / HTTP/1.1\r\n\r\n", 400, true},
      {"no Host, HTTP/1.2", "GET / HTTP/1.2\r\n\r\n", 400, true},
      {"two Hosts", "GET / HTTP/1.1\r\nHost: a\r\nHost: a\r\n\r\n", 400, true},
      {"two Hosts apart", "GET / HTTP/1.1\r\nHost: a\r\nX: y\r\nhost: b\r\n\r\n", 400, true},
      {"a path in Host", "GET / HTTP/1.1\r\nHost: a/b\r\n\r\n", 400, true},
      {"a bad port", "GET / HTTP/1.1\r\nHost: a:x\r\n\r\n", 400, true},
      {"an open bracket", "GET / HTTP/1.1\r\nHost: [::1\r\n\r\n", 400, true},
      {"a post without Host",
       "POST /flash/add HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
       "Content-Length: " +
           std::to_string(kForm.size()) + "\r\n\r\n" + kForm,
       400, true},
      {"HTTP/1.0, two Hosts", "GET / HTTP/1.0\r\nHost: a\r\nHost: b\r\n\r\n", 400, true},
      {"HTTP/1.0, invalid Host", "GET / HTTP/1.0\r\nHost: a b\r\n\r\n", 400, true},
      {"HTTP/1.0 without Host", "GET / HTTP/1.0\r\n\r\n", 200, true},
      {"name and port", "GET / HTTP/1.1\r\nHost: 127.0.0.1:9666\r\n\r\n", 200, false},
      {"IPv6 literal", "GET / HTTP/1.1\r\nHost: [::1]:9666\r\n\r\n", 200, false},
      {"empty Host", "GET / HTTP/1.1\r\nHost: \r\n\r\n", 200, false},
      {"upper-case name", "GET / HTTP/1.1\r\nHOST: Example.COM\r\n\r\n", 200, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Connection conn;
    ASSERT_TRUE(conn.Send(c.request));
    Response r = conn.Read();
    EXPECT_EQ(r.status, c.status) << r.raw;
    if (c.status == 400) {
      EXPECT_EQ(r.body, "400 Bad Request");
      EXPECT_EQ(r.Header("connection"), "close");
    }
    EXPECT_EQ(conn.WaitClosed(c.closes ? 2000ms : 100ms), c.closes);
  }
  EXPECT_EQ(receiver_->Output(), "");
}

TEST_F(HttpLayer, HeadOverAMebibyteIs431) {
  std::string request =
      "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(1100000, 'a') + "\r\n\r\n";
  Connection conn;
  conn.Send(request);
  EXPECT_EQ(conn.Read().status, 431);
  // A large but allowed head is served.
  std::string allowed = "GET / HTTP/1.1\r\nHost: x\r\n";
  for (int i = 0; i < 15; ++i)
    allowed += "X-Big-" + std::to_string(i) + ": " + std::string(60000, 'a') + "\r\n";
  EXPECT_EQ(Exchange(allowed + "\r\n").status, 200);
  // One field too long to keep is refused the same way, and the server lives on.
  Connection one;
  one.Send("GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(100000, 'a') + "\r\n\r\n");
  EXPECT_EQ(one.Read().status, 431);
  EXPECT_EQ(Exchange("GET / HTTP/1.1\r\nHost: x\r\n\r\n").status, 200);
}

TEST_F(HttpLayer, EveryHttp1VersionIsServed) {
  for (std::string version : {"1.0", "1.1", "1.2", "1.9"}) {
    SCOPED_TRACE(version);
    Response r = Exchange("GET / HTTP/" + version + "\r\nHost: x\r\n\r\n");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.status_line, version == "1.0" ? "HTTP/1.0 200 OK" : "HTTP/1.1 200 OK");
  }
}

TEST_F(HttpLayer, KeepAliveFollowsTheRequest) {
  {  // HTTP/1.1 keeps the connection by default.
    Connection c;
    c.Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_FALSE(c.Read().HasHeader("connection"));
    c.Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(c.Read().status, 200);
  }
  {  // Connection: close is honoured and announced.
    Connection c;
    c.Send("GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(c.Read().Header("connection"), "close");
    EXPECT_TRUE(c.WaitClosed(2000ms));
  }
  {  // HTTP/1.0 closes unless asked to keep alive.
    Connection c;
    c.Send("GET / HTTP/1.0\r\n\r\n");
    EXPECT_EQ(c.Read().status, 200);
    EXPECT_TRUE(c.WaitClosed(2000ms));
    Connection k;
    k.Send("GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
    EXPECT_EQ(k.Read().Header("connection"), "keep-alive");
    k.Send("GET /jdcheck.js HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
    EXPECT_EQ(k.Read().status, 200);
  }
}

TEST_F(HttpLayer, PipelinedRequestsAreAnsweredInOrder) {
  std::string batch = "GET /jdcheck.js HTTP/1.1\r\nHost: x\r\n\r\n" +
                      FormPost("/flash/add", kForm) + "GET /nothing HTTP/1.1\r\nHost: x\r\n\r\n" +
                      "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n";
  Connection c;
  ASSERT_TRUE(c.Send(batch));
  EXPECT_EQ(c.Read().Header("content-type"), "text/javascript");
  EXPECT_EQ(c.Read().body, "OK\n");
  EXPECT_EQ(c.Read().body, "Vintrale\n");
  EXPECT_EQ(c.Read().status, 405);
  EXPECT_EQ(receiver_->WaitOutput(kLink.size() + 2, 2000ms), kLink + "\n\n");
}

// Long bodies are decoded away from the connection's loop; a pipeline that
// mixes them with short requests must still be answered, and its batches
// printed, in the order sent.
TEST_F(HttpLayer, PipelinedLongAndShortPostsAreAnsweredAndPrintedInOrder) {
  const NumberedLinks long_links = MakeNumberedLinks("http://host.test/long/", 2000);
  const std::string long_form = "urls=" + FormEncode(long_links.sent);
  const std::string no_links_form = "urls=" + FormEncode(std::string(40000, 'x'));
  ASSERT_GT(long_form.size(), 64u * 1024);
  std::string pipeline = FormPost("/flash/add", long_form) + FormPost("/flash/add", kForm) +
                         FormPost("/flash/add", no_links_form) +
                         "GET /jdcheck.js HTTP/1.1\r\nHost: x\r\n\r\n" +
                         FormPost("/flash/add", long_form);
  Connection c;
  ASSERT_TRUE(c.Send(pipeline));
  EXPECT_EQ(c.Read().body, "OK\n");
  EXPECT_EQ(c.Read().body, "OK\n");
  EXPECT_EQ(c.Read().status, 400);
  EXPECT_EQ(c.Read().Header("content-type"), "text/javascript");
  EXPECT_EQ(c.Read().body, "OK\n");
  const std::string expected = long_links.printed + kLink + "\n\n" + long_links.printed;
  EXPECT_EQ(receiver_->WaitOutput(expected.size(), 5000ms), expected);
}

// A long pipeline from a client that reads slowly (a small receive
// buffer, and a pause before the first read): the socket soon takes no
// more, answers are written in parts and wait, and each arrives whole,
// once and in order. The answers are redirects that repeat a long path,
// about 20 KB each, so that many of them are cut by a full socket.
TEST_F(HttpLayer, PipelinedAnswersToASlowReaderArriveWholeAndInOrder) {
  const std::string request = "GET //a" + std::string(10000, 'x') + " HTTP/1.1\r\nHost: x\r\n\r\n";
  std::size_t answer_size = 0;
  {
    Connection c;
    ASSERT_TRUE(c.Send(request));
    Response r = c.Read();
    ASSERT_EQ(r.status, 301);
    answer_size = r.raw.size();
  }
  constexpr int kRequests = 1000;
  std::string batch;
  for (int i = 0; i < kRequests; ++i) batch += request;

  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  const int small = 4096;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  const timeval patience{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(kPort);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  std::thread sender([&] {
    for (std::size_t at = 0; at < batch.size();) {
      ssize_t n = ::send(fd, batch.data() + at, batch.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return;
      at += static_cast<std::size_t>(n);
    }
  });
  std::this_thread::sleep_for(200ms);
  const std::size_t expected = kRequests * answer_size;
  std::string got;
  char chunk[4096];
  while (got.size() < expected) {
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    got.append(chunk, static_cast<std::size_t>(n));
  }
  sender.join();
  ::close(fd);
  ASSERT_EQ(got.size(), expected);
  for (int i = 0; i < kRequests; ++i) {
    ASSERT_EQ(got.compare(i * answer_size, 32, "HTTP/1.1 301 Moved Permanently\r\n"), 0)
        << "answer " << i;
  }
}

TEST_F(HttpLayer, ChunkedBodiesAreDecoded) {
  std::string request =
      "POST /flash/add HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
      "Transfer-Encoding: chunked\r\n\r\n5\r\nurls=\r\n" +
      std::string("1a\r\n") + kForm.substr(5) + "\r\n0\r\n\r\n";
  ASSERT_EQ(kForm.substr(5).size(), 0x1au);
  Response r = Exchange(request);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(receiver_->WaitOutput(kLink.size() + 2, 2000ms), kLink + "\n\n");
}

// A chunked body has no length to tell a short request from a long one up
// front: it starts short and turns long on the way, in chunks of any size.
TEST_F(HttpLayer, ChunkedBodyGrowingPastShortSizeIsReadWhole) {
  const NumberedLinks links = MakeNumberedLinks("http://host.test/chunked/", 6000);
  const std::string form = "urls=" + FormEncode(links.sent);
  ASSERT_GT(form.size(), 256u * 1024);
  std::string request =
      "POST /flash/add HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
      "Transfer-Encoding: chunked\r\n\r\n";
  for (std::size_t at = 0, size = 1000; at < form.size(); at += size, size *= 3) {
    const std::string chunk = form.substr(at, size);
    char length[32];
    std::snprintf(length, sizeof length, "%zx\r\n", chunk.size());
    request += length + chunk + "\r\n";
  }
  request += "0\r\n\r\n";
  Connection c;
  ASSERT_TRUE(c.Send(request));
  EXPECT_EQ(c.Read().body, "OK\n");
  EXPECT_EQ(receiver_->WaitOutput(links.printed.size(), 5000ms), links.printed);
}

TEST_F(HttpLayer, ChunkedBodyOverTenMebibytesIsNotRead) {
  std::string request =
      "POST /flash/add HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
      "Transfer-Encoding: chunked\r\n\r\n";
  std::string piece(1u << 20, 'a');
  Connection c;
  ASSERT_TRUE(c.Send(request));
  c.Send("5\r\nurls=\r\n");
  for (int i = 0; i < 11; ++i) c.Send("100000\r\n" + piece + "\r\n");
  c.Send("0\r\n\r\n");
  Response r = c.Read();
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, "400 Bad Request\n");
}

TEST_F(HttpLayer, ExpectContinueGetsAnInterimAnswerBeforeTheBody) {
  std::string head =
      "POST /flash/add HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
      "Expect: 100-continue\r\nContent-Length: " +
      std::to_string(kForm.size()) + "\r\n\r\n";
  Connection c;
  ASSERT_TRUE(c.Send(head));
  Response interim = c.Read(false, 1000ms);
  EXPECT_EQ(interim.status_line, "HTTP/1.1 100 Continue");
  c.Send(kForm);
  Response final_answer = c.Read();
  EXPECT_EQ(final_answer.status, 200);
  EXPECT_EQ(final_answer.body, "OK\n");
  EXPECT_EQ(receiver_->WaitOutput(kLink.size() + 2, 2000ms), kLink + "\n\n");
}

// An answer that does not depend on the body comes once the head is in,
// though the body it announces never comes: a method the route reads no
// body for (no "100 Continue" first), the probe.
TEST_F(HttpLayer, AnswersThatNeedNoBodyComeWithoutIt) {
  const struct {
    const char* name;
    std::string head;
    int status;
  } cases[] = {
      {"PUT of a post's path", "PUT /flash/add HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\n",
       405},
      {"... expecting 100-continue",
       "PUT /flash/add HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n",
       405},
      {"the probe", "GET /jdcheck.js HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\n", 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Connection connection;
    ASSERT_TRUE(connection.Send(c.head));
    const Response r = connection.Read(false, 1000ms);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.Header("connection"), "close");
  }
  EXPECT_EQ(receiver_->Output(), "");
}

TEST_F(HttpLayer, BodyCutShortStillGetsAnAnswer) {
  Connection c;
  ASSERT_TRUE(c.Send(
      "POST /flash/add HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
      "Content-Length: 1000\r\n\r\n" +
      kForm));
  c.ShutdownWrite();
  Response r = c.Read();
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, "400 Bad Request\n");
  EXPECT_EQ(receiver_->Output(), "");
}

// A body over the limit is answered before it is read; a client that
// keeps sending it, if slowly, still finishes sending and gets its answer
// rather than a reset. The sender here pauses between pieces, though never
// for as long as the receiver waits.
TEST_F(HttpLayer, EarlyAnswerReachesASlowSender) {
  constexpr std::size_t kBody = (10u << 20) + 1;
  constexpr std::size_t kPiece = 256 * 1024;
  Connection c;
  ASSERT_TRUE(c.Send(
      "POST /flash/add HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
      "Content-Length: " +
      std::to_string(kBody) + "\r\n\r\nurls="));
  const std::string piece(kPiece, 'x');
  std::size_t sent = 5;
  const auto start = std::chrono::steady_clock::now();
  while (sent < kBody) {
    std::this_thread::sleep_for(40ms);
    const std::size_t n = std::min(kPiece, kBody - sent);
    if (!c.Send(std::string_view(piece).substr(0, n))) break;
    sent += n;
  }
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(sent, kBody) << "the receiver stopped reading after "
                         << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                         << " ms";
  ASSERT_GT(took, 1000ms);  // well past one pause of the receiver's
  Response r = c.Read();
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, "400 Bad Request\n");
  EXPECT_TRUE(c.WaitClosed(2000ms));
  EXPECT_EQ(receiver_->Output(), "");
}

TEST_F(HttpLayer, AbsoluteFormTargetsAreRouted) {
  Response r = Exchange("GET http://127.0.0.1:9666/jdcheck.js HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(r.Header("content-type"), "text/javascript");
  Response root = Exchange("GET http://127.0.0.1:9666 HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(root.status, 301);
  EXPECT_EQ(root.Header("location"), "/");
}

TEST_F(HttpLayer, ServesIPv6Loopback) {
  // The one listening socket takes IPv6 too; checked with a raw socket here.
  int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in6 addr{};
  addr.sin6_family = AF_INET6;
  addr.sin6_port = htons(kPort);
  addr.sin6_addr = in6addr_loopback;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    GTEST_SKIP() << "no IPv6 loopback here";
  }
  std::string request = "GET /jdcheck.js HTTP/1.1\r\nHost: [::1]\r\nConnection: close\r\n\r\n";
  ASSERT_EQ(::send(fd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
  std::string got;
  char chunk[4096];
  ssize_t n;
  while ((n = ::recv(fd, chunk, sizeof chunk, 0)) > 0)
    got.append(chunk, static_cast<std::size_t>(n));
  ::close(fd);
  EXPECT_TRUE(got.starts_with("HTTP/1.1 200 OK\r\n")) << got;
}

}  // namespace
}  // namespace e2e
