// The program entry: brings the process-wide objects up in their fixed order, runs the main
// window (or the headless service) until it is closed or the system asks the program to stop,
// and takes everything down in the reverse order.
#include <QApplication>
#include <QCoreApplication>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "AppContext.h"
#include "Clock.h"
#include "FileUtil.h"
#include "LogFileUnit.h"
#include "DoorlockMessageHandlerUnit.h"
#include "DoorlockRecordManagerUnit.h"
#include "MainFormUnit.h"
#include "OptionUnit.h"
#include "T307V9DoorlockUnit.h"
#include "StopSignals.h"
#include "SysOptionUnit.h"

namespace {

bool ParseArguments(int argc, char** argv, bool& headless) {
  headless = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--headless") == 0) {
      headless = true;
    } else {
      std::fprintf(stderr, "未知参数: %s\n用法: DoorlockInterface [--headless]\n", argv[i]);
      return false;
    }
  }
  return true;
}

// Without a display Qt can only abort; say so plainly instead.
bool HasDisplay() {
#if defined(__linux__)
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
    if (const char* value = std::getenv(name); value && *value) return true;
  return false;
#else
  return true;
#endif
}

}  // namespace

int main(int argc, char** argv) {
  bool headless = false;
  if (!ParseArguments(argc, argv, headless)) return 2;
  if (!headless && !HasDisplay()) {
    std::fprintf(stderr, "没有可用的显示器，无法打开主窗口。请在图形桌面中启动，或使用 --headless 参数。\n");
    return 2;
  }
  std::signal(SIGPIPE, SIG_IGN);  // a peer that went away is an error of the write, not a death
  shell::BlockStopSignals();

  // The application object comes first: Qt loads its database drivers as plugins, which needs it.
  std::unique_ptr<QCoreApplication> application;
  if (headless)
    application = std::make_unique<QCoreApplication>(argc, argv);
  else
    application = std::make_unique<QApplication>(argc, argv);
  shell::TStopSignalWatcher stopSignals;

  const auto folder = platform::ProgramFolder();
  config::TSysOption SysOption(folder / "Option.ini");
  SysOption.Load();
  config::TLogFile LogFile(config::TLogFile::NameForDate(folder, platform::SystemClock()()),
                           SysOption);
  doorlock::TDoorlockRecordManager DoorlockRecordManager(
      doorlock::TDatabaseSettings::Load(folder / "Option.ini", folder), LogFile);
  doorlock::TOption Option(folder / "Option.ini");
  Option.Load();

  platform::TStdErrReport stdErrReport;
  platform::TMessageBoxReport messageBoxReport;
  platform::TUserReport& report = headless ? static_cast<platform::TUserReport&>(stdErrReport)
                                           : messageBoxReport;

  // The device lives until after the window has gone; it is freed also when running fails.
  auto device = std::make_unique<doorlock::TT307V9Doorlock>(Option, LogFile, report,
                                                            folder / T307V9LibraryName);
  device->OpenPort();

  shell::TAppContext context(SysOption, LogFile, report);
  context.InterfaceKind = shell::DoorlockKind;
  context.DoorlockDevice = device.get();
  std::mutex DoorlockOperationLock;
  doorlock::TDoorlockContext doorlockContext{
      SysOption,     LogFile, DoorlockRecordManager, device.get(), DoorlockOperationLock,
      context.KeepConnection, platform::SystemClock()};
  context.CreateHandler = [&doorlockContext] {
    return std::make_unique<doorlock::TDoorlockMessageHandler>(doorlockContext);
  };
  const int code = headless ? shell::RunHeadless(context) : shell::RunMainForm(context);

  if (context.OutlastingThreads > 0) {
    // A connection thread that would not end may be inside the encoder library or still use the
    // objects below; every record is already on disk, so leave without closing or releasing.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
  }
  device->ClosePort();
  return code;
}
