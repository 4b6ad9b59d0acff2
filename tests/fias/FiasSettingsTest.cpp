// [Fias] as the administrator writes it: the values the link takes, and each value it cannot use
// reported with the link left off.
#include "FiasSettings.h"

#include <gtest/gtest.h>

#include "TestSupport.h"

namespace fias {
namespace {

// Drives the loading of [Fias] through real ini files in a temporary folder. Each test calls Load,
// which writes Option.ini, lets sysOption read it, and then passes both to TFiasSettings::Load. A
// usable section is judged by its values and an empty Problems list; an unusable one must give
// Mode Off and a sentence naming the key or value at fault. The room map is a second file,
// FiasRooms.ini, in the same folder, so a test that needs it writes it before calling Load.
struct FiasSettingsTest : ::testing::Test {
  testsupport::TTempDir dir;
  // Must stay below dir: members are initialised in declaration order, and this path is built from
  // dir.
  config::TSysOption sysOption{dir / "Option.ini"};
  // The encoder names a Workstations entry may point to. "back" finds "Back" and yields this
  // spelling, while a name outside the list, such as 9, is a problem.
  const std::vector<std::string> encoders{"1", "Back"};

  // Lines in `sys` land under [SysOption], those in `section` under [Fias]. Each must end with its
  // own \r\n, or the last line of `sys` would run into the [Fias] header.
  TFiasSettings Load(const std::string& section, const std::string& sys = "") {
    testsupport::WriteFile(dir / "Option.ini", "[SysOption]\r\n" + sys + "[Fias]\r\n" + section);
    // Has to come after the write and before the settings are loaded: the fallback for
    // AllowedPeers and the port comparison use the [SysOption] values, which would otherwise be
    // those of the previous case.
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
      "Workstations=FD1=1, FD2 = back\r\nLinkAliveSeconds=5\r\nCheckInTime=14:00\r\nMaxRoomLength=10\r\n",
      "AllowedPeers=10.0.0.0/8\r\n");
  // The streamed front() is evaluated only when the assertion fails, so it is not called on an
  // empty list.
  ASSERT_TRUE(settings.Problems.empty()) << settings.Problems.front();
  EXPECT_EQ(settings.Mode, TFiasMode::Server);
  EXPECT_EQ(settings.Port, 6000);
  EXPECT_EQ(settings.ListenIpv4, 0x7F000001u);
  EXPECT_EQ(settings.Charset, TFiasCharset::Gbk);
  EXPECT_EQ(settings.CheckOutHour, 11);
  EXPECT_EQ(settings.CheckOutMinute, 30);
  EXPECT_EQ(settings.LinkAliveSeconds, 5);
  EXPECT_EQ(settings.CheckInHour, 14);
  EXPECT_EQ(settings.MaxRoomLength, 10);
  EXPECT_EQ(settings.AllowedPeers, "10.0.0.0/8");  // [SysOption]'s, [Fias] having none
  // A PMS's WS is matched without regard to case or the blanks around it.
  for (const char* ws : {"FD2", "fd2", " Fd2 "}) EXPECT_EQ(settings.WorkstationEncoder(ws), "Back") << ws;
  EXPECT_EQ(settings.WorkstationEncoder("FD1"), "1");
  // An unknown or empty WS gives no value instead of falling back to some encoder.
  EXPECT_FALSE(settings.WorkstationEncoder("FD9"));
  EXPECT_FALSE(settings.WorkstationEncoder(""));
}

TEST_F(FiasSettingsTest, DefaultsOfTheLinksTimesAndRooms) {
  const auto settings = Load("Mode=server\r\n");
  ASSERT_TRUE(settings.Problems.empty()) << settings.Problems.front();
  EXPECT_EQ(settings.LinkAliveSeconds, 300);  // the alive check no more than once in 5 minutes
  // The sum is 0 only if hour and minute are both 0, so the default check-in time is 00:00.
  EXPECT_EQ(settings.CheckInHour * 60 + settings.CheckInMinute, 0);
  EXPECT_EQ(settings.MaxRoomLength, 8);
  EXPECT_TRUE(settings.Rooms.Empty());
}

TEST_F(FiasSettingsTest, TheRoomMapTurnsRoomsIntoCardNumbersAndBack) {
  // The three leading bytes are a UTF-8 byte order mark, which must not hide the [Rooms] header.
  testsupport::WriteFile(dir / "FiasRooms.ini", "\xEF\xBB\xBF[Rooms]\r\n101A=1011\r\nSuite 1=9001\r\n0707=707\r\n");
  const auto settings = Load("Mode=server\r\n");
  ASSERT_TRUE(settings.Problems.empty()) << settings.Problems.front();
  EXPECT_EQ(settings.Rooms.Number("101A"), 1011);
  EXPECT_EQ(settings.Rooms.Number("101a"), 1011);
  EXPECT_EQ(settings.Rooms.Number("Suite 1"), 9001);
  EXPECT_EQ(settings.Rooms.Number("0101"), 101);  // digits without a line are the number
  EXPECT_FALSE(settings.Rooms.Number("102B"));
  EXPECT_EQ(settings.Rooms.Room(1011), "101A");
  EXPECT_EQ(settings.Rooms.Room(707), "0707");
  // Number("0101") gives 101 without a line in the map, but the way back needs one: 101 alone
  // doesn't tell whether the room was written "101" or "0101".
  EXPECT_FALSE(settings.Rooms.Room(101));
}

TEST_F(FiasSettingsTest, ABadRoomMapIsASettingsProblem) {
  struct TCase {
    const char* Lines;
    const char* Named;
  };
  // 99999999999 does not fit in 32 bits and must be refused, not wrapped to another room's number.
  // In the last row the repeated header continues the same section, and 101a is the same room as
  // 101A.
  const TCase cases[] = {
      {"101A=1011\r\n101B=1011\r\n", "101B"},  // two rooms, one number on the card
      {"101A=10x1\r\n", "10x1"},
      {"101A=99999999999\r\n", "99999999999"},
      {"101A=\r\n", "101A"},
      // One room with two numbers: whichever line counted, a card could open another door.
      {"101A=1011\r\n101A=1012\r\n", "房间“101A”写了 2 次，房间号不同（第 2 行为“1011”、第 3 行为“1012”）"},
      {"101A=1011\r\n[Rooms]\r\n101a=1012\r\n", "房间“101A”写了 2 次"},
  };
  // The last case's faulty file is still in the folder after the loop, so the Mode=off load below
  // would report it if the map were read.
  for (const auto& c : cases) {
    testsupport::WriteFile(dir / "FiasRooms.ini", std::string("[Rooms]\r\n") + c.Lines);
    const auto settings = Load("Mode=server\r\n");
    EXPECT_EQ(settings.Mode, TFiasMode::Off) << c.Lines;
    ASSERT_EQ(settings.Problems.size(), 1u) << c.Lines;
    EXPECT_NE(settings.Problems.front().find(c.Named), std::string::npos) << settings.Problems.front();
  }
  // Not read while the link is off.
  EXPECT_TRUE(Load("Mode=off\r\n").Problems.empty());
  // A room written twice with one number is said, and the link serves.
  testsupport::WriteFile(dir / "FiasRooms.ini", "[Rooms]\r\n101A=1011\r\n101a=1011\r\n");
  const auto settings = Load("Mode=server\r\n");
  EXPECT_EQ(settings.Mode, TFiasMode::Server);
  EXPECT_EQ(settings.Notices, std::vector<std::string>{"FiasRooms.ini 的 [Rooms] 中 101A 写了 2 次（第 2、3 行），"
                                                       "程序取最后一次（第 3 行）；请删去多余的行"});
}

// The XML listener starts first: the link on its port (or the metrics') would leave the program
// without either.
TEST_F(FiasSettingsTest, APortTheProgramListensOnAlreadyIsASettingsProblem) {
  struct TCase {
    const char* Sys;
    const char* Fias;
    const char* Named;  // empty: no problem
  };
  // The second row writes no DoorlockPortNo and still clashes on 8886: the comparison uses the
  // value in effect, default included, not just a written one.
  const TCase cases[] = {
      {"DoorlockPortNo=5010\r\n", "Mode=server\r\nPort=5010\r\n", "与 [SysOption] 中 DoorlockPortNo 相同"},
      {"", "Mode=server\r\nPort=8886\r\n", "[Fias] 中 Port 的值 8886 与 [SysOption] 中 DoorlockPortNo 相同"},
      {"MetricsPort=9187\r\n", "Mode=server\r\nPort=9187\r\n", "与 [SysOption] 中 MetricsPort 相同"},
      {"DoorlockPortNo=5010\r\n", "Mode=client\r\nHost=pms\r\nPort=5010\r\n", ""},  // the PMS's port
      {"DoorlockPortNo=0\r\n", "Mode=server\r\nPort=0\r\n", ""},  // each gets a port of its own
  };
  for (const auto& c : cases) {
    const auto settings = Load(c.Fias, c.Sys);
    // An empty Named points straight at the terminating zero, which marks a case that must load
    // without problems.
    if (!*c.Named) {
      EXPECT_TRUE(settings.Problems.empty()) << c.Sys << c.Fias;
      continue;
    }
    EXPECT_EQ(settings.Mode, TFiasMode::Off) << c.Sys << c.Fias;
    ASSERT_EQ(settings.Problems.size(), 1u) << c.Sys << c.Fias;
    EXPECT_NE(settings.Problems.front().find(c.Named), std::string::npos) << settings.Problems.front();
  }
}

TEST_F(FiasSettingsTest, OwnAllowedPeersAndListenAddressComeFirst) {
  // A key written with an empty value still counts as written, so it overrides the [SysOption]
  // value; only an absent key falls back, as in TakesEveryKey.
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
  // Each row holds a single fault, since exactly one problem is expected; that is why the client
  // row with Port=0 also gives a Host. Port 0 is refused for a client only, while a server may use
  // it. FD1 and "fd1 " are one workstation once case and blanks are ignored, and the sentence
  // names the spelling of the second entry.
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
      {"Mode=server\r\nWorkstations=FD1=1,fd1 =back\r\n", "fd1"},
      {"Mode=server\r\nCheckInTime=2pm\r\n", "CheckInTime"},
      {"Mode=server\r\nMaxRoomLength=0\r\n", "MaxRoomLength"},
  };
  for (const auto& c : cases) {
    const auto settings = Load(c.Lines);
    EXPECT_EQ(settings.Mode, TFiasMode::Off) << c.Lines;
    ASSERT_EQ(settings.Problems.size(), 1u) << c.Lines;
    EXPECT_NE(settings.Problems.front().find(c.Named), std::string::npos) << settings.Problems.front();
  }
}

// The texts the link sends are in a language its character set can carry.
TEST_F(FiasSettingsTest, TheLanguageFollowsTheCharsetUnlessWritten) {
  struct TCase {
    const char* Lines;
    std::optional<TLanguage> Language;  // nullopt: a problem naming Language
  };
  // English is accepted with either character set, Chinese not on Latin-1. Without a Language
  // line, GBK or no Charset gives Zh and Latin-1 gives En.
  const TCase cases[] = {
      {"", TLanguage::Zh},
      {"Charset=GBK\r\n", TLanguage::Zh},
      {"Charset=Latin-1\r\n", TLanguage::En},
      {"Charset=Latin-1\r\nLanguage=EN\r\n", TLanguage::En},
      {"Language=en\r\n", TLanguage::En},
      {"Charset=GBK\r\nLanguage= zh \r\n", TLanguage::Zh},
      {"Charset=Latin-1\r\nLanguage=zh\r\n", std::nullopt},  // the PMS would show "????"
      {"Language=english\r\n", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto settings = Load(std::string("Mode=server\r\n") + c.Lines);
    if (c.Language) {
      EXPECT_TRUE(settings.Problems.empty()) << c.Lines;
      EXPECT_EQ(settings.Language, *c.Language) << c.Lines;
      continue;
    }
    EXPECT_EQ(settings.Mode, TFiasMode::Off) << c.Lines;
    ASSERT_EQ(settings.Problems.size(), 1u) << c.Lines;
    EXPECT_NE(settings.Problems.front().find("Language"), std::string::npos) << settings.Problems.front();
  }
}

TEST_F(FiasSettingsTest, AWorkstationListCutShortIsNotUsed) {
  // Each name carries the length of the list so far (FD0, FD6, FD12 and so on), so no name repeats
  // and all point to encoder 1. That leaves the length as the only thing to object to.
  std::string list;
  while (list.size() < 2100) list += "FD" + std::to_string(list.size()) + "=1,";
  const auto settings = Load("Mode=server\r\nWorkstations=" + list + "\r\n");
  EXPECT_EQ(settings.Mode, TFiasMode::Off);
  // Unlike the other tests, this one leaves the number of problems open and checks only that the
  // first names the key.
  ASSERT_FALSE(settings.Problems.empty());
  EXPECT_NE(settings.Problems.front().find("Workstations"), std::string::npos) << settings.Problems.front();
}

}  // namespace
}  // namespace fias
