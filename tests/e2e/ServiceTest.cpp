// The program as systemd sees it: sd_notify's messages on a test socket that NOTIFY_SOCKET names.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>

#include "NotifySocket.h"
#include "ProgramFixture.h"

namespace {

struct ServiceFixture : testsupport::TProgramFixture {
  ServiceFixture()
      : testsupport::TProgramFixture(DOORLOCK_PROGRAM_DIR, "doorlock-interfaced", "DoorlockPortNo",
                                     "门锁接口监听服务器已经启动...") {}
  testsupport::TNotifySocket notify{dir.Path()};
};

TEST_F(ServiceFixture, ReadyNamesTheBoundPortAndSigtermSaysStoppingBeforeTheProgramEnds) {
  Start();
  const auto ready = notify.Next();
  ASSERT_TRUE(ready) << program->Stderr();
  EXPECT_EQ(*ready, "READY=1\nSTATUS=监听 0.0.0.0:" + std::to_string(port) +
                        "，编码器 1/1 就绪，待存记录 0 条");
  EXPECT_EQ(notify.Waiting(), std::nullopt) << "no watchdog without WATCHDOG_USEC";

  program->Signal(SIGTERM);
  EXPECT_EQ(notify.Next(), "STOPPING=1\nSTATUS=正在停止");
  EXPECT_EQ(program->WaitForExit(), 0) << program->Stderr();
  program.reset();
}

// kill -HUP (or a closed terminal) once ended the service for good, with nothing in its log.
// The settings are read only at start: a hang-up says so, opens the log file anew and runs on.
TEST_F(ServiceFixture, SighupIsNoStopAndSaysThatARestartAppliesTheSettings) {
  const std::string said = "收到 SIGHUP：设置只在启动时读取，重启程序后生效；日志文件已重新打开";
  Start();
  ASSERT_TRUE(notify.Next()) << program->Stderr();  // READY=1
  program->Signal(SIGHUP);
  ASSERT_TRUE(program->WaitForErrorText(said + "\n")) << program->Stderr();
  const std::string answer = Ask("<Request type=\"ReadCard\"/>");
  EXPECT_EQ(answer.rfind("<DoorResponse>", 0), 0u) << answer;
  EXPECT_EQ(program->WaitForExit(std::chrono::milliseconds(0)), std::nullopt) << "it ended";
  const auto lines = LogLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), said), lines.end());
}

// The figures a monitoring expects of any process, as Prometheus's own tool reads a real scrape.
TEST_F(ServiceFixture, MetricsHoldTheProcessFiguresAndPassPromtool) {
  const std::uint16_t metricsPort = testsupport::FreePort();
  Start("MetricsPort=" + std::to_string(metricsPort) + "\r\n");
  WaitForMetrics(metricsPort);
  Ask("<Request type=\"ReadCard\"/>");
  testsupport::TClient http(metricsPort);
  http.Send("GET /metrics HTTP/1.0\r\n\r\n");
  const std::string reply = http.ReadToEnd().value_or("");
  const auto body = reply.find("\r\n\r\n");
  ASSERT_NE(body, std::string::npos) << reply;
  const std::string metrics = reply.substr(body + 4);
  for (const char* family : {"process_cpu_seconds_total", "process_resident_memory_bytes",
                             "process_virtual_memory_bytes", "process_open_fds", "process_max_fds",
                             "process_start_time_seconds"})
    EXPECT_NE(metrics.find(std::string("\n") + family + " "), std::string::npos) << family << metrics;

  if (std::system("command -v promtool >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "promtool is not installed (Debian package prometheus)";
  const auto scrape = dir / "scrape.txt";
  testsupport::WriteFile(scrape, metrics);
  const std::string command = "promtool check metrics <'" + scrape.string() + "' >'" +
                              (dir / "promtool.txt").string() + "' 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << testsupport::ReadFile(dir / "promtool.txt");
}

}  // namespace
