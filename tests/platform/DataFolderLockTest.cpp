#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>

#include "DataFolderLock.h"
#include "TestSupport.h"

using platform::TDataFolderLock;
using testsupport::ReadFile;
using testsupport::TTempDir;
using testsupport::WriteFile;

// The folder is one program's while it lives; a second is told whose it is. (flock binds the lock
// to each opening of the file, so a second opening in this process stands for another program.)
TEST(DataFolderLock, OneHolderAtATimeNamedByItsProcessId) {
  TTempDir dir;
  const auto file = dir / TDataFolderLock::FileName;
  WriteFile(file, "4194304\n");  // a holder that is gone, whose id is longer than ours
  const std::string ours = std::to_string(::getpid()) + "\n";
  {
    const TDataFolderLock first(dir.Path());
    ASSERT_TRUE(first.Held()) << first.Problem();
    EXPECT_EQ(ReadFile(file), ours);

    const TDataFolderLock second(dir.Path());
    EXPECT_FALSE(second.Held());
    EXPECT_EQ(second.Holder(), std::optional<pid_t>(::getpid()));
    EXPECT_EQ(second.Problem(), "");
    EXPECT_EQ(ReadFile(file), ours) << "the second one wrote into the holder's file";
  }
  const TDataFolderLock third(dir.Path());
  EXPECT_TRUE(third.Held()) << "the lock outlived its holder";
}

TEST(DataFolderLock, ALockFileThatCannotBeOpenedIsNoLockAndSaysWhy) {
  TTempDir dir;
  const TDataFolderLock lock(dir / "missing");
  EXPECT_FALSE(lock.Held());
  EXPECT_EQ(lock.Holder(), std::nullopt);
  EXPECT_EQ(lock.Problem().rfind("无法打开数据目录的锁文件 " + (dir / "missing" / "doorlock.lock").string() + "：", 0), 0u)
      << lock.Problem();
}
