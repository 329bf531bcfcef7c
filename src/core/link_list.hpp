// LinkList: the ordered links kept from one hand-off.
//
// The links live back to back in one buffer, each followed by a line feed,
// so that a whole batch can be handed to the output in a single write
// (text() plus one more line feed) without copying or joining. A link never
// contains a line feed, since extraction splits its input at them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vintrale::core {

class LinkList {
 public:
  // Appends one link; `link` must not contain '\n'.
  void Add(std::string_view link) {
    text_.append(link);
    text_.push_back('\n');
    ends_.push_back(text_.size());
  }

  // Appends data[0, length) as one link, like Add, copying whole blocks of
  // kCopyBlock bytes: data must be readable up to `length` rounded up to a
  // multiple of kCopyBlock. For producers that already hold a link inside a
  // larger buffer, where a fixed-size copy costs less than one of its exact
  // length (whose many sizes the processor cannot foresee).
  static constexpr std::size_t kCopyBlock = 64;
  void AddFromBlocks(const char* data, std::size_t length) {
    const std::size_t old = text_.size();
    const std::size_t blocks = (length + kCopyBlock - 1) / kCopyBlock;
    text_.resize_and_overwrite(old + blocks * kCopyBlock + 1, [&](char* p, std::size_t) {
      for (std::size_t i = 0; i < blocks; ++i) {
        std::memcpy(p + old + i * kCopyBlock, data + i * kCopyBlock, kCopyBlock);
      }
      p[old + length] = '\n';
      return old + length + 1;
    });
    ends_.push_back(text_.size());
  }

  [[nodiscard]] std::size_t size() const { return ends_.size(); }
  [[nodiscard]] bool empty() const { return ends_.empty(); }

  // The i-th link, without its line feed.
  [[nodiscard]] std::string_view operator[](std::size_t i) const {
    std::size_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(text_).substr(begin, ends_[i] - begin - 1);
  }

  // Every link followed by '\n', in order: the batch as printed, less the
  // closing empty line.
  [[nodiscard]] std::string_view text() const { return text_; }
  // The same text, handed over without a copy; the list is spent.
  [[nodiscard]] std::string TakeText() && { return std::move(text_); }

  // Lets a producer size the buffers once when it knows roughly how much
  // text is coming.
  void Reserve(std::size_t bytes, std::size_t links) {
    text_.reserve(bytes);
    ends_.reserve(links);
  }

 private:
  std::string text_;
  std::vector<std::size_t> ends_;
};

}  // namespace vintrale::core
