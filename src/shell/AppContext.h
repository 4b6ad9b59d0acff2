#pragma once
// The process-wide objects, made by the program entry in their fixed order and handed to whoever
// uses them. A test builds its own set in a temporary folder.
#include <atomic>

#include "BaseDoorlockUnit.h"
#include "LogFileUnit.h"
#include "RequestIntake.h"
#include "SysOptionUnit.h"
#include "UserReport.h"

namespace shell {

struct TAppContext {
  TAppContext(config::TSysOption& sysOption, config::TLogFile& logFile, platform::TUserReport& report)
      : SysOption(sysOption), LogFile(logFile), Report(report) {}

  config::TSysOption& SysOption;
  config::TLogFile& LogFile;
  platform::TUserReport& Report;
  // Set once before the listener starts, only read afterwards.
  int InterfaceKind = DoorlockKind;
  // The device of the door-lock kind, owned by the entry; null while there is none.
  doorlock::TBaseDoorlock* DoorlockDevice = nullptr;
  // Makes the request handler of the running kind; empty while the kind has none.
  THandlerFactory CreateHandler;
  // Keeps door-lock connections open for further requests; written by the door-lock handler.
  std::atomic<bool> KeepConnection{false};
  // Connection threads still running when the listener gave up waiting for them.
  int OutlastingThreads = 0;
};

}  // namespace shell
