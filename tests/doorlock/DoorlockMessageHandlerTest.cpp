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

  void SetUp() override { std::filesystem::remove(log.FileName); }
  std::vector<std::string> LogLines() { return testsupport::LogLines(log.FileName); }
};

const char* Issue =
    "<r type=\"IssueCard\"><a/><b>R</b><c>1</c><d>2</d><e>303</e><f>G</f><g>2009-03-15</g>"
    "<h>14:35</h><i>2009-03-17</i><j>12:00</j><k>1</k><l>1</l></r>";

}  // namespace

TEST_F(HandlerFixture, WithoutADeviceEveryOperationFails) {
  doorlock::TDoorlockMessageHandler handler(context);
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
  doorlock::TDoorlockMessageHandler handler(context);
  testsupport::TFakeConnection connection;
  connection.Fail = true;  // the peer has gone
  EXPECT_NO_THROW(handler.HandleMessage(connection, "<r type=\"ReadCard\"/>"));
  EXPECT_EQ(LogLines(), (std::vector<std::string>{
                            "收到消息: ", "<r type=\"ReadCard\"/>", "执行操作->", "读卡失败",
                            "应答发送失败：Broken pipe",
                            "返回数据:<DoorResponse><RequestID></RequestID><ResultCode>500"
                            "</ResultCode><ResultMessage>读卡失败</ResultMessage><CardNo>0</CardNo>"
                            "</DoorResponse>",
                            "完成一次操作"}));
}

TEST_F(HandlerFixture, AnUnreadableRequestIsLoggedAsReceivedAndNotAnswered) {
  doorlock::TDoorlockMessageHandler handler(context);
  for (const std::string request : {"not XML", "<r type=\"ReadCard\">&#0;</r>"}) {
    std::filesystem::remove(log.FileName);
    testsupport::TFakeConnection connection;
    EXPECT_ANY_THROW(handler.HandleMessage(connection, request));
    EXPECT_EQ(connection.Written, "");
    EXPECT_EQ(LogLines(), (std::vector<std::string>{"收到消息: ", request}));
  }
}

TEST_F(HandlerFixture, AnUnreadableCheckOutLeavesKeepConnectionAlone) {
  doorlock::TDoorlockMessageHandler handler(context);
  testsupport::TFakeConnection connection;
  std::string request = Issue;
  request.replace(request.find("2009-03-17"), 10, "2009/03/17");
  EXPECT_THROW(handler.HandleMessage(connection, request), doorlock::EConvertError);
  EXPECT_FALSE(keep);
  EXPECT_EQ(connection.Written, "");
}
