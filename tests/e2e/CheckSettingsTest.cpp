// --check-settings: the settings a restart would apply, checked by the programs' own readers,
// one line per problem, nothing touched.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "ProgramRunner.h"
#include "TestSupport.h"

namespace {

using testsupport::WriteFile;

// Each test gets a new fixture, so it starts with its own copy of the programs and an empty data
// folder.
struct CheckSettingsFixture : ::testing::Test {
  testsupport::TTempDir folder;  // the program folder
  testsupport::TTempDir data;    // the data folder --data-dir names
  CheckSettingsFixture() { testsupport::CopyProgramFolder(folder.Path()); }

  struct TOutcome {
    int Code;
    std::string Stdout, Stderr;
  };
  // Runs one program to its end, then collects its output. A run that yields no exit code gives
  // -1, which matches neither the 0 nor the 1 the tests expect.
  TOutcome Check(const std::string& program) {
    testsupport::TRunningProgram run(testsupport::TCommand{
        folder / program, {"--data-dir", data.Path().string(), "--check-settings"}, std::nullopt});
    const auto code = run.WaitForExit();
    return {code.value_or(-1), run.Stdout(), run.Stderr()};
  }
};

constexpr const char* Programs[] = {"doorlock-interfaced", "DoorlockInterface"};

TEST_F(CheckSettingsFixture, GoodSettingsPassAndNothingIsWritten) {
  // The sections have to agree with each other: the workstation FO1 points to encoder back, which
  // is listed in Encoders and has a section of its own.
  WriteFile(data / "Option.ini",
            "[SysOption]\r\nDoorlockPortNo=8886\r\nListenAddress=127.0.0.1\r\nAllowedPeers=10.0.8.0/24\r\n"
            "MetricsPort=9187\r\n[DoorlockOption]\r\nPortName=COM1\r\nEncoders=back\r\n"
            "[Encoder:back]\r\nPortName=COM2\r\nLibrary=libInterfaceT307V9.so\r\n"
            "[Fias]\r\nMode=server\r\nWorkstations=FO1=back\r\n");
  // Both programs check the same folder in turn, so the count of one entry after the loop covers
  // them both.
  for (const char* program : Programs) {
    const auto outcome = Check(program);
    EXPECT_EQ(outcome.Code, 0) << program << outcome.Stdout << outcome.Stderr;
    EXPECT_EQ(outcome.Stdout, "") << program;
    EXPECT_NE(outcome.Stderr.find("没有发现问题"), std::string::npos) << outcome.Stderr;
  }
  // Only the settings file: no log, no lock, no store.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(data.Path()),
                          std::filesystem::directory_iterator()),
            1);
}

TEST_F(CheckSettingsFixture, EachProblemIsOneLineAndTheStatusIsOne) {
  // The library macro has to expand to a string literal, since it is joined to its neighbours at
  // compile time. In AllowedPeers only pms is wrong; the network before it must not be reported.
  WriteFile(data / "Option.ini",
            "[SysOption]\r\nDoorlockPortNo=88x\r\nListenAddress=10.0.0.300\r\nAllowedPeers=10.0.8.0/24, pms\r\n"
            "WriteLog=yes\r\n"
            "[DoorlockOption]\r\nEncoderTimeoutSeconds=0\r\nEncoders=back, front desk\r\nLibrary=" DOORLOCK_INCOMPLETE_ENCODER_LIBRARY "\r\n"
            "[Encoder:back]\r\nPortName=COM2\r\nLibrary=Client.db\r\n"
            "[Fias]\r\nMode=serve\r\n");
  // The order matters, as line i is matched with entry i. It is not the order of the file:
  // EncoderTimeoutSeconds from [DoorlockOption] comes before ListenAddress from [SysOption].
  const std::string expected[] = {
      "[SysOption] 中 DoorlockPortNo 的值“88x”无效，应为整数",
      "[SysOption] 中 WriteLog 的值“yes”无效，应为 0 或 1",
      "[DoorlockOption] 中 EncoderTimeoutSeconds 的值“0”无效",
      "[SysOption] 中 ListenAddress 的值“10.0.0.300”不是 IPv4 地址",
      "[SysOption] 中 AllowedPeers 的“pms”不是 IPv4 地址或网段",
      "front desk",  // a name the encoders' settings refuse, in their own words
      " 缺少函数 ",  // the library without every call, read without loading it
      "不是本机可用的 Linux 动态库",
      "[Fias] 中 Mode 的值“serve”无效",
  };
  for (const char* program : Programs) {
    const auto outcome = Check(program);
    EXPECT_EQ(outcome.Code, 1) << program << outcome.Stderr;
    std::vector<std::string> lines;
    // Only text ended by a newline counts as a line, so a last problem printed without one would
    // make the count fall short.
    for (std::size_t at = 0, end; (end = outcome.Stdout.find('\n', at)) != std::string::npos; at = end + 1)
      lines.push_back(outcome.Stdout.substr(at, end - at));
    // This has to be an ASSERT, because the loop below indexes expected by the number of lines
    // found.
    ASSERT_EQ(lines.size(), std::size(expected)) << program << "\n" << outcome.Stdout;
    for (std::size_t i = 0; i < lines.size(); ++i)
      EXPECT_NE(lines[i].find(expected[i]), std::string::npos) << lines[i];
    // The total is written out in the text, so adding or removing an expected problem means
    // changing this 9 too.
    EXPECT_NE(outcome.Stderr.find("有 9 个问题"), std::string::npos) << outcome.Stderr;
  }
}

// What a restart would make of keys written twice, an empty password, two services on one port,
// a file anyone may change: one line each, naming the file, the section and the key, and what
// counts.
TEST_F(CheckSettingsFixture, RepeatsAndClashesAreNamedOneLineEach) {
  // The message about file permissions quotes the full path, which is known only at run time
  // because the folder is temporary.
  const std::string option = (data / "Option.ini").string();
  struct Case {
    const char* name;
    std::string option;
    std::string rooms;  // FiasRooms.ini; empty: none
    unsigned mode;      // of Option.ini
    std::string said;
  } cases[] = {
      {"the README's block appended to an older file",
       "[SysOption]\r\nAllowedPeers=192.168.1.20\r\n[DoorlockOption]\r\nPortName=COM1\r\n"
       "[SysOption]\r\nListenAddress=0.0.0.0\r\nAllowedPeers=192.168.1.20, 10.0.8.0/24\r\n",
       "", 0644,
       "Option.ini 的 [SysOption] 中 AllowedPeers 写了 2 次（第 2、7 行），程序只接受每一行（空行除外）都允许的地址："
       "192.168.1.20；请只留一行"},
      {"an empty list above the real one", "[SysOption]\r\nAllowedPeers=\r\nAllowedPeers=10.9.9.9\r\n", "", 0644,
       "Option.ini 的 [SysOption] 中 AllowedPeers 写了 2 次（第 2、3 行），程序只接受每一行（空行除外）都允许的地址："
       "10.9.9.9；请只留一行"},
      {"a room mapped twice", "[Fias]\r\nMode=server\r\n", "[Rooms]\r\n101A=1011\r\nSuite 1=9001\r\n101A=1012\r\n",
       0644,
       "FiasRooms.ini 中房间“101A”写了 2 次，房间号不同（第 2 行为“1011”、第 4 行为“1012”），不知该按哪一个写卡；"
       "请只留正确的一行"},
      {"an empty password", "[SysOption]\r\nPassword=\r\n", "", 0644,
       "Option.ini 的 [SysOption] 中 Password 为空（第 2 行），不算作密码，视同没有这一行；没有设置管理员密码；请删去这一行"},
      {"the link on the XML listener's port",
       "[SysOption]\r\nDoorlockPortNo=5010\r\n[Fias]\r\nMode=server\r\nPort=5010\r\n", "", 0644,
       "[Fias] 中 Port 的值 5010 与 [SysOption] 中 DoorlockPortNo 相同，两个服务不能在同一个端口上监听；"
       "请为 [Fias] Port 另选一个端口（例如 5010）"},
      {"a file anyone may change (it names the encoder library)", "[SysOption]\r\nDoorlockPortNo=8886\r\n", "", 0666,
       "设置文件 " + option + " 任何用户都能改写（权限 0666），别人可以借它让程序加载另一个编码器库，或向任何地址开放；"
       "请执行 chmod o-w " + option},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The mode is set after the write, which gives the exact bits whatever the umask; a umask of
    // 022 would turn a newly created 0666 file into 0644.
    WriteFile(data / "Option.ini", c.option);
    ::chmod((data / "Option.ini").c_str(), c.mode);
    // Clears the rooms file of the case before, or the doubled room 101A would show up as a second
    // problem in later cases. Removing a file that is not there is no error.
    std::filesystem::remove(data / "FiasRooms.ini");
    if (!c.rooms.empty()) WriteFile(data / "FiasRooms.ini", c.rooms);
    const auto outcome = Check("doorlock-interfaced");
    EXPECT_EQ(outcome.Code, 1) << outcome.Stderr;
    EXPECT_EQ(outcome.Stdout, c.said + "\n");
    EXPECT_NE(outcome.Stderr.find("有 1 个问题"), std::string::npos) << outcome.Stderr;
  }
}

TEST_F(CheckSettingsFixture, AnUnreadableFileIsTheOneProblem) {
  // A directory in the file's place cannot be read as a file even by root, whom cleared permission
  // bits would not stop.
  std::filesystem::create_directory(data / "Option.ini");
  const auto outcome = Check("doorlock-interfaced");
  EXPECT_EQ(outcome.Code, 1) << outcome.Stderr;
  // Position 0 means the output must begin with this text; the reason that may follow is left
  // open.
  EXPECT_EQ(outcome.Stdout.find("设置文件 " + (data / "Option.ini").string() + " 无法读取"), 0u)
      << outcome.Stdout;
  // Counting newlines shows that the unreadable file brings no further complaints about the
  // settings it might have held.
  EXPECT_EQ(std::count(outcome.Stdout.begin(), outcome.Stdout.end(), '\n'), 1) << outcome.Stdout;
}

}  // namespace

// How long a card issue may wait for the store is said with the check, from EncoderTimeoutSeconds.
TEST_F(CheckSettingsFixture, TheStoresTimeLimitsAreSaid) {
  // The limits of 2, 5, 2 and 3 seconds expected below belong to this file, with its encoder
  // timeout of 8. The host name db1 is also repeated in the message.
  WriteFile(data / "Option.ini",
            "[DoorlockOption]\r\nEncoderTimeoutSeconds=8\r\n[Database]\r\nDriver=postgresql\r\n"
            "DatabaseName=doorlock\r\nHostName=db1\r\n");
  const auto outcome = Check("doorlock-interfaced");
  // The limits are information, not a problem, so they are looked for on stderr, while stdout is
  // kept for the problem lines.
  EXPECT_NE(outcome.Stderr.find("数据库 PostgreSQL（db1）：连接最长等待 2 秒，失败后 5 秒内不再连接；每条语句最长 2 秒；"
                                "服务器 3 秒没有应答即断开连接"),
            std::string::npos)
      << outcome.Stderr;
}
