#include "platform/http/serving/server.hpp"

#include <utility>  // before Asio: Boost 1.74 needs it in C++20 and later

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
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
TEST(Server, DealsConnectionsToEveryLoopAndEachLoopAnswersItsOwn) {
  const unsigned short port = freeLoopbackPort();
  // Serve() returns only if listening fails, so the server outlives the
  // test, still reachable from here when the program ends.
  static Server* const server = new Server(port, 2);
  server->router().Handle("/", answerFromThisThread);
  std::thread([] { (void)server->Serve(); }).detach();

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
  server->Shutdown(std::chrono::steady_clock::now() + 2s);
}

}  // namespace
}  // namespace vintrale::http
