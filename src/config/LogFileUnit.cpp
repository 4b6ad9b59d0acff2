#include "LogFileUnit.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "FileUtil.h"
#include "Gbk.h"
#include "SysOptionUnit.h"

namespace config {

TLogFile::TLogFile(std::filesystem::path fileName, const TSysOption& sysOption,
                   platform::TClock clock)
    : FileName(std::move(fileName)), SysOption_(sysOption), Clock_(std::move(clock)) {}

std::filesystem::path TLogFile::NameForDate(const std::filesystem::path& folder,
                                            std::chrono::system_clock::time_point start) {
  const auto t = platform::ToLocalTime(start);
  char name[32];
  std::snprintf(name, sizeof name, "%04d%02d%02d.LOG", t.Year, t.Month, t.Day);
  return folder / name;
}

void TLogFile::Write(std::string_view message) {
  if (!SysOption_.WriteLog) return;

  const auto t = platform::ToLocalTime(Clock_());
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d ", t.Year, t.Month, t.Day,
                t.Hour, t.Minute, t.Second);
  std::string line = stamp;
  line += platform::Utf8ToGbk(message);
  line += "\r\n";

  if (platform::IsMarkedReadOnly(FileName)) return;
  std::scoped_lock lock(Mutex_);
  const int fd = ::open(FileName.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // disk full or another I/O error: the entry is lost
    rest.remove_prefix(static_cast<size_t>(n));
  }
  ::close(fd);
}

}  // namespace config
