// The memory that a request in progress needs and an idle connection does
// not: the read buffer, the parser and the bytes of the answer.
//
// A session takes them when the first byte of a request arrives and hands
// them back once the answer is written, so that an idle connection holds
// nothing but its socket. Each event loop keeps a few of what was handed
// back, emptied but with its capacity, for the next request on that loop:
// a busy loop then allocates none of them per request. What is kept is
// bounded in number and size, so a burst of large requests does not stay
// resident. Used only from the loop's own thread.
#pragma once

#include <utility>  // before Asio: Boost 1.74 needs it in C++20 and later

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <memory>
#include <string>
#include <vector>

#include "platform/http/protocol/head_arena.hpp"
#include "platform/http/protocol/request_body.hpp"

namespace vintrale::http {

using RequestParser = boost::beast::http::request_parser<RequestBody, HeadAllocator<char>>;

class Spares;

// Destroys the parser and gives its storage back to the loop's spares.
struct ParserRelease {
  Spares* spares = nullptr;
  void operator()(RequestParser* parser) const;
};
using ParserPtr = std::unique_ptr<RequestParser, ParserRelease>;

class Spares {
 public:
  Spares() = default;
  ~Spares();
  Spares(const Spares&) = delete;
  Spares& operator=(const Spares&) = delete;

  // A new parser, in storage a finished request left behind when there is
  // some, with that storage's head arena (head_arena.hpp) and a spare
  // string for its body. Its limits are the parser's defaults.
  ParserPtr NewParser();

  // An empty buffer, with the capacity a finished request left behind when
  // there is some.
  boost::beast::flat_buffer TakeBuffer();
  void GiveBack(boost::beast::flat_buffer&& buffer);

  // An empty string, likewise.
  std::string TakeText();
  void GiveBack(std::string&& text);

 private:
  friend struct ParserRelease;
  // A parser's storage, first, and the arena of its head.
  struct ParserSlot {
    alignas(RequestParser) std::byte parser[sizeof(RequestParser)];
    HeadArena arena;
  };
  void GiveBackParserStorage(ParserSlot* slot);

  std::vector<ParserSlot*> parser_storage_;
  std::vector<boost::beast::flat_buffer> buffers_;
  std::vector<std::string> texts_;
};

}  // namespace vintrale::http
