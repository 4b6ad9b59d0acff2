#pragma once
// TLogKeeper: keeps the daily log files in check while the program runs. When the KeepLogDays
// setting is above 0 it removes the old ones (config::KeepLogDays) at once, and again at each
// local midnight while the main thread's event loop runs. Main thread only; made after the log
// file and destroyed before it.
#include <QTimer>

#include "Clock.h"

namespace config {
class TLogFile;
class TSysOption;
}  // namespace config

namespace shell {

class TLogKeeper {
 public:
  TLogKeeper(const config::TSysOption& sysOption, config::TLogFile& logFile,
             platform::TClock clock = platform::SystemClock());

 private:
  void RemoveAndRearm();

  const config::TSysOption& SysOption_;
  config::TLogFile& LogFile_;
  platform::TClock Clock_;
  QTimer Midnight_;
};

}  // namespace shell
