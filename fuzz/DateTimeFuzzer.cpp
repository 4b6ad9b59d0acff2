// The date-time conversions fed any text and any parts.
//   - A request date and time that is read gives a date-time whose parts, written again as
//     "yyyy-MM-dd" and "hh:mm:ss", read back to the same value; an unreadable one raises
//     EConvertError and nothing else.
//   - Parts that encode decode to the same parts, and moving by n minutes and back returns to
//     the same value.
// Input: the date, a zero byte, the time; when it is at least 36 bytes long its first 36 bytes
// are also taken as seven 32-bit parts and a 64-bit number of minutes.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "DateTime.h"
#include "DoorlockRequestFields.h"
#include "FuzzSupport.h"

namespace {

std::string Describe(const platform::TDateTimeParts& p) {
  char text[96];
  std::snprintf(text, sizeof text, "%d-%d-%d %d:%d:%d.%d", p.Year, p.Month, p.Day, p.Hour,
                p.Minute, p.Second, p.Millisecond);
  return text;
}

bool SameParts(const platform::TDateTimeParts& a, const platform::TDateTimeParts& b) {
  return a.Year == b.Year && a.Month == b.Month && a.Day == b.Day && a.Hour == b.Hour &&
         a.Minute == b.Minute && a.Second == b.Second && a.Millisecond == b.Millisecond;
}

void RequestText(std::string_view date, std::string_view time) {
  platform::TDateTime value = 0;
  try {
    value = doorlock::RequestTextToDateTime(date, time);
  } catch (const doorlock::EConvertError&) {
    return;
  }
  const auto p = platform::DecodeDateTime(value);
  if (p.Millisecond != 0) fuzzsupport::Broken("a request time with milliseconds: " + Describe(p));
  char again[2][32];
  std::snprintf(again[0], sizeof again[0], "%04d-%02d-%02d", p.Year, p.Month, p.Day);
  std::snprintf(again[1], sizeof again[1], "%02d:%02d:%02d", p.Hour, p.Minute, p.Second);
  platform::TDateTime reread = -1;
  try {
    reread = doorlock::RequestTextToDateTime(again[0], again[1]);
  } catch (const doorlock::EConvertError&) {
  }
  if (reread != value)
    fuzzsupport::Broken(std::string(again[0]) + " " + again[1] + " does not read back");
}

void Parts(const std::uint8_t* data) {
  std::int32_t fields[7];
  std::int64_t minutes = 0;
  std::memcpy(fields, data, sizeof fields);
  std::memcpy(&minutes, data + sizeof fields, sizeof minutes);
  const platform::TDateTimeParts p{fields[0], fields[1], fields[2], fields[3],
                                   fields[4], fields[5], fields[6]};
  const auto value = platform::TryEncodeDateTime(p);
  if (!value) return;
  // Dates before the epoch of the form are not used by the program.
  if (*value < 0) return;
  const auto back = platform::DecodeDateTime(*value);
  if (!SameParts(back, p)) fuzzsupport::Broken(Describe(p) + " decodes as " + Describe(back));
  minutes %= 10'000'000'000LL;  // about 19,000 years either way
  const auto moved = platform::IncMinute(*value, minutes);
  if (platform::IncMinute(moved, -minutes) != *value)
    fuzzsupport::Broken(Describe(p) + " moved by " + std::to_string(minutes) + " minutes and back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  const auto fields = fuzzsupport::Fields(fuzzsupport::AsText(data, size), 2);
  RequestText(fields[0], fields[1]);
  if (size >= 36) Parts(data);
  return 0;
}
