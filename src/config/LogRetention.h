#pragma once
// Keeping old daily log files in check. RemoveOldLogs deletes from the program folder the log
// files of this program's own "yyyymmdd.LOG" form (eight digits naming a real date, then ".LOG",
// a plain file) whose date lies more than `keepDays` days before `today`; every other file, the
// file the running program writes, and logs dated today or later stay. keepDays <= 0 keeps
// everything. A file that cannot be removed is named in the result and left alone. Any thread
// may call; the folder is not locked against others.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace config {

class TLogFile;
class TSysOption;

// The date a log file's name gives, or nullopt when the name is not of the "yyyymmdd.LOG" form.
std::optional<std::chrono::year_month_day> LogFileDate(std::string_view fileName);

struct TLogRemoval {
  int Removed = 0;
  std::vector<std::string> Failed;  // "<file name>: <reason>"
};

TLogRemoval RemoveOldLogs(const std::filesystem::path& folder, int keepDays,
                          std::chrono::year_month_day today,
                          const std::filesystem::path& inUse);

// RemoveOldLogs for the running program: the log file's folder, SysOption.KeepLogDays, the local
// date of `now`, sparing the log file itself; writes one line into the log when it removed or
// failed to remove anything.
void KeepLogDays(const TSysOption& sysOption, TLogFile& logFile,
                 std::chrono::system_clock::time_point now);

}  // namespace config
