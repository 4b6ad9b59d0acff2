#pragma once
// The process-wide objects the shell works with, made by the program entry in their fixed order
// and handed to whoever uses them; the interface kind and its device are those of `Module`. The
// module itself was built earlier from kind::TModuleInputs, which knows no shell.
// Made on the main thread before the listener starts; after that only OutlastingThreads changes,
// on the main thread. A test builds its own set in a temporary folder.
#include <string>

#include "InterfaceKindUnit.h"
#include "LogFileUnit.h"
#include "Metrics.h"
#include "SysOptionUnit.h"
#include "UserReport.h"

namespace shell {

// What a window that serves nothing says after why (its listener could not start, its data folder
// is another program's), so that nobody takes it for one that serves.
inline constexpr const char* NoRequestsServed = "；本窗口不处理任何请求，重新启动本程序之前也不会处理";

struct TAppContext {
  TAppContext(config::TSysOption& sysOption, config::TLogFile& logFile,
              platform::TUserReport& report, kind::TInterfaceModule& module)
      : SysOption(sysOption), LogFile(logFile), Report(report), Module(module) {}

  config::TSysOption& SysOption;
  config::TLogFile& LogFile;
  platform::TUserReport& Report;
  // The running interface kind; outlives the listener.
  kind::TInterfaceModule& Module;
  // The service's figures (Metrics.h); null when nobody serves them (MetricsPort 0, a window).
  platform::TMetrics* Metrics = nullptr;
  // Connection threads still running when the listener gave up waiting for them.
  int OutlastingThreads = 0;
  // Why this run serves no requests at all (its data folder is another program's), for the
  // window's log; the window then starts no listener. Empty for a run that serves.
  std::string ServesNothing;
};

}  // namespace shell
