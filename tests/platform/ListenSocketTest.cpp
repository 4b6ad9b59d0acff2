// A listener's door and socket, shared by the XML listener and the FIAS link: a refused peer is
// counted on the one counter and named in the same words, once a minute per address, whichever
// listener refused it; a port in use is told as such.
#include "ListenSocket.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <system_error>
#include <vector>

namespace platform {
namespace {

constexpr std::uint32_t Pms = 0x0a000005;       // 10.0.0.5
constexpr std::uint32_t Stranger = 0x0a000009;  // 10.0.0.9

TEST(PeerGate, RefusalsAreCountedOnOneCounterAndNamedAlikeByEveryListener) {
  TMetrics metrics;
  std::vector<std::string> lines;
  const auto warn = [&](const std::string& line) { lines.push_back(line); };
  TPeerGate xml(TPeerFilter("10.0.0.0/30, 10.0.0.5"), &metrics, "", warn);
  TPeerGate fias(TPeerFilter("10.0.0.5"), &metrics, "FIAS 链路", warn);

  EXPECT_TRUE(xml.Admit(Pms));
  EXPECT_TRUE(fias.Admit(Pms));
  for (int i = 0; i < 2; ++i) {  // the second time within the minute: counted, not named
    EXPECT_FALSE(xml.Admit(Stranger));
    EXPECT_FALSE(fias.Admit(Stranger));
  }
  fias.Refuse(Pms, "来自 10.0.0.4 的链路仍在使用");  // turned away, not counted

  const std::string why = " 的连接：该地址不在 AllowedPeers 允许的范围内";
  EXPECT_EQ(lines, (std::vector<std::string>{"拒绝来自 10.0.0.9" + why, "FIAS 链路拒绝来自 10.0.0.9" + why,
                                             "FIAS 链路拒绝来自 10.0.0.5 的连接：来自 10.0.0.4 的链路仍在使用"}));
  const std::string figures = metrics.Render();
  EXPECT_NE(figures.find("\ndoorlock_refused_peers_total 4\n"), std::string::npos) << figures;
  EXPECT_EQ(figures.find("# HELP doorlock_refused_peers_total"), figures.rfind("# HELP doorlock_refused_peers_total"));
}

TEST(ListenOn, GivesThePortItGotAndSaysWhenThePortIsTaken) {
  const auto first = ListenOn(0x7f000001, 0, 8);
  ASSERT_GE(first.Fd, 0);
  EXPECT_NE(first.Port, 0);
  try {
    const auto second = ListenOn(0x7f000001, first.Port, 8);
    ::close(second.Fd);
    ADD_FAILURE() << "a port in use was bound again";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), std::errc::address_in_use) << e.what();
  }
  ::close(first.Fd);
}

}  // namespace
}  // namespace platform
