/*
 * Drives a TSimHand through the files of a temporary folder: "tag" holds the card's number, "next"
 * the number to issue, and "calls.jsonl" logs the calls. The tests write these files, call the
 * device and read them back.
 */
#include <gtest/gtest.h>

#include "SimHandUnit.h"
#include "TestSupport.h"

namespace {

struct SimHandFixture : ::testing::Test {
  testsupport::TTempDir dir;
  // Built from dir's path, so dir must be declared first.
  handsim::TSimHand device{dir.Path()};
  std::string handNo;
};

}  // namespace

TEST_F(SimHandFixture, AClosedPortFailsEveryCardOperationUntilOpened) {
  testsupport::WriteFile(dir / "tag", "12");
  device.ClosePort();
  EXPECT_FALSE(device.ReadHand(handNo));
  EXPECT_FALSE(device.IssueHand(handNo));
  EXPECT_FALSE(device.EraseHand(handNo));
  EXPECT_EQ(testsupport::ReadFile(dir / "tag"), "12");
  device.OpenPort();
  EXPECT_TRUE(device.ReadHand(handNo));
  EXPECT_EQ(handNo, "12");
  // Refused calls are logged too.
  EXPECT_EQ(testsupport::ReadFile(dir / "calls.jsonl"),
            "{\"op\":\"ClosePort\"}\n{\"op\":\"ReadHand\"}\n{\"op\":\"IssueHand\"}\n"
            "{\"op\":\"EraseHand\"}\n{\"op\":\"OpenPort\"}\n{\"op\":\"ReadHand\"}\n");
}

TEST_F(SimHandFixture, AnIssueNeedsANextNumberItCanCountOn) {
  // 18446744073709551615 is the largest 64-bit number, with none after it, so the last one issued
  // is one less.
  struct Case {
    const char* next;
    bool issued;
    const char* tag;
  } cases[] = {{"41\n", true, "41"},
               {"abc", false, ""},
               {"", false, ""},
               {"-3", false, ""},
               {"18446744073709551615", false, ""},
               {"18446744073709551614", true, "18446744073709551614"}};
  for (const Case& c : cases) {
    // The device is shared by all rows, so what an earlier issue left must go.
    testsupport::WriteFile(dir / "tag", "");
    testsupport::WriteFile(dir / "next", c.next);
    handNo.clear();
    EXPECT_EQ(device.IssueHand(handNo), c.issued) << c.next;
    EXPECT_EQ(handNo, c.issued ? c.tag : "") << c.next;
    EXPECT_EQ(testsupport::ReadFile(dir / "tag"), c.tag) << c.next;
  }
}
