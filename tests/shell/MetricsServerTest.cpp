// The metrics port as a hostile or careless client meets it: nothing it does may reach the card
// service (descriptors, the stop, the port itself), and only the peers the allow-list names are
// served.
#include "MetricsServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <mutex>
#include <thread>
#include <vector>

#include "TestSupport.h"

namespace shell {
namespace {

using namespace std::chrono_literals;

struct MetricsServerTest : ::testing::Test {
  platform::TMetrics metrics;
  TMetricsServer server{metrics, [] { return std::string(); }};

  std::string Get(const char* path, const char* source = nullptr) {
    testsupport::TClient client(server.Port(), 5s, source);
    client.Send(std::string("GET ") + path + " HTTP/1.0\r\nHost: x\r\n\r\n");
    return client.ReadToEnd().value_or("<time-out>");
  }
};

TEST_F(MetricsServerTest, ServesTheTwoPathsAndNothingElse) {
  metrics.Counter("doorlock_test_total", "A test counter.", {}).Add({});
  server.Start("127.0.0.1", 0);
  const std::string figures = Get("/metrics");
  EXPECT_EQ(figures.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << figures;
  EXPECT_NE(figures.find("\ndoorlock_test_total 1\n"), std::string::npos) << figures;
  EXPECT_NE(Get("/health").find("\r\n\r\nok\n"), std::string::npos);
  EXPECT_EQ(Get("/other").rfind("HTTP/1.1 404", 0), 0u);
  testsupport::TClient post(server.Port());
  post.Send("POST /metrics HTTP/1.0\r\n\r\n");
  EXPECT_EQ(post.ReadToEnd().value_or("").rfind("HTTP/1.1 405", 0), 0u);
}

TEST_F(MetricsServerTest, ASecondServerOnThePortFailsToStart) {
  server.Start("127.0.0.1", 0);
  TMetricsServer second(metrics, [] { return std::string(); });
  try {
    second.Start("127.0.0.1", server.Port());
    ADD_FAILURE() << "a second server started on the port";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("端口已被占用"), std::string::npos) << e.what();
  }
  EXPECT_NE(Get("/health").find("ok"), std::string::npos);  // the first serves on
}

TEST_F(MetricsServerTest, APeerOutsideTheListIsClosedUnreadAndToldOnce) {
  std::vector<std::string> refused;
  std::mutex mutex;
  server.Start("0.0.0.0", 0, platform::TPeerFilter("127.0.0.1, 10.9.9.9"), [&](const std::string& peer) {
    std::scoped_lock lock(mutex);
    refused.push_back(peer);
  });
  EXPECT_NE(Get("/health").find("ok"), std::string::npos);
  for (int i = 0; i < 3; ++i) {
    testsupport::TClient stranger(server.Port(), 5s, "127.0.0.7");
    EXPECT_TRUE(stranger.ClosedByServer());
  }
  std::scoped_lock lock(mutex);
  EXPECT_EQ(refused, std::vector<std::string>{"127.0.0.7"});  // once a minute per address
}

TEST_F(MetricsServerTest, IdleConnectionsBeyondTheCapAreClosedAtOnce) {
  server.Start("127.0.0.1", 0);
  std::vector<std::unique_ptr<testsupport::TClient>> idle;
  for (std::size_t i = 0; i < TMetricsServer::MaxConnections; ++i)
    idle.push_back(std::make_unique<testsupport::TClient>(server.Port(), 10s));
  idle.front()->Send("G");  // the server has taken them all in by the time it reads this one
  std::this_thread::yield();
  size_t closed = 0;
  for (int i = 0; i < 20; ++i) {
    testsupport::TClient extra(server.Port(), 10s);  // a loaded machine may take a while to get to it
    closed += extra.ClosedByServer();
  }
  EXPECT_GE(closed, 19u);
  idle.clear();
  // Once they are gone, scrapes are served again.
  std::string health;
  for (int i = 0; i < 50 && health.find("ok") == std::string::npos; ++i) health = Get("/health");
  EXPECT_NE(health.find("ok"), std::string::npos);
}

TEST_F(MetricsServerTest, ATricklingClientIsCutOffAndNeverHoldsTheStop) {
  server.Start("127.0.0.1", 0);
  testsupport::TClient slow(server.Port(), 10s);
  const std::string request = "GET /metrics HTTP/1.0\r\n\r\n";
  bool cut = false;  // the server closed the connection: a send fails
  for (size_t i = 0; i < request.size() - 1 && !cut; ++i) {
    try {
      slow.Send(request.substr(i, 1));
    } catch (const std::runtime_error&) {
      cut = true;
    }
    std::this_thread::sleep_for(400ms);  // a client this slow is the fault under test
  }
  // Cut off while still trickling: a time-out that each byte started anew would never end it.
  EXPECT_TRUE(cut);

  testsupport::TClient another(server.Port(), 10s);
  another.Send("GET /met");
  const auto stopping = std::chrono::steady_clock::now();
  server.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, 3s) << "not the client's own time-out";
  EXPECT_TRUE(another.ClosedByServer());
}

}  // namespace
}  // namespace shell
