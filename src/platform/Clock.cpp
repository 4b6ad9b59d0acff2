#include "Clock.h"

#include <ctime>

namespace platform {

TClock SystemClock() {
  return [] { return std::chrono::system_clock::now(); };
}

TLocalTime ToLocalTime(std::chrono::system_clock::time_point when) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  localtime_r(&t, &tm);
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

std::chrono::system_clock::time_point NextLocalMidnight(
    std::chrono::system_clock::time_point when) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  localtime_r(&t, &tm);
  tm.tm_mday += 1;  // mktime carries it into the next month or year
  tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
  tm.tm_isdst = -1;  // whatever daylight saving time says on that day
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

}  // namespace platform
