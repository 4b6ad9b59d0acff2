// [Fias] as the administrator writes it: the values the link takes, and each value it cannot use
// reported with the link left off.
#include "FiasSettings.h"

#include <gtest/gtest.h>

#include "TestSupport.h"

namespace fias {
namespace {

struct FiasSettingsTest : ::testing::Test {
  testsupport::TTempDir dir;
  config::TSysOption sysOption{dir / "Option.ini"};
  const std::vector<std::string> encoders{"1", "Back"};

  TFiasSettings Load(const std::string& section, const std::string& sys = "") {
    testsupport::WriteFile(dir / "Option.ini", "[SysOption]\r\n" + sys + "[Fias]\r\n" + section);
    sysOption.Load();
    return TFiasSettings::Load(dir / "Option.ini", sysOption, encoders);
  }
};

TEST_F(FiasSettingsTest, DefaultsLeaveTheLinkOff) {
  const auto settings = Load("");
  EXPECT_EQ(settings.Mode, TFiasMode::Off);
  EXPECT_TRUE(settings.Problems.empty());
}

TEST_F(FiasSettingsTest, TakesEveryKey) {
  const auto settings = Load(
      "Mode=Server\r\nPort=6000\r\nListenAddress=127.0.0.1\r\nCharset=gbk\r\nCheckOutTime=11:30\r\n"
      "Workstations=FD1=1, FD2 = back\r\nLinkAliveSeconds=5\r\n",
      "AllowedPeers=10.0.0.0/8\r\n");
  ASSERT_TRUE(settings.Problems.empty()) << settings.Problems.front();
  EXPECT_EQ(settings.Mode, TFiasMode::Server);
  EXPECT_EQ(settings.Port, 6000);
  EXPECT_EQ(settings.ListenIpv4, 0x7F000001u);
  EXPECT_EQ(settings.Charset, TFiasCharset::Gbk);
  EXPECT_EQ(settings.CheckOutHour, 11);
  EXPECT_EQ(settings.CheckOutMinute, 30);
  EXPECT_EQ(settings.LinkAliveSeconds, 5);
  EXPECT_EQ(settings.AllowedPeers, "10.0.0.0/8");  // [SysOption]'s, [Fias] having none
  const std::map<std::string, std::string> workstations{{"FD1", "1"}, {"FD2", "Back"}};
  EXPECT_EQ(settings.Workstations, workstations);
}

TEST_F(FiasSettingsTest, OwnAllowedPeersAndListenAddressComeFirst) {
  const auto settings = Load("Mode=server\r\nAllowedPeers=\r\nListenAddress=127.0.0.1\r\n",
                             "AllowedPeers=10.0.0.0/8\r\nListenAddress=0.0.0.0\r\n");
  EXPECT_EQ(settings.AllowedPeers, "");
  EXPECT_EQ(settings.ListenIpv4, 0x7F000001u);
}

TEST_F(FiasSettingsTest, ABadValueIsReportedAndTheLinkStaysOff) {
  struct TCase {
    const char* Lines;
    const char* Named;  // what the sentence names
  };
  const TCase cases[] = {
      {"Mode=listen\r\n", "Mode"},
      {"Mode=server\r\nPort=70000\r\n", "Port"},
      {"Mode=server\r\nPort=abc\r\n", "Port"},
      {"Mode=client\r\nPort=0\r\nHost=pms\r\n", "Port"},
      {"Mode=client\r\n", "Host"},
      {"Mode=server\r\nListenAddress=pms.local\r\n", "ListenAddress"},
      {"Mode=server\r\nCharset=Big5\r\n", "Charset"},
      {"Mode=server\r\nCheckOutTime=12\r\n", "CheckOutTime"},
      {"Mode=server\r\nCheckOutTime=25:00\r\n", "CheckOutTime"},
      {"Mode=server\r\nLinkAliveSeconds=0\r\n", "LinkAliveSeconds"},
      {"Mode=server\r\nWorkstations=FD1\r\n", "Workstations"},
      {"Mode=server\r\nWorkstations=FD1=9\r\n", "Workstations"},
      {"Mode=server\r\nWorkstations=FD1=1,FD1=back\r\n", "FD1"},
  };
  for (const auto& c : cases) {
    const auto settings = Load(c.Lines);
    EXPECT_EQ(settings.Mode, TFiasMode::Off) << c.Lines;
    ASSERT_EQ(settings.Problems.size(), 1u) << c.Lines;
    EXPECT_NE(settings.Problems.front().find(c.Named), std::string::npos) << settings.Problems.front();
  }
}

}  // namespace
}  // namespace fias
