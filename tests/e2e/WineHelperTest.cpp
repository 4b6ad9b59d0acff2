// The encoder maker's Windows DLL end to end: the real program, headless, from a copy of the
// program folder, with the stand-in's 64-bit Windows build as its library, run by the Windows
// helper under wine64. Card requests must give the same answers, log lines and card bytes as on
// the native helper, and a hang, a crash and a stop during a hang must end as they do there.
//
// Making a Wine prefix takes many seconds, so these tests share one made once per test run (the
// CTest fixture wine_prefix, tests/e2e/wine-prefix.sh), named by DOORLOCK_TEST_WINEPREFIX; the
// program is pointed at it with WINEPREFIX. One test lets the program make its own.
#include <gtest/gtest.h>

#include <sys/types.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "ChildProcess.h"
#include "Gbk.h"
#include "ProgramFixture.h"
#include "WineHelper.h"

namespace {

using testsupport::DoorResponse;
using testsupport::Framed;

namespace fs = std::filesystem;

const fs::path Windows = fs::path(DOORLOCK_PROGRAM_DIR) / "windows";

const std::string Read = "<Request type=\"ReadCard\"/>";
const std::string Erase = "<Request type=\"EraseCard\"/>";
const std::string Issue =
    "<DoorRequest type=\"IssueCard\"><Id>x</Id><RegisterId>R</RegisterId><Building>00</Building>"
    "<Floor>01</Floor><Room>0101</Room><Guest>G</Guest><InDate>2009-03-15</InDate>"
    "<InTime>14:35</InTime><OutDate>2009-03-17</OutDate><OutTime>12:00</OutTime><IsCopy>0</IsCopy>"
    "</DoorRequest>";


fs::path SharedPrefix() {
  if (const char* prefix = std::getenv("DOORLOCK_TEST_WINEPREFIX"); prefix && *prefix) return prefix;
  return fs::temp_directory_path() / ("doorlock-test-wine-" + std::to_string(::getuid()));
}

// Runs `args` with Wine's settings for `prefix`, waiting at most `seconds`.
void RunWineTool(const fs::path& program, const std::vector<std::string>& args,
                 const fs::path& prefix, int seconds) {
  if (program.empty()) return;
  platform::TChildProcess tool(program, args,
                               platform::TChildProcess::TOptions{-1, false, doorlock::WineEnvironment(prefix)});
  if (!tool.TryReap(std::chrono::seconds(seconds)))
    tool.End(std::chrono::milliseconds(0), std::chrono::milliseconds(2000));
}

// The process group of each process the program has started and not yet reaped. Its children in
// sessions of their own are left out: they came to the program, the child subreaper, from below
// (Wine's server and its other daemons, which serve the prefix and end by themselves).
std::vector<pid_t> ChildGroups(pid_t pid) {
  std::vector<pid_t> groups;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    std::ifstream children(task.path() / "children");
    for (pid_t child; children >> child;)
      if (::getsid(child) == ::getsid(pid)) groups.push_back(::getpgid(child));
  }
  return groups;
}

// Whether any process is still in process group `group`.
bool GroupLives(pid_t group) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), {});
    const auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    char state;
    pid_t parent, pgrp;
    if (rest >> state >> parent >> pgrp && pgrp == group && state != 'Z') return true;
  }
  return false;
}

// The processes alive whose environment names `prefix` as theirs: Wine's of that prefix.
std::vector<std::string> PrefixProcesses(const fs::path& prefix) {
  const std::string entry = std::string(1, '\0') + "WINEPREFIX=" + prefix.string() + std::string(1, '\0');
  std::vector<std::string> found;
  for (const auto& process : fs::directory_iterator("/proc")) {
    const std::string name = process.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream environ(process.path() / "environ", std::ios::binary);
    const std::string text = std::string(1, '\0') + std::string(std::istreambuf_iterator<char>(environ), {});
    if (text.find(entry) == std::string::npos) continue;
    std::ifstream command(process.path() / "cmdline", std::ios::binary);
    std::string line(std::istreambuf_iterator<char>(command), {});
    std::replace(line.begin(), line.end(), '\0', ' ');
    found.push_back(name + " " + line);
  }
  return found;
}

struct WineEndToEnd : testsupport::TProgramFixture {
  enum class THelper { Native, Wine64, Wine32 };
  doorlock::TWineSystem System = doorlock::TWineSystem::Find();
  fs::path Com1 = dir / "T307V9Sim" / "COM1";

  void SetUp() override {
    if (!fs::exists(Windows / "x64" / "libInterfaceT307V9.dll"))
      GTEST_SKIP() << "the build has no Windows helper and DLL (no MinGW-w64 cross compilers)";
    if (System.Wine64.empty()) GTEST_SKIP() << "Wine is not installed (wine, wine64)";
    ::setenv("WINEPREFIX", SharedPrefix().c_str(), 1);
  }

  // The encoder section's lines that make `helper` run the stand-in.
  std::string LibraryLines(THelper helper) {
    if (helper == THelper::Native) return "";
    const char* arch = helper == THelper::Wine64 ? "x64" : "x86";
    fs::copy_file(Windows / arch / "libInterfaceT307V9.dll", dir / "libInterfaceT307V9.dll",
                  fs::copy_options::overwrite_existing);
    return "Library=libInterfaceT307V9.dll\r\n";
  }
  void StartWith(THelper helper, int seconds, const std::string& more = "") {
    Start("", "[DoorlockOption]\r\nEncoderTimeoutSeconds=" + std::to_string(seconds) + "\r\n" +
                  LibraryLines(helper) + more);
  }
  std::string Ask(const std::string& request) {
    return TProgramFixture::Ask(request, std::chrono::milliseconds(30000));
  }
  // A ReadCard asked on a thread of its own, returned once it hangs in the stand-in.
  std::thread AskHanging(std::string& answer) {
    testsupport::WriteFile(Com1 / "hang", "\n");
    std::thread pms([this, &answer] { answer = Ask(Read); });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fs::exists(Com1 / "hanging") && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(fs::exists(Com1 / "hanging"));
    return pms;
  }

  // What one run of the card requests gives: each answer, the card's bytes after it, and the
  // log lines the requests wrote.
  struct TRun {
    std::vector<std::string> Answers, Cards, Log;
  };
  TRun RunCardRequests(THelper helper) {
    testsupport::WriteFile(Com1 / "card", std::string(28, '\0'));
    fs::remove(Com1 / "written");
    for (const auto& file : LogFiles()) fs::remove(file);
    StartWith(helper, 15);
    const std::size_t before = LogLines().size();
    TRun run;
    for (const std::string& request : {Issue, Read, Erase, Read, Issue}) {
      run.Answers.push_back(Ask(request));
      run.Cards.push_back(testsupport::ReadFile(Com1 / "card"));
    }
    run.Cards.push_back(testsupport::ReadFile(Com1 / "written"));
    run.Log = LogLines(before);
    Stop();
    return run;
  }
};

TEST_F(WineEndToEnd, CardRequestsGiveWhatTheNativeHelperGives) {
  const TRun native = RunCardRequests(THelper::Native);
  ASSERT_EQ(native.Answers[0], Framed(DoorResponse("200", "发卡成功", 200903151502)));
  EXPECT_EQ(native.Answers[3], Framed(DoorResponse("500", "读卡失败", 0)));
  const TRun wine = RunCardRequests(THelper::Wine64);
  EXPECT_EQ(wine.Answers, native.Answers);
  EXPECT_EQ(wine.Cards, native.Cards);
  EXPECT_EQ(wine.Log, native.Log);
}

TEST_F(WineEndToEnd, AHangOrACrashCostsOneRequestAndAFreshHelperServesTheNext) {
  StartWith(THelper::Wine64, 3);
  const std::string written = Framed(DoorResponse("200", "发卡成功", 200903151502));
  ASSERT_EQ(Ask(Issue), written);
  const std::string unsure = "；卡片可能已写入也可能未写入，请读卡核对";
  struct Case {
    const char* file;
    std::string logged;
  } cases[] = {
      {"hang", "发卡失败：编码器在 3 秒内没有应答，已结束编码器接口进程" + unsure},
      {"crash", "发卡失败：编码器接口库异常终止（信号 6）" + unsure},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    testsupport::WriteFile(Com1 / c.file, "\n");
    EXPECT_EQ(Ask(Issue), Framed(DoorResponse("500", "发卡失败", 0)));
    EXPECT_EQ(Count(c.logged), 1u);
    fs::remove(Com1 / "hang");
    EXPECT_EQ(Ask(Read), Framed(DoorResponse("200", "读卡成功", 200903151502)));
    EXPECT_EQ(Ask(Issue), written);
  }
  EXPECT_FALSE(fs::exists(dir / "T307V9Sim" / "overlap"));
}

// Left to itself the prefix's server ends its system processes a second after its last Windows
// process, and itself soon after: the fresh helper after a crash met a server on its way out and
// ended at once, or paid some 3 s for a new server, a whole short time limit. The program keeps
// the server while it runs.
TEST_F(WineEndToEnd, AHelperEndedLeavesThePrefixsServerToItsSuccessor) {
  StartWith(THelper::Wine64, 3);
  const std::string written = Framed(DoorResponse("200", "发卡成功", 200903151502));
  ASSERT_EQ(Ask(Issue), written);
  const auto servers = [] {
    std::vector<std::string> found;
    for (const std::string& process : PrefixProcesses(SharedPrefix()))
      if (process.find("wineserver") != std::string::npos) found.push_back(process);
    return found;
  };
  const std::vector<std::string> before = servers();
  ASSERT_EQ(before.size(), 1u);
  testsupport::WriteFile(Com1 / "crash", "\n");
  ASSERT_EQ(Ask(Issue), Framed(DoorResponse("500", "发卡失败", 0)));
  // Long enough for a server let go to have ended.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (servers() == before && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(servers(), before);
  EXPECT_EQ(Ask(Issue), written);
}

TEST_F(WineEndToEnd, AStopDuringAHangEndsTheProgramAndLeavesNoWineProcessOfItsHelper) {
  StartWith(THelper::Wine64, 600);  // the stop, not the time limit, has to end the call
  ASSERT_EQ(Ask(Read), Framed(DoorResponse("500", "读卡失败", 0)));  // a blank card: the helper runs
  const std::vector<pid_t> groups = ChildGroups(program->Pid());
  ASSERT_FALSE(groups.empty());
  std::string answer;
  std::thread pms = AskHanging(answer);
  Stop();
  pms.join();
  EXPECT_EQ(answer, Framed(DoorResponse("500", "读卡失败", 0)));
  EXPECT_EQ(Count("读卡失败：程序正在停止，编码器没有及时应答，已结束编码器接口进程"), 1u);
  for (const pid_t group : groups) EXPECT_FALSE(GroupLives(group)) << "process group " << group;
}

// Wine makes a Windows path of the Unix one it is given through the locale's character set; the
// helper was given the library's own path, and a DLL in a folder with a Chinese name, or with
// such a name itself, was not found ("Windows error 126"). In the service's locale ("C", ASCII
// only) both serve as at a plain path.
TEST_F(WineEndToEnd, ADllAtAPathOfAnyCharactersServes) {
  ::setenv("LC_ALL", "C", 1);
  // The stand-in keeps its cards beside itself unless told where.
  ::setenv("T307V9_SIM_DIR", (dir / "T307V9Sim").c_str(), 1);
  for (const std::string path : {"名字/libInterfaceT307V9.dll", "名字/门锁.dll"}) {
    SCOPED_TRACE(path);
    fs::create_directories(dir / "名字");
    fs::copy_file(Windows / "x64" / "libInterfaceT307V9.dll", dir / path,
                  fs::copy_options::overwrite_existing);
    testsupport::WriteFile(Com1 / "card", std::string(28, '\0'));
    Start("", "[DoorlockOption]\r\nEncoderTimeoutSeconds=15\r\nLibrary=" + platform::Utf8ToGbk(path) + "\r\n");
    EXPECT_EQ(Ask(Issue), Framed(DoorResponse("200", "发卡成功", 200903151502))) << program->Stderr();
    EXPECT_EQ(Ask(Read), Framed(DoorResponse("200", "读卡成功", 200903151502)));
    Stop();
  }
  ::unsetenv("LC_ALL");
  ::unsetenv("T307V9_SIM_DIR");
}

// Wine's own processes of the prefix (its server, services.exe, winedevice.exe, plugplay.exe,
// svchost.exe, rpcss.exe) were left for systemd to kill at a stop, and outlived the program for
// good once their server had been killed during a call. The program ends them after its helpers.
TEST_F(WineEndToEnd, NoWineProcessOfThePrefixOutlivesTheProgram) {
  const fs::path prefix = SharedPrefix();
  for (const bool killServer : {false, true}) {
    SCOPED_TRACE(killServer ? "the server killed during a call" : "a stop");
    StartWith(THelper::Wine64, 3);
    ASSERT_EQ(Ask(Read), Framed(DoorResponse("500", "读卡失败", 0)));  // a blank card: the helper runs
    if (killServer) {
      std::string answer;
      std::thread pms = AskHanging(answer);
      for (const std::string& process : PrefixProcesses(prefix))
        if (process.find("wineserver") != std::string::npos)
          ::kill(std::stoi(process), SIGKILL);
      pms.join();
      EXPECT_EQ(answer, Framed(DoorResponse("500", "读卡失败", 0)));
      fs::remove(Com1 / "hang");
      ASSERT_FALSE(PrefixProcesses(prefix).empty());
    }
    Stop();
    EXPECT_EQ(PrefixProcesses(prefix), std::vector<std::string>());
  }
}

TEST_F(WineEndToEnd, ADllThatCannotBeUsedLeavesItsEncoderOutAndTheOthersServe) {
  testsupport::WriteFile(dir / "bad.dll", testsupport::ReadFile(dir / "libInterfaceT307V9.so"));
  Start("", "[DoorlockOption]\r\nEncoders=2\r\n[Encoder:2]\r\nPortName=COM1\r\nLibrary=bad.dll\r\n");
  const std::string why = "编码器 2 的门锁接口库 " + (dir / "bad.dll").string() +
                          " 不是可用的 Windows 动态库（DLL）：文件不是 Windows 程序或库";
  EXPECT_NE(program->Stderr().find(why), std::string::npos) << program->Stderr();
  const auto lines = LogLines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                          [&](const std::string& l) { return l.rfind(why, 0) == 0; }));
  EXPECT_EQ(Ask("<Request type=\"ReadCard\" encoder=\"2\"/>"), Framed(DoorResponse("500", "读卡失败", 0)));
  EXPECT_EQ(Ask(Issue), Framed(DoorResponse("200", "发卡成功", 200903151502)));
}

TEST_F(WineEndToEnd, The32BitDllServesWhereThisSystemRuns32BitPrograms) {
  if (!System.Runs32Bit)
    GTEST_SKIP() << "this system cannot run 32-bit programs (its kernel has no 32-bit support): "
                    "the x86 helper and DLL are checked by their PE machine type only";
  if (System.Wine32.empty()) GTEST_SKIP() << "32-bit Wine is not installed (wine32:i386)";
  StartWith(THelper::Wine32, 15);
  EXPECT_EQ(Ask(Issue), Framed(DoorResponse("200", "发卡成功", 200903151502)));
  EXPECT_EQ(Ask(Read), Framed(DoorResponse("200", "读卡成功", 200903151502)));
}

// The program makes its own prefix at start-up, in its data folder, before the listener, saying
// so; the serial device is mapped there, in the registry Wine reads when it starts.
TEST_F(WineEndToEnd, FirstStartMakesThePrefixAndMapsTheSerialDevice) {
  ::unsetenv("WINEPREFIX");
  const fs::path prefix = dir / "wine";
  struct TEndServer {
    const doorlock::TWineSystem& System;
    fs::path Prefix;
    ~TEndServer() { RunWineTool(System.Wineserver, {"-k"}, Prefix, 10); }
  } endServer{System, prefix};
  testsupport::WriteFile(dir / "Option.ini",
                         "[SysOption]\r\nDoorlockPortNo=0\r\n[DoorlockOption]\r\n" +
                             LibraryLines(THelper::Wine64) + "SerialDevice=/dev/ttyUSB0\r\n");
  program = std::make_unique<testsupport::TRunningProgram>(dir.Path());
  ASSERT_TRUE(program->WaitForErrorText(doorlock::TWinePrefix::ProgressLine, std::chrono::seconds(30)))
      << program->Stderr();
  ASSERT_TRUE(program->WaitForLine("门锁接口监听服务器已经启动...", std::chrono::seconds(240)))
      << program->Stderr();
  const auto bound = program->WaitForListeningPort();
  ASSERT_TRUE(bound);
  port = *bound;
  EXPECT_TRUE(fs::exists(prefix / "system.reg"));
  // Lean: Wine's own files are linked, not copied (some 700 MB).
  std::uintmax_t size = 0;
  for (const auto& entry : fs::recursive_directory_iterator(prefix))
    if (!entry.is_symlink() && entry.is_regular_file()) size += entry.file_size();
  EXPECT_LT(size, 64u << 20);
  EXPECT_EQ(Ask(Read), Framed(DoorResponse("500", "读卡失败", 0)));
  Stop();
  RunWineTool(System.Wineserver, {"-w"}, prefix, 30);  // the registry is saved as it ends
  EXPECT_EQ(doorlock::MappedPort(prefix / "system.reg", "COM1"), "/dev/ttyUSB0");
}

}  // namespace
