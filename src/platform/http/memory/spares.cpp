/*
 * Recycles read buffers, strings and parser storage through three stacks, each capped at
 * config::kMaxSpares, so that what was handed back last is reused first. A parser's body string is
 * drawn from the text stack when the parser is built and goes back there when its ParserPtr lets
 * go. That deleter holds a plain pointer to its Spares, so the Spares must outlive every parser it
 * made.
 */
#include "platform/http/memory/spares.hpp"

#include <new>
#include <tuple>

#include "platform/http/config.hpp"

namespace vintrale::http {

void ParserRelease::operator()(RequestParser* parser) const {
  // The body is moved out first, since destroying the parser would free its capacity.
  spares->GiveBack(std::move(parser->get().body()));
  parser->~RequestParser();
  // The parser sits first in its slot.
  spares->GiveBackParserStorage(reinterpret_cast<Spares::ParserSlot*>(parser));
}

Spares::~Spares() {
  for (ParserSlot* slot : parser_storage_) delete slot;
}

ParserPtr Spares::NewParser() {
  ParserSlot* slot;
  if (parser_storage_.empty()) {
    slot = new ParserSlot;
  } else {
    slot = parser_storage_.back();
    parser_storage_.pop_back();
  }
  // The slot's former parser is already destroyed, so the arena can be reset before the new one
  // allocates from it.
  slot->arena.Reset();
  auto* parser =
      new (slot->parser) RequestParser(std::piecewise_construct, std::make_tuple(),
                                       std::make_tuple(HeadAllocator<char>(&slot->arena)));
  parser->get().body() = TakeText();
  return ParserPtr(parser, ParserRelease{this});
}

void Spares::GiveBackParserStorage(ParserSlot* slot) {
  if (parser_storage_.size() < config::kMaxSpares) {
    // Reserving the cap up front means that later returns never reallocate the list.
    parser_storage_.reserve(config::kMaxSpares);
    parser_storage_.push_back(slot);
  } else {
    delete slot;
  }
}

boost::beast::flat_buffer Spares::TakeBuffer() {
  if (buffers_.empty()) return {};
  boost::beast::flat_buffer buffer = std::move(buffers_.back());
  buffers_.pop_back();
  return buffer;
}

void Spares::GiveBack(boost::beast::flat_buffer&& buffer) {
  if (buffers_.size() < config::kMaxSpares && buffer.capacity() >= config::kMinSpareBufferBytes &&
      buffer.capacity() <= config::kMaxSpareBufferBytes) {
    buffer.clear();
    buffers_.reserve(config::kMaxSpares);
    buffers_.push_back(std::move(buffer));
  }
  buffer = boost::beast::flat_buffer();  // frees what was not kept
}

std::string Spares::TakeText() {
  if (texts_.empty()) {
    std::string text;
    text.reserve(config::kFirstTextBytes);
    return text;
  }
  std::string text = std::move(texts_.back());
  texts_.pop_back();
  return text;
}

void Spares::GiveBack(std::string&& text) {
  // A string that owns no memory (a short one) is not worth keeping.
  const bool owns_memory = text.capacity() > std::string().capacity();
  if (owns_memory && texts_.size() < config::kMaxSpares &&
      text.capacity() <= config::kMaxSpareTextBytes) {
    text.clear();
    texts_.reserve(config::kMaxSpares);
    texts_.push_back(std::move(text));
  }
  // Leaves the caller's string empty either way; one that was not kept frees its memory here.
  std::string().swap(text);
}

}  // namespace vintrale::http
