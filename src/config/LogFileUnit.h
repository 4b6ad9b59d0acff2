#pragma once
// TLogFile: the daily log file. Write appends one entry "yyyy-mm-dd hh:nn:ss <message>" + CR LF
// in code page 936 and returns only when the entry is in the file. One lock serialises all
// writers: entries never interleave, and the time stamp is taken under it, so stamps never run
// backwards in the file. The file is held open between entries; each entry checks that the path
// still names it (a file deleted or renamed by hand is created again) and that it is not marked
// read-only (the entry is dropped). An entry lands whole or not at all: after a full disk the
// next entries are whole lines. Input/output errors lose the entry silently; nothing is written
// at all while the WriteLog setting is off. Any thread may call Write.
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "AppendFile.h"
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
  platform::TAppendFile File_;  // guarded by Mutex_
};

}  // namespace config
