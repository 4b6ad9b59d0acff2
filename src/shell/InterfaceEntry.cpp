#include "InterfaceEntry.h"

#include <QApplication>
#include <QCoreApplication>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

#include "AppContext.h"
#include "Clock.h"
#include "FileUtil.h"
#include "LogFileUnit.h"
#include "LogKeeperUnit.h"
#include "MainFormUnit.h"
#include "MessageBoxReport.h"
#include "PasswordCommands.h"
#include "ProgramVersion.h"
#include "SettingsTable.h"
#include "StopSignals.h"
#include "SysOptionUnit.h"
#include "Translations.h"

namespace shell {

namespace {

// How the program was asked to run: its one optional argument.
enum class TRunMode { Window, Headless, SetPassword, HashPassword, Version, Help };

struct TModeArgument {
  const char* Argument;
  TRunMode Mode;
  const char* Meaning;  // for --help
};
constexpr TModeArgument ModeArguments[] = {
    {"--headless", TRunMode::Headless, "不打开窗口运行：屏幕日志写到标准输出，错误写到标准错误"},
    {"--set-password", TRunMode::SetPassword,
     "从标准输入读入新的管理员密码，以散列形式保存到程序目录的 Option.ini"},
    {"--hash-password", TRunMode::HashPassword,
     "从标准输入读入一个密码，输出其散列形式（供安装程序写入 Install.ini）"},
    {"--version", TRunMode::Version, "显示版本号"},
    {"--help", TRunMode::Help, "显示本说明"},
};

std::string UsageLine(const std::string& program) {
  std::string line = "用法: " + program + " [";
  for (const auto& argument : ModeArguments) {
    if (&argument != ModeArguments) line += " | ";
    line += argument.Argument;
  }
  return line + "]\n";
}

std::string ProgramName(char** argv) { return std::filesystem::path(argv[0]).filename().string(); }

std::optional<TRunMode> ParseArguments(int argc, char** argv) {
  if (argc < 2) return TRunMode::Window;
  if (argc == 2)
    for (const auto& argument : ModeArguments)
      if (std::strcmp(argv[1], argument.Argument) == 0) return argument.Mode;
  std::fprintf(stderr, "未知参数: %s\n%s", argv[argc - 1], UsageLine(ProgramName(argv)).c_str());
  return std::nullopt;
}

void PrintHelp(char** argv) {
  std::string help = UsageLine(ProgramName(argv)) + "不带参数时打开主窗口。\n";
  for (const auto& argument : ModeArguments) {
    char line[512];
    std::snprintf(line, sizeof line, "  %-17s %s\n", argument.Argument, argument.Meaning);
    help += line;
  }
  std::fputs(help.c_str(), stdout);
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

int RunInterface(int argc, char** argv, const TModuleFactory& makeModule) {
  const auto mode = ParseArguments(argc, argv);
  if (!mode) return 2;
  // The password commands need nothing but the settings file: no listener, log, device or store.
  if (*mode == TRunMode::SetPassword)
    return config::SetPasswordCommand(config::OptionFile(platform::ProgramFolder()), stdin,
                                      stdout, stderr);
  if (*mode == TRunMode::HashPassword) return config::HashPasswordCommand(stdin, stdout, stderr);
  if (*mode == TRunMode::Help) {
    PrintHelp(argv);
    return 0;
  }
  if (*mode == TRunMode::Version) {
    std::printf("%s %s\n", std::filesystem::path(argv[0]).filename().c_str(), ProgramVersion);
    return 0;
  }
  const bool headless = *mode == TRunMode::Headless;
  if (!headless && !HasDisplay()) {
    std::fprintf(stderr, "没有可用的显示器，无法打开主窗口。请在图形桌面中启动，或使用 --headless 参数。\n");
    return 2;
  }
  std::signal(SIGPIPE, SIG_IGN);  // a peer that went away is an error of the write, not a death
  platform::RaiseOpenFileLimit();  // a thousand idle connections must not lock the PMS out
  BlockStopSignals();

  // The application object comes first: Qt loads its database drivers as plugins, which needs it.
  std::unique_ptr<QCoreApplication> application;
  if (headless)
    application = std::make_unique<QCoreApplication>(argc, argv);
  else
    application = std::make_unique<QApplication>(argc, argv);
  TStopSignalWatcher stopSignals;

  const auto folder = platform::ProgramFolder();
  platform::InstallToolkitTranslations(*application, folder);
  config::TSysOption SysOption(config::OptionFile(folder));
  SysOption.Load();
  config::TLogFile LogFile(config::TLogFile::NameForDate(folder, platform::SystemClock()()),
                           SysOption);
  // Old daily logs go now and at each midnight, when KeepLogDays asks for it.
  TLogKeeper logKeeper(SysOption, LogFile);

  platform::TStdErrReport stdErrReport;
  platform::TMessageBoxReport messageBoxReport;
  platform::TUserReport& report = headless ? static_cast<platform::TUserReport&>(stdErrReport)
                                           : messageBoxReport;

  if (!SysOption.LoadError.empty()) {
    // The program runs on its defaults (another port, records off): say so everywhere.
    LogFile.Write(SysOption.LoadError);
    if (!headless) std::fprintf(stderr, "%s\n", SysOption.LoadError.c_str());
    report.ShowError("设置文件无法读取", SysOption.LoadError);
  }

  // The module, and with it the device, lives until after the window has gone.
  const std::unique_ptr<kind::TInterfaceModule> module =
      makeModule(kind::TModuleInputs{folder, SysOption, LogFile, report});
  module->OpenDevice();

  TAppContext context(SysOption, LogFile, report, *module);
  const int code = headless ? RunHeadless(context) : RunMainForm(context);

  if (context.OutlastingThreads > 0) {
    // A connection thread that would not end may be inside the device or still use the objects
    // below; every record is already on disk, so leave without closing or releasing.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
  }
  module->CloseDevice();
  return code;
}

}  // namespace shell
