#include "core/key.hpp"

#include <cstddef>
#include <string>

#include "platform/text/ascii.hpp"

namespace vintrale::core {

namespace {

constexpr std::string_view kOpening = "return '";
constexpr std::size_t kDigits = 32;

// True when `s` begins with 32 ASCII digits and a closing apostrophe.
bool holdsKeyDigits(std::string_view s) {
  if (s.size() < kDigits + 1) return false;
  for (std::size_t i = 0; i < kDigits; ++i) {
    if (!platform::IsASCIIDigit(s[i])) return false;
  }
  return s[kDigits] == '\'';
}

}  // namespace

Result<AESKey> convertJKToKey(std::string_view jk) {
  // Candidates are tried left to right, so the first that holds a key is
  // the leftmost match. A failed check stops at the first byte that is no
  // digit, and digits never hold an opening, so no two checks read the
  // same digits: the scan stays linear in the length of the script.
  for (std::size_t at = jk.find(kOpening); at != std::string_view::npos;
       at = jk.find(kOpening, at + 1)) {
    std::string_view digits = jk.substr(at + kOpening.size());
    if (!holdsKeyDigits(digits)) continue;
    AESKey key;
    for (std::size_t i = 0; i < key.size(); ++i) {
      key[i] = static_cast<std::uint8_t>((digits[2 * i] - '0') << 4 | (digits[2 * i + 1] - '0'));
    }
    return key;
  }
  std::string message = "no key found for jk: ";
  message.append(jk);
  return fail(std::move(message));
}

}  // namespace vintrale::core
