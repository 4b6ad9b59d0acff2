/*
 * Sends hand-card requests through the handler and checks what comes out: the calls on the
 * scripted device, the answer on the fake connection and the log entries. The handler logs the
 * request, calls the device under the shared lock, writes the answer with the lock released and
 * logs the outcome. The tests break that path at different points, by a bad request, a missing or
 * throwing device or a failed write, and check what has been done by then.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "FakeConnection.h"
#include "HandMessageHandlerUnit.h"
#include "HandTestSupport.h"
#include "SysOptionUnit.h"
#include "TestSupport.h"

namespace {

using testsupport::HandResponse;

using Lines = std::vector<std::string>;

struct HandHandlerFixture : ::testing::Test {
  // The order of these fields matters, since later ones are built from earlier ones: the log from
  // the settings, the device from the lock, the context from log, device and lock.
  testsupport::TTempDir dir;
  config::TSysOption sysOption{dir / "Option.ini"};
  config::TLogFile log{dir / "test.LOG", sysOption};
  std::mutex lock;
  testsupport::TScriptedHand device{lock};
  hand::THandContext context{log, &device, lock};
  // A write made while HandOperationLock is held is marked in what was written.
  testsupport::TFakeConnection connection;

  HandHandlerFixture() {
    connection.OnWrite = [this] {
      if (!lock.try_lock()) connection.Written += "<written under the lock>";
      else lock.unlock();
    };
  }

  // Makes a new handler for the request, so what carries over between two calls is the fixture's
  // own state; an error from the handler passes on to the test.
  void Handle(const std::string& request) {
    hand::THandMessageHandler handler(context);
    handler.HandleMessage(connection, request);
  }
  Lines LogLines() { return testsupport::LogLines(log.FileName); }
  bool LockFree() {
    if (!lock.try_lock()) return false;
    lock.unlock();
    return true;
  }
};


}  // namespace

TEST(HandResponseToXml, PlainValuesAsTheyStandAndReservedCharactersEscaped) {
  hand::TResponse r;
  EXPECT_EQ(hand::ResponseToXml(r), HandResponse("", "", ""));
  r.ResultCode = "200";
  r.ResultMessage = "注销手牌成功 ";
  r.HandNo = "A-0042 手牌";
  EXPECT_EQ(hand::ResponseToXml(r), HandResponse("200", "注销手牌成功 ", "A-0042 手牌"));
  r.HandNo = "<7>&\"'";
  EXPECT_EQ(hand::ResponseToXml(r), HandResponse("200", "注销手牌成功 ", "&lt;7&gt;&amp;&quot;&apos;"));
}

TEST_F(HandHandlerFixture, TheDeviceIsCalledUnderTheLockAndNothingElseIs) {
  device.Issue = {true, "17"};
  Handle("<r type=\"IssueHand\"><x>9</x></r>");
  EXPECT_EQ(device.Calls, Lines{"IssueHand"});  // locked, and called with an empty hand number
  EXPECT_EQ(connection.Written, HandResponse("200", "写手牌卡成功", "17") + std::string(1, '\0'));
  EXPECT_TRUE(LockFree());
}

TEST_F(HandHandlerFixture, ADeviceErrorEndsTheRequestWithoutAnswerAndReleasesTheLock) {
  device.Throw = true;
  EXPECT_THROW(Handle("<r type=\"ReadHand\"/>"), std::runtime_error);
  EXPECT_TRUE(LockFree());
  EXPECT_EQ(connection.Written, "");
  // The entry "执行操作->" is logged before the device is called, so it is the last one when that call
  // throws.
  EXPECT_EQ(LogLines(), (Lines{"收到消息: ", "<r type=\"ReadHand\"/>", "执行操作->"}));
}

TEST_F(HandHandlerFixture, WithoutADeviceEveryOperationFailsWithAnEmptyHandNumber) {
  context.HandDevice = nullptr;
  for (const auto& [type, message] : {std::pair<std::string, std::string>{"IssueHand", "发手牌卡失败"},
                                      {"ReadHand", "读手牌卡失败"},
                                      {"EraseHand", "注销手牌失败 "}}) {
    // The fake connection collects its output, so the previous type's answer would otherwise stand
    // in front of this one.
    connection.Written.clear();
    Handle("<r type=\"" + type + "\"/>");
    EXPECT_EQ(connection.Written, HandResponse("500", message, "") + std::string(1, '\0')) << type;
  }
}

TEST_F(HandHandlerFixture, TextWithoutARequestElementStopsAfterTheFirstEntry) {
  // The last text does open a request element but never closes it, and it too is refused before
  // the device is reached.
  for (const std::string request : {"", "not xml", "<!-- only a comment -->", "<r type=\"ReadHand\">"}) {
    std::filesystem::remove(log.FileName);
    log.ReopenFile();  // the log looks at its path once a second: a new file now
    EXPECT_THROW(Handle(request), std::runtime_error) << request;
    EXPECT_EQ(connection.Written, "") << request;
    const Lines lines = LogLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "收到消息: ");
    EXPECT_EQ(std::find(lines.begin(), lines.end(), "执行操作->"), lines.end()) << request;
  }
  EXPECT_TRUE(device.Calls.empty());
}

TEST_F(HandHandlerFixture, AFailedWriteIsLoggedAndTheRequestEndsNormally) {
  connection.Fail = true;
  device.Read = {true, "123"};
  EXPECT_NO_THROW(Handle("<r type=\"ReadHand\"/>"));
  // The failure is logged ahead of the answer's text, which is logged without its closing zero
  // byte, and the closing entry still follows.
  EXPECT_EQ(LogLines(), (Lines{"收到消息: ", "<r type=\"ReadHand\"/>", "执行操作->",
                               "读手牌成功，卡号为：123", "应答发送失败：Broken pipe",
                               "返回数据:" + HandResponse("200", "读手牌卡成功", "123"), "完成一次操作"}));
}
