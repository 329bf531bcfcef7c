#include "platform/http/serving/server.hpp"

#include <utility>  // before Asio: Boost 1.74 needs it in C++20 and later

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <expected>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace vintrale::http {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;

// Handlers are plain functions: what they see is kept here.
std::mutex seen_mutex;
std::set<std::thread::id> seen_threads;

void answerFromThisThread(ResponseWriter& w, const Request& /*request*/) {
  {
    std::lock_guard<std::mutex> hold(seen_mutex);
    seen_threads.insert(std::this_thread::get_id());
  }
  w.Write("ok");
}

unsigned short freeLoopbackPort() {
  asio::io_context io;
  tcp::acceptor probe(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  return probe.local_endpoint().port();
}

// Connects to the port on loopback, retrying while the server is not yet
// listening, for at most two seconds.
tcp::socket connectWhenListening(asio::io_context& io, unsigned short port) {
  const auto deadline = std::chrono::steady_clock::now() + 2s;
  while (true) {
    tcp::socket socket(io);
    boost::system::error_code ec;
    socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
    if (!ec || std::chrono::steady_clock::now() >= deadline) return socket;
    std::this_thread::sleep_for(5ms);
  }
}

// The server deals connections to its loops in turn, whatever the number
// of processors, and each loop answers the connections it was dealt: a
// connection for another loop than the listener's travels there as a
// descriptor and must still be served whole.
// Then the stop ends the loops, Serve() returns once it has joined their
// threads, and the server that served is destroyed.
TEST(Server, DealsConnectionsToEveryLoopAndEachLoopAnswersItsOwn) {
  {
    std::lock_guard<std::mutex> hold(seen_mutex);
    seen_threads.clear();  // each server that serves has loop threads of its own
  }
  const unsigned short port = freeLoopbackPort();
  auto server = std::make_unique<Server>(port, 2);
  server->router().Handle("/", answerFromThisThread);
  std::expected<void, std::string> served = std::unexpected("not returned");
  std::thread serving([&] { served = server->Serve(); });

  asio::io_context io;
  std::vector<tcp::socket> clients;
  for (int i = 0; i < 4; ++i) {
    clients.push_back(connectWhenListening(io, port));
    ASSERT_TRUE(clients.back().is_open());
  }
  const std::string request = "GET /x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  for (int round = 0; round < 2; ++round) {  // the second on kept-alive connections
    std::vector<std::string> answers(clients.size());
    for (std::size_t i = 0; i < clients.size(); ++i) {
      asio::write(clients[i], asio::buffer(request));
      // The body "ok" comes right after the head.
      asio::async_read_until(clients[i], asio::dynamic_buffer(answers[i]), "\r\n\r\nok",
                             [](boost::system::error_code, std::size_t) {});
    }
    io.restart();
    io.run_for(5s);
    for (const auto& answer : answers) {
      EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
      EXPECT_TRUE(answer.ends_with("\r\n\r\nok")) << answer;
    }
  }
  {
    std::lock_guard<std::mutex> hold(seen_mutex);
    EXPECT_EQ(seen_threads.size(), 2u);
  }
  // The connections stay open, idle: the stop closes them at once.
  const auto stop_began = std::chrono::steady_clock::now();
  server->Shutdown(stop_began + 2s);
  EXPECT_LT(std::chrono::steady_clock::now() - stop_began, 1s);
  serving.join();
  EXPECT_TRUE(served.has_value()) << served.error();
  server->Shutdown(std::chrono::steady_clock::now() + 2s);  // a second call is harmless
  server.reset();
  for (auto& client : clients) {
    boost::system::error_code ec;
    char byte = 0;
    client.read_some(asio::buffer(&byte, 1), ec);
    EXPECT_EQ(ec, asio::error::eof);
  }
}

// A request in progress holds the stop up to its deadline, no longer: the
// stop returns, and so does Serve(), with the request still unanswered.
TEST(Server, StopWaitsForARequestInProgressUntilTheDeadline) {
  const unsigned short port = freeLoopbackPort();
  auto server = std::make_unique<Server>(port, 1);
  server->router().Handle("/", answerFromThisThread);
  std::thread serving([&] { (void)server->Serve(); });
  asio::io_context io;
  tcp::socket client = connectWhenListening(io, port);
  ASSERT_TRUE(client.is_open());
  asio::write(client, asio::buffer(std::string("GET / HTTP/1.1\r\nHost: x\r\n")));
  std::this_thread::sleep_for(100ms);  // the head's first bytes reach the loop
  const auto stop_began = std::chrono::steady_clock::now();
  server->Shutdown(stop_began + 300ms);
  const auto took = std::chrono::steady_clock::now() - stop_began;
  EXPECT_GE(took, 290ms);
  EXPECT_LT(took, 2s);
  serving.join();
  server.reset();
}

}  // namespace
}  // namespace vintrale::http
