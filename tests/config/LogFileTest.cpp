#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <ctime>
#include <future>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "Gbk.h"
#include "LogFileUnit.h"
#include "SysOptionUnit.h"
#include "TestSupport.h"

using testsupport::ReadFile;
using testsupport::TFileSizeCap;
using testsupport::TTempDir;

namespace {

struct LogFixture : ::testing::Test {
  TTempDir dir;
  config::TSysOption option{dir / "Option.ini"};
};

}  // namespace

TEST_F(LogFixture, EntriesAreStampedLinesInCodePage936AndTheNameKeepsTheStartDate) {
  auto now = testsupport::ClockAt(2026, 12, 31, 23, 59, 58);
  const auto path = config::TLogFile::NameForDate(dir.Path(), now);
  EXPECT_EQ(path.filename(), "20261231.LOG");
  config::TLogFile log(path, option, [&] { return now; });

  log.Write("收到消息: <Request/>");
  log.Write("first\r\nsecond");
  log.Write("");
  now = testsupport::ClockAt(2027, 1, 1, 0, 0, 3);
  log.Write("after midnight");
  log.Write({"返回数据:<R/>", "完成一次操作"});  // several entries at once, in order

  EXPECT_EQ(ReadFile(path), platform::Utf8ToGbk("2026-12-31 23:59:58 收到消息: <Request/>\r\n"
                                                "2026-12-31 23:59:58 first\r\nsecond\r\n"
                                                "2026-12-31 23:59:58 \r\n"
                                                "2027-01-01 00:00:03 after midnight\r\n"
                                                "2027-01-01 00:00:03 返回数据:<R/>\r\n"
                                                "2027-01-01 00:00:03 完成一次操作\r\n"));
  EXPECT_FALSE(std::filesystem::exists(dir / "20270101.LOG"));
}

// A service runs for months, and KeepLogDays bounds how long its log keeps guests' names only if
// each day has its own file: each entry goes to the file of its own date, and the entries one
// writer takes together across midnight are parted between the two days' files.
TEST_F(LogFixture, ADailyLogGoesOnInTheNewDaysFileAfterMidnight) {
  std::mutex mutex;
  std::condition_variable read;
  int reads = 0;  // of the clock: each write reads it once, under the log's lock
  auto now = testsupport::ClockAt(2026, 12, 31, 23, 59, 58);
  const auto setNow = [&](std::chrono::system_clock::time_point when) {
    std::lock_guard lock(mutex);
    now = when;
  };
  const auto readsReach = [&](int count) {
    std::unique_lock lock(mutex);
    return read.wait_for(lock, std::chrono::seconds(5), [&] { return reads >= count; });
  };
  config::TLogFile log(config::TLogFile::TDaily{dir.Path()}, option, [&] {
    std::lock_guard lock(mutex);
    ++reads;
    read.notify_all();
    return now;
  });
  EXPECT_EQ(log.FileName, dir / "20261231.LOG");

  // While the first entry is written, one entry stamped before midnight and one after wait for
  // the writer, which takes them together.
  std::vector<std::thread> writers;
  bool straddled = false;
  log.SetFreeSpace([&](const std::filesystem::path&) -> std::optional<std::uint64_t> {
    if (straddled) return std::nullopt;
    straddled = true;
    const int before = [&] {
      std::lock_guard lock(mutex);
      return reads;
    }();
    setNow(testsupport::ClockAt(2026, 12, 31, 23, 59, 59));
    writers.emplace_back([&] { log.Write("before midnight"); });
    EXPECT_TRUE(readsReach(before + 1));
    setNow(testsupport::ClockAt(2027, 1, 1, 0, 0, 1));
    writers.emplace_back([&] { log.Write("after midnight"); });
    EXPECT_TRUE(readsReach(before + 2));
    return std::nullopt;
  });
  log.Write("first");
  for (auto& writer : writers) writer.join();
  EXPECT_TRUE(straddled);
  log.Write("the next day");

  EXPECT_EQ(ReadFile(dir / "20261231.LOG"), "2026-12-31 23:59:58 first\r\n"
                                            "2026-12-31 23:59:59 before midnight\r\n");
  EXPECT_EQ(ReadFile(dir / "20270101.LOG"), "2027-01-01 00:00:01 after midnight\r\n"
                                            "2027-01-01 00:00:01 the next day\r\n");
  EXPECT_EQ(log.CurrentFileName(), dir / "20270101.LOG");
}

// A failure reaches standard error as well, in UTF-8, where a headless run asks for it (the
// service's journal) or always where it must (a full disk); other entries never do.
TEST_F(LogFixture, FailuresAreEchoedToStandardErrorWhereAskedWithTheirPriorityOnTheJournal) {
  using TEcho = config::TLogFile::TEcho;
  struct Case {
    const char* name;
    bool echo;
    bool journal;
    bool writeLog;
    TEcho kind;
    const char* stdErr;  // of a failure, a warning, then a notice
  } cases[] = {
      {"window", false, false, true, TEcho::Headless, ""},
      {"headless", true, false, true, TEcho::Headless,
       "加载接口失败\n拒绝来自 10.0.0.9 的连接\n收到 SIGHUP\n"},
      {"headless, WriteLog off", true, false, false, TEcho::Headless,
       "加载接口失败\n拒绝来自 10.0.0.9 的连接\n收到 SIGHUP\n"},
      {"headless on the journal", true, true, true, TEcho::Headless,
       "<3>加载接口失败\n<4>拒绝来自 10.0.0.9 的连接\n<5>收到 SIGHUP\n"},
      {"window, always", false, false, true, TEcho::Always, "加载接口失败\n收到 SIGHUP\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir / (std::string(c.name) + ".LOG");
    option.WriteLog = c.writeLog;
    config::TLogFile log(path, option);
    log.EchoFailures(c.echo, c.journal);
    testing::internal::CaptureStderr();
    log.Write("收到消息: <Request/>");
    log.WriteFailure("加载接口失败", c.kind);
    log.WriteWarning("拒绝来自 10.0.0.9 的连接");
    log.WriteNotice("收到 SIGHUP", c.kind);
    const std::string stdErr = testing::internal::GetCapturedStderr();
    EXPECT_EQ(stdErr, c.stdErr);
    const auto lines = c.writeLog ? testsupport::LogLines(path) : std::vector<std::string>{};
    EXPECT_EQ(lines, c.writeLog ? (std::vector<std::string>{"收到消息: <Request/>", "加载接口失败",
                                                            "拒绝来自 10.0.0.9 的连接", "收到 SIGHUP"})
                                : std::vector<std::string>{});
  }
}

TEST_F(LogFixture, WriteLogOffCreatesNoFile) {
  option.WriteLog = false;
  config::TLogFile log(dir / "x.LOG", option);
  for (int i = 0; i < 10; ++i) log.Write("nothing");
  log.Write({"nothing", "at all"});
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

TEST_F(LogFixture, APipeAtTheLogsPathDropsEntriesWithoutWaitingForAReaderAndSaysSoOnce) {
  const auto path = dir / "pipe.LOG";
  ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
  config::TLogFile log(path, option, [] { return testsupport::ClockAt(2026, 5, 1, 8, 0, 0); });
  testing::internal::CaptureStderr();

  // With a reader at the other end, an entry would go into the pipe instead of a file.
  const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  log.Write("read by whoever holds the pipe");
  char byte = 0;
  const bool wentIntoThePipe = ::read(reader, &byte, 1) == 1;
  ::close(reader);
  EXPECT_FALSE(wentIntoThePipe);

  // With none, opening the pipe for writing would wait for a reader for good (and every request
  // with it). Only when the entry above was dropped can this one be tried without hanging.
  if (!wentIntoThePipe) {
    auto written = std::async(std::launch::async, [&] { log.Write("nobody reads this"); });
    if (written.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << "Write waits for a reader of the pipe";
      const int unblock = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
      written.wait();
      ::close(unblock);
    }
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "日志文件 " + path.string() + " 不是普通文件（是命名管道），日志条目将被丢弃\n");

  std::filesystem::remove(path);
  log.Write("a file again");
  EXPECT_EQ(ReadFile(path), "2026-05-01 08:00:00 a file again\r\n");
}

// The path is looked at once a second: each hand edit below is followed by a second on the
// log's steady clock, and the next entry sees it.
TEST_F(LogFixture, HandEditsBetweenEntriesAreSeenByTheFirstEntryASecondLater) {
  const auto path = dir / "h.LOG";
  config::TLogFile log(path, option, [] { return testsupport::ClockAt(2026, 5, 1, 8, 0, 0); });
  auto steady = std::chrono::steady_clock::time_point();
  log.SetPathCheckClock([&] { return steady; });
  const auto aSecondLater = [&] { steady += std::chrono::seconds(1); };
  const auto entry = [](const std::string& text) { return "2026-05-01 08:00:00 " + text + "\r\n"; };

  log.Write("a");
  std::filesystem::rename(path, dir / "h.old");
  aSecondLater();
  log.Write("b");  // renamed by hand: a new file at the name
  EXPECT_EQ(ReadFile(dir / "h.old"), entry("a"));
  EXPECT_EQ(ReadFile(path), entry("b"));

  ::chmod(path.c_str(), 0444);
  aSecondLater();
  log.Write("c");  // read-only by hand: dropped
  ::chmod(path.c_str(), 0644);
  log.Write("d");  // while entries are dropped, each one looks again
  EXPECT_EQ(ReadFile(path), entry("b") + entry("d"));

  std::filesystem::remove(path);
  aSecondLater();
  log.Write("e");  // deleted by hand: created again
  EXPECT_EQ(ReadFile(path), entry("e"));

  testsupport::WriteFile(dir / "other", "kept\r\n");
  std::filesystem::rename(dir / "other", path);
  aSecondLater();
  log.Write("f");  // replaced by another file: the entry goes into the file the name holds now
  EXPECT_EQ(ReadFile(path), "kept\r\n" + entry("f"));
}

// A request's entries held until its end go out together, after what other threads wrote
// meanwhile and stamped when they go, so the stamps in the file still never run backwards; a
// hold keeps only its own log's entries and this thread's.
TEST_F(LogFixture, HeldEntriesGoOutTogetherAtTheHoldsEndStampedThen) {
  std::atomic<int> ticks{0};
  const auto start = testsupport::ClockAt(2026, 5, 1, 8, 0, 0);
  config::TLogFile log(dir / "held.LOG", option, [&] { return start + std::chrono::seconds(ticks++); });
  config::TLogFile other(dir / "other.LOG", option, [&] { return start; });
  {
    const config::TLogFile::THold hold(log);
    log.Write("a1");
    std::thread([&] { log.Write("from another thread"); }).join();
    other.Write("another log");
    log.Write({"a2", "a3"});
    EXPECT_EQ(ReadFile(dir / "held.LOG"), "2026-05-01 08:00:00 from another thread\r\n");
  }
  EXPECT_EQ(ReadFile(dir / "held.LOG"),
            "2026-05-01 08:00:00 from another thread\r\n2026-05-01 08:00:01 a1\r\n"
            "2026-05-01 08:00:01 a2\r\n2026-05-01 08:00:01 a3\r\n");
  EXPECT_EQ(ReadFile(dir / "other.LOG"), "2026-05-01 08:00:00 another log\r\n");
}

TEST_F(LogFixture, AnEntryThatDoesNotFitIsTakenBackWhole) {
  const auto path = dir / "full.LOG";
  config::TLogFile log(path, option, [] { return testsupport::ClockAt(2026, 5, 1, 8, 0, 0); });
  log.Write("before");
  const auto size = std::filesystem::file_size(path);
  {
    const TFileSizeCap full(size + 10);  // room for half an entry only
    log.Write("this entry does not fit");
    EXPECT_EQ(std::filesystem::file_size(path), size);
    log.Write("nor does this one");
  }
  log.Write("after");
  EXPECT_EQ(ReadFile(path), "2026-05-01 08:00:00 before\r\n2026-05-01 08:00:00 after\r\n");
}

TEST_F(LogFixture, ConcurrentWritersNeverInterleaveAndStampsNeverRunBackwards) {
  // Every reading of the clock is one second later than the one before.
  std::atomic<int> ticks{0};
  const auto start = testsupport::ClockAt(2026, 1, 1, 0, 0, 0);
  config::TLogFile log(dir / "c.LOG", option,
                       [&] { return start + std::chrono::seconds(ticks++); });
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
  const std::regex whole(R"((\d{4}-\d\d-\d\d \d\d:\d\d:\d\d) writer (\d) line \d+ ([a-h])\3{99}\r)");
  int count = 0;
  std::string previous;
  for (std::string line; std::getline(in, line); ++count) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, whole)) << line;
    EXPECT_LE(previous, m[1].str()) << "stamp runs backwards at line " << count;
    previous = m[1].str();
  }
  EXPECT_EQ(count, Threads * Lines);
}

// The card records need the disk more than the log does: below the space kept free, entries are
// dropped, said once a minute, and the log resumes with how many were lost once space is back.
TEST_F(LogFixture, ALowDiskDropsEntriesAndSaysSoOnceUntilSpaceIsBack) {
  auto now = testsupport::ClockAt(2026, 12, 17, 10, 0, 0);
  const auto path = dir / "20261217.LOG";
  config::TLogFile log(path, option, [&] { return now; });
  std::atomic<std::uint64_t> free{config::TLogFile::KeepFreeBytes - 1};
  log.SetFreeSpace([&](const std::filesystem::path&) { return std::optional<std::uint64_t>(free.load()); });
  for (int i = 0; i < 100; ++i) log.Write("entry " + std::to_string(i));
  const std::string low = platform::GbkToUtf8(ReadFile(path));
  EXPECT_EQ(low.find("entry"), std::string::npos) << low;
  EXPECT_EQ(std::count(low.begin(), low.end(), '\n'), 1) << low;
  EXPECT_NE(low.find("磁盘剩余空间不足"), std::string::npos) << low;

  free = config::TLogFile::KeepFreeBytes * 2;
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // the disk is looked at once a second
  log.Write("after");
  const std::string back = platform::GbkToUtf8(ReadFile(path));
  EXPECT_NE(back.find("丢弃 99 条日志"), std::string::npos) << back;
  EXPECT_NE(back.find(" after\r\n"), std::string::npos) << back;
}
