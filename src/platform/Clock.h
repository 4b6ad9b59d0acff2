#pragma once
// The program's sense of "now". Every place that stamps or derives a time takes a TClock, so a
// test can set the date (the log file's name, card times) without touching the system clock.
#include <chrono>
#include <functional>

namespace platform {

using TClock = std::function<std::chrono::system_clock::time_point()>;

TClock SystemClock();

// A local calendar time, broken down in the machine's time zone.
struct TLocalTime {
  int Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
};

TLocalTime ToLocalTime(std::chrono::system_clock::time_point when);

// The first local midnight after `when` (the start of the next local calendar day).
std::chrono::system_clock::time_point NextLocalMidnight(std::chrono::system_clock::time_point when);

}  // namespace platform
