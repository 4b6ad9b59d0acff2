/*
 * Checks the figures a process reports about itself: ParseProcessStat and ParseBootTime on fixed
 * texts in the form of Linux's /proc, then AddProcessFigures on the live test process through a
 * rendered TMetrics.
 */
#include <gtest/gtest.h>

#include "ProcessFigures.h"

namespace {

// A stat line as the kernel writes it, the command name holding blanks and parentheses; utime 250
// and stime 150 ticks, starttime 1157160, vsize 6184960, rss 414 pages.
constexpr const char* Stat =
    "32647 (doorlock (x) y) R 32643 32643 29213 0 -1 4194304 99 0 0 0 250 150 0 0 20 0 1 0 1157160 "
    "6184960 414 18446744073709551615 93941311279104 93941311298985 0 0 0 0 0 0 0 0 0 17 1 0 0\n";

TEST(ProcessFigures, StatFieldsAfterTheCommandNameInTheMetricsUnits) {
  // With 100 ticks a second, 250 + 150 ticks are 4 s of processor time and a start at tick 1157160
  // is 11571.6 s after boot; 414 pages of 4096 bytes are resident.
  const auto stat = platform::ParseProcessStat(Stat, 100, 4096);
  ASSERT_TRUE(stat);
  EXPECT_DOUBLE_EQ(stat->CpuSeconds, 4.0);
  EXPECT_DOUBLE_EQ(stat->VirtualBytes, 6184960);
  EXPECT_DOUBLE_EQ(stat->ResidentBytes, 414.0 * 4096);
  EXPECT_DOUBLE_EQ(stat->StartSeconds, 11571.6);
}

TEST(ProcessFigures, TextsThatAreNoStatLineGiveNothing) {
  // Empty, without parentheses, cut off too early, and a letter where utime belongs.
  for (const char* text : {"", "32647 cat R 1 2 3", "32647 (cat) R 32643 32643 29213 0 -1 4194304 99",
                           "32647 (cat) R 1 1 1 0 -1 0 0 0 0 0 x 0 0 0 20 0 1 0 5 6 7\n"})
    EXPECT_FALSE(platform::ParseProcessStat(text, 100, 4096)) << text;
}

TEST(ProcessFigures, BootTimeFromItsLine) {
  EXPECT_EQ(platform::ParseBootTime("cpu  1 2 3\nintr 5\nbtime 1766010000\nprocesses 9\n"), 1766010000.0);
  EXPECT_EQ(platform::ParseBootTime("cpu  1 2 3\nbtimex 5\n"), std::nullopt);
}

TEST(ProcessFigures, TheOwnProcessRendersEveryFigureWithItsType) {
  platform::TMetrics metrics;
  platform::AddProcessFigures(metrics);
  const std::string text = metrics.Render();
  for (const char* line :
       {"# TYPE process_cpu_seconds_total counter\n", "# TYPE process_open_fds gauge\n",
        "# TYPE process_max_fds gauge\n", "# TYPE process_virtual_memory_bytes gauge\n",
        "# TYPE process_resident_memory_bytes gauge\n", "# TYPE process_start_time_seconds gauge\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << text;
  // Read from this process: none of them 0, and a start after 2020 with its hundredths kept.
  for (const char* zero : {"_fds 0\n", "_bytes 0\n", "_seconds 0\n"})
    EXPECT_EQ(text.find(zero), std::string::npos) << zero << text;
  // The line break in front and the blank behind skip the HELP and TYPE lines, which hold the same
  // name. Together with the name they are the 28 characters passed over below.
  const auto at = text.find("\nprocess_start_time_seconds ");
  ASSERT_NE(at, std::string::npos);
  EXPECT_GT(std::stod(text.substr(at + 28)), 1.6e9);
}

}  // namespace
