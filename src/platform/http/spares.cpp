#include "platform/http/spares.hpp"

#include <new>

namespace vintrale::http {
namespace {

// A loop rarely has more requests in progress at the same moment than
// this; beyond it, memory is simply freed.
constexpr std::size_t kMaxSpares = 4;
// Enough for a head read and for the reads of a body; a buffer that grew
// further is not kept.
constexpr std::size_t kMaxSpareBufferBytes = std::size_t{128} * 1024;
// A request's first read takes 8 KiB (request_reader.cpp); a smaller
// buffer, as a head that stopped part-way keeps, would be reallocated for
// it, and would take the place of one that serves.
constexpr std::size_t kMinSpareBufferBytes = std::size_t{8} * 1024;
// Answers are small; the probe script is the largest.
constexpr std::size_t kMaxSpareTextBytes = std::size_t{16} * 1024;
// Room for a typical answer, so that a new text is allocated once and does
// not grow while the answer is written into it.
constexpr std::size_t kFirstTextBytes = 256;

}  // namespace

void ParserRelease::operator()(RequestParser* parser) const {
  parser->~RequestParser();
  spares->GiveBackParserStorage(parser);
}

Spares::~Spares() {
  for (void* storage : parser_storage_) ::operator delete(storage);
}

ParserPtr Spares::NewParser() {
  void* storage;
  if (parser_storage_.empty()) {
    storage = ::operator new(sizeof(RequestParser));
  } else {
    storage = parser_storage_.back();
    parser_storage_.pop_back();
  }
  return ParserPtr(new (storage) RequestParser(), ParserRelease{this});
}

void Spares::GiveBackParserStorage(void* storage) {
  if (parser_storage_.size() < kMaxSpares) {
    parser_storage_.reserve(kMaxSpares);
    parser_storage_.push_back(storage);
  } else {
    ::operator delete(storage);
  }
}

boost::beast::flat_buffer Spares::TakeBuffer() {
  if (buffers_.empty()) return {};
  boost::beast::flat_buffer buffer = std::move(buffers_.back());
  buffers_.pop_back();
  return buffer;
}

void Spares::GiveBack(boost::beast::flat_buffer&& buffer) {
  if (buffers_.size() < kMaxSpares && buffer.capacity() >= kMinSpareBufferBytes &&
      buffer.capacity() <= kMaxSpareBufferBytes) {
    buffer.clear();
    buffers_.reserve(kMaxSpares);
    buffers_.push_back(std::move(buffer));
  }
  buffer = boost::beast::flat_buffer();  // frees what was not kept
}

std::string Spares::TakeText() {
  if (texts_.empty()) {
    std::string text;
    text.reserve(kFirstTextBytes);
    return text;
  }
  std::string text = std::move(texts_.back());
  texts_.pop_back();
  return text;
}

void Spares::GiveBack(std::string&& text) {
  // A string that owns no memory (a short one) is not worth keeping.
  const bool owns_memory = text.capacity() > std::string().capacity();
  if (owns_memory && texts_.size() < kMaxSpares && text.capacity() <= kMaxSpareTextBytes) {
    text.clear();
    texts_.reserve(kMaxSpares);
    texts_.push_back(std::move(text));
  }
  std::string().swap(text);
}

}  // namespace vintrale::http
