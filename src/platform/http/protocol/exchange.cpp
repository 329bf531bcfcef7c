/*
 * Keeps response headers in a vector that is scanned linearly; replacing a value keeps the name's
 * place and first spelling.
 */
#include "platform/http/protocol/exchange.hpp"

#include "platform/text/ascii.hpp"

namespace vintrale::http {

using platform::EqualsIgnoringASCIICase;

void ResponseWriter::SetHeader(std::string_view name, std::string_view value) {
  for (auto& [key, old] : headers_) {
    if (EqualsIgnoringASCIICase(key, name)) {
      old.assign(value);
      return;
    }
  }
  headers_.emplace_back(std::string(name), std::string(value));
}

// The pointer goes into headers_, so a later SetHeader that appends may leave it dangling.
const std::string* ResponseWriter::FindHeader(std::string_view name) const {
  for (const auto& [key, value] : headers_) {
    if (EqualsIgnoringASCIICase(key, name)) return &value;
  }
  return nullptr;
}

}  // namespace vintrale::http
