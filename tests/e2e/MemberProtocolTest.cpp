// The member-card protocol end to end: the example program MemberInterface, headless, from a copy
// of its program folder, with its stand-in device, over loopback.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <sstream>

#include "ProgramFixture.h"


namespace {

using testsupport::Framed;
using testsupport::Response;

using Lines = std::vector<std::string>;

const std::string StartLine = "会员卡接口监听服务器已经启动...";
// The password contains an ampersand so that a read shows whether the answer escapes it. The Data
// and Channel keys do not come back in a read's answer.
const std::string Card =
    "[Card]\r\nCardNo=1001\r\nPassword=pw&1\r\nExpireDate=2030-12-31\r\nGuestName=张三\r\n"
    "Score=88\r\nData1=a\r\nData2=b\r\nData3=c\r\nChannel=-1\r\n";
// The card part of a failed read, and of a print even when it succeeds.
const std::string Empty =
    "<CardNo></CardNo><ExpireDate></ExpireDate><GuestName></GuestName><Score></Score>"
    "<Password></Password>";
const std::string Read1001 =
    "<CardNo>1001</CardNo><ExpireDate>2030-12-31</ExpireDate><GuestName>张三</GuestName>"
    "<Score>88</Score><Password>pw&amp;1</Password>";

std::string Answer(const std::string& code, const std::string& message, const std::string& card) {
  return Framed(Response(code, message, card));
}

// A write's answer repeats only the card number from the request, and does so for a failed write
// too, as with 4004.
std::string Written(const std::string& cardNo) {
  return "<CardNo>" + cardNo +
         "</CardNo><ExpireDate></ExpireDate><GuestName></GuestName><Score></Score>"
         "<Password></Password>";
}

Lines Received(const std::string& request) { return {"收到消息: ", request}; }

// One request as the PMS sends it, what comes back, what the device was asked and the log
// entries after the request's own two lines.
struct Case {
  const char* what;
  // Carried out by putting an empty file named fail beside the card before the request.
  bool fail;  // the device's next card operation fails
  std::string request;
  // Already framed by Answer, so it is compared with the received bytes as it stands.
  std::string answer;  // empty: the connection is closed without one
  Lines calls;
  Lines log;
};

// The order matters, because the cases share one card: the reads expect card 1001 and so come
// before the writes, and the last successful write, 3003, is what the test finds on the card at
// the end.
std::vector<Case> Cases() {
  // Children count by position from 0, not by name, and child 0 has no effect on the calls seen
  // here. A read takes its flag from child 1, where 1 gives true and 0 or 2 gives false, and its
  // channel from child 2; a channel that is missing or not a number becomes -1. A write needs
  // children 1 to 4, with the channel optional in child 5. A missing required child, or a flag
  // that is not a number, ends the request with no device call and no answer.
  return {
      {"read flag 1, no channel", false, "<Request type=\"ReadMemberCard\"><a/><f>1</f></Request>",
       Answer("200", "读卡成功", Read1001),
       {R"({"op":"ReadMemberCard","ReadFlag":true,"Channel":-1})"},
       {"CardNo1:1001", "读卡成功，卡号为：1001"}},
      {"read flag 0, channel 11", false,
       "<r type=\" ReadMemberCard \">\r\n  <a/>\r\n  <f>0</f>\r\n  <c>11</c>\r\n</r>",
       Answer("200", "读卡成功", Read1001),
       {R"({"op":"ReadMemberCard","ReadFlag":false,"Channel":11})"},
       {"CardNo1:1001", "读卡成功，卡号为：1001"}},
      {"read flag 2, channel not a number", false,
       "<r type=\"ReadMemberCard\"><a/><f>2</f><c>x</c></r>", Answer("200", "读卡成功", Read1001),
       {R"({"op":"ReadMemberCard","ReadFlag":false,"Channel":-1})"},
       {"CardNo1:1001", "读卡成功，卡号为：1001"}},
      {"a failed read", true, "<r type=\"ReadMemberCard\"><a/><f>1</f></r>",
       Answer("500", "读卡失败", Empty),
       {R"({"op":"ReadMemberCard","ReadFlag":true,"Channel":-1})"},
       {"CardNo1:", "读卡失败"}},
      {"write with six children", false,
       "<r type=\"WriteMemberCard\"><a/><n>2002</n><d>x&amp;y</d><d/><d>z</d><c>11</c></r>",
       Answer("200", "写卡成功", Written("2002")),
       {R"({"op":"WriteMemberCard","CardNo":"2002","Data1":"x&y","Data2":"","Data3":"z","Channel":11})"},
       {"写卡成功,卡号为:2002"}},
      {"write with five children", false,
       "<r type=\"WriteMemberCard\"><a/><n>3003</n><d/><d/><d/></r>",
       Answer("200", "写卡成功", Written("3003")),
       {R"({"op":"WriteMemberCard","CardNo":"3003","Data1":"","Data2":"","Data3":"","Channel":-1})"},
       {"写卡成功,卡号为:3003"}},
      {"a failed write", true, "<r type=\"WriteMemberCard\"><a/><n>4004</n><d/><d/><d/></r>",
       Answer("500", "写卡失败", Written("4004")),
       {R"({"op":"WriteMemberCard","CardNo":"4004","Data1":"","Data2":"","Data3":"","Channel":-1})"},
       {"写卡失败,卡号为:4004"}},
      {"print", false, "<r type=\"PrintMemberCard\"><a/><n>3003</n><t>余额:300</t></r>",
       Answer("200", "打印卡成功", Empty),
       {R"({"op":"PrintMemberCard","CardNo":"3003","PrintText":"余额:300"})"},
       {"打印卡成功"}},
      {"type in lower case", false, "<r type=\"readmembercard\"><a/><f>1</f></r>", "", {}, {}},
      {"read without child 1", false, "<r type=\"ReadMemberCard\"><a/></r>", "", {}, {}},
      {"read flag not a number", false, "<r type=\"ReadMemberCard\"><a/><f>yes</f></r>", "", {}, {}},
      {"write without child 4", false, "<r type=\"WriteMemberCard\"><a/><n>1</n><d/><d/></r>", "",
       {}, {}},
      {"print without child 2", false, "<r type=\"PrintMemberCard\"><a/><n>1</n></r>", "", {}, {}},
      {"not XML", false, "ReadMemberCard", "", {}, {}},
  };
}

struct MemberFixture : testsupport::TProgramFixture {
  MemberFixture()
      : TProgramFixture(MEMBER_PROGRAM_DIR, "MemberInterface", "MemberPortNo", StartLine) {}
  // Keeps a value from the caller's environment from pointing the program at another state folder
  // than sim.
  void SetUp() override { ::unsetenv("MEMBER_SIM_DIR"); }

  std::filesystem::path sim = dir / "MemberSim";

  // The device's record of its calls, one JSON object a line, in the order they were made.
  Lines Calls() const {
    Lines lines;
    std::istringstream in(testsupport::ReadFile(sim / "calls.jsonl"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // Runs the table in order; each case's answer, device calls and log entries.
  void RunTable(bool logged) {
    // Written while the program is already running: the device reads the card when a request
    // comes, not at the start.
    testsupport::WriteFile(sim / "card.ini", Card);
    for (const Case& c : Cases()) {
      if (c.fail) testsupport::WriteFile(sim / "fail", "");
      // Both files grow through the whole run, so the sizes before the request mark where this
      // case's own lines begin.
      const size_t calls = Calls().size();
      const size_t logLines = LogLines().size();
      EXPECT_EQ(Ask(c.request), c.answer) << c.what;
      const Lines allCalls = Calls();
      // For a request that is refused this range must be empty, which shows that the device was
      // not touched.
      EXPECT_EQ(Lines(allCalls.begin() + calls, allCalls.end()), c.calls) << c.what;
      // The failing operation uses up the file; left behind, it would make the next case fail as
      // well.
      EXPECT_FALSE(std::filesystem::exists(sim / "fail")) << c.what;
      const Lines allLog = LogLines();
      Lines expected;
      // With logging off, expected stays empty and the check below demands that no entry was
      // added.
      if (logged) {
        expected = Received(c.request);
        // The log splits a request with line breaks into its lines.
        if (c.request.find('\n') != std::string::npos) {
          // The request with flag 0 and channel 11 has five lines, so six entries are expected
          // with the heading.
          expected = {"收到消息: "};
          std::istringstream in(c.request);
          // getline cuts at the line feed and leaves the carriage return, which is taken off here
          // as the log does not hold it.
          for (std::string line; std::getline(in, line);)
            expected.push_back(line.ends_with('\r') ? line.substr(0, line.size() - 1) : line);
        }
        // An unanswered request has an empty log list, so only its received lines are expected.
        expected.insert(expected.end(), c.log.begin(), c.log.end());
      }
      EXPECT_EQ(Lines(allLog.begin() + logLines, allLog.end()), expected) << c.what;
    }
  }
};

}  // namespace

TEST_F(MemberFixture, TheBuildLeavesABlankCardAndTheTableOfRequestsIsServed) {
  EXPECT_EQ(testsupport::ReadFile(sim / "card.ini"), "");
  Start();
  RunTable(true);
  // One print, giving the card number and the text on a line each.
  EXPECT_EQ(testsupport::ReadFile(sim / "printed.txt"), "3003\n余额:300\n");
  // The write kept the card's other keys.
  EXPECT_EQ(testsupport::ReadFile(sim / "card.ini"),
            "[Card]\r\nCardNo=3003\r\nPassword=pw&1\r\nExpireDate=2030-12-31\r\nGuestName=张三\r\n"
            "Score=88\r\nData1=\r\nData2=\r\nData3=\r\nChannel=-1\r\n");
  // A read logs the card number but not the password as it is stored on the card.
  for (const std::string& line : LogLines()) EXPECT_EQ(line.find("pw&1"), std::string::npos);
}

TEST_F(MemberFixture, WithWriteLogOffTheAnswersAreTheSameAndNothingIsLogged) {
  Start("WriteLog=0\r\n");
  // The same table as with logging on, so answers and device calls are held to the same values.
  RunTable(false);
  EXPECT_TRUE(LogFiles().empty());
}

TEST_F(MemberFixture, TheBlankCardOfTheBuildFailsTheRead) {
  Start();
  const std::string read = "<r type=\"ReadMemberCard\"><a/><f>1</f></r>";
  EXPECT_EQ(Ask(read), Answer("500", "读卡失败", Empty));  // the blank card of the build
  // The card is swapped under the running program, and the next read succeeds without a restart.
  testsupport::WriteFile(sim / "card.ini", Card);
  EXPECT_EQ(Ask(read), Answer("200", "读卡成功", Read1001));
}
