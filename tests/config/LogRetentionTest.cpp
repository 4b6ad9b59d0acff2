/*
 * Checks which files in a log folder are deleted once they are older than the days kept. One table
 * of cases drives everything: the fixture creates an entry per row in a fresh temporary folder,
 * and the tests compare the sorted folder listing with the names the table says should survive.
 * The first test calls the removal directly with a fixed day; the second goes through a settings
 * file and a log object, and also reads the message left in the log.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "LogFileUnit.h"
#include "LogRetention.h"
#include "SysOptionUnit.h"
#include "TestSupport.h"

using testsupport::TTempDir;

namespace {

using namespace std::chrono;

enum class TKind { File, Folder, Link };

struct TLogCase {
  const char* Name;
  TKind Kind;
  bool Removed;  // with 3 days kept on 17 December 2026
};

constexpr year_month_day Today{year(2026), December, day(17)};
// Its date is far past the limit, so it survives only because its path is passed as the log in
// use.
constexpr const char* InUse = "20201010.LOG";  // the running program's own, started long ago

const TLogCase Cases[] = {
    {"20261217.LOG", TKind::File, false},  // today
    {"20261214.LOG", TKind::File, false},  // three days old
    {"20261213.LOG", TKind::File, true},   // four days old
    {"20251231.LOG", TKind::File, true},
    {"19991231.LOG", TKind::File, true},
    {"20240229.LOG", TKind::File, true},   // a real leap day
    {"20270101.LOG", TKind::File, false},  // dated in the future
    {InUse, TKind::File, false},
    {"20230229.LOG", TKind::File, false},  // no such day
    {"20261313.LOG", TKind::File, false},  // no such month
    {"20261200.LOG", TKind::File, false},
    {"20261213.log", TKind::File, false},
    {"20261213.LOG.bak", TKind::File, false},
    {"x20261213.LOG", TKind::File, false},
    {"2026121.LOG", TKind::File, false},
    {"202612130.LOG", TKind::File, false},
    {"2026-12-13.LOG", TKind::File, false},
    {"Option.ini", TKind::File, false},
    {"Client.db", TKind::File, false},
    {"20200101.LOG", TKind::Folder, false},
    {"20200102.LOG", TKind::Link, false},
};

struct LogRetentionFixture : ::testing::Test {
  TTempDir dir;

  void SetUp() override {
    // The link row points here. The file is not in the table, so Expected adds its name by hand.
    testsupport::WriteFile(dir / "target.txt", "kept");
    for (const auto& c : Cases) {
      switch (c.Kind) {
        case TKind::File: testsupport::WriteFile(dir / c.Name, "line\r\n"); break;
        case TKind::Folder: std::filesystem::create_directory(dir / c.Name); break;
        case TKind::Link: std::filesystem::create_symlink(dir / "target.txt", dir / c.Name); break;
      }
    }
  }

  std::vector<std::string> Remaining() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
      names.push_back(entry.path().filename().string());
    // Directory iteration has no fixed order, so both lists are sorted before they are compared.
    std::sort(names.begin(), names.end());
    return names;
  }

  static std::vector<std::string> Expected(bool afterRemoval) {
    std::vector<std::string> names{"target.txt"};
    for (const auto& c : Cases)
      if (!afterRemoval || !c.Removed) names.push_back(c.Name);
    std::sort(names.begin(), names.end());
    return names;
  }
};

}  // namespace

TEST_F(LogRetentionFixture, OnlyThisProgramsOldDailyLogsGo) {
  // Zero and negative counts remove nothing. They run first because the later call with 3 deletes
  // files these checks expect to find.
  for (const int keepNothingAway : {0, -1}) {
    const auto removal = config::RemoveOldLogs(dir.Path(), keepNothingAway, Today, dir / InUse);
    EXPECT_EQ(removal.Removed, 0);
    EXPECT_EQ(Remaining(), Expected(false)) << "KeepLogDays=" << keepNothingAway;
  }

  const auto removal = config::RemoveOldLogs(dir.Path(), 3, Today, dir / InUse);
  EXPECT_EQ(removal.Removed, std::count_if(std::begin(Cases), std::end(Cases),
                                           [](const TLogCase& c) { return c.Removed; }));
  EXPECT_TRUE(removal.Failed.empty());
  EXPECT_EQ(Remaining(), Expected(true));
}

TEST_F(LogRetentionFixture, TheSettingFromOptionIniDrivesItAndTheLogSaysSo) {
  // Replaces the filler SetUp wrote under this name, so the folder listing stays the same.
  testsupport::WriteFile(dir / "Option.ini", "[SysOption]\r\nKeepLogDays=3\r\n");
  config::TSysOption option(dir / "Option.ini");
  option.Load();
  ASSERT_EQ(option.KeepLogDays, 3);
  // Must fall on the same date as Today, since the Removed flags were worked out for that day.
  const auto now = testsupport::ClockAt(2026, 12, 17, 0, 0, 1);
  config::TLogFile log(dir / InUse, option, [&] { return now; });

  config::KeepLogDays(option, log, now);

  EXPECT_EQ(Remaining(), Expected(true));
  const auto lines = testsupport::LogLines(dir / InUse);
  ASSERT_FALSE(lines.empty());
  // The 4 is written out, not counted: a new row with Removed set must change it too.
  EXPECT_EQ(lines.back(), "已删除 4 个超过 3 天的日志文件");
}
