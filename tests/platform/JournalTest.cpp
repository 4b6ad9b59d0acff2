/*
 * Checks two parts of logging to the systemd journal: PriorityLines puts the syslog priority, such
 * as <3> for an error, before each line of a text, and StreamIsJournal tells whether a descriptor
 * is the stream that JOURNAL_STREAM names.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "Journal.h"
#include "TestSupport.h"

namespace {

TEST(Journal, EveryLineBeginsWithItsPriority) {
  struct TCase {
    const char* Text;
    platform::TPriority Priority;
    const char* Expected;
  };
  // A text of two lines gets two prefixes, and none follows the closing break.
  const TCase cases[] = {
      {"编码器接口库异常终止\n", platform::TPriority::Error, "<3>编码器接口库异常终止\n"},
      {"拒绝来自 10.0.0.9 的连接\n", platform::TPriority::Warning, "<4>拒绝来自 10.0.0.9 的连接\n"},
      {"first\nsecond\n", platform::TPriority::Information, "<6>first\n<6>second\n"},
      {"no break", platform::TPriority::Error, "<3>no break"},
  };
  for (const auto& [text, priority, expected] : cases)
    EXPECT_EQ(platform::PriorityLines(text, priority), expected) << text;
}

TEST(Journal, AStreamIsTheJournalOnlyWhenJournalStreamNamesIt) {
  testsupport::TTempDir dir;
  const int fd = ::open((dir / "stream").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  struct stat st {};
  ASSERT_EQ(::fstat(fd, &st), 0);
  // JOURNAL_STREAM holds a device and an inode number in decimal with a colon between. A plain
  // file plays the journal's stream here, and the next inode number means another file.
  const std::string self = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  const std::string other = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino + 1);
  struct TCase {
    const char* Value;  // null: not set
    bool Journal;
  };
  const TCase cases[] = {{nullptr, false}, {self.c_str(), true}, {other.c_str(), false}, {"junk", false}};
  for (const auto& [value, journal] : cases) {
    if (value)
      ::setenv("JOURNAL_STREAM", value, 1);
    else
      ::unsetenv("JOURNAL_STREAM");
    EXPECT_EQ(platform::StreamIsJournal(fd), journal) << (value ? value : "(unset)");
  }
  ::unsetenv("JOURNAL_STREAM");
  ::close(fd);
}

}  // namespace
