// Random texts shaped like links, for holding the fast paths of the link
// test and the extraction against their rule-by-rule forms. Each piece is
// drawn from a list that mixes good and bad forms near the rule edges, and
// lengths spread across the 16- and 64-byte blocks the fast paths read, so
// that a run of a few thousand texts keeps and drops plenty of each kind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace vintrale::core::testing_support {

class RandomLinks {
 public:
  explicit RandomLinks(std::uint32_t seed) : rng_(seed) {}

  // A text that is, or nearly is, an absolute link.
  std::string Link() {
    std::string s(OneIn(4) ? Pick(kOddSchemes) : Pick(kSchemes));
    s += OneIn(8) ? Pick(kOddSeparators) : "://";
    if (OneIn(5)) s.append(Pick(kUserinfos)).append("@");
    s += OneIn(6) ? Chars(kHostChars, Below(70)) : std::string(Pick(kHosts));
    if (OneIn(3)) s += Pick(kPorts);
    for (std::size_t n = Below(5); n > 0; --n) s.append("/").append(Chars(kPathChars, Below(40)));
    if (OneIn(2)) s.append("?").append(Chars(kQueryChars, Below(30)));
    if (OneIn(4)) s.append("#").append(Chars(kQueryChars, Below(20)));
    return s;
  }

  // A line as received: a link with, now and then, white space around it,
  // and unprintable, non-ASCII or invalid bytes inside or around it.
  std::string Line() {
    std::string s = Link();
    if (OneIn(6)) s.insert(0, Pick(kNoise));
    if (OneIn(6)) s += Pick(kNoise);
    for (std::size_t n = OneIn(4) ? Below(3) + 1 : 0; n > 0; --n) {
      s.insert(Below(s.size() + 1), Pick(kNoise));
    }
    return s;
  }

  // Lines joined by LF, CR LF, or now and then by CR alone.
  std::string Text(std::size_t lines) {
    std::string s;
    for (std::size_t i = 0; i < lines; ++i) {
      s += Line();
      s += Pick(kLineEnds);
    }
    return s;
  }

 private:
  static constexpr std::string_view kSchemes[] = {"http", "https",   "HTTP",   "ftp",
                                                  "a",    "svn+ssh", "x-y.z9", "abcdefghijklmno"};
  static constexpr std::string_view kOddSchemes[] = {"abcdefghijklmnop", "1http",  "",   "ht tp",
                                                     "h\xC3\xA9",        "ht%74p", "+a", " http"};
  static constexpr std::string_view kOddSeparators[] = {":/", ":", "//", ":///", ":?//", ":#//"};
  static constexpr std::string_view kUserinfos[] = {
      "user", "u:p", "", "us er", "u%20x", "u%2", "a@b", "\"", "-._~!$&'()*+,;=", "\xC3\xBC"};
  // clang-format off
  static constexpr std::string_view kHosts[] = {
      "host", "example.com", "cdn1.files.example.org", "h", "a-b.c_d~e", "HOST.EXAMPLE",
      "host", "example.com", "cdn1.files.example.org", "[::1]", "[::1]:80", "[fe80::1%25en0]",
      "[fe80::1%25%41]", "[fe80::1%25%C3]", "[::1", "[]", "a%25b", "a%20b", "a%C3%BCb", "a%c3",
      "h\xC3\xBC", "h\xEF\xBF\xBD", "ho st", ":80", "", "a:b", "x[::1]", "h{", "h|",
  };
  // clang-format on
  static constexpr std::string_view kPorts[] = {":80", ":8080", ":", ":8a", ":99999", "::1", ": 1"};
  // Letters weigh most; '%' comes with what may follow it in Chars().
  static constexpr std::string_view kHostChars = "abcdefxyzabcdefxyz0199-._~!$&'()*+,;=:[]<>\"% ";
  static constexpr std::string_view kPathChars =
      "abcdefxyzABCF0123456789abcdefxyz-._~%% !$&'()*+,;=:@[]{}\"<>\\^`|";
  static constexpr std::string_view kQueryChars = "abcF09abcxyz%?#/@:= &";
  static constexpr std::string_view kEscapes[] = {"%41", "%c3", "%FF", "%25", "%80", "%20",
                                                  "%41", "%C3", "%4",  "%",   "%zz", "%4g"};
  // clang-format off
  static constexpr std::string_view kNoise[] = {
      " ", "  ", "\t", "\r", std::string_view("\0", 1), "\x7F", "\xC2\xA0", "\xC2\x85",
      "\xE2\x80\x8B", "\xEF\xBB\xBF", "\xE3\x80\x80", "\xE2\x80\xA8", "\xC2\xAD", "\xFF",
      "\xC0\xAF", "\xE2\x82", "\xC3\xA4", "\xE4\xB8\xAD", "\xF0\x9F\x98\x80", "\x85",
  };
  // clang-format on
  static constexpr std::string_view kLineEnds[] = {"\n", "\n", "\r\n", "\r\n", "\r", " \n", "\n\n"};

  std::size_t Below(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_);
  }
  bool OneIn(std::size_t n) { return Below(n) == 0; }

  template <std::size_t N>
  std::string_view Pick(const std::string_view (&choices)[N]) {
    return choices[Below(N)];
  }

  std::string Chars(std::string_view alphabet, std::size_t n) {
    std::string s;
    for (; n > 0; --n) {
      const char c = alphabet[Below(alphabet.size())];
      if (c == '%') {
        s += Pick(kEscapes);
      } else {
        s += c;
      }
    }
    return s;
  }

  std::mt19937 rng_;
};

}  // namespace vintrale::core::testing_support
