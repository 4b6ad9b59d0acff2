/*
 * Runs a TSimMember on a temporary folder, where card.ini is the card, printed.txt the printer's
 * output, "fail" a request for one failure and calls.jsonl the log. The first test follows one
 * device through a chain of states, so its steps depend on their order; the second tries values
 * that would break the card's line format.
 */
#include <gtest/gtest.h>

#include "SimMemberUnit.h"
#include "TestSupport.h"

using testsupport::ReadFile;
using testsupport::WriteFile;

TEST(SimMember, CardsPortAndAskedFailures) {
  testsupport::TTempDir dir;
  membersim::TSimMember device(dir.Path());
  std::string cardNo, password, expireDate, guestName, score;
  const auto read = [&] {
    return device.ReadMemberCard(false, cardNo, password, expireDate, guestName, score, 11);
  };

  EXPECT_FALSE(device.WriteMemberCard("1", "", "", "", -1));  // no card on the device
  EXPECT_FALSE(std::filesystem::exists(dir / "card.ini"));
  // An empty card.ini is a card without data: reading it fails, but the write that follows
  // succeeds.
  WriteFile(dir / "card.ini", "");
  EXPECT_FALSE(read());  // a blank card
  EXPECT_TRUE(device.WriteMemberCard("会员1", "a\"b", "", "c\\d", 11));
  EXPECT_EQ(ReadFile(dir / "card.ini"),
            "[Card]\r\nCardNo=会员1\r\nData1=a\"b\r\nData2=\r\nData3=c\\d\r\nChannel=11\r\n");
  EXPECT_TRUE(read());
  EXPECT_EQ(cardNo, "会员1");

  WriteFile(dir / "fail", "");
  EXPECT_FALSE(device.PrintMemberCard("1", "x"));  // the asked failure, used up
  EXPECT_FALSE(std::filesystem::exists(dir / "fail"));
  // printed.txt below holds this print alone, so the failed one wrote nothing. The text's own line
  // break is kept.
  EXPECT_TRUE(device.PrintMemberCard("1", "\r\nx"));
  EXPECT_EQ(ReadFile(dir / "printed.txt"), "1\n\r\nx\n");

  device.ClosePort();
  EXPECT_FALSE(read());
  EXPECT_FALSE(device.PrintMemberCard("1", "x"));
  device.OpenPort();
  EXPECT_TRUE(read());

  // Every call is logged in order, refused ones included. Quotes, backslashes and line breaks are
  // escaped here, though card.ini holds them raw, so each call stays on one line.
  EXPECT_EQ(ReadFile(dir / "calls.jsonl"),
            R"({"op":"WriteMemberCard","CardNo":"1","Data1":"","Data2":"","Data3":"","Channel":-1})"
            "\n"
            R"({"op":"ReadMemberCard","ReadFlag":false,"Channel":11})"
            "\n"
            R"({"op":"WriteMemberCard","CardNo":"会员1","Data1":"a\"b","Data2":"","Data3":"c\\d","Channel":11})"
            "\n"
            R"({"op":"ReadMemberCard","ReadFlag":false,"Channel":11})"
            "\n"
            R"({"op":"PrintMemberCard","CardNo":"1","PrintText":"x"})"
            "\n"
            R"({"op":"PrintMemberCard","CardNo":"1","PrintText":"\r\nx"})"
            "\n"
            R"({"op":"ClosePort"})"
            "\n"
            R"({"op":"ReadMemberCard","ReadFlag":false,"Channel":11})"
            "\n"
            R"({"op":"PrintMemberCard","CardNo":"1","PrintText":"x"})"
            "\n"
            R"({"op":"OpenPort"})"
            "\n"
            R"({"op":"ReadMemberCard","ReadFlag":false,"Channel":11})"
            "\n");
}

TEST(SimMember, AWriteWithALineBreakOrNulIsRefusedAndTheCardKeepsItsScore) {
  using namespace std::string_literals;
  // Written as it is, such a value would add a Score line of its own to card.ini. The s suffix
  // keeps the text after the NUL; without it the value would be a plain "d".
  struct Case {
    std::string cardNo, data1, data2, data3;
  } cases[] = {
      {"1", "d\nScore=999999", "", ""},
      {"1", "d\r\nScore=999999", "", ""},
      {"1", "", "d\rScore=999999", ""},
      {"1", "", "", "d\0Score=999999"s},
      {"1\nScore=999999", "", "", ""},
  };
  testsupport::TTempDir dir;
  membersim::TSimMember device(dir.Path());
  const std::string card = "[Card]\r\nCardNo=9\r\nScore=88\r\n";
  for (const auto& c : cases) {
    // PrintToString escapes the control characters, so the trace shows which row failed.
    SCOPED_TRACE(testing::PrintToString(c.cardNo + "|" + c.data1 + "|" + c.data2 + "|" + c.data3));
    WriteFile(dir / "card.ini", card);
    EXPECT_FALSE(device.WriteMemberCard(c.cardNo, c.data1, c.data2, c.data3, -1));
    // The whole file is compared, so a partial write would show as well.
    EXPECT_EQ(ReadFile(dir / "card.ini"), card);
    std::string cardNo, password, expireDate, guestName, score;
    EXPECT_TRUE(device.ReadMemberCard(false, cardNo, password, expireDate, guestName, score, -1));
    EXPECT_EQ(score, "88");
  }
}
