#pragma once
// The shared date-time form: local date and time as days since 30 December 1899 00:00, the time
// of day being the fraction; 0 stands for "no time". Arithmetic goes through whole milliseconds,
// so adding minutes is exact. Dates before 1899-12-30 are not used by the program.
#include <cstdint>
#include <optional>
#include <string>

#include "Clock.h"

namespace platform {

using TDateTime = double;

struct TDateTimeParts {
  int Year = 1899, Month = 12, Day = 30, Hour = 0, Minute = 0, Second = 0, Millisecond = 0;
};

// nullopt when a part is out of its range (month 13, 30 February, hour 24, ...).
std::optional<TDateTime> TryEncodeDateTime(const TDateTimeParts& parts);
TDateTimeParts DecodeDateTime(TDateTime value);

// Milliseconds since 1899-12-30 00:00, rounded to the nearest.
std::int64_t ToMilliseconds(TDateTime value);
TDateTime FromMilliseconds(std::int64_t milliseconds);

// "yyyy-MM-dd hh:mm:ss", for messages.
std::string DateTimeToText(TDateTime value);

TDateTime IncMinute(TDateTime value, std::int64_t minutes);

// The present local time by `clock`.
TDateTime Now(const TClock& clock);

}  // namespace platform
