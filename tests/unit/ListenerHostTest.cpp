/*
 * Runs a TListenerHost on a port the system picks and checks how it stops while a handler is still
 * busy, and how large a listen backlog it asks for. The first test is paced by promises: the
 * handler tells when it has been entered, blocks until released and tells when it is destroyed.
 * Host, client and handler therefore meet in a fixed order without sleeps. In both tests the host
 * goes before the context, log and options it works with.
 */
#include <gtest/gtest.h>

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
  // Signalled from the destructor and not at the end of HandleMessage, so a wait on it also covers
  // the destruction of the handler.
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
    // A promise can be set only once, so a second stuck handler on the same promises would throw;
    // later calls get no handler.
    if (made++ > 0) return nullptr;
    return std::make_unique<TStuckHandler>(released, entered, done);
  });
  shell::TAppContext context(option, log, report, module);

  std::vector<std::string> screen;
  auto host = std::make_unique<shell::TListenerHost>(
      context, [&](const std::string& line) { screen.push_back(line); });
  host->SetStopWait(std::chrono::milliseconds(200));
  host->StartListener();
  testsupport::TClient client(host->Port());
  // The NUL is appended as a char because a literal's own terminator does not become part of a
  // std::string.
  client.Send(std::string("stuck") + '\0');
  // Without this wait the stop could come before the handler is blocked, and there might be no
  // thread to outlast it.
  entered.get_future().wait();

  host->StopListener();  // waits its while, then goes on
  EXPECT_EQ(context.OutlastingThreads, 1);
  EXPECT_EQ(screen, (std::vector<std::string>{"门锁接口监听服务器已经启动...", "接口监听服务器已经停止。"}));
  EXPECT_EQ(testsupport::LogLines(log.FileName),
            std::vector<std::string>{"监听服务器停止时仍有 1 个连接线程未结束，程序不再等待"});

  // The release has to come before host.reset(), which would otherwise wait for a handler that
  // cannot end.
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

  std::ifstream limit("/proc/sys/net/core/somaxconn");
  int somaxconn = 0;
  if (!(limit >> somaxconn)) GTEST_SKIP() << "the system does not say its largest backlog";
  const auto backlog = testsupport::ListenBacklog(host.Port());
  if (!backlog) GTEST_SKIP() << "the kernel does not report listening sockets";
  // Linux cuts a larger backlog down to somaxconn, so equality means that at least this much was
  // asked for; with a limit of 4096, listen(fd, 5) would show 5.
  EXPECT_EQ(*backlog, somaxconn);
}
