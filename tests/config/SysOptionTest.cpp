#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "AdminPassword.h"
#include "IniFile.h"
#include "SysOptionUnit.h"
#include "TestSupport.h"

using testsupport::ReadFile;
using testsupport::TTempDir;
using testsupport::WriteFile;

using testsupport::SettingsRows;
using TRow = testsupport::TSettingsRow;

TEST(SysOption, MissingFileGivesEveryDefaultAndCreatesNothing) {
  TTempDir dir;
  config::TSysOption option(dir / "Option.ini");
  option.Load();
  EXPECT_EQ(option.DoorlockPortNo, 8886);
  EXPECT_EQ(option.HandPortNo, 8886);
  EXPECT_EQ(option.PolicePortNo, 8885);
  EXPECT_EQ(option.MemberPortNo, 8883);
  EXPECT_EQ(option.ScanPortNo, 8881);
  EXPECT_EQ(option.IdleSeconds, 60);
  EXPECT_TRUE(option.WriteLog);
  EXPECT_EQ(option.DelayMinutes, 0);
  EXPECT_EQ(option.DelayMinutes2, 0);
  EXPECT_FALSE(option.UseNativeDoorlockDb);
  EXPECT_FALSE(option.SaveDoorlockRecord);
  EXPECT_FALSE(option.AutoReadDoorCard);
  EXPECT_EQ(option.PmsServer, "127.0.0.1");
  EXPECT_EQ(option.PmsServerPort, 9873);
  EXPECT_FALSE(std::filesystem::exists(dir / "Option.ini"));
}

// A file that cannot be read may be the one that kept the network out: without it, the program
// serves this machine only. A missing file is no such case: the defaults serve anyone.
TEST(SysOption, AFileThatCannotBeReadServesThisMachineOnlyAndSaysWhy) {
  testsupport::TTempDir dir;
  std::filesystem::create_directory(dir / "Option.ini");
  WriteFile(dir / "utf16.ini", std::string("\xFF\xFE[\0S\0]\0\r\0\n\0", 12));
  struct Case {
    std::filesystem::path file;
    std::string why;  // empty: readable or missing, nothing to say
  } cases[] = {
      {dir / "Option.ini", "它是一个文件夹，不是文件"},
      {"/proc/self/mem", "读取出错: "},  // reading it at offset 0 is an I/O error
      {dir / "utf16.ini", "它是 UTF-16 编码的文件（或含有零字节）；设置文件须以代码页 936（GBK）或 UTF-8 编码保存"},
      {dir / "missing.ini", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    config::TSysOption options(c.file);
    options.DoorlockPortNo = 1;
    options.Load();
    EXPECT_EQ(options.DoorlockPortNo, 8886);
    EXPECT_TRUE(options.WriteLog);
    if (c.why.empty()) {
      EXPECT_EQ(options.LoadError, "");
      EXPECT_EQ(options.ListenAddress, "0.0.0.0");
      EXPECT_EQ(options.AllowedPeers, "");
    } else {
      EXPECT_EQ(options.LoadError.rfind("设置文件 " + c.file.string() + " 无法读取（" + c.why, 0), 0u)
          << options.LoadError;
      EXPECT_NE(options.LoadError.find("），本次运行只在 127.0.0.1 上监听、只接受本机的连接，其余设置均取默认值"),
                std::string::npos)
          << options.LoadError;
      EXPECT_EQ(options.ListenAddress, "127.0.0.1");
      EXPECT_EQ(options.AllowedPeers, "127.0.0.1");
    }
  }
}

// Saved by Notepad as UTF-8, both files begin with a byte-order mark. Once the mark hid
// [SysOption]: the program listened on every address and served anyone.
TEST(SysOption, SettingsFilesWithAByteOrderMarkKeepTheirFirstSection) {
  const std::string bom = "\xEF\xBB\xBF";
  TTempDir dir;
  WriteFile(dir / "Option.ini", bom + "[SysOption]\r\nListenAddress=127.0.0.1\r\n"
                                      "AllowedPeers=10.1.1.1\r\nDoorlockPortNo=9000\r\n");
  WriteFile(dir / "Install.ini", bom + "[SysOption]\r\nPassword=from-installer\r\n");
  config::TSysOption option(dir / "Option.ini");
  option.Load();
  EXPECT_EQ(option.LoadError, "");
  EXPECT_EQ(option.ListenAddress, "127.0.0.1");
  EXPECT_EQ(option.AllowedPeers, "10.1.1.1");
  EXPECT_EQ(option.DoorlockPortNo, 9000);
  EXPECT_EQ(option.Password, "from-installer");

  option.SavePassword("changed");
  const std::string saved = ReadFile(dir / "Option.ini");
  EXPECT_EQ(saved.rfind(bom + "[SysOption]\r\nListenAddress=127.0.0.1\r\nAllowedPeers=10.1.1.1\r\n"
                              "DoorlockPortNo=9000\r\nPassword=changed\r\n",
                        0),
            0u)
      << saved;
  EXPECT_EQ(saved.find("[SysOption]", 4), std::string::npos) << "a second [SysOption]: " << saved;
}

TEST(SysOption, AValueOutsideWhatAKeyTakesReadsAsItsDefault) {
  struct Case {
    const char* file;
    std::int32_t encoderTimeoutSeconds, idleSeconds;
    const char* listenAddress;
  } cases[] = {
      {"[SysOption]\r\nIdleSeconds=-1\r\nListenAddress=\r\n"
       "[DoorlockOption]\r\nEncoderTimeoutSeconds=0\r\n",
       15, 60, "0.0.0.0"},
      {"[SysOption]\r\nIdleSeconds=0\r\nListenAddress=127.0.0.1\r\n"
       "[DoorlockOption]\r\nEncoderTimeoutSeconds=1\r\n",
       1, 0, "127.0.0.1"},
  };
  TTempDir dir;
  for (const auto& c : cases) {
    WriteFile(dir / "Option.ini", c.file);
    config::TSysOption option(dir / "Option.ini");
    option.Load();
    EXPECT_EQ(option.EncoderTimeoutSeconds, c.encoderTimeoutSeconds) << c.file;
    EXPECT_EQ(option.IdleSeconds, c.idleSeconds) << c.file;
    EXPECT_EQ(option.ListenAddress, c.listenAddress) << c.file;
  }
}

TEST(SysOption, SaveRewritesItsOwnKeysAndKeepsEverythingElse) {
  TTempDir dir;
  WriteFile(dir / "Option.ini",
            "[SysOption]\r\n"
            "Password=secret\r\n"
            "DoorlockPortNo=0x22B7\r\n"
            "WriteLog=no\r\n"
            "IdleSeconds=0\r\n"
            "; keep this comment\r\n"
            "[DoorlockOption]\r\n"
            "PortName=COM2\r\n"
            "CardNum=3\r\n"
            "UseNativeDoorlockDb=2\r\n"
            "[Extra]\r\n"
            "Anything=at all\r\n");
  config::TSysOption option(dir / "Option.ini");
  option.Load();
  EXPECT_EQ(option.DoorlockPortNo, 8887);
  EXPECT_EQ(option.IdleSeconds, 0);  // never close an idle connection
  EXPECT_TRUE(option.UseNativeDoorlockDb);
  // A hand edit while the program runs is overwritten by the next save, except the peers the
  // program serves: only the administrator writes those.
  platform::TIniFile(dir / "Option.ini").WriteInteger("SysOption", "DoorlockPortNo", 1234);
  platform::TIniFile(dir / "Option.ini").WriteString("SysOption", "AllowedPeers", "10.0.0.5");
  option.Save();
  // Row by row, so that a key added to the settings does not change what this test says.
  const auto rows = SettingsRows(ReadFile(dir / "Option.ini"));
  const std::vector<TRow> expected = {
      {"[SysOption]", "Password=secret"},         {"[SysOption]", "DoorlockPortNo=8887"},
      {"[SysOption]", "WriteLog=1"},              {"[SysOption]", "IdleSeconds=0"},
      {"[SysOption]", "; keep this comment"},     {"[SysOption]", "AllowedPeers=10.0.0.5"},
      {"[DoorlockOption]", "PortName=COM2"},      {"[DoorlockOption]", "CardNum=3"},
      {"[DoorlockOption]", "UseNativeDoorlockDb=1"}, {"[Extra]", "Anything=at all"},
  };
  std::size_t last = 0;  // the rows that were in the file keep their order
  for (const TRow& row : expected) {
    const auto found = std::find(rows.begin(), rows.end(), row);
    ASSERT_NE(found, rows.end()) << row.first << " " << row.second;
    EXPECT_EQ(std::count(rows.begin(), rows.end(), row), 1) << row.second;
    const auto at = static_cast<std::size_t>(found - rows.begin());
    if (row.second == "AllowedPeers=10.0.0.5") continue;  // added by hand, where Save puts it
    EXPECT_GE(at, last) << row.second;
    last = at;
  }
  // Every key of its own is written, once.
  for (const char* key : {"DoorlockPortNo=", "ScanPortNo=", "DelayMinutes=", "EncoderTimeoutSeconds="})
    EXPECT_EQ(std::count_if(rows.begin(), rows.end(),
                            [&](const TRow& row) { return row.second.rfind(key, 0) == 0; }),
              1)
        << key;
}

TEST(SysOption, SaveToAReadOnlyFileRaisesAndChangesNothing) {
  TTempDir dir;
  const auto path = dir / "Option.ini";
  WriteFile(path, "[SysOption]\r\nDoorlockPortNo=1\r\n");
  ::chmod(path.c_str(), 0444);
  config::TSysOption option(path);
  option.Load();
  try {
    option.Save();
    FAIL() << "Save succeeded on a read-only file";
  } catch (const platform::EIniFileError& e) {
    EXPECT_EQ(std::string(e.what()), "Unable to write to " + path.string());
  }
  EXPECT_EQ(ReadFile(path), "[SysOption]\r\nDoorlockPortNo=1\r\n");
}

namespace {

struct SysOptionPasswordFixture : ::testing::Test {
  TTempDir dir;
  std::filesystem::path ini = dir / "Option.ini";
  std::filesystem::path install = dir / "Install.ini";

  config::TSysOption Loaded() {
    config::TSysOption option(ini);
    option.Load();
    return option;
  }
};

}  // namespace

TEST_F(SysOptionPasswordFixture, InstallIniSuppliesThePasswordUntilOptionIniHoldsOne) {
  EXPECT_FALSE(Loaded().Password.has_value()) << "neither file: no password at all";

  WriteFile(install, "[sysoption]\r\npassword=from-installer\r\n");
  WriteFile(ini, "[SysOption]\r\nDoorlockPortNo=8890\r\n");
  EXPECT_EQ(Loaded().Password, "from-installer");

  // Pressing Enter at the prompt must not close the window: an empty line is no password, and
  // the installer's counts as if the line were not there.
  WriteFile(ini, "[SysOption]\r\nPassword=\r\n");
  EXPECT_EQ(Loaded().Password, "from-installer");
  EXPECT_FALSE(Loaded().PasswordAccepts(""));
  ASSERT_EQ(Loaded().Notices.size(), 1u);
  EXPECT_EQ(Loaded().Notices[0],
            "Option.ini 的 [SysOption] 中 Password 为空（第 2 行），不算作密码，视同没有这一行；"
            "管理员密码取自 Install.ini；请删去这一行");
  WriteFile(install, "[SysOption]\r\nPassword=  \r\n");
  EXPECT_FALSE(Loaded().Password.has_value()) << "the installer's empty line is none either";
  WriteFile(install, "[sysoption]\r\npassword=from-installer\r\n");

  WriteFile(ini, "");
  config::TSysOption option = Loaded();
  EXPECT_EQ(option.Password, "from-installer");
  option.Password = config::HashPassword("new one");
  option.Save();
  EXPECT_EQ(Loaded().Password, option.Password);
  EXPECT_EQ(ReadFile(install), "[sysoption]\r\npassword=from-installer\r\n");
}

TEST_F(SysOptionPasswordFixture, WithoutAPasswordSaveWritesNoPasswordKey) {
  config::TSysOption option = Loaded();
  option.Save();
  EXPECT_EQ(ReadFile(ini).find("Password"), std::string::npos) << ReadFile(ini);
  EXPECT_FALSE(Loaded().Password.has_value());
}

// Two Password lines with different values, however they came to be: only a password that both
// let in is the administrator's, until a new one is set, which goes on every line.
TEST_F(SysOptionPasswordFixture, DifferentPasswordLinesMustAllMatchUntilANewPasswordIsSet) {
  const std::string front = config::HashPassword("Front7");
  WriteFile(ini, "[SysOption]\r\nPassword=" + front + "\r\n[SysOption]\r\nPassword=Back8\r\n");
  config::TSysOption option = Loaded();
  EXPECT_FALSE(option.PasswordAccepts("Front7"));
  EXPECT_FALSE(option.PasswordAccepts("Back8"));
  ASSERT_EQ(option.Notices.size(), 1u);
  EXPECT_NE(option.Notices[0].find("Password 写了 2 次（第 2、4 行），各行的密码不同"), std::string::npos)
      << option.Notices[0];
  option.Save();  // the options dialog's save leaves both lines as they are
  EXPECT_FALSE(Loaded().PasswordAccepts("Back8"));

  option.SavePassword(config::HashPassword("Desk9"));
  EXPECT_TRUE(Loaded().PasswordAccepts("Desk9"));
  EXPECT_EQ(Loaded().OtherPasswords.size(), 0u);

  // Two hashes of one password (another salt each) let it in.
  WriteFile(ini, "[SysOption]\r\nPassword=" + front + "\r\nPassword=" + config::HashPassword("Front7") + "\r\n");
  EXPECT_TRUE(Loaded().PasswordAccepts("Front7"));
}

// A key written more than once takes its last line, except the keys that decide who may reach
// the program, which are never read wider than any of their lines; every repeat is named.
TEST(SysOption, RepeatedKeysAreReadNoWiderThanAnyLineAndNamed) {
  struct Case {
    const char* name;
    std::string text;
    std::int32_t port;
    std::string peers;  // empty with `refused`: nobody
    bool refused;
    std::string listen;
    std::string notice;  // the first notice
  } cases[] = {
      {"the README's block appended to an older file",
       "[SysOption]\r\nDoorlockPortNo=8890\r\nAllowedPeers=192.168.1.20\r\n[DoorlockOption]\r\n"
       "PortName=COM1\r\n[SysOption]\r\nListenAddress=0.0.0.0\r\nAllowedPeers=192.168.1.20, 10.0.8.0/24\r\n",
       8890, "192.168.1.20", false, "0.0.0.0",
       "Option.ini 的 [SysOption] 中 AllowedPeers 写了 2 次（第 3、8 行），程序只接受每一行（空行除外）都允许的地址："
       "192.168.1.20；请只留一行"},
      {"an empty list before the real one",
       "[SysOption]\r\nAllowedPeers=\r\nAllowedPeers=10.9.9.9\r\n", 8886, "10.9.9.9", false, "0.0.0.0",
       "Option.ini 的 [SysOption] 中 AllowedPeers 写了 2 次（第 2、3 行），程序只接受每一行（空行除外）都允许的地址："
       "10.9.9.9；请只留一行"},
      {"the real list before an empty one, and a network inside another",
       "[SysOption]\r\nAllowedPeers=10.0.0.0/16, 192.168.1.20\r\nAllowedPeers=10.0.8.0/24\r\nAllowedPeers=\r\n",
       8886, "10.0.8.0/24", false, "0.0.0.0", ""},
      {"lists with nothing in common",
       "[SysOption]\r\nAllowedPeers=192.168.1.20\r\n[SysOption]\r\nAllowedPeers=10.0.8.0/24\r\n", 8886, "",
       true, "0.0.0.0",
       "Option.ini 的 [SysOption] 中 AllowedPeers 写了 2 次（第 2、4 行），各行没有共同的地址，不接受任何连接；请只留一行"},
      {"all addresses, then one",
       "[SysOption]\r\nListenAddress=0.0.0.0\r\nlistenaddress=127.0.0.1\r\nListenAddress=\r\n", 8886, "",
       false, "127.0.0.1",
       "Option.ini 的 [SysOption] 中 ListenAddress 写了 3 次（第 2、3、4 行），程序取各行（空行除外）中最窄的地址："
       "127.0.0.1；请只留一行"},
      {"two addresses of this machine", "[SysOption]\r\nListenAddress=10.0.0.5\r\nListenAddress=192.168.1.5\r\n",
       8886, "", false, "127.0.0.1", ""},
      {"any other key: its last line",
       "[SysOption]\r\nDoorlockPortNo=8890\r\n[Database]\r\nDriver=sqlite\r\n[SysOption]\r\nDoorlockPortNo=8891\r\n",
       8891, "", false, "0.0.0.0",
       "Option.ini 的 [SysOption] 中 DoorlockPortNo 写了 2 次（第 2、6 行），程序取最后一次（第 6 行）；请删去多余的行"},
  };
  TTempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir / "Option.ini", c.text);
    config::TSysOption option(dir / "Option.ini");
    option.Load();
    EXPECT_EQ(option.DoorlockPortNo, c.port);
    EXPECT_EQ(option.AllowedPeers, c.peers);
    EXPECT_EQ(!option.AllowedPeersRefused.empty(), c.refused) << option.AllowedPeersRefused;
    EXPECT_EQ(option.ListenAddress, c.listen);
    ASSERT_FALSE(option.Notices.empty());
    if (!c.notice.empty()) {
      EXPECT_EQ(option.Notices[0], c.notice);
    }
  }
}
