// The Host field's value: host[:port] as RFC 3986 writes them, and what
// falls outside.
#include <gtest/gtest.h>

#include <string_view>

#include "platform/http/protocol/host.hpp"

namespace vintrale::http {
namespace {

struct HostCase {
  std::string_view value;
  bool valid;
};

TEST(IsValidHost, Table) {
  const HostCase cases[] = {
      // registered names, IPv4 addresses (which are names too), ports
      {"", true},
      {"x", true},
      {"localhost", true},
      {"127.0.0.1", true},
      {"127.0.0.1:9666", true},
      {"example.com:", true},  // an empty port
      {"files.example.com:80", true},
      {"a-b_c~d.e", true},
      {"%41b", true},
      {"!$&'()*+,;=", true},
      {"999.999.1.1", true},  // not an IPv4 address, but a name
      {"host:80:80", false},
      {"host:8o", false},
      {"host name", false},
      {"host/path", false},
      {"user@host", false},
      {"%4", false},
      {"%zz", false},
      {"h\xc3\xa9", false},
      {"host\t", false},
      {":80", true},  // an empty name with a port
      // IP literals
      {"[::1]", true},
      {"[::1]:9666", true},
      {"[::]", true},
      {"[2001:db8::7]", true},
      {"[1:2:3:4:5:6:7:8]", true},
      {"[1::]", true},
      {"[::ffff:127.0.0.1]", true},
      {"[1:2:3:4:5:6:1.2.3.4]", true},
      {"[v1.x:y]", true},
      {"[::1", false},
      {"::1", false},
      {"[]", false},
      {"[1:2:3:4:5:6:7:8:9]", false},
      {"[1:2:3:4:5:6:7]", false},
      {"[1::2::3]", false},
      {"[:::]", false},
      {"[1:]", false},
      {"[12345::]", false},
      {"[g::]", false},
      {"[::1.2.3]", false},
      {"[::256.1.1.1]", false},
      {"[::01.1.1.1]", false},
      {"[1:2:3:4:5:6:7:1.2.3.4]", false},
      {"[::1]x", false},
      {"[::1]:x", false},
      {"[v.x]", false},
      {"[v1.]", false},
      {"[v1.a/b]", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isValidHost(c.value), c.valid) << '"' << c.value << '"';
  }
}

}  // namespace
}  // namespace vintrale::http
