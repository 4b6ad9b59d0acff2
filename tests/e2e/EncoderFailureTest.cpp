// An encoder library that hangs or crashes, end to end: the real program, headless, from a copy of
// the program folder, with the stand-in encoder misbehaving on purpose and a time limit of one
// second. Every request must still be answered, the program must go on, and the log must say
// what happened.
#include <gtest/gtest.h>
#include <signal.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

#include "ProgramFixture.h"

namespace {

using testsupport::DoorResponse;
using testsupport::Framed;

const std::string Read = "<Request type=\"ReadCard\"/>";
const std::string Issue =
    "<DoorRequest type=\"IssueCard\"><Id>x</Id><RegisterId>R</RegisterId><Building>00</Building>"
    "<Floor>01</Floor><Room>0101</Room><Guest>G</Guest><InDate>2009-03-15</InDate>"
    "<InTime>14:35</InTime><OutDate>2009-03-17</OutDate><OutTime>12:00</OutTime><IsCopy>0</IsCopy>"
    "</DoorRequest>";


// A field of /proc/<pid>/status, e.g. "Threads".
int StatusField(pid_t pid, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(name + ":", 0) == 0) return std::stoi(line.substr(name.size() + 1));
  return -1;
}

// The states ('S', 'Z', ...) of the processes the program has started and not yet reaped.
std::vector<char> ChildStates(pid_t pid) {
  std::vector<char> states;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    std::ifstream children(task.path() / "children");
    for (pid_t child; children >> child;) {
      std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
      std::string text((std::istreambuf_iterator<char>(stat)), {});
      const auto close = text.rfind(')');
      if (close != std::string::npos && close + 2 < text.size()) states.push_back(text[close + 2]);
    }
  }
  return states;
}

// The processes the program has started and not yet reaped.
std::vector<pid_t> Children(pid_t pid) {
  std::vector<pid_t> children;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    std::ifstream list(task.path() / "children");
    for (pid_t child; list >> child;) children.push_back(child);
  }
  return children;
}

struct EncoderFailureFixture : testsupport::TProgramFixture {
  std::filesystem::path com1 = dir / "T307V9Sim" / "COM1";

  // Room for a fresh helper to start and answer within the limit on a loaded machine.
  void SetUp() override { Start(3); }
  // Starts the program with the time limit `seconds`.
  void Start(int seconds) {
    TProgramFixture::Start("", "[DoorlockOption]\r\nEncoderTimeoutSeconds=" +
                                   std::to_string(seconds) + "\r\n");
  }

  // One request on a new connection. The read limit is far above the three-second setting and the
  // program's stop: it only tells an answer from none.
  std::string Ask(const std::string& request) {
    return TProgramFixture::Ask(request, std::chrono::milliseconds(20000));
  }
};

}  // namespace

TEST_F(EncoderFailureFixture, AHangOrACrashCostsOneRequestAndTheNextSucceedsOnAFreshHelper) {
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
    testsupport::WriteFile(com1 / c.file, "\n");
    EXPECT_EQ(Ask(Issue), Framed(DoorResponse("500", "发卡失败", 0)));
    EXPECT_EQ(Count(c.logged), 1u);
    std::filesystem::remove(com1 / "hang");  // a crash file is used up by the crash
    EXPECT_EQ(Ask(Read), Framed(DoorResponse("200", "读卡成功", 200903151502)));
    EXPECT_EQ(Ask(Issue), written);
  }
  EXPECT_EQ(Count("房间(0101)发卡失败"), 2u);
  EXPECT_FALSE(std::filesystem::exists(dir / "T307V9Sim" / "overlap"));
}

// A helper that died while the encoder was idle (killed, out of memory) costs no request: the next
// card is written by a fresh helper, and nothing says a card may have been written.
TEST_F(EncoderFailureFixture, AHelperThatDiedWhileIdleIsStartedAfreshBeforeTheNextCard) {
  const std::string written = Framed(DoorResponse("200", "发卡成功", 200903151502));
  ASSERT_EQ(Ask(Issue), written);
  const auto helpers = Children(program->Pid());
  ASSERT_EQ(helpers.size(), 1u);
  ASSERT_EQ(::kill(helpers[0], SIGKILL), 0);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (ChildStates(program->Pid()) != std::vector<char>{'Z'} && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(Ask(Issue), written);
  const auto lines = LogLines();
  EXPECT_TRUE(std::none_of(lines.begin(), lines.end(), [](const std::string& line) {
    return line.find("卡片可能已写入") != std::string::npos;
  }));
  EXPECT_EQ(Count("房间(0101)发卡失败"), 0u);
}

TEST_F(EncoderFailureFixture, RequestsQueuedBehindAHangAreAllAnsweredAndLeaveNoThreadsOrZombies) {
  ASSERT_EQ(Ask(Issue), Framed(DoorResponse("200", "发卡成功", 200903151502)));
  const int threadsBefore = StatusField(program->Pid(), "Threads");
  ASSERT_GT(threadsBefore, 0);

  testsupport::WriteFile(com1 / "hang", "\n");
  constexpr int Requests = 11;  // the one that hangs and ten behind it
  std::vector<std::string> answers(Requests);
  std::vector<std::thread> clients;
  for (int i = 0; i < Requests; ++i) clients.emplace_back([&, i] { answers[i] = Ask(Read); });
  for (auto& t : clients) t.join();
  for (const auto& answer : answers) EXPECT_EQ(answer, Framed(DoorResponse("500", "读卡失败", 0)));
  EXPECT_EQ(Count("读卡失败"), static_cast<size_t>(Requests));

  // Every connection thread ends once its answer is out; the helpers are reaped.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (StatusField(program->Pid(), "Threads") > threadsBefore &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_LE(StatusField(program->Pid(), "Threads"), threadsBefore);
  for (const char state : ChildStates(program->Pid())) EXPECT_NE(state, 'Z');
  EXPECT_LE(ChildStates(program->Pid()).size(), 1u);

  std::filesystem::remove(com1 / "hang");
  EXPECT_EQ(Ask(Read), Framed(DoorResponse("200", "读卡成功", 200903151502)));
}

TEST_F(EncoderFailureFixture, AStopWhileTheEncoderHangsAnswersTheRequestAndEndsTheProgram) {
  Stop();
  Start(600);  // the stop, not the time limit, has to end the call
  testsupport::WriteFile(com1 / "hang", "\n");
  std::string answer;
  std::thread pms([&] { answer = Ask(Read); });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!std::filesystem::exists(com1 / "hanging") && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(std::filesystem::exists(com1 / "hanging"));
  Stop();
  pms.join();
  EXPECT_EQ(answer, Framed(DoorResponse("500", "读卡失败", 0)));
  EXPECT_EQ(Count("读卡失败：程序正在停止，编码器没有及时应答，已结束编码器接口进程"), 1u);
  for (const auto& line : LogLines()) EXPECT_EQ(line.find("仍有"), std::string::npos) << line;
}

// A service manager that signals every process of the service ends the helper as well, in the
// middle of a call. That is no crash of the library, and the log says what it was instead: the
// program's own stop, or someone else's signal.
TEST_F(EncoderFailureFixture, AHelperEndedByAStopSignalIsNoCrashOfTheLibrary) {
  Stop();
  struct Case {
    const char* name;
    bool programFirst;  // the program's stop has begun before the helper is signalled
    std::string logged;
  } cases[] = {
      {"the helper alone", false,
       "读卡失败：编码器接口进程被其他程序结束（信号 15），不是编码器接口库的故障"},
      {"the program, then the helper", true, "读卡失败：程序正在停止，编码器接口进程已随之结束（信号 15）"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Start(600);  // neither the time limit nor the stop's cut may end the call first
    testsupport::WriteFile(com1 / "hang", "\n");
    std::string answer;
    std::thread pms([&] { answer = Ask(Read); });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!std::filesystem::exists(com1 / "hanging") && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto helpers = Children(program->Pid());
    ASSERT_EQ(helpers.size(), 1u);
    if (c.programFirst) {
      program->Signal(SIGTERM);
      // The stop has begun once the listener takes no more connections.
      for (bool refused = false; !refused && std::chrono::steady_clock::now() < until;) {
        try {
          testsupport::TClient probe(port);
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } catch (const std::runtime_error&) {
          refused = true;
        }
      }
    }
    ::kill(helpers[0], SIGTERM);
    pms.join();
    EXPECT_EQ(answer, Framed(DoorResponse("500", "读卡失败", 0)));
    std::filesystem::remove(com1 / "hang");
    std::filesystem::remove(com1 / "hanging");
    if (c.programFirst) {
      EXPECT_EQ(program->WaitForExit(), 0);
    } else {
      EXPECT_EQ(Ask(Issue), Framed(DoorResponse("200", "发卡成功", 200903151502))) << "a fresh helper serves";
      program->Signal(SIGTERM);
      EXPECT_EQ(program->WaitForExit(), 0);
    }
    EXPECT_EQ(Count(c.logged), 1u);
    // The journal has it too: a headless run says every failure on standard error.
    EXPECT_NE(program->Stderr().find(c.logged + "\n"), std::string::npos) << program->Stderr();
    for (const auto& line : LogLines()) EXPECT_EQ(line.find("异常终止"), std::string::npos) << line;
    program.reset();
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
      if (entry.path().extension() == ".LOG") std::filesystem::remove(entry.path());
  }
}

// An encoder plugged in after start-up: the port the program could not open is opened by the
// next operation, without a restart.
TEST_F(EncoderFailureFixture, AnEncoderPluggedInAfterStartUpServesTheNextRequest) {
  Stop();
  const auto away = dir / "T307V9Sim" / "COM1.away";
  std::filesystem::rename(com1, away);
  Start(5);
  EXPECT_NE(program->Stdout().find("编码器尚未就绪（端口 COM1），发卡、读卡或销卡时将重新打开"),
            std::string::npos)
      << program->Stdout();
  EXPECT_EQ(Ask(Read), Framed(DoorResponse("500", "读卡失败", 0)));
  std::filesystem::rename(away, com1);
  EXPECT_EQ(Ask(Issue), Framed(DoorResponse("200", "发卡成功", 200903151502)));
  EXPECT_EQ(Ask(Read), Framed(DoorResponse("200", "读卡成功", 200903151502)));
  // Tried once for each of the two operations that found the port closed, never again after.
  EXPECT_EQ(Count("编码器端口 COM1 未打开，正在重新打开"), 2u);
}
