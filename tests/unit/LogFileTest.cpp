/*
 * Writes through TLogFile into a temporary folder and compares the bytes on disk with what is
 * expected. The tests cover the stamp and code page of an entry, the file name across midnight,
 * logging switched off, files that cannot be written, and many threads sharing one log. A clock
 * passed to the log makes the stamps exact where the whole file is compared; elsewhere the default
 * clock is enough.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <ctime>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "Gbk.h"
#include "LogFileUnit.h"
#include "SysOptionUnit.h"
#include "TestSupport.h"

using testsupport::ReadFile;
using testsupport::TTempDir;

namespace {

struct LogFixture : ::testing::Test {
  TTempDir dir;
  // Declared after dir, because members are built in order and this initializer needs the folder's
  // path.
  config::TSysOption option{dir / "Option.ini"};
};

}  // namespace

TEST_F(LogFixture, EntriesAreStampedLinesInCodePage936AndTheNameKeepsTheStartDate) {
  auto now = testsupport::ClockAt(2026, 12, 31, 23, 59, 58);
  const auto path = config::TLogFile::NameForDate(dir.Path(), now);
  EXPECT_EQ(path.filename(), "20261231.LOG");
  // The clock captures now by reference, so the later assignment to it moves the log past midnight
  // without a new TLogFile.
  config::TLogFile log(path, option, [&] { return now; });

  log.Write("收到消息: <Request/>");
  log.Write("first\r\nsecond");
  log.Write("");
  now = testsupport::ClockAt(2027, 1, 1, 0, 0, 3);
  log.Write("after midnight");

  // Only the first line needs converting, since ASCII has the same bytes in both encodings. The
  // line break inside the second entry gets no stamp of its own, and an empty entry is still a
  // stamped line.
  EXPECT_EQ(ReadFile(path), platform::Utf8ToGbk("2026-12-31 23:59:58 收到消息: <Request/>\r\n") +
                                "2026-12-31 23:59:58 first\r\nsecond\r\n"
                                "2026-12-31 23:59:58 \r\n"
                                "2027-01-01 00:00:03 after midnight\r\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "20270101.LOG"));
}

TEST_F(LogFixture, WriteLogOffCreatesNoFile) {
  option.WriteLog = false;
  config::TLogFile log(dir / "x.LOG", option);
  for (int i = 0; i < 10; ++i) log.Write("nothing");
  EXPECT_FALSE(std::filesystem::exists(dir / "x.LOG"));
}

TEST_F(LogFixture, ReadOnlyFileOrMissingFolderLosesEntriesQuietly) {
  const auto path = dir / "ro.LOG";
  testsupport::WriteFile(path, "old\r\n");
  ::chmod(path.c_str(), 0444);
  config::TLogFile readOnly(path, option);
  EXPECT_NO_THROW(readOnly.Write("dropped"));
  EXPECT_EQ(ReadFile(path), "old\r\n");

  config::TLogFile nowhere(dir / "missing" / "x.LOG", option);
  EXPECT_NO_THROW(nowhere.Write("dropped"));
}

TEST_F(LogFixture, ConcurrentWritersNeverInterleave) {
  config::TLogFile log(dir / "c.LOG", option);
  constexpr int Threads = 8, Lines = 200;
  std::vector<std::thread> writers;
  for (int t = 0; t < Threads; ++t)
    writers.emplace_back([&, t] {
      for (int i = 0; i < Lines; ++i)
        log.Write("writer " + std::to_string(t) + " line " + std::to_string(i) + " " +
                  std::string(100, static_cast<char>('a' + t)));
    });
  for (auto& w : writers) w.join();

  std::istringstream in(ReadFile(dir / "c.LOG"));
  // Group 2 takes one letter and \2{99} the other 99 of the 100 written, so a letter from another
  // writer breaks the match. The \r stays because getline removes only the \n.
  const std::regex whole(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d writer (\d) line \d+ ([a-h])\2{99}\r)");
  int count = 0;
  for (std::string line; std::getline(in, line); ++count)
    ASSERT_TRUE(std::regex_match(line, whole)) << line;
  // 8 writers with 200 lines each must leave 1600 lines, which also catches entries that were lost
  // whole.
  EXPECT_EQ(count, Threads * Lines);
}
