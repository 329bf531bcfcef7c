// The Date header's time stamp at the edges of the calendar: the example of
// RFC 9110, a leap day, the last second of a year, and a time just below a
// full second.
#include "platform/http/protocol/http_date.hpp"

#include <chrono>
#include <string_view>

#include <gtest/gtest.h>

namespace vintrale::http {
namespace {

TEST(HttpDateTest, IMFFixdateOfKnownTimes) {
  using namespace std::chrono;
  struct Case {
    sys_time<milliseconds> time;
    std::string_view text;
  };
  const Case cases[] = {
      {sys_days{1994y / November / 6} + 8h + 49min + 37s, "Sun, 06 Nov 1994 08:49:37 GMT"},
      {sys_days{2000y / February / 29}, "Tue, 29 Feb 2000 00:00:00 GMT"},
      {sys_days{2026y / December / 31} + 23h + 59min + 59s + 999ms,
       "Thu, 31 Dec 2026 23:59:59 GMT"},
      {sys_days{1970y / January / 1}, "Thu, 01 Jan 1970 00:00:00 GMT"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(formatIMFFixdate(c.time), c.text);
  }
}

TEST(HttpDateTest, NowIsTodaysDate) {
  const auto before = std::chrono::system_clock::now();
  const std::string_view now = currentIMFFixdate();
  // The second may turn between the two reads; the stamp is one of them.
  EXPECT_TRUE(now == formatIMFFixdate(before) ||
              now == formatIMFFixdate(std::chrono::system_clock::now()))
      << now;
}

}  // namespace
}  // namespace vintrale::http
