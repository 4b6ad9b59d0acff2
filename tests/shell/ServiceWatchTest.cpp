// The service as its manager and an operator's monitoring see it: sd_notify's messages on a test
// socket, the liveness of the accepting and store threads, /metrics and /health. The door-lock
// module runs on the stand-in encoder of a copy of the program folder.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "DoorlockModuleUnit.h"
#include "EncoderLink.h"
#include "ListenerHostUnit.h"
#include "NotifySocket.h"
#include "ProgramRunner.h"
#include "ServiceWatch.h"
#include "T307V9DoorlockUnit.h"
#include "TestSupport.h"

namespace {

using namespace std::chrono_literals;

// Listening TCP sockets of this process.
int ListeningSockets() {
  std::set<std::string> inodes;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const auto target = std::filesystem::read_symlink(entry.path(), error).string();
    if (target.rfind("socket:[", 0) == 0) inodes.insert(target.substr(8, target.size() - 9));
  }
  int listening = 0;
  for (const char* table : {"/proc/self/net/tcp", "/proc/self/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      if (state == "0A" && inodes.count(inode)) ++listening;
    }
  }
  return listening;
}

// The value of the sample `series` (name and labels exactly as rendered); nullopt when absent.
std::optional<std::string> Sample(const std::string& metrics, const std::string& series) {
  std::istringstream lines(metrics);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(series + " ", 0) == 0) return line.substr(series.size() + 1);
  return std::nullopt;
}

const std::string IssueCard =
    "<DoorRequest type=\"IssueCard\"><Id>x</Id><RegisterId>REG-77</RegisterId><Building>00</Building>"
    "<Floor>01</Floor><Room>0815</Room><Guest>张三</Guest><InDate>2009-03-15</InDate>"
    "<InTime>14:35:00</InTime><OutDate>2009-03-17</OutDate><OutTime>12:00:00</OutTime>"
    "<IsCopy>0</IsCopy></DoorRequest>";
const std::string ReadCard = "<DoorRequest type=\"ReadCard\"/>";

class ServiceWatchFixture : public ::testing::Test {
 protected:
  ~ServiceWatchFixture() override {
    ::unsetenv("WATCHDOG_USEC");
    if (host) host->StopListener();
    if (module) module->CloseDevice();
  }

  // The program's objects as the entry makes them, with the listener bound on loopback.
  void Start(bool withMetrics, const std::string& sysOptions = "") {
    testsupport::WriteFile(dir / "Option.ini",
                           "[SysOption]\r\nDoorlockPortNo=0\r\nListenAddress=127.0.0.1\r\n" + sysOptions);
    sysOption.Load();
    if (withMetrics) metrics = std::make_unique<platform::TMetrics>();
    module = std::make_unique<doorlock::TDoorlockModule>(
        kind::TModuleInputs{dir.Path(), dir.Path(), sysOption, log, report, metrics.get()},
        [&](doorlock::TOption& option, const doorlock::TDoorlockOperationLock& operationLock) {
          return std::make_unique<doorlock::TT307V9Doorlock>(
              option, log, report, operationLock,
              doorlock::MakeHelperEncoderLink(dir / doorlock::T307V9HelperName,
                                              dir / T307V9LibraryName));
        });
    module->OpenDevice();
    context = std::make_unique<shell::TAppContext>(sysOption, log, report, *module);
    context->Metrics = metrics.get();
    host = std::make_unique<shell::TListenerHost>(*context, [](const std::string&) {});
    host->StartListener();
  }

  // Rounds driven by the test, a figure server on any free port, a clock as `clockSynchronized`
  // says (this machine's may be either).
  std::unique_ptr<shell::TServiceWatch> Watch(std::chrono::milliseconds round = 1000ms) {
    return std::make_unique<shell::TServiceWatch>(
        *context, *host,
        shell::TServiceWatch::TSettings{round, false, std::uint16_t{0}, [this] { return clockSynchronized; }});
  }

  // One request on a connection of its own, until the server has closed it (by then the request
  // is counted).
  std::string Ask(const std::string& request, const char* source = nullptr) {
    testsupport::TClient client(host->Port(), 5000ms, source);
    client.Send(request + '\0');
    return client.ReadToEnd().value_or("<timed out>");
  }

  httplib::Result Get(const shell::TServiceWatch& watch, const std::string& path) {
    httplib::Client client("127.0.0.1", watch.MetricsPort());
    return client.Get(path.c_str());
  }

  testsupport::TTempDir dir;
  const bool copied = (testsupport::CopyProgramFolder(dir.Path()), true);
  testsupport::TNotifySocket notify{dir.Path()};
  config::TSysOption sysOption{dir / "Option.ini"};
  config::TLogFile log{dir / "test.LOG", sysOption};
  testsupport::TRecordingReport report;
  std::unique_ptr<platform::TMetrics> metrics;
  std::unique_ptr<doorlock::TDoorlockModule> module;
  std::unique_ptr<shell::TAppContext> context;
  std::unique_ptr<shell::TListenerHost> host;
  bool clockSynchronized = true;
};

TEST_F(ServiceWatchFixture, ReadyOnceBoundStatusOnChangeAndStoppingWhenTheStopBegins) {
  Start(false);
  EXPECT_EQ(notify.Waiting(), std::nullopt) << "nothing before the service is watched";

  auto watch = Watch();
  const std::string status = "监听 127.0.0.1:" + std::to_string(host->Port()) +
                             "，编码器 1/1 就绪，待存记录 0 条";
  EXPECT_EQ(notify.Waiting(), "READY=1\nSTATUS=" + status);
  // The port READY names is taken already.
  EXPECT_EQ(Ask(ReadCard).substr(0, 13), "<DoorResponse");

  watch->UpdateStatus();
  EXPECT_EQ(notify.Waiting(), std::nullopt) << "the same line is not sent again";
  // The encoder fails its next call: the helper ends, and the encoder is no longer ready.
  testsupport::WriteFile(dir / "T307V9Sim" / "COM1" / "crash", "");
  Ask(ReadCard);
  watch->UpdateStatus();
  EXPECT_EQ(notify.Waiting(), "STATUS=监听 127.0.0.1:" + std::to_string(host->Port()) +
                                  "，编码器 0/1 就绪，待存记录 0 条");

  watch->BeginStop();
  EXPECT_EQ(notify.Waiting(), "STOPPING=1\nSTATUS=正在停止");
}

TEST_F(ServiceWatchFixture, TheWatchdogIsPingedOnlyWhileTheAcceptingAndStoreThreadsAnswer) {
  ::setenv("WATCHDOG_USEC", "2000000", 1);
  Start(true);
  auto watch = Watch(1000ms);
  ASSERT_TRUE(notify.Waiting());  // READY
  const auto& checks = watch->Checks();
  ASSERT_EQ(checks.size(), 2u);
  const auto waitForAnswers = [&] {
    for (const auto& check : checks)
      if (!check->Frozen()) {
        ASSERT_TRUE(check->WaitAnswered(10s)) << check->Name();
      }
  };

  watch->Round();
  EXPECT_EQ(notify.Waiting(), "WATCHDOG=1");
  waitForAnswers();
  watch->Round();
  EXPECT_EQ(notify.Waiting(), "WATCHDOG=1");
  EXPECT_EQ(Get(*watch, "/health")->status, 200);
  // Freezing a thread must not catch it before it answered the round just asked.
  waitForAnswers();

  for (const std::string label : {"store", "accept"}) {
    SCOPED_TRACE(label);
    const auto frozen = *std::find_if(checks.begin(), checks.end(),
                                      [&](const auto& check) { return check->Label() == label; });
    frozen->Freeze();
    watch->Round();  // the last question was answered; the next reaches a frozen thread
    EXPECT_EQ(notify.Waiting(), "WATCHDOG=1");
    waitForAnswers();
    watch->Round();
    const std::string why = frozen->Name() + "在 1 秒内没有应答";
    EXPECT_EQ(notify.Waiting(), "STATUS=监听 127.0.0.1:" + std::to_string(host->Port()) +
                                    "，编码器 1/1 就绪，待存记录 0 条；异常：" + why)
        << "and no WATCHDOG=1 before it";
    EXPECT_EQ(notify.Waiting(), std::nullopt);
    const auto health = Get(*watch, "/health");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 503);
    EXPECT_EQ(health->body, why + "\n");

    frozen->Thaw();
    waitForAnswers();
    watch->Round();
    EXPECT_EQ(notify.Waiting(), "WATCHDOG=1");
    EXPECT_EQ(notify.Waiting(), "STATUS=监听 127.0.0.1:" + std::to_string(host->Port()) +
                                    "，编码器 1/1 就绪，待存记录 0 条");
    EXPECT_EQ(Get(*watch, "/health")->status, 200);
    waitForAnswers();
  }
}

TEST_F(ServiceWatchFixture, MetricsCountAKnownSequenceOfRequestsWithoutGuestData) {
  Start(true, "AllowedPeers=127.0.0.1\r\n");
  log.EchoFailures(true, true);  // a service's journal
  testing::internal::CaptureStderr();
  auto watch = Watch();
  const std::string journal = testing::internal::GetCapturedStderr();
  ASSERT_NE(watch->MetricsPort(), 0);
  // Where the figures are served is a notice, so that the journal tells where to scrape.
  EXPECT_EQ(journal, "<5>指标服务地址 http://127.0.0.1:" + std::to_string(watch->MetricsPort()) +
                         "/metrics（健康检查 /health）\n");

  EXPECT_NE(Ask(IssueCard).find("<ResultCode>200</ResultCode>"), std::string::npos);
  for (int i = 0; i < 2; ++i)
    EXPECT_NE(Ask(ReadCard).find("<ResultCode>200</ResultCode>"), std::string::npos);
  // The helper ends in the next call; the call after it starts a fresh one.
  testsupport::WriteFile(dir / "T307V9Sim" / "COM1" / "crash", "");
  EXPECT_NE(Ask(ReadCard).find("<ResultCode>500</ResultCode>"), std::string::npos);
  EXPECT_NE(Ask(ReadCard).find("<ResultCode>200</ResultCode>"), std::string::npos);
  EXPECT_EQ(Ask("<DoorRequest type=\"Nope\"/>"), "");
  EXPECT_EQ(Ask("no XML at all"), "");
  EXPECT_EQ(Ask(ReadCard, "127.0.0.3"), "");  // refused

  const auto response = Get(*watch, "/metrics");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->get_header_value("Content-Type"), platform::TMetrics::ContentType);
  const std::string& text = response->body;
  struct TCase {
    std::string Series;
    std::string Value;  // empty: any
  };
  const TCase cases[] = {
      {"doorlock_requests_total{kind=\"doorlock\",type=\"IssueCard\",result=\"200\"}", "1"},
      {"doorlock_requests_total{kind=\"doorlock\",type=\"ReadCard\",result=\"200\"}", "3"},
      {"doorlock_requests_total{kind=\"doorlock\",type=\"ReadCard\",result=\"500\"}", "1"},
      {"doorlock_requests_total{kind=\"doorlock\",type=\"other\",result=\"none\"}", "2"},
      {"doorlock_request_duration_seconds_count{kind=\"doorlock\",type=\"ReadCard\"}", "4"},
      {"doorlock_request_duration_seconds_bucket{kind=\"doorlock\",type=\"ReadCard\",le=\"+Inf\"}", "4"},
      {"doorlock_request_duration_seconds_sum{kind=\"doorlock\",type=\"ReadCard\"}", ""},
      {"doorlock_encoder_calls_total{encoder=\"1\",call=\"open\",outcome=\"ok\"}", "1"},
      {"doorlock_encoder_calls_total{encoder=\"1\",call=\"issue\",outcome=\"ok\"}", "1"},
      {"doorlock_encoder_calls_total{encoder=\"1\",call=\"read\",outcome=\"ok\"}", "3"},
      {"doorlock_encoder_calls_total{encoder=\"1\",call=\"read\",outcome=\"ended\"}", "1"},
      {"doorlock_encoder_call_duration_seconds_count{encoder=\"1\",call=\"read\"}", "4"},
      {"doorlock_encoder_helper_restarts_total{encoder=\"1\"}", "1"},
      {"doorlock_refused_peers_total", "1"},
      {"doorlock_pending_records", "0"},
      {"doorlock_open_connections", ""},
  };
  for (const auto& [series, value] : cases) {
    SCOPED_TRACE(series);
    const auto sample = Sample(text, series);
    ASSERT_TRUE(sample) << text;
    if (!value.empty()) {
      EXPECT_EQ(*sample, value);
    }
  }
  // Buckets rise to the count, in order.
  std::uint64_t last = 0;
  int buckets = 0;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("doorlock_request_duration_seconds_bucket{kind=\"doorlock\",type=\"ReadCard\"", 0) != 0)
      continue;
    const std::uint64_t count = std::stoull(line.substr(line.rfind(' ') + 1));
    EXPECT_GE(count, last) << line;
    last = count;
    ++buckets;
  }
  EXPECT_EQ(buckets, static_cast<int>(platform::TMetrics::DurationBuckets().size()) + 1);
  EXPECT_EQ(last, 4u);
  for (const char* guest : {"张三", "0815", "REG-77", "127.0.0.3"})
    EXPECT_EQ(text.find(guest), std::string::npos) << guest;
}

// Card times come from this machine's clock: one that no NTP client keeps is said in the log, the
// journal and the status line, once per change, and the figure follows it.
TEST_F(ServiceWatchFixture, AClockNotSynchronisedIsSaidOncePerChange) {
  Start(true);
  log.EchoFailures(true, true);
  clockSynchronized = false;
  testing::internal::CaptureStderr();
  auto watch = Watch();
  const std::string status = "STATUS=监听 127.0.0.1:" + std::to_string(host->Port()) +
                             "，编码器 1/1 就绪，待存记录 0 条";
  const std::string unsynchronized = "；系统时钟未同步，卡片时间取自本机时钟";
  EXPECT_EQ(notify.Waiting(), "READY=1\n" + status + unsynchronized);
  const auto figure = [&] { return Sample(Get(*watch, "/metrics")->body, "doorlock_clock_synchronized"); };
  EXPECT_EQ(figure(), "0");

  watch->CheckClock();  // still not: nothing new
  EXPECT_EQ(notify.Waiting(), std::nullopt);
  clockSynchronized = true;
  watch->CheckClock();
  EXPECT_EQ(notify.Waiting(), status);
  EXPECT_EQ(figure(), "1");
  watch->CheckClock();
  clockSynchronized = false;
  watch->CheckClock();
  EXPECT_EQ(notify.Waiting(), status + unsynchronized);
  EXPECT_EQ(figure(), "0");

  std::vector<std::string> said;
  std::istringstream lines(testing::internal::GetCapturedStderr());
  for (std::string line; std::getline(lines, line);)
    if (line.find("系统时钟") != std::string::npos) said.push_back(line);
  const std::string warning =
      "<4>系统时钟未同步，卡片时间取自本机时钟（内核报告时钟未同步）；请在本机运行 NTP 客户端（systemd-timesyncd 或 chrony）";
  EXPECT_EQ(said, (std::vector<std::string>{warning, "<5>系统时钟已同步", warning}));
}

TEST_F(ServiceWatchFixture, WithoutMetricsNoPortIsOpened) {
  Start(false, "MetricsPort=0\r\n");
  const int before = ListeningSockets();
  EXPECT_EQ(before, 1) << "the request listener alone";
  auto watch = Watch();
  EXPECT_EQ(watch->MetricsPort(), 0);
  EXPECT_EQ(ListeningSockets(), before);
}

}  // namespace
