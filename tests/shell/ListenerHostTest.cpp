/*
 * Runs TListenerHost against real loopback sockets and checks who is served, what the screen
 * callback and the log say, and how a stop goes. An option, a log, a module with a handler factory
 * and a TAppContext are built first; the host is then started, as a rule on port 0, so that the
 * system picks a free port that Port() tells. Requests and answers end with a zero byte. Settings
 * go into the option before the start, and the log is read once the host has stopped, except where
 * a test looks at lines written while it runs.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>

#include "ListenerHostUnit.h"
#include "KindTestSupport.h"
#include "TestSupport.h"

namespace {

// Holds its request until released, then says it is done.
class TStuckHandler final : public platform::TMessageHandler {
 public:
  TStuckHandler(std::shared_future<void> release, std::promise<void>& entered,
                std::promise<void>& done)
      : Release_(std::move(release)), Entered_(entered), Done_(done) {}
  void HandleMessage(platform::TTcpConnection&, const std::string&) override {
    Entered_.set_value();
    Release_.wait();
  }
  // Told by the destructor, not at the end of HandleMessage: once Done_ is set, the handler is
  // already being given up.
  ~TStuckHandler() override { Done_.set_value(); }

 private:
  std::shared_future<void> Release_;
  std::promise<void>& Entered_;
  std::promise<void>& Done_;
};

}  // namespace

TEST(ListenerHost, AThreadThatWillNotEndIsCountedLoggedAndLeftBehind) {
  testsupport::TTempDir dir;
  config::TSysOption option(dir / "Option.ini");
  option.DoorlockPortNo = 0;
  config::TLogFile log(dir / "test.LOG", option);
  testsupport::TRecordingReport report;
  std::promise<void> release, entered, done;
  std::shared_future<void> released = release.get_future().share();
  int made = 0;
  testsupport::TFactoryModule module(kind::DoorlockKind, [&]() -> std::unique_ptr<platform::TMessageHandler> {
    // Only the first call gets the stuck handler; another would set the same promises again and
    // raise.
    if (made++ > 0) return nullptr;
    return std::make_unique<TStuckHandler>(released, entered, done);
  });
  shell::TAppContext context(option, log, report, module);

  std::vector<std::string> screen;
  auto host = std::make_unique<shell::TListenerHost>(
      context, [&](const std::string& line) { screen.push_back(line); });
  // Kept to 200 ms, because the stuck thread makes the stop use up its whole wait.
  host->SetStopWait(std::chrono::milliseconds(200));
  host->StartListener();
  testsupport::TClient client(host->Port());
  client.Send(std::string("stuck") + '\0');
  // Without this wait the stop could come before the handler holds its request, and there would be
  // no thread to outlast it.
  entered.get_future().wait();
  const std::string admission = shell::AdmissionLine("0.0.0.0", host->Port(), {});

  host->StopListener();  // waits its while, then goes on
  EXPECT_EQ(context.OutlastingThreads, 1);
  // The start line and the stop line go to the screen only; the log holds the admission line and
  // the warning about the remaining thread.
  EXPECT_EQ(screen, (std::vector<std::string>{"门锁接口监听服务器已经启动...", admission,
                                              "接口监听服务器已经停止。"}));
  EXPECT_EQ(testsupport::LogLines(log.FileName),
            (std::vector<std::string>{admission, "监听服务器停止时仍有 1 个连接线程未结束，程序不再等待"}));

  // Must come before the reset below: destroying the host waits for the thread, which waits for
  // this release.
  release.set_value();
  done.get_future().wait();
  host.reset();  // the listener waits for the thread it left behind before it goes
}

TEST(ListenerHost, ListensOnAPortTheSystemPicksWithTheLargestBacklogItAllows) {
  testsupport::TTempDir dir;
  config::TSysOption option(dir / "Option.ini");
  option.DoorlockPortNo = 0;
  config::TLogFile log(dir / "test.LOG", option);
  testsupport::TRecordingReport report;
  testsupport::TFactoryModule module(kind::DoorlockKind, [] { return nullptr; });
  shell::TAppContext context(option, log, report, module);
  shell::TListenerHost host(context, [](const std::string&) {});
  host.StartListener();
  ASSERT_NE(host.Port(), 0);

  // The kernel cuts a larger listen backlog down to this limit, so equality shows that the
  // listener asked for at least as much.
  std::ifstream limit("/proc/sys/net/core/somaxconn");
  int somaxconn = 0;
  if (!(limit >> somaxconn)) GTEST_SKIP() << "the system does not say its largest backlog";
  const auto backlog = testsupport::ListenBacklog(host.Port());
  if (!backlog) GTEST_SKIP() << "the kernel does not report listening sockets";
  EXPECT_EQ(*backlog, somaxconn);
}

namespace {

// Answers every request with "ok".
class TOkHandler final : public platform::TMessageHandler {
 public:
  void HandleMessage(platform::TTcpConnection& connection, const std::string&) override {
    connection.Write(std::string("ok") + '\0');
  }
};

// Members are built in this order and destroyed in reverse: option needs the folder, log needs
// option, and the context takes them together with report and module. A host made from the context
// must therefore go before the fixture does.
struct PeersFixture : ::testing::Test {
  testsupport::TTempDir dir;
  config::TSysOption option{dir / "Option.ini"};
  config::TLogFile log{dir / "test.LOG", option};
  testsupport::TRecordingReport report;
  testsupport::TFactoryModule module{kind::DoorlockKind, [] { return std::make_unique<TOkHandler>(); }};
  shell::TAppContext context{option, log, report, module};

  std::unique_ptr<shell::TListenerHost> Start() {
    option.DoorlockPortNo = 0;
    auto host = std::make_unique<shell::TListenerHost>(context, [](const std::string&) {});
    host->StartListener();
    return host;
  }
  // The log's lines but the one that says where the listener listens and who may connect
  // (checked by itself below).
  std::vector<std::string> LogLines() {
    auto lines = std::filesystem::exists(log.FileName) ? testsupport::LogLines(log.FileName)
                                                       : std::vector<std::string>{};
    std::erase_if(lines, [](const std::string& line) { return line.rfind("监听地址 ", 0) == 0; });
    return lines;
  }
};

}  // namespace

TEST_F(PeersFixture, AllowedPeersServeListedAddressesAndRangesAndNameEachRefusedPeerOnce) {
  struct Case {
    const char* allowed;
    const char* from;
    bool served;
  } cases[] = {
      {"127.0.0.2", "127.0.0.2", true},
      {"10.1.2.3, 127.0.0.0/29", "127.0.0.3", true},
      {"127.0.0.0/30, 127.0.1.0/24", "127.0.0.5", false},
      {"", "127.0.0.6", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.allowed) + " from " + c.from);
    std::filesystem::remove(log.FileName);
    log.ReopenFile();  // the log looks at its path once a second: a new file now
    option.AllowedPeers = c.allowed;
    const auto host = Start();
    // The second attempt falls within the same minute and must not bring a second line in the log.
    for (int attempt = 0; attempt < 2; ++attempt) {
      testsupport::TClient client(host->Port(), std::chrono::milliseconds(5000), c.from);
      if (c.served) client.Send(std::string("request") + '\0');  // a refused peer is closed unread
      EXPECT_EQ(client.ReadToEnd(), c.served ? std::string("ok") + '\0' : std::string());
    }
    host->StopListener();
    const auto refused = std::string("拒绝来自 ") + c.from + " 的连接：该地址不在 AllowedPeers 允许的范围内";
    EXPECT_EQ(LogLines(), c.served ? std::vector<std::string>{} : std::vector<std::string>{refused});
  }
}

// Whoever reads the screen (the journal) or the log learns at once where the program listens
// and whether the network can reach it.
TEST_F(PeersFixture, OnceBoundTheListenerSaysWhereItListensAndWhoMayConnect) {
  const std::string anyone = "，接受任何地址的连接（AllowedPeers 为空）；如只应由 PMS 连接，请在 "
                             "Option.ini 的 [SysOption] 中设置 AllowedPeers";
  // An empty AllowedPeers admits anyone, but a list without one valid entry admits nobody:
  // "pms-server" and "," must not fall back to the empty case.
  struct Case {
    const char* listen;
    const char* allowed;
    std::string said;  // after "监听地址 <address>:<port>"
  } cases[] = {
      {"127.0.0.1", "", "，只接受本机连接"},
      {"127.0.0.1", "127.0.0.0/8", "，只接受本机连接，且只接受 AllowedPeers 所列的地址：127.0.0.0/8"},
      {"0.0.0.0", "", "（本机所有地址）" + anyone},
      {"0.0.0.0", "192.168.1.20, 10.0.8.0/24",
       "（本机所有地址），只接受 AllowedPeers 所列地址的连接：192.168.1.20, 10.0.8.0/24"},
      {"0.0.0.0", "pms-server", "（本机所有地址），不接受任何连接（AllowedPeers 中没有有效的地址或网段）"},
      {"0.0.0.0", ",", "（本机所有地址），不接受任何连接（AllowedPeers 中没有有效的地址或网段）"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.listen) + " / " + c.allowed);
    std::filesystem::remove(log.FileName);
    log.ReopenFile();  // the log looks at its path once a second: a new file now
    option.ListenAddress = c.listen;
    option.AllowedPeers = c.allowed;
    option.DoorlockPortNo = 0;
    std::vector<std::string> screen;
    shell::TListenerHost host(context, [&](const std::string& line) { screen.push_back(line); });
    host.StartListener();
    const std::string line = std::string("监听地址 ") + c.listen + ":" + std::to_string(host.Port()) + c.said;
    host.StopListener();
    ASSERT_EQ(screen.size(), 3u);
    EXPECT_EQ(screen[1], line);
    // Searched instead of compared as a whole, since an invalid entry such as "pms-server" adds
    // lines of its own.
    const auto logged = testsupport::LogLines(log.FileName);
    EXPECT_NE(std::find(logged.begin(), logged.end(), line), logged.end()) << line;
  }
  // A list the settings could not read whole lets nobody in, and says so.
  EXPECT_EQ(shell::AdmissionLine("0.0.0.0", 8886, {shell::TAdmission::TWho::Nobody, "AllowedPeers 无法完整读取"}),
            "监听地址 0.0.0.0:8886（本机所有地址），不接受任何连接（AllowedPeers 无法完整读取）");
}

TEST_F(PeersFixture, EntriesThatAreNoAddressAreLoggedAndLetNobodyIn) {
  // A signed prefix length ("/-0") would otherwise read as 0: every address.
  option.AllowedPeers = "127.0.0.1/33, pms-server, 10.9.8.7/-0";
  const auto host = Start();
  testsupport::TClient client(host->Port());
  EXPECT_EQ(client.ReadToEnd(), std::string());
  host->StopListener();
  const auto lines = LogLines();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "AllowedPeers 中的“127.0.0.1/33”不是 IPv4 地址或网段（例如 192.168.1.20 或 192.168.1.0/24），已忽略");
  EXPECT_EQ(lines[1], "AllowedPeers 中的“pms-server”不是 IPv4 地址或网段（例如 192.168.1.20 或 192.168.1.0/24），已忽略");
  EXPECT_EQ(lines[2], "AllowedPeers 中的“10.9.8.7/-0”不是 IPv4 地址或网段（例如 192.168.1.20 或 192.168.1.0/24），已忽略");
  EXPECT_EQ(lines[3], "AllowedPeers 中没有有效的地址或网段，所有连接都将被拒绝");
  EXPECT_EQ(lines[4], "拒绝来自 127.0.0.1 的连接：该地址不在 AllowedPeers 允许的范围内");
}

TEST_F(PeersFixture, ListenAddressBindsOnlyThatAddress) {
  option.ListenAddress = "127.0.0.1";
  auto host = Start();
  testsupport::TClient client(host->Port());
  // An answered request first shows that the listener is up, so the failed connect below is down
  // to the address it is bound to.
  client.Send(std::string("request") + '\0');
  EXPECT_EQ(client.ReadToEnd(), std::string("ok") + '\0');

  // Another loopback address reaches the port only when the listener binds every address.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in other{};
  other.sin_family = AF_INET;
  other.sin_port = htons(host->Port());
  ::inet_pton(AF_INET, "127.0.0.2", &other.sin_addr);
  EXPECT_NE(::connect(fd, reinterpret_cast<const sockaddr*>(&other), sizeof other), 0);
  ::close(fd);
  host->StopListener();
}

// Nobody may read that the listener started when its settings could never let it: the reason
// comes instead of the start line, and no stop line follows.
TEST_F(PeersFixture, SettingsThatCanNeverListenAreRefusedBeforeTheStartLine) {
  const std::string notHere = std::make_error_code(std::errc::address_not_available).message();
  // A host name is not looked up, an address must belong to this machine, and 65536 is one more
  // than 16 bits hold: cut to them it would be 0, which means a port of the system's choice.
  struct Case {
    const char* address;
    std::int32_t port;
    std::string why;
  } cases[] = {
      {"localhost", 0,
       "监听地址 localhost 无效，应为 IPv4 地址，例如 0.0.0.0（所有地址）或 127.0.0.1（仅本机）"},
      {"192.0.2.1", 8886,  // a documentation address: on no machine's interface
       "监听地址 192.0.2.1 不是本机的地址，无法在端口 8886 上启动监听服务器: " + notHere},
      {"0.0.0.0", 65536, "监听端口 65536 无效，端口号应在 0 到 65535 之间"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address + (":" + std::to_string(c.port)));
    option.ListenAddress = c.address;
    option.DoorlockPortNo = c.port;
    std::vector<std::string> screen;
    shell::TListenerHost host(context, [&](const std::string& line) { screen.push_back(line); });
    try {
      host.StartListener();
      ADD_FAILURE() << "started";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), c.why);
    }
    // A failed start leaves no port behind, and stopping a host that did not start is allowed and
    // says nothing.
    EXPECT_EQ(host.Port(), 0);
    host.StopListener();
    EXPECT_EQ(screen, std::vector<std::string>{});
  }
}

TEST_F(PeersFixture, AListCutByTheSettingsLimitOrMadeOfEmptyEntriesLetsNobodyIn) {
  // Each long list ends in 127.0.0.1/32: cut short by the read it would end in "/3" (every
  // address from 96.0.0.0 up), "/" or less.
  const auto endingInLoopback = [](size_t length) {
    const std::string first = "10.8.0.0/16,", last = "127.0.0.1/32";
    return first + std::string(length - first.size() - last.size(), ' ') + last;
  };
  const std::string tooLong = "设置文件 " + option.FileName.string() +
                              " 中 AllowedPeers 的值达到了设置值可读取的长度上限（2047 字节），可能没有读全，"
                              "所有连接都将被拒绝；请缩短该列表，例如用网段代替逐个地址";
  const std::string noValidEntry = "AllowedPeers 中没有有效的地址或网段，所有连接都将被拒绝";
  // A value of exactly 2047 bytes is whole, but reads the same as one that was cut, so it is
  // refused too. At 2048 the last digit is lost and /32 becomes /3, at 2049 only the slash is
  // left.
  struct Case {
    std::string allowed;
    std::string why;  // the first log line
    bool onStdErr;
  } cases[] = {
      {endingInLoopback(2047), tooLong, true},
      {endingInLoopback(2048), tooLong, true},
      {endingInLoopback(2049), tooLong, true},
      {",", noValidEntry, false},
      {" , ", noValidEntry, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("AllowedPeers of " + std::to_string(c.allowed.size()) + " characters: " +
                 c.allowed.substr(c.allowed.size() - std::min<size_t>(c.allowed.size(), 12)));
    std::filesystem::remove(log.FileName);
    log.ReopenFile();  // the log looks at its path once a second: a new file now
    // Written to the file and loaded instead of set on option, because the length limit applies
    // when the file is read.
    testsupport::WriteFile(option.FileName, "[SysOption]\r\nAllowedPeers=" + c.allowed + "\r\n");
    option.Load();
    // The capture covers the start, where the settings warning is given; only the overlong list
    // goes to the error stream as well as the log.
    testing::internal::CaptureStderr();
    const auto host = Start();
    const std::string stdErr = testing::internal::GetCapturedStderr();
    for (int attempt = 0; attempt < 2; ++attempt) {
      testsupport::TClient client(host->Port());
      // The server may already have closed the connection, so a failed Send is accepted here; the
      // empty read decides.
      try {
        client.Send(std::string("request") + '\0');  // a peer let in would be answered "ok"
      } catch (const std::runtime_error&) {
      }
      EXPECT_EQ(client.ReadToEnd(), std::string());
    }
    host->StopListener();
    EXPECT_EQ(LogLines(), (std::vector<std::string>{
                              c.why, "拒绝来自 127.0.0.1 的连接：该地址不在 AllowedPeers 允许的范围内"}));
    EXPECT_EQ(stdErr, c.onStdErr ? c.why + "\n" : std::string());
  }
}

TEST_F(PeersFixture, ConnectionsClosedToMakeRoomAreLoggedAtOnceThenCountedUntilTheStop) {
  option.DoorlockPortNo = 0;
  shell::TListenerHost host(context, [](const std::string&) {});
  host.SetConnectionLimit(1);
  host.StartListener();
  const std::string line = "连接数已达上限 1，已关闭 1 个等待请求最久的连接以接纳新连接";
  // The first round's closing is logged at once. The second falls within the minute, so its line
  // appears only when StopListener writes out what was counted; as that count is again 1, the two
  // lines are alike.
  for (int round = 0; round < 2; ++round) {
    testsupport::TClient waiting(host.Port());
    testsupport::TClient pms(host.Port());  // accepted after the waiting one, which makes room
    pms.Send(std::string("request") + '\0');
    EXPECT_EQ(pms.ReadToEnd(), std::string("ok") + '\0');
    EXPECT_TRUE(waiting.ClosedByServer());
    EXPECT_EQ(LogLines(), std::vector<std::string>{line});  // the second within the minute waits
  }
  host.StopListener();
  EXPECT_EQ(LogLines(), (std::vector<std::string>{line, line}));
}
