#include <gtest/gtest.h>

#include <vector>

#include "DoorlockMessageHandlerUnit.h"
#include "DoorlockRequestFields.h"
#include "DoorlockTestSupport.h"
#include "FakeConnection.h"
#include "Gbk.h"
#include "TestSupport.h"

TEST(ResponseToXml, JoinsTheFourFieldsWithoutDeclarationOrBlanks) {
  doorlock::TResponse r;
  EXPECT_EQ(doorlock::ResponseToXml(r),
            "<DoorResponse><RequestID></RequestID><ResultCode></ResultCode><ResultMessage>"
            "</ResultMessage><CardNo>0</CardNo></DoorResponse>");
  r.ResultCode = "500";
  r.ResultMessage = "注销卡失败 ";
  r.CardNo = -42;
  EXPECT_EQ(doorlock::ResponseToXml(r),
            "<DoorResponse><RequestID></RequestID><ResultCode>500</ResultCode><ResultMessage>"
            "注销卡失败 </ResultMessage><CardNo>-42</CardNo></DoorResponse>");
}

namespace {

// A desk without a device, its log file emptied before each test.
struct HandlerFixture : ::testing::Test, testsupport::TDoorlockDesk {
  HandlerFixture() : TDoorlockDesk(TDevice::None) {}

  void SetUp() override {
    std::filesystem::remove(log.FileName);
    log.ReopenFile();  // the log looks at its path once a second: a new file now
  }
  std::vector<std::string> LogLines() { return testsupport::LogLines(log.FileName); }
};

const char* Issue =
    "<r type=\"IssueCard\"><a/><b>R</b><c>1</c><d>2</d><e>303</e><f>G</f><g>2009-03-15</g>"
    "<h>14:35</h><i>2009-03-17</i><j>12:00</j><k>1</k><l>1</l></r>";

}  // namespace

TEST_F(HandlerFixture, WithoutADeviceEveryOperationFails) {
  doorlock::TDoorlockMessageHandler handler(service);
  for (const auto& [request, message] :
       {std::pair<std::string, std::string>{Issue, "发卡失败"},
        {"<r type=\"ReadCard\"/>", "读卡失败"},
        {"<r type=\"EraseCard\"/>", "注销卡失败 "}}) {
    testsupport::TFakeConnection connection;
    handler.HandleMessage(connection, request);
    EXPECT_EQ(connection.Written, "<DoorResponse><RequestID></RequestID><ResultCode>500</ResultCode>"
                                  "<ResultMessage>" + message +
                                      "</ResultMessage><CardNo>0</CardNo></DoorResponse>" +
                                      std::string(1, '\0'));
  }
  EXPECT_TRUE(keep);  // position 11 is stored before the card is issued
}

TEST_F(HandlerFixture, AFailedWriteIsLoggedAndTheRequestEndsNormally) {
  doorlock::TDoorlockMessageHandler handler(service);
  testsupport::TFakeConnection connection;
  connection.Fail = true;  // the peer has gone
  EXPECT_NO_THROW(handler.HandleMessage(connection, "<r type=\"ReadCard\"/>"));
  EXPECT_EQ(LogLines(), (std::vector<std::string>{
                            "收到消息: ", "<r type=\"ReadCard\"/>", "执行操作->", "读卡失败",
                            "应答发送失败：Broken pipe",
                            "未能送达的应答:<DoorResponse><RequestID></RequestID><ResultCode>500"
                            "</ResultCode><ResultMessage>读卡失败</ResultMessage><CardNo>0</CardNo>"
                            "</DoorResponse>",
                            "完成一次操作"}));
}

TEST_F(HandlerFixture, AnUnreadableRequestIsLoggedAsReceivedAndNotAnswered) {
  doorlock::TDoorlockMessageHandler handler(service);
  // A reference the parser reads as U+0000, however it is written, would cut the text short.
  for (const std::string request :
       {"not XML", "<r type=\"ReadCard\">&#0;</r>", "<r type=\"ReadCard\">&#4294967296;</r>",
        "<r type=\"ReadCard\">&#x100000000;</r>", "<r type=\"ReadCard\">&#X0000;</r>"}) {
    std::filesystem::remove(log.FileName);
    log.ReopenFile();  // the log looks at its path once a second: a new file now
    testsupport::TFakeConnection connection;
    EXPECT_ANY_THROW(handler.HandleMessage(connection, request));
    EXPECT_EQ(connection.Written, "");
    EXPECT_EQ(LogLines(), (std::vector<std::string>{"收到消息: ", request}));
  }
}

TEST_F(HandlerFixture, AnUnreadableCheckOutLeavesKeepConnectionAlone) {
  doorlock::TDoorlockMessageHandler handler(service);
  testsupport::TFakeConnection connection;
  std::string request = Issue;
  request.replace(request.find("2009-03-17"), 10, "2009/03/17");
  EXPECT_THROW(handler.HandleMessage(connection, request), doorlock::EConvertError);
  EXPECT_FALSE(keep);
  EXPECT_EQ(connection.Written, "");
}

// The texts of an issue that are kept as they came are refused when they hold a control
// character, whether sent as it is or as a reference, before the store or the encoder; the log
// shows such a character as "\xNN". A tab is a blank and passes.
TEST_F(HandlerFixture, AnIssueWithAControlCharacterInItsTextsIsRefusedUnanswered) {
  struct Case {
    const char* name;
    const char* element;  // the element whose text is replaced
    std::string text;
    bool read;
    std::string logged;  // the request as the log shows it, when refused
  } cases[] = {
      {"a tab in the guest name", "<f>G</f>", "<f>张\t三</f>", true, ""},
      {"a NUL as a reference", "<f>G</f>", "<f>张&#0;三</f>", false, ""},
      {"a line feed in the guest name", "<f>G</f>", "<f>张&#10;三</f>", false, ""},
      {"an escape sequence sent as it is", "<f>G</f>", "<f>\x1B[2J</f>", false, "<f>\\x1B[2J</f>"},
      // Code page 936 has no U+0085: the log file shows "?".
      {"U+0085 in the registration id", "<b>R</b>", "<b>R\xC2\x85</b>", false, "<b>R?</b>"},
      {"a bell in the building code", "<c>1</c>", "<c>&#7;1</c>", false, ""},
      {"DEL in the floor code", "<d>2</d>", "<d>2\x7F</d>", false, "<d>2\\x7F</d>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(log.FileName);
    log.ReopenFile();  // the log looks at its path once a second: a new file now
    keep = false;
    doorlock::TDoorlockMessageHandler handler(service);
    testsupport::TFakeConnection connection;
    std::string request = Issue;
    request.replace(request.find(c.element), std::string(c.element).size(), c.text);
    if (c.read) {
      EXPECT_NO_THROW(handler.HandleMessage(connection, request));
      EXPECT_NE(connection.Written, "");
      continue;
    }
    // The NUL case is refused with the document, before "执行操作->".
    EXPECT_ANY_THROW(handler.HandleMessage(connection, request));
    EXPECT_EQ(connection.Written, "");
    EXPECT_FALSE(keep);  // position 11 is never reached
    std::string shown = request;
    if (!c.logged.empty()) shown.replace(shown.find(c.text), c.text.size(), c.logged);
    const auto lines = LogLines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "收到消息: ");
    EXPECT_EQ(lines[1], shown);
  }
}
