#include "platform/text/uri.hpp"

namespace vintrale::platform {

std::string PercentDecoded(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (IsEscapeAt(s, i)) {
      out.push_back(EscapedByte(s, i));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

}  // namespace vintrale::platform
