// A parsed head's memory: what fits lies in the arena, what does not comes
// from the heap and is freed with the head, and a reset arena serves the
// next head from its start.
#include "platform/http/protocol/head_arena.hpp"

#include <gtest/gtest.h>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <memory>
#include <string>
#include <tuple>
#include <utility>

#include "platform/http/protocol/head_rules.hpp"

namespace vintrale::http {
namespace {

using Parser = boost::beast::http::request_parser<RequestBody, HeadAllocator<char>>;

// The test compares bare addresses, so it only works while the arena keeps its storage inside the
// object itself. The end is exclusive: an address one past the last byte counts as outside.
bool inArena(const HeadArena& arena, const void* p) {
  const auto* begin = reinterpret_cast<const char*>(&arena);
  const auto* at = static_cast<const char*>(p);
  return at >= begin && at < begin + sizeof(HeadArena);
}

// The first, empty tuple is for the body and the second hands the allocator to the fields. The
// allocator only points to the arena, so the arena must outlive the parser returned here.
std::unique_ptr<Parser> parseInto(HeadArena& arena, const std::string& head) {
  auto parser = std::make_unique<Parser>(std::piecewise_construct, std::make_tuple(),
                                         std::make_tuple(HeadAllocator<char>(&arena)));
  boost::beast::error_code ec;
  parser->put(boost::asio::buffer(head), ec);
  EXPECT_TRUE(parser->is_header_done()) << ec.message();
  return parser;
}

TEST(HeadArena, FieldsOfAHeadLieInTheArenaAndALongOneSpillsToTheHeap) {
  struct Case {
    const char* name;
    std::size_t value_bytes;
    bool in_arena;
  };
  // A value of kBytes + 100 cannot fit even into an empty arena, so that row must spill wherever
  // the earlier fields ended.
  const Case cases[] = {
      {"ordinary field", 40, true},
      {"field longer than the arena", HeadArena::kBytes + 100, false},
  };
  for (const Case& c : cases) {
    auto arena = std::make_unique<HeadArena>();
    const std::string value(c.value_bytes, 'v');
    auto parser = parseInto(*arena, "POST /flash/add HTTP/1.1\r\nHost: x\r\nX-Long: " + value +
                                        "\r\nContent-Length: 0\r\n\r\n");
    const auto& message = parser->get();
    const auto it = message.find("X-Long");
    ASSERT_NE(it, message.end()) << c.name;
    EXPECT_EQ(it->value(), value) << c.name;
    EXPECT_EQ(inArena(*arena, it->value().data()), c.in_arena) << c.name;
    // Host comes before X-Long in the head, so it stays in the arena in both rows: one spilled
    // field does not move its neighbours out.
    EXPECT_TRUE(inArena(*arena, message.find("Host")->value().data())) << c.name;
    EXPECT_EQ(message.target(), "/flash/add") << c.name;
  }
}

TEST(HeadArena, AResetArenaServesTheNextHeadFromItsStart) {
  auto arena = std::make_unique<HeadArena>();
  const std::string head = "GET /a HTTP/1.1\r\nHost: first\r\n\r\n";
  const void* first = nullptr;
  {
    // The inner scope destroys this parser before Reset, because its fields still lie in the
    // memory that the reset hands out again.
    auto parser = parseInto(*arena, head);
    first = parser->get().find("Host")->value().data();
  }
  arena->Reset();
  // "other" is as long as "first" and all else in the head is equal, so Host lands on the old
  // address if allocation restarts at the beginning. The old pointer is only compared, never read
  // through.
  auto parser = parseInto(*arena, "GET /a HTTP/1.1\r\nHost: other\r\n\r\n");
  EXPECT_EQ(parser->get().find("Host")->value().data(), first);
  EXPECT_EQ(parser->get().find("Host")->value(), "other");
}

TEST(HeadArena, WithoutAnArenaEverythingComesFromTheHeap) {
  Parser parser;
  boost::beast::error_code ec;
  const std::string head = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
  parser.put(boost::asio::buffer(head), ec);
  ASSERT_TRUE(parser.is_header_done());
  // release moves the message out of the parser, and the field must still be readable from the
  // moved message.
  const RequestMessage message = parser.release();
  EXPECT_EQ(message.find("Host")->value(), "x");
}

}  // namespace
}  // namespace vintrale::http
