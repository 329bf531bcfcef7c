// Start, stop and failure to listen: the interrupt ends the receiver with
// status 0 within its one-second deadline, letting a request in progress
// finish; a taken port gives one "[Error]" line and an idle process.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "receiver.hpp"

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

long ElapsedMs(Clock::time_point since) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

bool UnderRunner() {
  const char* runner = std::getenv("VINTRALE_RUNNER");
  return runner != nullptr && *runner != '\0';
}

TEST(Lifecycle, InterruptWithIdleConnectionsEndsAtOnceWithStatusZero) {
  Receiver receiver;
  Connection used;
  ASSERT_TRUE(used.Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_EQ(used.Read().status, 200);
  Connection fresh;
  ASSERT_TRUE(fresh.ok());
  std::this_thread::sleep_for(50ms);
  auto start = Clock::now();
  receiver.Interrupt();
  auto status = receiver.WaitExit(3000ms);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
  EXPECT_LT(ElapsedMs(start), 500);
  EXPECT_TRUE(used.WaitClosed(1000ms));
}

// A short body is handled on the event loop, a long one (64 KiB and more)
// on the offload pool; either way the answer and its batch get out first.
TEST(Lifecycle, RequestInProgressIsAnsweredBeforeTheEnd) {
  for (const int link_count : {1, 2000}) {
    SCOPED_TRACE("links: " + std::to_string(link_count));
    const NumberedLinks links = MakeNumberedLinks("http://host.test/in-flight/", link_count);
    const std::string body = "urls=" + FormEncode(links.sent);
    Receiver receiver;
    Connection c;
    ASSERT_TRUE(c.Send(
        "POST /flash/add HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
        "Content-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body.substr(0, 10)));
    std::this_thread::sleep_for(100ms);
    auto start = Clock::now();
    receiver.Interrupt();
    std::this_thread::sleep_for(300ms);
    receiver.Interrupt();  // a second interrupt changes nothing
    ASSERT_TRUE(c.Send(body.substr(10)));
    Response r = c.Read();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "OK\n");
    EXPECT_EQ(r.Header("connection"), "close");
    auto status = receiver.WaitExit(2000ms);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0);
    EXPECT_LT(ElapsedMs(start), 1100);
    EXPECT_EQ(receiver.WaitOutput(links.printed.size() + 1, 200ms), links.printed);
  }
}

TEST(Lifecycle, RequestThatNeverFinishesIsCutOffAtTheDeadline) {
  Receiver receiver;
  Connection c;
  ASSERT_TRUE(c.Send("POST /flash/add HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nurls="));
  std::this_thread::sleep_for(100ms);
  auto start = Clock::now();
  receiver.Interrupt();
  auto status = receiver.WaitExit(3000ms);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
  long took = ElapsedMs(start);
  EXPECT_GE(took, 900);
  EXPECT_LT(took, 1300);
}

TEST(Lifecycle, NewConnectionsAreRefusedOnceStopping) {
  Receiver receiver;
  Connection busy;
  ASSERT_TRUE(busy.Send("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nab"));
  std::this_thread::sleep_for(50ms);
  receiver.Interrupt();
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(Connection().ok());
  EXPECT_EQ(receiver.WaitExit(2000ms), std::optional<int>(0));
}

TEST(Lifecycle, PortTakenGivesOneErrorLineThenIdlesUntilInterrupted) {
  PortLock port;
  int holder = ::socket(AF_INET6, SOCK_STREAM, 0);
  ASSERT_GE(holder, 0);
  int off = 0;
  int on = 1;
  ::setsockopt(holder, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  // Lets this listener bind past connections of earlier tests in TIME_WAIT;
  // a second listener is still refused.
  ::setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in6 addr{};
  addr.sin6_family = AF_INET6;
  addr.sin6_port = htons(kPort);
  addr.sin6_addr = in6addr_any;
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(holder, 16), 0);

  Receiver receiver(/*wait_listening=*/false);
  const std::string prefix = "[Error] listen tcp :9666: bind: ";
  std::string out = receiver.WaitOutput(prefix.size() + 5, 10000ms);
  std::this_thread::sleep_for(300ms);
  out = receiver.Output();
  if (UnderRunner()) {
    // Some systems have no text of their own for the error.
    EXPECT_TRUE(out.starts_with(prefix)) << out;
    EXPECT_EQ(out.find('\n'), out.size() - 1) << out;
  } else {
    EXPECT_EQ(out, prefix + "Address already in use\n");
  }
  EXPECT_TRUE(receiver.Running());
  // Nothing is in progress, so there is nothing to wait for at the stop.
  auto start = Clock::now();
  receiver.Interrupt();
  EXPECT_EQ(receiver.WaitExit(2000ms), std::optional<int>(0));
  EXPECT_LT(ElapsedMs(start), 500);
  ::close(holder);
}

}  // namespace
}  // namespace e2e
