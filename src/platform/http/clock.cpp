/*
 * Turns the wall clock into text for HTTP dates and log lines. Both stamps go through
 * BrokenDown(), in UTC or local time; the date is kept per thread, so no lock is needed, while the
 * log prefix is formatted anew for each line.
 */
#include "platform/http/clock.hpp"

#include <cstdio>
#include <ctime>

namespace vintrale::http {
namespace {

// Indexed by tm_wday, where 0 is Sunday; fixed tables keep the names English whatever the locale.
constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::tm BrokenDown(std::time_t t, bool local) {
  std::tm tm{};
#ifdef _WIN32
  if (local) {
    localtime_s(&tm, &t);
  } else {
    gmtime_s(&tm, &t);
  }
#else
  if (local) {
    localtime_r(&t, &tm);
  } else {
    gmtime_r(&t, &tm);
  }
#endif
  return tm;
}

}  // namespace

std::string_view ImfFixdateNow() {
  thread_local std::time_t cached_second = -1;
  thread_local char text[32];
  thread_local int length = 0;
  std::time_t now = std::time(nullptr);
  // The text is 29 characters and a terminator, so it fits; within one second the same buffer is
  // returned unformatted.
  if (now != cached_second) {
    std::tm tm = BrokenDown(now, false);
    length = std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT",
                           kDays[tm.tm_wday], tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900,
                           tm.tm_hour, tm.tm_min, tm.tm_sec);
    cached_second = now;
  }
  return {text, static_cast<std::size_t>(length)};
}

std::string LocalLogPrefix() {
  std::tm tm = BrokenDown(std::time(nullptr), true);
  char text[32];
  int n = std::snprintf(text, sizeof text, "%04d/%02d/%02d %02d:%02d:%02d ", tm.tm_year + 1900,
                        tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return {text, static_cast<std::size_t>(n)};
}

void LogLine(std::string_view text) {
  std::string line = LocalLogPrefix();
  line.append(text);
  line.push_back('\n');
  // The line is built whole first, so that lines from several threads do not mix.
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace vintrale::http
