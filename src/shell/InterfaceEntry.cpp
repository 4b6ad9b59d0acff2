#include "InterfaceEntry.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

#include "ChildProcess.h"
#include "Clock.h"
#include "DataFolderLock.h"
#include "FileUtil.h"
#include "IniFile.h"
#include "Journal.h"
#include "ListenerHostUnit.h"
#include "LogFileUnit.h"
#include "LogKeeperUnit.h"
#include "Metrics.h"
#include "PasswordCommands.h"
#include "ProcessFigures.h"
#include "ProgramVersion.h"
#include "ServiceWatch.h"
#include "SettingsProblems.h"
#include "SettingsTable.h"
#include "StopSignals.h"
#include "SysOptionUnit.h"
#include "Translations.h"

namespace shell {

namespace {

// How the program was asked to run: its one optional mode argument.
enum class TRunMode { Window, Headless, SetPassword, HashPassword, CheckSettings, Version, Help };

struct TModeArgument {
  const char* Argument;
  TRunMode Mode;
  const char* Meaning;  // for --help
};
constexpr TModeArgument ModeArguments[] = {
    {"--headless", TRunMode::Headless, "不打开窗口运行：屏幕日志写到标准输出，错误写到标准错误"},
    {"--set-password", TRunMode::SetPassword,
     "从标准输入读入新的管理员密码，以散列形式保存到数据目录的 Option.ini"},
    {"--hash-password", TRunMode::HashPassword,
     "从标准输入读入一个密码，输出其散列形式（供安装程序写入 Install.ini）"},
    {"--check-settings", TRunMode::CheckSettings,
     "检查数据目录中的 Option.ini（含编码器与 [Fias]）和编码器库，每个问题输出一行；"
     "没有问题时退出码为 0，否则为 1。重启程序之前先运行它"},
    {"--version", TRunMode::Version, "显示版本号"},
    {"--help", TRunMode::Help, "显示本说明"},
};
constexpr const char* DataDirArgument = "--data-dir";
constexpr const char* UserDataFolderName = "doorlock-interface";
constexpr const char* FirstOptionsName = "Option-first.ini";
constexpr const char* DataDirMeaning =
    "程序写入的文件（Option.ini、Install.ini、Client.db、日志、PendingRecords.jsonl）所在的目录，"
    "默认为程序所在目录；带窗口的程序不能写入程序目录时，默认为 $XDG_DATA_HOME/doorlock-interface"
    "（或 ~/.local/share/doorlock-interface）";

struct TArguments {
  TRunMode Mode;
  std::optional<std::filesystem::path> DataDir;
};

std::string ProgramName(char** argv) { return std::filesystem::path(argv[0]).filename().string(); }

std::string UsageLine(const std::string& program) {
  std::string line = "用法: " + program + " [" + DataDirArgument + " 目录] [";
  for (const auto& argument : ModeArguments) {
    if (&argument != ModeArguments) line += " | ";
    line += argument.Argument;
  }
  return line + "]\n";
}

std::optional<TArguments> ParseArguments(int argc, char** argv, bool windowed) {
  TArguments parsed{windowed ? TRunMode::Window : TRunMode::Headless, std::nullopt};
  bool modeGiven = false;
  const auto refuse = [&](const std::string& why) -> std::optional<TArguments> {
    std::fprintf(stderr, "%s\n%s", why.c_str(), UsageLine(ProgramName(argv)).c_str());
    return std::nullopt;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == DataDirArgument) {
      if (parsed.DataDir) return refuse("参数 " + std::string(DataDirArgument) + " 只能给出一次");
      if (i + 1 >= argc || *argv[i + 1] == '\0')
        return refuse("参数 " + std::string(DataDirArgument) + " 后面缺少目录");
      parsed.DataDir = argv[++i];
      continue;
    }
    const TModeArgument* mode = nullptr;
    for (const auto& candidate : ModeArguments)
      if (argument == candidate.Argument) mode = &candidate;
    if (!mode) return refuse("未知参数: " + std::string(argument));
    if (modeGiven) return refuse("多余的参数: " + std::string(argument));
    parsed.Mode = mode->Mode;
    modeGiven = true;
  }
  return parsed;
}

void PrintHelp(char** argv, bool windowed) {
  std::string help = UsageLine(ProgramName(argv)) +
                     (windowed ? "不带参数时打开主窗口。\n" : "本程序没有窗口：不带参数时即以无窗口方式运行。\n");
  const auto add = [&](const char* argument, const char* meaning) {
    char line[1024];
    std::snprintf(line, sizeof line, "  %-17s %s\n", argument, meaning);
    help += line;
  };
  add((std::string(DataDirArgument) + " 目录").c_str(), DataDirMeaning);
  for (const auto& argument : ModeArguments) add(argument.Argument, argument.Meaning);
  std::fputs(help.c_str(), stdout);
}

// The first settings of a new data folder, as the package ships them: beside the program (a
// program folder copied whole), else where the package puts them.
std::optional<std::filesystem::path> FirstOptionsFile(const std::filesystem::path& programFolder) {
  std::error_code error;
  for (const auto& candidate : {programFolder / FirstOptionsName,
                                std::filesystem::path("/usr/share/doorlock-interface") / FirstOptionsName})
    if (std::filesystem::is_regular_file(candidate, error)) return candidate;
  return std::nullopt;
}

// The per-user data folder of a windowed program whose own folder it may not write (one
// installed for the whole machine): made on first use, with the first settings, which serve
// this machine alone. nullopt, having said why, when it cannot be made.
std::optional<std::filesystem::path> UserDataFolder(const std::filesystem::path& programFolder) {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  std::filesystem::path base;
  if (xdg && *xdg == '/') base = xdg;  // the XDG rule: a relative value is to be ignored
  else if (home && *home == '/') base = std::filesystem::path(home) / ".local/share";
  else {
    std::fprintf(stderr, "程序目录 %s 不能写入，而 HOME 没有设置，找不到本用户的数据目录；请用 %s 指定数据目录。\n",
                 programFolder.c_str(), DataDirArgument);
    return std::nullopt;
  }
  const auto folder = base / UserDataFolderName;
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) {
    std::fprintf(stderr, "无法建立本用户的数据目录 %s：%s；请用 %s 指定数据目录。\n", folder.c_str(),
                 error.message().c_str(), DataDirArgument);
    return std::nullopt;
  }
  const auto options = config::OptionFile(folder);
  if (!std::filesystem::exists(options, error)) {
    const auto first = FirstOptionsFile(programFolder);
    if (first) std::filesystem::copy_file(*first, options, error);
    if (!first || error) {
      // Without the package's file the one thing that matters is still said: this machine only.
      platform::TIniFile ini(options);
      try {
        ini.WriteString("SysOption", "ListenAddress", config::TSysOption::ThisMachineOnly);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "无法在 %s 中写入首次设置：%s\n", folder.c_str(), e.what());
        return std::nullopt;
      }
    }
    std::fprintf(stderr, "程序目录 %s 不能写入，已建立本用户的数据目录 %s（只接受本机连接）。\n",
                 programFolder.c_str(), folder.c_str());
  }
  return folder;
}

// The folder the program writes into: the program's own, or the one --data-dir names, which must
// be there already (the service's unit makes it; a mistyped name must not become a new folder).
// A windowed program that may not write its own folder keeps its data per user instead.
std::optional<std::filesystem::path> DataFolder(const TArguments& arguments, bool windowed) {
  if (!arguments.DataDir) {
    const auto folder = platform::ProgramFolder();
    if (!windowed || ::access(folder.c_str(), W_OK) == 0) return folder;
    return UserDataFolder(folder);
  }
  std::error_code error;
  const auto folder = std::filesystem::absolute(*arguments.DataDir, error).lexically_normal();
  if (error || !std::filesystem::is_directory(folder, error)) {
    std::fprintf(stderr, "数据目录 %s 不存在或不是目录。\n", arguments.DataDir->c_str());
    return std::nullopt;
  }
  return folder;
}

constexpr const char* FolderRefusalCaption = "数据目录已被占用";

// Why this program may not serve from the data folder: another program has it (named by its
// process id), or its lock file cannot be had at all.
std::string FolderRefusal(const std::filesystem::path& folder, const platform::TDataFolderLock& lock) {
  if (!lock.Problem().empty())
    return lock.Problem() + "，无法确保数据目录 " + folder.string() + " 只由一个程序使用";
  const std::string holder = lock.Holder() ? "（进程号 " + std::to_string(*lock.Holder()) + "）"
                                           : "（进程号不明）";
  return "数据目录 " + folder.string() + " 已由另一个程序" + holder + "使用，同一数据目录只能运行一个程序";
}

// --check-settings: one line per problem on standard output, and the outcome on standard error.
int CheckSettings(const std::filesystem::path& dataFolder, int interfaceKind,
                  const TSettingsCheck& checkKind) {
  config::TSysOption sysOption(config::OptionFile(dataFolder));
  sysOption.Load();
  const kind::TInterfaceModule kindInfo(interfaceKind);
  std::vector<std::string> problems = SysOptionProblems(sysOption, kindInfo.PortNo(sysOption));
  if (checkKind && sysOption.LoadError.empty())
    for (auto& problem : checkKind(platform::ProgramFolder(), dataFolder, sysOption))
      problems.push_back(std::move(problem));
  for (const std::string& problem : problems) std::printf("%s\n", problem.c_str());
  std::fflush(stdout);
  const std::string file = sysOption.FileName.string();
  std::error_code error;
  if (!problems.empty())
    std::fprintf(stderr, "设置检查：%s 有 %zu 个问题，改正后再重启程序\n", file.c_str(), problems.size());
  else if (!std::filesystem::exists(sysOption.FileName, error))
    std::fprintf(stderr, "设置检查：%s 不存在，程序将全部取默认值\n", file.c_str());
  else
    std::fprintf(stderr, "设置检查：%s 没有发现问题\n", file.c_str());
  return problems.empty() ? 0 : 1;
}

}  // namespace

int RunHeadless(TAppContext& context) {
  // On the journal, the on-screen lines are information.
  const bool journal = platform::StreamIsJournal(STDOUT_FILENO);
  const auto print = [journal](const std::string& line) {
    std::string text = line + "\n";
    if (journal) text = platform::PriorityLines(text, platform::TPriority::Information);
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
  };
  TListenerHost host(context, print);
  try {
    host.StartListener();
  } catch (const std::exception& e) {
    context.Report.ShowError(context.Module.Info().Title, e.what());
    return 1;
  }
  print(PortLine(host.Port()));
  int code = 0;
  {
    // Ready once the listener is bound (the devices were opened before): the service manager and
    // the monitoring see it from here until the stop begins.
    TServiceWatch watch(context, host);
    code = QCoreApplication::exec();
    watch.BeginStop();
  }
  host.StopListener();
  return code;
}

int RunInterface(int argc, char** argv, int interfaceKind, const TModuleFactory& makeModule,
                 TWindowFront* window, const TSettingsCheck& checkSettings) {
  const auto arguments = ParseArguments(argc, argv, window != nullptr);
  if (!arguments) return 2;
  const TRunMode mode = arguments->Mode;
  if (mode == TRunMode::HashPassword) return config::HashPasswordCommand(stdin, stdout, stderr);
  if (mode == TRunMode::Help) {
    PrintHelp(argv, window != nullptr);
    return 0;
  }
  if (mode == TRunMode::Version) {
    std::printf("%s %s\n", ProgramName(argv).c_str(), ProgramVersion);
    return 0;
  }
  const auto dataFolder = DataFolder(*arguments, window != nullptr);
  if (!dataFolder) return 2;
  // The password command needs nothing but the settings file: no listener, log, device or store.
  if (mode == TRunMode::SetPassword)
    return config::SetPasswordCommand(config::OptionFile(*dataFolder), stdin, stdout, stderr);
  if (mode == TRunMode::CheckSettings) return CheckSettings(*dataFolder, interfaceKind, checkSettings);
  const bool headless = mode == TRunMode::Headless;
  if (!headless && !window->CanOpen()) {
    std::fprintf(stderr, "没有可用的显示器，无法打开主窗口。请在图形桌面中启动，或使用 --headless 参数。\n");
    return 2;
  }
  std::signal(SIGPIPE, SIG_IGN);  // a peer that went away is an error of the write, not a death
  platform::RaiseOpenFileLimit();  // a thousand idle connections must not lock the PMS out
  // What an encoder library forks off into a session of its own comes to us once its parent
  // ends, instead of to init, and ends with its helper (TChildProcess::EndsOrphans).
  platform::TChildProcess::AdoptOrphans();
  BlockStopSignals();

  // The application object comes first: Qt loads its database drivers as plugins, which needs it.
  std::unique_ptr<QCoreApplication> application =
      headless ? std::make_unique<QCoreApplication>(argc, argv) : window->MakeApplication(argc, argv);
  TStopSignalWatcher stopSignals;

  const auto folder = platform::ProgramFolder();
  platform::InstallToolkitTranslations(application ? *application : *QCoreApplication::instance(),
                                       folder);
  config::TSysOption SysOption(config::OptionFile(*dataFolder));
  SysOption.Load();
  config::TLogFile LogFile(config::TLogFile::TDaily{*dataFolder}, SysOption);
  // Without a window, standard error is where a person looks (the service's journal): every
  // failure the log records is said there too, on the journal with its priority.
  const bool journal = headless && platform::StreamIsJournal(STDERR_FILENO);
  LogFile.EchoFailures(headless, journal);
  platform::TStdErrReport stdErrReport(journal);
  platform::TUserReport& report = headless ? static_cast<platform::TUserReport&>(stdErrReport)
                                           : window->Report();

  // One program per data folder: a second one must not touch the store, the pending records or
  // an encoder that the first one serves. Only the log is shared, to say so.
  const platform::TDataFolderLock folderLock(*dataFolder);
  if (!folderLock.Held()) {
    const std::string why = FolderRefusal(*dataFolder, folderLock);
    if (headless) {
      const std::string said = why + "；本程序退出";
      LogFile.Write(said);
      report.ShowError(FolderRefusalCaption, said);
      return 1;
    }
    const std::string said = why + NoRequestsServed;
    LogFile.Write(said);
    std::fprintf(stderr, "%s\n", said.c_str());
    report.ShowError(FolderRefusalCaption, said);
    kind::TInterfaceModule idle(interfaceKind);
    TAppContext context(SysOption, LogFile, report, idle);
    context.ServesNothing = said;
    return window->Run(context);
  }

  // Old daily logs go now and at each midnight, when KeepLogDays asks for it.
  TLogKeeper logKeeper(SysOption, LogFile);
  // A hang-up is no stop, and there are no settings to read again: say what applies them.
  const auto hangUp = stopSignals.OnHangUp([&SysOption, &LogFile] {
    if (!SysOption.WriteLog) {
      LogFile.WriteNotice("收到 SIGHUP：设置只在启动时读取，重启程序后生效；日志未开启（WriteLog=0），没有要重新打开的日志文件");
      return;
    }
    LogFile.ReopenFile();
    LogFile.WriteNotice("收到 SIGHUP：设置只在启动时读取，重启程序后生效；日志文件已重新打开");
  });

  // Keys written twice, an empty password, a file anyone may change: the program runs on the
  // settings as read, and says what it made of them.
  config::TellSettingsProblems(LogFile, report, "设置文件需要检查", SysOption.Notices);
  if (!SysOption.LoadError.empty()) {
    // The program runs on its defaults (another port, records off) and serves this machine only:
    // say so everywhere. Headless, the report is standard error (the journal, with priority err).
    LogFile.Write(SysOption.LoadError);
    if (!headless) std::fprintf(stderr, "%s\n", SysOption.LoadError.c_str());
    report.ShowError("设置文件无法读取", SysOption.LoadError);
  }

  // The service's figures, when a headless run is to serve them; the module adds its own.
  std::unique_ptr<platform::TMetrics> metrics;
  if (headless && SysOption.MetricsPort > 0) {
    metrics = std::make_unique<platform::TMetrics>();
    metrics->Gauge("doorlock_build_info", "The program's version.", [] { return 1.0; },
                   {{"version", ProgramVersion}});
    platform::AddProcessFigures(*metrics);
  }

  // The module, and with it the device, lives until after the window has gone.
  const std::unique_ptr<kind::TInterfaceModule> module =
      makeModule(kind::TModuleInputs{folder, *dataFolder, SysOption, LogFile, report, metrics.get()});
  module->OpenDevice();

  TAppContext context(SysOption, LogFile, report, *module);
  context.Metrics = metrics.get();
  const int code = headless ? RunHeadless(context) : window->Run(context);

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
