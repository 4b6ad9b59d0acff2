#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <map>
#include <memory>
#include <vector>

#include "NotifySocket.h"
#include "ProgramFixture.h"
#include "libInterfaceT307V9.h"

using testsupport::TClient;
using testsupport::TRunningProgram;

namespace {
const std::string StartLine = "门锁接口监听服务器已经启动...";
const std::string StopLine = "接口监听服务器已经停止。";

// Where a program with the default ListenAddress and no AllowedPeers listens, and who may connect.
std::string OpenToAll(std::uint16_t port) {
  return "监听地址 0.0.0.0:" + std::to_string(port) +
         "（本机所有地址），接受任何地址的连接（AllowedPeers 为空）；如只应由 PMS 连接，请在 Option.ini 的 [SysOption] 中设置 AllowedPeers";
}

// Why a test of the default port does not run: it would test the other program, not ours.
constexpr const char* PortTakenReason =
    "another program holds port 8886, the default port this test needs: stop it to run the test";

// The door-lock program, started by each test itself.
struct ProgramFixture : testsupport::TProgramFixture {
  void UsePort(std::uint16_t port) {
    testsupport::WriteFile(dir / "Option.ini",
                           "[SysOption]\r\nDoorlockPortNo=" + std::to_string(port) + "\r\n");
  }
};
}  // namespace

TEST_F(ProgramFixture, StartsWithoutOptionsOnPort8886AndStopsOnSigterm) {
  if (testsupport::PortTaken(8886)) GTEST_SKIP() << PortTakenReason;
  TRunningProgram program(dir.Path());
  ASSERT_TRUE(program.WaitForLine(StartLine)) << program.Stderr();
  ASSERT_EQ(program.WaitForListeningPort(), 8886) << program.Stderr();
  {
    TClient client(8886);
    client.Send(std::string("<Request type=\"ReadCard\"/>\r\n") + '\0');
    const auto answer = client.ReadToEnd();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->rfind("<DoorResponse>", 0), 0u);
  }
  {
    TClient idle(8886);  // still waiting for its 0x00 when the program is told to stop
    program.Signal(SIGTERM);
    EXPECT_EQ(program.WaitForExit(), 0) << program.Stderr();
  }
  EXPECT_EQ(program.Stdout(), StartLine + "\n" + OpenToAll(8886) + "\n监听端口: 8886\n" + StopLine + "\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "Option.ini"));
}

TEST_F(ProgramFixture, PortZeroTakesAFreePortAndStopsOnSigint) {
  UsePort(0);
  TRunningProgram program(dir.Path());
  ASSERT_TRUE(program.WaitForLine(StartLine)) << program.Stderr();
  const auto port = program.WaitForListeningPort();
  ASSERT_TRUE(port) << program.Stderr();
  TClient client(*port);
  client.Send(std::string(1, '\0'));  // an empty request: nothing to parse, nothing answered
  EXPECT_EQ(client.ReadToEnd(), "");
  program.Signal(SIGINT);
  EXPECT_EQ(program.WaitForExit(), 0) << program.Stderr();
}

TEST_F(ProgramFixture, PortInUseEndsAHeadlessRunWithAnError) {
  UsePort(0);
  TRunningProgram first(dir.Path());
  const auto taken = first.WaitForListeningPort();
  ASSERT_TRUE(taken) << first.Stderr();
  const auto port = *taken;

  // The second program has a data folder of its own: one program per data folder.
  const auto data = dir / "second";
  std::filesystem::create_directory(data);
  testsupport::WriteFile(data / "Option.ini", "[SysOption]\r\nDoorlockPortNo=" + std::to_string(port) + "\r\n");
  TRunningProgram second(testsupport::TCommand{dir / "DoorlockInterface", {"--headless", "--data-dir", data.string()}, std::nullopt});
  const auto code = second.WaitForExit();
  ASSERT_TRUE(code.has_value());
  EXPECT_NE(*code, 0);
  EXPECT_NE(second.Stderr().find("无法在端口 " + std::to_string(port) +
                                 " 上启动监听服务器: 端口已被其他程序占用"),
            std::string::npos)
      << second.Stderr();
  first.Signal(SIGTERM);
  EXPECT_EQ(first.WaitForExit(), 0);
}

TEST_F(ProgramFixture, OpensTheEncoderOfTheProgramFolderAndLogsWhenItCannot) {
  const auto logText = [&] {
    std::string text;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
      if (entry.path().extension() == ".LOG") text += testsupport::ReadFile(entry.path());
    return text;
  };
  for (const std::string portName : {"COM1", "COM9"}) {
    testsupport::WriteFile(dir / "Option.ini", "[SysOption]\r\nDoorlockPortNo=0\r\n"
                                               "[DoorlockOption]\r\nPortName=" + portName + "\r\n");
    TRunningProgram program(dir.Path());
    ASSERT_TRUE(program.WaitForListeningPort()) << program.Stderr();
    program.Signal(SIGTERM);
    EXPECT_EQ(program.WaitForExit(), 0);
    // "加载接口失败" in code page 936
    const bool failed = logText().find("\xBC\xD3\xD4\xD8\xBD\xD3\xBF\xDA\xCA\xA7\xB0\xDC") !=
                        std::string::npos;
    EXPECT_EQ(failed, portName == "COM9") << portName;
  }
}

TEST_F(ProgramFixture, AMissingClientDbIsNamedInTheLogAndNotCreated) {
  std::filesystem::remove(dir / "Client.db");
  UsePort(0);
  TRunningProgram program(dir.Path());
  const auto port = program.WaitForListeningPort();
  ASSERT_TRUE(port) << program.Stderr();
  program.Signal(SIGTERM);
  EXPECT_EQ(program.WaitForExit(), 0);
  std::vector<std::string> lines;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
    if (entry.path().extension() == ".LOG") lines = testsupport::LogLines(entry.path());
  EXPECT_EQ(lines, (std::vector<std::string>{"数据库文件不存在: " + (dir / "Client.db").string(),
                                             OpenToAll(*port)}));
  EXPECT_FALSE(std::filesystem::exists(dir / "Client.db"));
}

TEST_F(ProgramFixture, IdleConnectionsBeyondTheInheritedLimitOfOpenFilesDoNotLockThePmsOut) {
  constexpr int Idle = 200;
  UsePort(0);
  std::unique_ptr<TRunningProgram> program;
  {
    // The program starts with a soft limit of 64 open files, as if inherited from its parent.
    rlimit saved{};
    ::getrlimit(RLIMIT_NOFILE, &saved);
    ASSERT_GT(saved.rlim_max, rlim_t{Idle * 2}) << "the hard limit is too low for this test";
    rlimit low = saved;
    low.rlim_cur = 64;
    ::setrlimit(RLIMIT_NOFILE, &low);
    program = std::make_unique<TRunningProgram>(dir.Path());
    ::setrlimit(RLIMIT_NOFILE, &saved);
  }
  const auto port = program->WaitForListeningPort();
  ASSERT_TRUE(port) << program->Stderr();
  std::vector<std::unique_ptr<TClient>> idle;
  for (int i = 0; i < Idle; ++i) idle.push_back(std::make_unique<TClient>(*port));
  TClient client(*port, std::chrono::milliseconds(20000));
  client.Send(std::string("<Request type=\"ReadCard\"/>") + '\0');
  const auto answer = client.ReadToEnd();
  ASSERT_TRUE(answer.has_value()) << "no answer while " << Idle << " connections wait";
  EXPECT_EQ(answer->rfind("<DoorResponse>", 0), 0u);
  idle.clear();
  program->Signal(SIGTERM);
  EXPECT_EQ(program->WaitForExit(), 0) << program->Stderr();
}

// An Option.ini that exists but cannot be read may be the one that kept the network out
// (ListenAddress, AllowedPeers): the service then serves this machine alone, on the default port,
// and says why in the log, on standard error (the journal), in its status line, and keeps the
// FIAS link off. An absent one keeps the defaults (StartsWithoutOptionsOnPort8886...).
namespace {
struct UnreadableOptionIni {
  const char* name;
  // Makes `file` unreadable; returns why the test cannot run here, or nothing.
  std::optional<std::string> (*make)(const std::filesystem::path& file);
  const char* why;  // as the program says it
  friend void PrintTo(const UnreadableOptionIni& c, std::ostream* out) { *out << c.name; }
};

const UnreadableOptionIni UnreadableOptionInis[] = {
    {"AFolder",
     [](const std::filesystem::path& file) -> std::optional<std::string> {
       std::filesystem::create_directory(file);
       return std::nullopt;
     },
     "它是一个文件夹，不是文件"},
    {"ModeZero",
     [](const std::filesystem::path& file) -> std::optional<std::string> {
       if (::geteuid() == 0) return "root reads a file of mode 000 all the same";
       testsupport::WriteFile(file, "[SysOption]\r\nListenAddress=0.0.0.0\r\n[Fias]\r\nMode=server\r\n");
       ::chmod(file.c_str(), 0);
       return std::nullopt;
     },
     "没有读取权限"},
    {"Utf16",
     [](const std::filesystem::path& file) -> std::optional<std::string> {
       // "[SysOption]\r\nListenAddress=0.0.0.0\r\n" as Notepad's "Unicode" saves it.
       std::string utf16 = "\xFF\xFE";
       for (const char c : std::string("[SysOption]\r\nListenAddress=0.0.0.0\r\n")) utf16 += {c, '\0'};
       testsupport::WriteFile(file, utf16);
       return std::nullopt;
     },
     "它是 UTF-16 编码的文件（或含有零字节）；设置文件须以代码页 936（GBK）或 UTF-8 编码保存"},
};

struct UnreadableOptionIniFixture : testsupport::TProgramFixture,
                                    ::testing::WithParamInterface<UnreadableOptionIni> {
  testsupport::TNotifySocket notify{dir.Path()};
};
}  // namespace

TEST_P(UnreadableOptionIniFixture, ServesThisMachineOnlyAndSaysWhy) {
  if (testsupport::PortTaken(8886)) GTEST_SKIP() << PortTakenReason;
  if (const auto cannot = GetParam().make(dir / "Option.ini")) GTEST_SKIP() << *cannot;
  TRunningProgram program(dir.Path(), "doorlock-interfaced");
  ASSERT_EQ(program.WaitForListeningPort(), 8886) << program.Stderr();  // the default port
  EXPECT_NE(program.Stdout().find("\n监听地址 127.0.0.1:8886，只接受本机连接（设置文件无法读取）\n"),
            std::string::npos)
      << program.Stdout();
  const auto ready = notify.Next();
  ASSERT_TRUE(ready) << program.Stderr();
  EXPECT_EQ(ready->rfind("READY=1\nSTATUS=监听 127.0.0.1:8886，", 0), 0u) << *ready;
  EXPECT_NE(ready->find("；设置文件无法读取，只接受本机连接"), std::string::npos) << *ready;
  {
    TClient client(8886);
    client.Send(std::string("<Request type=\"ReadCard\"/>") + '\0');
    const auto answer = client.ReadToEnd();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->rfind("<DoorResponse>", 0), 0u) << *answer;  // this machine is served
  }
  program.Signal(SIGTERM);
  EXPECT_EQ(program.WaitForExit(), 0) << program.Stderr();

  const std::string said = "设置文件 " + (dir / "Option.ini").string() + " 无法读取（" +
                           GetParam().why + "），本次运行只在 127.0.0.1 上监听、只接受本机的连接，其余设置均取默认值";
  EXPECT_NE(program.Stderr().find(said + "\n"), std::string::npos) << program.Stderr();
  EXPECT_NE(program.Stderr().find("设置文件无法读取，[Fias] 的设置没有读到\n"), std::string::npos)
      << program.Stderr();
  const auto lines = LogLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), said), lines.end());
}

// An older Option.ini with the README's block appended, or a list left empty above the real one:
// each AllowedPeers line narrows who is served, and the start says how the lines were read.
TEST_F(ProgramFixture, ARepeatedAllowedPeersServesOnlyWhatEveryLineAllows) {
  struct Case {
    const char* name;
    std::string sysOptions;
    std::string sections;
    std::string said;
  } cases[] = {
      {"two [SysOption] sections", "AllowedPeers=127.0.0.0/8, 10.9.9.9\r\n",
       "[DoorlockOption]\r\nPortName=COM1\r\n[SysOption]\r\nAllowedPeers=10.9.9.9\r\n",
       "Option.ini 的 [SysOption] 中 AllowedPeers 写了 2 次（第 3、7 行），程序只接受每一行（空行除外）都允许的地址："
       "10.9.9.9；请只留一行"},
      {"an empty line above the list", "AllowedPeers=\r\nAllowedPeers=10.9.9.9\r\n", "",
       "Option.ini 的 [SysOption] 中 AllowedPeers 写了 2 次（第 3、4 行），程序只接受每一行（空行除外）都允许的地址："
       "10.9.9.9；请只留一行"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Start(c.sysOptions, c.sections);
    if (HasFatalFailure()) return;
    EXPECT_EQ(Ask("<Request type=\"ReadCard\"/>"), "") << "a peer outside 10.9.9.9 was served";
    EXPECT_TRUE(program->WaitForErrorText("拒绝来自 127.0.0.1 的连接")) << program->Stderr();
    EXPECT_NE(program->Stderr().find(c.said + "\n"), std::string::npos) << program->Stderr();
    EXPECT_EQ(Count(c.said), 1u);
    Stop();
    for (const auto& log : LogFiles()) std::filesystem::remove(log);
  }
}

INSTANTIATE_TEST_SUITE_P(OptionIni, UnreadableOptionIniFixture, ::testing::ValuesIn(UnreadableOptionInis),
                         [](const auto& info) { return std::string(info.param.name); });

// What a folder holds but the daily logs: each path with its size and time of change.
std::map<std::string, std::pair<std::uintmax_t, std::filesystem::file_time_type>> StateWithoutLogs(
    const std::filesystem::path& folder) {
  std::map<std::string, std::pair<std::uintmax_t, std::filesystem::file_time_type>> state;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.path().extension() == ".LOG") continue;
    state[entry.path().string()] = {entry.is_regular_file() ? entry.file_size() : 0,
                                    std::filesystem::last_write_time(entry.path())};
  }
  return state;
}

// Two programs on one data folder would both save the pending records, write the store and drive
// the encoder. The second one touches none of them: it names the first one's process and ends.
TEST_F(ProgramFixture, ASecondProgramOnTheDataFolderEndsNamingTheFirstAndTouchesNothing) {
  Start();
  // The first program read the pending file at its start; a second one that read it now would
  // move this line, which is no record, to PendingRecords.rejected.jsonl.
  testsupport::WriteFile(dir / "PendingRecords.jsonl", "no record\n");
  const auto before = StateWithoutLogs(dir.Path());
  const std::string said = "数据目录 " + dir.Path().string() + " 已由另一个程序（进程号 " +
                           std::to_string(program->Pid()) + "）使用，同一数据目录只能运行一个程序；本程序退出";
  for (const char* name : {"DoorlockInterface", "doorlock-interfaced"}) {
    SCOPED_TRACE(name);
    const size_t logged = LogLines().size();
    TRunningProgram second(dir.Path(), name);
    EXPECT_EQ(second.WaitForExit(), 1) << second.Stderr();
    EXPECT_NE(second.Stderr().find(said + "\n"), std::string::npos) << second.Stderr();
    EXPECT_EQ(second.Stdout(), "") << "it began to serve";
    EXPECT_EQ(LogLines(logged), std::vector<std::string>{said});
    EXPECT_EQ(StateWithoutLogs(dir.Path()), before) << "the store, the pending records or the encoder were touched";
  }
  const std::string answer = Ask("<Request type=\"ReadCard\"/>");
  EXPECT_EQ(answer.rfind("<DoorResponse>", 0), 0u) << answer;  // the first one serves on
}

// Without a window, standard error is the service's journal: every failure the log records is
// there too, in UTF-8, so that nobody has to read the code page 936 log to learn of it.
TEST_F(ProgramFixture, FailuresOfTheServiceReachStandardErrorInUtf8) {
  const std::string issue =
      "<DoorRequest type=\"IssueCard\"><Id>x</Id><RegisterId>R</RegisterId><Building>00</Building>"
      "<Floor>01</Floor><Room>0101</Room><Guest>张三</Guest><InDate>2009-03-15</InDate>"
      "<InTime>14:35</InTime><OutDate>2009-03-17</OutDate><OutTime>12:00</OutTime><IsCopy>0</IsCopy>"
      "</DoorRequest>";
  const std::string pending = (dir / "PendingRecords.jsonl").string();
  struct Case {
    const char* name;
    std::string options;  // Option.ini after the port
    bool withoutStore;
    bool issueCard;
    std::string said;
  } cases[] = {
      {"no encoder on the port", "[DoorlockOption]\r\nPortName=COM9\r\n", false, false,
       "加载接口失败：门锁接口库 " + (dir / T307V9LibraryName).string() + " 未能打开端口 COM9（端口不存在）"},
      {"no store", "", true, false, "数据库文件不存在: " + (dir / "Client.db").string()},
      {"records pending", "[DoorlockOption]\r\nSaveDoorlockRecord=1\r\n", true, true,
       "数据库无法保存本次发卡记录，已存入待存文件 " + pending + "（共 1 条待存）"},
      {"a refused peer", "AllowedPeers=127.0.0.2\r\n", false, false,
       "拒绝来自 127.0.0.1 的连接：该地址不在 AllowedPeers 允许的范围内"},
  };
  const std::string store = testsupport::ReadFile(dir / "Client.db");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(dir / "PendingRecords.jsonl");
    if (c.withoutStore)
      std::filesystem::remove(dir / "Client.db");
    else
      testsupport::WriteFile(dir / "Client.db", store);
    testsupport::WriteFile(dir / "Option.ini", "[SysOption]\r\nDoorlockPortNo=0\r\n" + c.options);
    TRunningProgram program(dir.Path(), "doorlock-interfaced");
    const auto port = program.WaitForListeningPort();
    ASSERT_TRUE(port) << program.Stderr();
    if (c.issueCard) {
      TClient client(*port);
      client.Send(issue + '\0');
      const auto answer = client.ReadToEnd();
      ASSERT_TRUE(answer.has_value());
      EXPECT_NE(answer->find("<ResultCode>200</ResultCode>"), std::string::npos) << *answer;
    }
    if (c.options.rfind("AllowedPeers", 0) == 0) {
      TClient client(*port);
      EXPECT_EQ(client.ReadToEnd(), "");  // closed at once, unread
    }
    program.Signal(SIGTERM);
    EXPECT_EQ(program.WaitForExit(), 0);
    EXPECT_NE(program.Stderr().find(c.said + "\n"), std::string::npos) << program.Stderr();
  }
}

TEST(ProgramArguments, AnythingButHeadlessIsRefused) {
  testsupport::TTempDir dir;
  testsupport::CopyProgramFolder(dir.Path());
  const std::string program = (dir / "DoorlockInterface").string();
  EXPECT_EQ(WEXITSTATUS(std::system((program + " --bogus 2>/dev/null").c_str())), 2);
  // A window without a display is refused with a word, not a crash.
  const std::string noDisplay =
      "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " + program + " 2>&1";
  const auto run = testsupport::RunCommand(noDisplay);
  EXPECT_EQ(run.Status, 2);
  EXPECT_NE(run.Output.find("--headless"), std::string::npos) << run.Output;
}

// Asking how to use a program is no mistake: the usage on standard output, and success.
TEST(ProgramArguments, HelpPrintsTheUsageOfTheProgramAndOfEachToolBesideIt) {
  struct Case {
    const char* program;
    const char* usage;  // how the output begins
  } cases[] = {
      {"DoorlockInterface", "用法: DoorlockInterface [--data-dir 目录] [--headless | "},
      {"doorlock-interfaced", "用法: doorlock-interfaced [--data-dir 目录] [--headless | "},
      {"pms-client", "usage: pms-client "},
      {"t307v9-sim", "usage: t307v9-sim "},
      {"t307v9-helper", "usage: t307v9-helper "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    const std::string command =
        (std::filesystem::path(DOORLOCK_PROGRAM_DIR) / c.program).string() + " --help 2>/dev/null";
    const auto run = testsupport::RunCommand(command);
    EXPECT_EQ(run.Status, 0) << run.Output;
    EXPECT_EQ(run.Output.rfind(c.usage, 0), 0u) << run.Output;
  }
}

TEST(ProgramArguments, VersionPrintsTheProjectVersionAndTouchesNothing) {
  testsupport::TTempDir dir;
  testsupport::CopyProgramFolder(dir.Path());
  const auto before = std::distance(std::filesystem::directory_iterator(dir.Path()), {});
  // The tools beside it answer the same, so an administrator can tell what is installed.
  for (const std::string name : {"DoorlockInterface", "doorlock-interfaced", "pms-client", "fias-pms", "t307v9-sim"}) {
    const auto run = testsupport::RunCommand((dir / name).string() + " --version");
    EXPECT_EQ(run.Status, 0);
    EXPECT_EQ(run.Output, name + " " + DOORLOCK_VERSION + "\n");
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), before);
}
