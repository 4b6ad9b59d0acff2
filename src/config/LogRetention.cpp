/*
 * Deletes daily log files once they are older than the configured number of days. KeepLogDays
 * takes the local date and the log's current file, and RemoveOldLogs goes through that file's
 * folder, judging age by the date LogFileDate reads from each name, not by file times. Removals
 * and failures come back as a result and are written to the log itself.
 */
#include "LogRetention.h"

#include <system_error>

#include "Clock.h"
#include "LogFileUnit.h"
#include "SysOptionUnit.h"

namespace config {

namespace {

constexpr std::string_view LogSuffix = ".LOG";
constexpr std::size_t DigitCount = 8;

}  // namespace

std::optional<std::chrono::year_month_day> LogFileDate(std::string_view fileName) {
  // The length test also keeps the digit loop within the name. Letter case counts: "20240131.log"
  // is not taken for a log.
  if (fileName.size() != DigitCount + LogSuffix.size() || !fileName.ends_with(LogSuffix))
    return std::nullopt;
  int digits[DigitCount];
  for (std::size_t i = 0; i < DigitCount; ++i) {
    if (fileName[i] < '0' || fileName[i] > '9') return std::nullopt;
    digits[i] = fileName[i] - '0';
  }
  const int year = digits[0] * 1000 + digits[1] * 100 + digits[2] * 10 + digits[3];
  const unsigned month = unsigned(digits[4] * 10 + digits[5]);
  const unsigned day = unsigned(digits[6] * 10 + digits[7]);
  const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(month),
                                         std::chrono::day(day)};
  // Refuses dates that do not exist, such as 20240230, so a file with such a name is never
  // deleted.
  if (!date.ok()) return std::nullopt;
  return date;
}

TLogRemoval RemoveOldLogs(const std::filesystem::path& folder, int keepDays,
                          std::chrono::year_month_day today,
                          const std::filesystem::path& inUse) {
  TLogRemoval result;
  // Zero or a negative number keeps every file.
  if (keepDays <= 0) return result;
  // The oldest day still kept. With today 2024-03-10 and keepDays 7 it is 2024-03-03: that day's
  // file stays and the one of 2024-03-02 goes. Counting in sys_days carries across month and year
  // ends.
  const auto oldest = std::chrono::sys_days(today) - std::chrono::days(keepDays);

  std::error_code error;
  // With an error code, a missing or unreadable folder gives an empty result instead of an
  // exception.
  std::filesystem::directory_iterator entries(folder, error);
  if (error) return result;
  for (const auto& entry : entries) {
    const auto name = entry.path().filename().string();
    const auto date = LogFileDate(name);
    if (!date || std::chrono::sys_days(*date) >= oldest) continue;
    // Only plain files: a folder or a link under such a name is someone else's doing.
    if (!entry.is_regular_file(error) || entry.is_symlink(error)) continue;
    // Compares the files themselves, not the spelling of their paths, so the log in use is spared
    // even when its date is too old.
    if (std::filesystem::equivalent(entry.path(), inUse, error)) continue;
    // False without an error means the file was already gone, which counts neither as removed nor
    // as failed.
    if (std::filesystem::remove(entry.path(), error))
      ++result.Removed;
    else if (error)
      result.Failed.push_back(name + ": " + error.message());
  }
  return result;
}

void KeepLogDays(const TSysOption& sysOption, TLogFile& logFile,
                 std::chrono::system_clock::time_point now) {
  if (sysOption.KeepLogDays <= 0) return;
  const auto local = platform::ToLocalTime(now);
  const std::chrono::year_month_day today{std::chrono::year(local.Year),
                                          std::chrono::month(unsigned(local.Month)),
                                          std::chrono::day(unsigned(local.Day))};
  // Read once, so that the folder searched and the file spared belong together even if the log
  // moves on to another day meanwhile.
  const auto current = logFile.CurrentFileName();
  const auto removal = RemoveOldLogs(current.parent_path(), sysOption.KeepLogDays, today, current);
  if (removal.Removed > 0)
    logFile.Write("已删除 " + std::to_string(removal.Removed) + " 个超过 " +
                  std::to_string(sysOption.KeepLogDays) + " 天的日志文件");
  for (const auto& failure : removal.Failed) logFile.Write("无法删除旧日志文件 " + failure);
}

}  // namespace config
