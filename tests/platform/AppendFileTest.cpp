#include <gtest/gtest.h>

#include <string>

#include "AppendFile.h"
#include "TestSupport.h"

using testsupport::ReadFile;
using testsupport::TFileSizeCap;
using testsupport::TTempDir;

namespace {

// A temporary folder for the log files appended to.
struct LogFixture : ::testing::Test {
  TTempDir dir;
};

}  // namespace

TEST_F(LogFixture, OfSeveralEntriesWrittenAtOnceThoseThatFitStayWhole) {
  const auto path = dir / "batch.LOG";
  platform::TAppendFile file(path);
  const std::string records = "first\r\nsecond\r\nthird\r\n";
  const size_t ends[] = {7, 15, 22};
  {
    const TFileSizeCap full(18);  // room for two entries and half of the third
    EXPECT_EQ(file.Append(records, ends), 2u);
  }
  EXPECT_EQ(ReadFile(path), "first\r\nsecond\r\n");
  EXPECT_TRUE(file.Append("fourth\r\n"));
  EXPECT_EQ(ReadFile(path), "first\r\nsecond\r\nfourth\r\n");
}
