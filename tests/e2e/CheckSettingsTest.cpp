// --check-settings: the settings a restart would apply, checked by the programs' own readers,
// one line per problem, nothing touched.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "ProgramRunner.h"
#include "TestSupport.h"

namespace {

using testsupport::WriteFile;

struct CheckSettingsFixture : ::testing::Test {
  testsupport::TTempDir folder;  // the program folder
  testsupport::TTempDir data;    // the data folder --data-dir names
  CheckSettingsFixture() { testsupport::CopyProgramFolder(folder.Path()); }

  struct TOutcome {
    int Code;
    std::string Stdout, Stderr;
  };
  TOutcome Check(const std::string& program) {
    testsupport::TRunningProgram run(testsupport::TCommand{
        folder / program, {"--data-dir", data.Path().string(), "--check-settings"}, std::nullopt});
    const auto code = run.WaitForExit();
    return {code.value_or(-1), run.Stdout(), run.Stderr()};
  }
};

constexpr const char* Programs[] = {"doorlock-interfaced", "DoorlockInterface"};

TEST_F(CheckSettingsFixture, GoodSettingsPassAndNothingIsWritten) {
  WriteFile(data / "Option.ini",
            "[SysOption]\r\nDoorlockPortNo=8886\r\nListenAddress=127.0.0.1\r\nAllowedPeers=10.0.8.0/24\r\n"
            "MetricsPort=9187\r\n[DoorlockOption]\r\nPortName=COM1\r\nEncoders=back\r\n"
            "[Encoder:back]\r\nPortName=COM2\r\nLibrary=libInterfaceT307V9.so\r\n"
            "[Fias]\r\nMode=server\r\nWorkstations=FO1=back\r\n");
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
  WriteFile(data / "Option.ini",
            "[SysOption]\r\nDoorlockPortNo=88x\r\nListenAddress=10.0.0.300\r\nAllowedPeers=10.0.8.0/24, pms\r\n"
            "WriteLog=yes\r\n"
            "[DoorlockOption]\r\nEncoderTimeoutSeconds=0\r\nEncoders=back, front desk\r\nLibrary=" DOORLOCK_INCOMPLETE_ENCODER_LIBRARY "\r\n"
            "[Encoder:back]\r\nPortName=COM2\r\nLibrary=Client.db\r\n"
            "[Fias]\r\nMode=serve\r\n");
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
    for (std::size_t at = 0, end; (end = outcome.Stdout.find('\n', at)) != std::string::npos; at = end + 1)
      lines.push_back(outcome.Stdout.substr(at, end - at));
    ASSERT_EQ(lines.size(), std::size(expected)) << program << "\n" << outcome.Stdout;
    for (std::size_t i = 0; i < lines.size(); ++i)
      EXPECT_NE(lines[i].find(expected[i]), std::string::npos) << lines[i];
    EXPECT_NE(outcome.Stderr.find("有 9 个问题"), std::string::npos) << outcome.Stderr;
  }
}

TEST_F(CheckSettingsFixture, AnUnreadableFileIsTheOneProblem) {
  std::filesystem::create_directory(data / "Option.ini");
  const auto outcome = Check("doorlock-interfaced");
  EXPECT_EQ(outcome.Code, 1) << outcome.Stderr;
  EXPECT_EQ(outcome.Stdout.find("设置文件 " + (data / "Option.ini").string() + " 无法读取"), 0u)
      << outcome.Stdout;
  EXPECT_EQ(std::count(outcome.Stdout.begin(), outcome.Stdout.end(), '\n'), 1) << outcome.Stdout;
}

}  // namespace
