/*
 * Converts between calendar fields and a date held as a floating-point count of days from
 * 1899-12-30, the time of day being the fraction. Encoding checks the fields, then goes through a
 * day number and whole milliseconds; decoding takes the same way back. Arithmetic on minutes is
 * done in milliseconds too, so ToMilliseconds is where fractions are rounded.
 */
#include "DateTime.h"

#include <cmath>
#include <cstdio>

namespace platform {

namespace {

constexpr std::int64_t MsPerDay = 86'400'000;

// Days since 1970-01-01 of a civil date (proleptic Gregorian), and back.
constexpr std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // The year is counted from March, so a leap day falls at its end: January and February belong to
  // the year before.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Months from March repeat in runs of five with 153 days: April starts 31 days in, May 61.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, int& year, int& month, int& day) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Leap days come off before the division: the last day of an era, 146096, gives 145999 / 365 =
  // 399, where a plain division would give 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2));
}

// A constant, so that dates computed during another file's static initialisation are right.
constexpr std::int64_t EpochOffsetDays = DaysFromCivil(1899, 12, 30);  // relative to 1970-01-01

int DaysInMonth(int year, int month) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

}  // namespace

std::optional<TDateTime> TryEncodeDateTime(const TDateTimeParts& p) {
  // The month is checked before DaysInMonth uses it as an index.
  if (p.Year < 1 || p.Year > 9999 || p.Month < 1 || p.Month > 12 || p.Day < 1 ||
      p.Day > DaysInMonth(p.Year, p.Month) || p.Hour < 0 || p.Hour > 23 || p.Minute < 0 ||
      p.Minute > 59 || p.Second < 0 || p.Second > 59 || p.Millisecond < 0 || p.Millisecond > 999)
    return std::nullopt;
  const std::int64_t days =
      DaysFromCivil(p.Year, static_cast<unsigned>(p.Month), static_cast<unsigned>(p.Day)) -
      EpochOffsetDays;
  const std::int64_t ms = ((p.Hour * 60LL + p.Minute) * 60 + p.Second) * 1000 + p.Millisecond;
  return FromMilliseconds(days * MsPerDay + ms);
}

std::int64_t ToMilliseconds(TDateTime value) {
  // Rounded to the nearest, since a fraction of a day is seldom exact in binary and truncation
  // could lose a millisecond.
  return static_cast<std::int64_t>(std::llround(value * static_cast<double>(MsPerDay)));
}

TDateTime FromMilliseconds(std::int64_t ms) {
  // Rounds down, so the time of day is not negative: -21,600,000 ms is day -1 plus 0.75, which
  // sums to -0.25.
  const std::int64_t days = ms >= 0 ? ms / MsPerDay : -((-ms + MsPerDay - 1) / MsPerDay);
  const std::int64_t rest = ms - days * MsPerDay;
  return static_cast<double>(days) + static_cast<double>(rest) / static_cast<double>(MsPerDay);
}

TDateTimeParts DecodeDateTime(TDateTime value) {
  const std::int64_t ms = ToMilliseconds(value);
  std::int64_t days = ms / MsPerDay;
  std::int64_t rest = ms % MsPerDay;
  // Division truncates towards zero; -0.25 becomes 18:00 on 1899-12-29.
  if (rest < 0) {
    rest += MsPerDay;
    --days;
  }
  TDateTimeParts p;
  CivilFromDays(days + EpochOffsetDays, p.Year, p.Month, p.Day);
  p.Millisecond = static_cast<int>(rest % 1000);
  rest /= 1000;
  p.Second = static_cast<int>(rest % 60);
  rest /= 60;
  p.Minute = static_cast<int>(rest % 60);
  p.Hour = static_cast<int>(rest / 60);
  return p;
}

std::string DateTimeToText(TDateTime value) {
  const auto p = DecodeDateTime(value);
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", p.Year, p.Month, p.Day, p.Hour,
                p.Minute, p.Second);
  return text;
}

TDateTime IncMinute(TDateTime value, std::int64_t minutes) {
  return FromMilliseconds(ToMilliseconds(value) + minutes * 60'000);
}

TDateTime Now(const TClock& clock) {
  const auto now = clock();
  const auto t = ToLocalTime(now);
  // Taken from the same clock reading, as TLocalTime stops at seconds.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  return *TryEncodeDateTime({t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second, static_cast<int>(ms)});
}

}  // namespace platform
