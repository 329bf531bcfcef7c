// LinkList: the ordered links kept from one hand-off.
//
// The links live back to back in one buffer, each followed by a line feed,
// so that a whole batch can be handed to the output in a single write
// (text() plus one more line feed) without copying or joining. A link never
// contains a line feed, since extraction splits its input at them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/memory/thread_spares.hpp"

namespace vintrale::core {

class LinkList {
 public:
  LinkList() = default;
  LinkList(LinkList&&) = default;
  LinkList& operator=(LinkList&&) = default;
  LinkList(const LinkList&) = default;
  LinkList& operator=(const LinkList&) = default;
  // The buffers go back to this thread's spares (Reserve takes them).
  ~LinkList() {
    platform::ThreadSpares<std::string>::GiveBack(std::move(text_));
    platform::ThreadSpares<std::vector<std::size_t>>::GiveBack(std::move(ends_));
  }

  // Appends one link; `link` must not contain '\n'.
  void Add(std::string_view link) {
    text_.append(link);
    text_.push_back('\n');
    ends_.push_back(text_.size());
  }

  // Appends links that `write` puts straight into the text, for producers
  // that copy them there in their own way: `write(at)` gets `room` bytes at
  // the end of the text, writes links there, each followed by '\n', and
  // returns how many bytes it wrote. EndLink then marks each of them.
  template <typename Write>
  void AppendWritten(std::size_t room, Write write) {
    const std::size_t old = text_.size();
    text_.resize_and_overwrite(old + room,
                               [&](char* p, std::size_t) { return old + write(p + old); });
  }

  // Marks the next link of the text that AppendWritten wrote: `length`
  // bytes and its '\n'.
  void EndLink(std::size_t length) {
    ends_.push_back((ends_.empty() ? 0 : ends_.back()) + length + 1);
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
  // text is coming; an empty list takes them from this thread's spares.
  void Reserve(std::size_t bytes, std::size_t links) {
    if (ends_.empty() && ends_.capacity() == 0) {
      text_ = platform::ThreadSpares<std::string>::Take();
      ends_ = platform::ThreadSpares<std::vector<std::size_t>>::Take();
    }
    text_.reserve(bytes);
    ends_.reserve(links);
  }

 private:
  std::string text_;
  std::vector<std::size_t> ends_;
};

}  // namespace vintrale::core
