/*
 * Keeps response headers in a plain list searched from the front, ignoring ASCII case. Setting a
 * name again changes its value in place, so its position and first spelling stay.
 */
#include "platform/http/exchange.hpp"

#include <algorithm>

namespace vintrale::http {
namespace {

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
  // Sizes are compared first, since std::equal reads as many characters of b as a has.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace

void ResponseWriter::SetHeader(std::string_view name, std::string_view value) {
  for (auto& [key, old] : headers_) {
    if (EqualsIgnoreCase(key, name)) {
      old.assign(value);
      return;
    }
  }
  headers_.emplace_back(std::string(name), std::string(value));
}

void ResponseWriter::DeleteHeader(std::string_view name) {
  std::erase_if(headers_, [&](const Header& h) { return EqualsIgnoreCase(h.first, name); });
}

// The pointer holds only until the headers are next changed.
const std::string* ResponseWriter::FindHeader(std::string_view name) const {
  for (const auto& [key, value] : headers_) {
    if (EqualsIgnoreCase(key, name)) return &value;
  }
  return nullptr;
}

}  // namespace vintrale::http
