// The main of the test programs that reach a database: Qt loads its database drivers as plugins,
// which takes a QCoreApplication.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <cstdlib>

int main(int argc, char** argv) {
  // The programs these tests start take the clock as synchronised, whatever this machine's is.
  ::setenv("DOORLOCK_TEST_CLOCK_SYNCHRONIZED", "1", 0);
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
