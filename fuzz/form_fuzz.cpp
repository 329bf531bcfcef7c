// Form reading: formValue against a plain reading of the form rules, a
// round trip through a browser's form encoding, and the media-type check.
//
// Input: one byte n, then a field name of n % 17 bytes, then the rest,
// used as a body, as a field value and as a Content-Type value.
// Properties:
//   - formValue(body, name) equals the reference: pieces split at '&',
//     empty ones skipped, those with a ';' or a malformed escape dropped,
//     name and value split at the first '=', '+' read as a space and %XX
//     as its byte, the first piece of that name wins, "" without one;
//     the block decoder alone reads the same;
//   - a value encoded as a browser does and put first in a form reads back
//     unchanged, whatever follows it;
//   - isFormURLEncoded does not depend on ASCII case, and holds only when
//     the text before the first ';' is the form type amid white space.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "check.hpp"
#include "form_reference.hpp"
#include "platform/http/protocol/form.hpp"
#include "platform/http/protocol/form_internal.hpp"
#include "platform/http/protocol/media_type.hpp"
#include "platform/unicode/unicode.hpp"

namespace {

using vintrale::http::FormKernel;
using vintrale::http::formValue;
using vintrale::http::isFormURLEncoded;

std::string FormEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_' || c == '.' || c == '*';
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out += {'%', kHex[c >> 4], kHex[c & 15]};
    }
  }
  return out;
}

std::string AsciiCase(std::string_view s, bool upper) {
  std::string out(s);
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

bool AllWhiteSpace(std::string_view s) {
  while (!s.empty()) {
    fuzz::Decoded d = fuzz::DecodeUTF8(s);
    if (d.size == 0 || !vintrale::platform::isWhiteSpace(d.code_point)) return false;
    s.remove_prefix(d.size);
  }
  return true;
}

void CheckMediaType(std::string_view content_type) {
  const bool form = isFormURLEncoded(content_type);
  FUZZ_CHECK(form == isFormURLEncoded(AsciiCase(content_type, true)));
  FUZZ_CHECK(form == isFormURLEncoded(AsciiCase(content_type, false)));
  if (!form) return;
  const std::string media = AsciiCase(content_type.substr(0, content_type.find(';')), false);
  constexpr std::string_view kType = "application/x-www-form-urlencoded";
  const std::size_t at = media.find(kType);
  FUZZ_CHECK(at != std::string::npos);
  FUZZ_CHECK(AllWhiteSpace(std::string_view(media).substr(0, at)));
  FUZZ_CHECK(AllWhiteSpace(std::string_view(media).substr(at + kType.size())));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t name_size = std::min<std::size_t>(data[0] % 17, size - 1);
  const std::string_view name = fuzz::AsText(data + 1, name_size);
  const std::string_view rest = fuzz::AsText(data + 1 + name_size, size - 1 - name_size);

  const std::string value = formValue(rest, name);
  FUZZ_CHECK(value == form_reference::FormValue(rest, name));
  FUZZ_CHECK(value == formValue(rest, name, FormKernel::kBlocks));
  for (std::string_view field : {"urls", "jk", "crypted"}) {
    FUZZ_CHECK(formValue(rest, field) == form_reference::FormValue(rest, field));
  }

  if (!name.empty()) {
    const std::string form = FormEncode(name) + "=" + FormEncode(rest) + "&" + std::string(rest);
    FUZZ_CHECK(formValue(form, name) == rest);
  }

  CheckMediaType(rest);
  FUZZ_CHECK(!isFormURLEncoded(std::nullopt));
  return 0;
}
