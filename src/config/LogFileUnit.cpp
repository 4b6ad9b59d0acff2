#include "LogFileUnit.h"

#include <cstdio>

#include "Gbk.h"
#include "SysOptionUnit.h"

namespace config {

TLogFile::TLogFile(std::filesystem::path fileName, const TSysOption& sysOption,
                   platform::TClock clock)
    : FileName(std::move(fileName)),
      SysOption_(sysOption),
      Clock_(std::move(clock)),
      File_(FileName) {}

std::filesystem::path TLogFile::NameForDate(const std::filesystem::path& folder,
                                            std::chrono::system_clock::time_point start) {
  const auto t = platform::ToLocalTime(start);
  char name[32];
  std::snprintf(name, sizeof name, "%04d%02d%02d.LOG", t.Year, t.Month, t.Day);
  return folder / name;
}

void TLogFile::Write(std::string_view message) {
  if (!SysOption_.WriteLog) return;

  // The entry with room for its stamp in front, converted before the lock is taken.
  constexpr size_t StampLength = 20;  // "yyyy-mm-dd hh:nn:ss "
  std::string entry(StampLength, ' ');
  entry += platform::Utf8ToGbk(message);
  entry += "\r\n";

  std::scoped_lock lock(Mutex_);
  const auto t = platform::ToLocalTime(Clock_());
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d ", t.Year, t.Month, t.Day,
                t.Hour, t.Minute, t.Second);
  entry.replace(0, StampLength, stamp);
  File_.Append(entry);
}

}  // namespace config
