// The hand-card protocol end to end: the example program HandInterface, headless, from a copy of
// its program folder, with its stand-in device, over loopback.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "ProgramFixture.h"

namespace {

using testsupport::Framed;
using testsupport::HandResponse;

using Lines = std::vector<std::string>;

const std::string StartLine = "手牌接口监听服务器已经启动...";


// The record with all its fields empty. For a type the program does not match, this text still
// appears in the log's return entry although nothing goes back over the connection.
const std::string Unanswered = HandResponse("", "", "");

struct HandFixture : testsupport::TProgramFixture {
  HandFixture() : TProgramFixture(HAND_PROGRAM_DIR, "HandInterface", "HandPortNo", StartLine) {}
  // The program takes its state folder from this variable, so a value left in the caller's
  // environment would send it away from the folder that Put and Get work on.
  void SetUp() override { ::unsetenv("HAND_SIM_DIR"); }

  // Built from the base's dir, which is ready by then because a base class is constructed before
  // the members of the derived one.
  std::filesystem::path sim = dir / "HandSim";

  // Writes a state file, or removes it for nullopt.
  void Put(const std::string& name, const std::optional<std::string>& content) {
    // An empty string and nullopt are different states: the first leaves an empty file, which is a
    // blank tag, the second no file, which is no tag on the device. Removing a file that is not
    // there is no error.
    if (content)
      testsupport::WriteFile(sim / name, *content);
    else
      std::filesystem::remove(sim / name);
  }
  std::optional<std::string> Get(const std::string& name) const {
    // Keeps the same distinction as Put, so a comparison can tell a blank tag ("") from a missing
    // one (nullopt).
    if (!std::filesystem::exists(sim / name)) return std::nullopt;
    return testsupport::ReadFile(sim / name);
  }
};

// Also serves in the next and fail columns, where it means that the file is absent.
const std::optional<std::string> NoTag;

}  // namespace

TEST_F(HandFixture, RequestsAgainstTheStandInDevice) {
  EXPECT_EQ(Get("tag"), "");  // the build leaves a blank tag
  Start();
  // One request with the device state before and after it. With tag "7" and next "41", issuing
  // writes 41 to the tag, answers 41 and moves next on to 42; without a next file the numbering
  // starts at 1. A failed issue leaves next where it was. A number in the fail file reaches the
  // answer of a failed issue (99) but not that of a failed read (55).
  struct Case {
    const char* what;
    std::optional<std::string> tag, next, fail;  // the device before the request
    std::string request;
    std::string answer;                          // without its 0x00; empty: none
    std::string logEntry;                        // the outcome entry
    std::optional<std::string> tagAfter, nextAfter;
  } cases[] = {
      {"issue, blank tag, no next", "", NoTag, NoTag, "<r type=\"IssueHand\"/>",
       HandResponse("200", "写手牌卡成功", "1"), "写手牌卡成功", "1", "2"},
      {"issue, numbered tag", "7", "41", NoTag, "<r type=\"IssueHand\"/>",
       HandResponse("200", "写手牌卡成功", "41"), "写手牌卡成功", "41", "42"},
      {"issue, no tag", NoTag, "5", NoTag, "<r type=\"IssueHand\"/>",
       HandResponse("500", "发手牌卡失败", ""), "发手牌失败", NoTag, "5"},
      {"issue fails with a number", "", "5", "99", "<r type=\"IssueHand\"/>",
       HandResponse("500", "发手牌卡失败", "99"), "发手牌失败", "", "5"},
      {"read, blank tag", "", NoTag, NoTag, "<r type=\"ReadHand\"/>",
       HandResponse("500", "读手牌卡失败", ""), "读手牌失败", "", NoTag},
      {"read, numbered tag", "123", NoTag, NoTag, "<r type=\"ReadHand\"/>",
       HandResponse("200", "读手牌卡成功", "123"), "读手牌成功，卡号为：123", "123", NoTag},
      {"read, no tag", NoTag, NoTag, NoTag, "<r type=\"ReadHand\"/>",
       HandResponse("500", "读手牌卡失败", ""), "读手牌失败", NoTag, NoTag},
      {"read fails with a number", "123", NoTag, "55", "<r type=\"ReadHand\"/>",
       HandResponse("500", "读手牌卡失败", ""), "读手牌失败", "123", NoTag},
      {"erase, blank tag", "", NoTag, NoTag, "<r type=\"EraseHand\"/>",
       HandResponse("500", "注销手牌失败 ", ""), "注销手牌失败", "", NoTag},
      {"erase, numbered tag", "8", NoTag, NoTag, "<r type=\"EraseHand\"/>",
       HandResponse("200", "注销手牌成功 ", "8"), "注销手牌成功", "", NoTag},
      {"erase, no tag", NoTag, NoTag, NoTag, "<r type=\"EraseHand\"/>",
       HandResponse("500", "注销手牌失败 ", ""), "注销手牌失败", NoTag, NoTag},
      {"type with blanks around it", "123", NoTag, NoTag, "<r type=\" ReadHand \"/>",
       HandResponse("200", "读手牌卡成功", "123"), "读手牌成功，卡号为：123", "123", NoTag},
      {"children of any names", "123", NoTag, NoTag,
       "<Req type=\"ReadHand\"><RequestID>9</RequestID><HandNo>77</HandNo><x/>text</Req>",
       HandResponse("200", "读手牌卡成功", "123"), "读手牌成功，卡号为：123", "123", NoTag},
      {"a hand number with reserved characters", "A&<1>\"", NoTag, NoTag,
       "<r type=\"ReadHand\"/>", HandResponse("200", "读手牌卡成功", "A&amp;&lt;1&gt;&quot;"),
       "读手牌成功，卡号为：A&<1>\"", "A&<1>\"", NoTag},
      {"a numbered tag in Chinese", "手牌12", NoTag, NoTag, "<r type=\"ReadHand\"/>",
       HandResponse("200", "读手牌卡成功", "手牌12"), "读手牌成功，卡号为：手牌12", "手牌12", NoTag},
  };
  // All cases share one running program, so each sets all three files and inherits nothing from
  // the case before.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Put("tag", c.tag);
    Put("next", c.next);
    Put("fail", c.fail);
    // Entries already logged are counted first, so that LogLines(before) returns just those this
    // request adds.
    const size_t before = LogLines().size();
    EXPECT_EQ(Ask(c.request), Framed(c.answer));
    // The answer is logged without its frame. The outcome entry holds the hand number as it is on
    // the tag, while the answer has it escaped: A&<1>" against A&amp;&lt;1&gt;&quot;.
    EXPECT_EQ(LogLines(before),
              (Lines{"收到消息: ", c.request, "执行操作->", c.logEntry, "返回数据:" + c.answer,
                     "完成一次操作"}));
    EXPECT_EQ(Get("tag"), c.tagAfter);
    EXPECT_EQ(Get("next"), c.nextAfter);
    // The device removes the fail file when it has failed once, so a failure does not carry over
    // to the next operation.
    EXPECT_FALSE(Get("fail"));
  }
  const std::string calls = testsupport::ReadFile(sim / "calls.jsonl");
  // Takes the first line with its newline: the port is opened before any card operation. With no
  // newline in the file, npos + 1 wraps to 0, the text is empty and the check fails.
  EXPECT_EQ(calls.substr(0, calls.find('\n') + 1), "{\"op\":\"OpenPort\"}\n");
}

TEST_F(HandFixture, UnmatchedTypesAreLoggedAndUnanswered) {
  Put("tag", "123");
  Start();
  // The type is compared with regard to case, though blanks around it are accepted, as the table
  // above shows.
  for (const std::string request : {"<r type=\"readhand\"/>", "<r/>", "<r type=\"IssueCard\"/>"}) {
    SCOPED_TRACE(request);
    const size_t before = LogLines().size();
    EXPECT_EQ(Ask(request), "");
    // No outcome entry stands between the operation and the return entry, because no operation was
    // chosen.
    EXPECT_EQ(LogLines(before),
              (Lines{"收到消息: ", request, "执行操作->", "返回数据:" + Unanswered, "完成一次操作"}));
  }
  // Text that is no XML ends after the first entry, and the program goes on serving.
  const size_t before = LogLines().size();
  EXPECT_EQ(Ask("not xml"), "");
  EXPECT_EQ(LogLines(before), (Lines{"收到消息: ", "not xml"}));
  EXPECT_EQ(Ask("<r type=\"ReadHand\"/>"), Framed(HandResponse("200", "读手牌卡成功", "123")));
  // One card operation in the whole run: none of the four unanswered requests got as far as the
  // device.
  EXPECT_EQ(testsupport::ReadFile(sim / "calls.jsonl"),
            "{\"op\":\"OpenPort\"}\n{\"op\":\"ReadHand\"}\n");
}

TEST_F(HandFixture, WithWriteLogOffTheAnswersAreTheSameAndNothingIsLogged) {
  Put("tag", "123");
  Start("WriteLog=0\r\n");
  EXPECT_EQ(Ask("<r type=\"ReadHand\"/>"), Framed(HandResponse("200", "读手牌卡成功", "123")));
  EXPECT_EQ(Ask("<r type=\"readhand\"/>"), "");
  EXPECT_TRUE(LogFiles().empty());
}

TEST_F(HandFixture, TheStateFolderMayLieElsewhere) {
  testsupport::TTempDir elsewhere;
  // The program folder keeps its blank tag, on which an erase fails, so an answer with 31 can come
  // from this folder alone.
  testsupport::WriteFile(elsewhere / "tag", "31");
  ::setenv("HAND_SIM_DIR", elsewhere.Path().c_str(), 1);
  // The variable has to be set before the program starts, and is cleared right after so that it
  // does not outlast this test.
  Start();
  ::unsetenv("HAND_SIM_DIR");
  EXPECT_EQ(Ask("<r type=\"EraseHand\"/>"), Framed(HandResponse("200", "注销手牌成功 ", "31")));
  EXPECT_EQ(testsupport::ReadFile(elsewhere / "tag"), "");
  EXPECT_EQ(Get("tag"), "");
}
