/*
 * Splits a time point into calendar date and time of day and prints both with fixed English names,
 * whatever the locale.
 */
#include "platform/http/protocol/http_date.hpp"

#include <cstdio>

namespace vintrale::http {
namespace {

// Sunday comes first because c_encoding() counts it as 0; months count from 1, hence the - 1 at
// their lookup.
constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

std::string formatIMFFixdate(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  // floor, unlike a truncating cast, rounds down before 1970 too, which keeps the time of day from
  // going negative.
  const auto second = floor<seconds>(t);
  const auto day = floor<days>(second);
  const year_month_day date(day);
  const hh_mm_ss time(second - day);
  char text[32];
  const int n = std::snprintf(
      text, sizeof text, "%s, %02u %s %04d %02d:%02d:%02d GMT", kDays[weekday(day).c_encoding()],
      unsigned{date.day()}, kMonths[unsigned{date.month()} - 1], int{date.year()},
      static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
      static_cast<int>(time.seconds().count()));
  return {text, static_cast<std::size_t>(n)};
}

std::string_view currentIMFFixdate() {
  thread_local std::chrono::system_clock::time_point cached_second{};
  thread_local std::string text;
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  // Testing for a different second, not a later one, also renews the text when the clock is set
  // back.
  if (now != cached_second || text.empty()) {
    text = formatIMFFixdate(now);
    cached_second = now;
  }
  return text;
}

}  // namespace vintrale::http
