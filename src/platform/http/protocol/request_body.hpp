// The body of a request as the parser collects it: a std::string, like
// Beast's string_body, but grown without first zero-filling the bytes the
// copy that follows overwrites anyway (for a 10 MiB post, 10 MiB of
// memset), and grown as it arrives, not reserved for the length its head
// announces: its room doubles (Capacity), never beyond that length, so that
// a body that does not come holds nothing. The request reader never lets
// the parser start a body over its size limit.
#pragma once

#include <utility>  // before Asio: Boost 1.74 needs it in C++20 and later

#include <algorithm>
#include <bit>
#include <boost/asio/buffer.hpp>
#include <boost/beast/core/buffer_traits.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional/optional.hpp>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/http/protocol/exchange.hpp"  // kMaxBodyBytes

namespace vintrale::http {

struct RequestBody {
  using value_type = std::string;

  // The room a body holds once `bytes` of it have come, at most the
  // `length` announced: doubling up to 64 KiB, then 1 MiB, then all of it.
  // Few sizes, so that the heap reuses the room one body gave back for the
  // next, rather than growing for every size between: 500 posts of 10 MiB
  // at once, their bodies doubling all the way, left the receiver 420 MiB
  // resident where it held 256 MiB of requests at most.
  static std::size_t Capacity(std::size_t bytes, std::size_t length) {
    constexpr std::size_t kDoublingUpTo = std::size_t{64} << 10;
    constexpr std::size_t kThen = std::size_t{1} << 20;
    if (bytes <= kDoublingUpTo) return std::min(length, std::bit_ceil(bytes));
    return bytes <= kThen ? std::min(length, kThen) : length;
  }

  static std::uint64_t size(const value_type& body) { return body.size(); }

  class reader {  // NOLINT(readability-identifier-naming): the name Beast asks for
   public:
    template <bool isRequest, class Fields>
    reader(boost::beast::http::header<isRequest, Fields>&, value_type& body) : body_(body) {}

    void init(const boost::optional<std::uint64_t>& length, boost::beast::error_code& ec) {
      if (length) {
        if (*length > body_.max_size()) {
          ec = boost::beast::http::error::buffer_overflow;
          return;
        }
        length_ = static_cast<std::size_t>(*length);
      }
      ec = {};
    }

    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, boost::beast::error_code& ec) {
      const std::size_t extra = boost::beast::buffer_bytes(buffers);
      const std::size_t size = body_.size();
      if (extra > body_.max_size() - size) {
        ec = boost::beast::http::error::buffer_overflow;
        return 0;
      }
      if (size + extra > body_.capacity()) body_.reserve(Capacity(size + extra, length_));
      // The new length is returned as computed here, not taken from the
      // second argument: libstdc++ 12 passes the grown capacity there when
      // the string had to grow.
      body_.resize_and_overwrite(size + extra, [&](char* data, std::size_t) {
        boost::asio::buffer_copy(boost::asio::buffer(data + size, extra), buffers);
        return size + extra;
      });
      ec = {};
      return extra;
    }

    void finish(boost::beast::error_code& ec) { ec = {}; }

   private:
    value_type& body_;
    std::size_t length_ = kMaxBodyBytes;  // a chunked body's limit
  };
};

}  // namespace vintrale::http
