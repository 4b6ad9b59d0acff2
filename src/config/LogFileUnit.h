#pragma once
// TLogFile: the daily log file. Write appends one line "yyyy-mm-dd hh:nn:ss <message>" + CR LF
// in code page 936 and returns only when the line is in the file. One lock serialises all
// writers, so lines never interleave. Input/output errors lose the entry silently; nothing is
// written at all while the WriteLog setting is off. Any thread may call Write.
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "Clock.h"

namespace config {

class TSysOption;

class TLogFile {
 public:
  TLogFile(std::filesystem::path fileName, const TSysOption& sysOption,
           platform::TClock clock = platform::SystemClock());

  // The file for a run started at `start` in `folder`: "yyyymmdd.LOG".
  static std::filesystem::path NameForDate(const std::filesystem::path& folder,
                                           std::chrono::system_clock::time_point start);

  const std::filesystem::path FileName;

  void Write(std::string_view message);

 private:
  const TSysOption& SysOption_;
  platform::TClock Clock_;
  std::mutex Mutex_;
};

}  // namespace config
