// The link-alive timer on a clock the test moves: after LinkAliveSeconds of silence the link
// sends LS, after as long again without a record it closes the link, and any record from the PMS
// starts the count again.
#include "FiasLink.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "DoorlockTestSupport.h"
#include "FiasTestSupport.h"

namespace fias {
namespace {

using namespace std::chrono_literals;
using TSteady = std::chrono::steady_clock;

struct FiasLinkAliveTest : ::testing::Test {
  static constexpr int Period = 60;

  static TFiasSettings Settings() {
    TFiasSettings settings;
    settings.Mode = TFiasMode::Server;
    settings.Port = 0;
    settings.ListenIpv4 = 0x7f000001;
    settings.LinkAliveSeconds = Period;
    return settings;
  }

  FiasLinkAliveTest() {
    link.Start();
    pms = testsupport::TFiasPeer::Connect(link.Port());
    pms->Handshake();
    // The LA that ends the handshake is taken in on the clock's start.
    for (int turn = 0; turn < 100 && link.StatusText() != "FIAS 链路已建立"; ++turn) Turn();
  }

  // Moves the clock to `seconds` after the start and lets the link thread look at its timers.
  void At(int seconds) {
    now = start + std::chrono::seconds(seconds);
    Turn();
    Turn();  // the first turn may have begun before the clock moved
  }
  void Turn() {
    auto& alive = *link.LivenessChecks().front();
    alive.Ask();
    ASSERT_TRUE(alive.WaitAnswered(10s));
  }
  // The type of what the link sent, already in the socket once a turn has passed; "" for nothing.
  std::string Sent() {
    const auto record = pms->Next(200ms);
    return record ? record->Type : "";
  }

  testsupport::TDoorlockDesk desk{testsupport::TDoorlockDesk::TDevice::Base};
  const TSteady::time_point start = TSteady::now();
  std::atomic<TSteady::time_point> now{start};
  TFiasLink link{Settings(), desk.service, "test", nullptr, [this] { return now.load(); }};
  std::unique_ptr<testsupport::TFiasPeer> pms;
};

TEST_F(FiasLinkAliveTest, SilenceGetsLsThenTheLinkIsClosed) {
  ASSERT_EQ(link.StatusText(), "FIAS 链路已建立");
  At(Period - 1);
  EXPECT_EQ(Sent(), "") << "LS before LinkAliveSeconds";
  At(Period);
  EXPECT_EQ(Sent(), "LS");
  At(2 * Period - 1);
  EXPECT_EQ(link.StatusText(), "FIAS 链路已建立");
  At(2 * Period);
  EXPECT_TRUE(pms->ClosedByProgram());
  EXPECT_EQ(link.StatusText(), "FIAS 链路未连接");
}

TEST_F(FiasLinkAliveTest, ARecordFromThePmsStartsTheCountAgain) {
  At(Period);
  ASSERT_EQ(Sent(), "LS");
  At(Period + 30);
  const auto [date, time] = testsupport::FiasStamp();
  pms->Send(TFiasRecord("LA").Add("DA", date).Add("TI", time));
  Turn();  // the LA taken in at Period + 30
  At(2 * Period);
  EXPECT_EQ(link.StatusText(), "FIAS 链路已建立");
  EXPECT_EQ(Sent(), "");
  At(2 * Period + 30);
  EXPECT_EQ(Sent(), "LS");
}

}  // namespace
}  // namespace fias
