/*
 * Hands whole XML requests to the door-lock message handler and compares the bytes it answers with
 * and the lines it logs. HandlerFixture joins a store, a log and an operation lock, kept in a
 * temporary folder, into one context with a null pointer in the device's place. Each handler test
 * builds a handler on that context and gives it a connection that either records what is written
 * or refuses it. Two tests do without the fixture: one for the XML of a response, one for the
 * order in which waiting threads get the operation lock.
 */
#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <vector>

#include <QCoreApplication>

#include "DoorlockMessageHandlerUnit.h"
#include "DoorlockRequestFields.h"
#include "Gbk.h"
#include "TestSupport.h"

TEST(ResponseToXml, JoinsTheFourFieldsWithoutDeclarationOrBlanks) {
  doorlock::TResponse r;
  EXPECT_EQ(doorlock::ResponseToXml(r),
            "<DoorResponse><RequestID></RequestID><ResultCode></ResultCode><ResultMessage>"
            "</ResultMessage><CardNo>0</CardNo></DoorResponse>");
  // The blank at the end of the message belongs to it and has to reach the XML untrimmed.
  r.ResultCode = "500";
  r.ResultMessage = "注销卡失败 ";
  r.CardNo = -42;
  EXPECT_EQ(doorlock::ResponseToXml(r),
            "<DoorResponse><RequestID></RequestID><ResultCode>500</ResultCode><ResultMessage>"
            "注销卡失败 </ResultMessage><CardNo>-42</CardNo></DoorResponse>");
}

namespace {

// A connection whose peer has gone: every write fails.
class TClosedConnection final : public platform::TTcpConnection {
 public:
  std::string ReadUntil(char, size_t) override { throw platform::EConnectionClosed("closed"); }
  void Write(std::string_view) override { throw platform::EConnectionClosed("Broken pipe"); }
  void Disconnect() override {}
  bool Connected() const override { return false; }
};

// Joins all writes into one string, so a test sees the full answer with its 0x00 but not how many
// writes it took.
class TRecordingConnection final : public platform::TTcpConnection {
 public:
  std::string ReadUntil(char, size_t) override { throw platform::EConnectionClosed("closed"); }
  void Write(std::string_view bytes) override { Written += bytes; }
  void Disconnect() override {}
  bool Connected() const override { return true; }
  std::string Written;
};

struct HandlerFixture : ::testing::Test {
  // Members are built in the order they are declared: dir comes first because the paths need it,
  // and context last because it is made from the others. The context refers to keep, so what a
  // handler stores there shows in the fixture's own flag.
  testsupport::TTempDir dir;
  config::TSysOption sysOption{dir / "Option.ini"};
  config::TLogFile log{dir / "test.LOG", sysOption};
  doorlock::TDoorlockRecordManager store{doorlock::TDatabaseSettings::Load(dir / "Option.ini", dir.Path()), log};
  doorlock::TDoorlockOperationLock operationLock{std::chrono::seconds(15)};
  std::atomic<bool> keep{false};
  doorlock::TDoorlockContext context{sysOption, log, store, nullptr, operationLock, keep,
                                     platform::SystemClock()};

  // Removes what building the members may have logged, as the tests compare the whole log. A file
  // that is not there is no error for remove.
  void SetUp() override { std::filesystem::remove(log.FileName); }
  std::vector<std::string> LogLines() { return testsupport::LogLines(log.FileName); }
};

// The 1 in the eleventh element, k, is what turns keep on, and the date in i is the check-out date
// that a later test spoils.
const char* Issue =
    "<r type=\"IssueCard\"><a/><b>R</b><c>1</c><d>2</d><e>303</e><f>G</f><g>2009-03-15</g>"
    "<h>14:35</h><i>2009-03-17</i><j>12:00</j><k>1</k><l>1</l></r>";

}  // namespace

TEST(DoorlockOperationLock, CallersGetTheEncoderInTheOrderTheyAskedAndOneOutOfTimeLeavesTheQueue) {
  doorlock::TDoorlockOperationLock lock{std::chrono::seconds(15)};
  std::vector<int> order;  // only the holder touches it
  std::vector<std::thread> callers;
  // An optional, so that reset() can let the lock go at a chosen moment while the five callers
  // wait.
  std::optional<doorlock::TDoorlockOperationLock::TGuard> held(lock.Acquire());
  ASSERT_TRUE(*held);
  // The next thread starts only once the one before is counted as a waiter, so the order of asking
  // is known to be 0 to 4. Without this wait the scheduler would decide it.
  for (int i = 0; i < 5; ++i) {
    callers.emplace_back([&, i] {
      const auto guard = lock.Acquire();
      // A guard that ran out of time is false and records -1, which makes the comparison of the
      // order fail.
      order.push_back(guard ? i : -1);
    });
    while (lock.Waiters() < static_cast<size_t>(i + 1)) std::this_thread::yield();
  }
  held.reset();
  // A caller that comes just as the lock is let go, running while the waiters still sleep, takes
  // its place behind them.
  if (const auto late = lock.Acquire()) order.push_back(5);
  for (auto& c : callers) c.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(lock.Waiters(), 0u);

  doorlock::TDoorlockOperationLock shortLock{std::chrono::milliseconds(20)};
  {
    // The holder keeps the lock until the other thread has been joined, so that thread's wait can
    // end only by the 20 ms limit. It must then be gone from the queue, or the Acquire after this
    // block would wait behind it.
    const auto held = shortLock.Acquire();
    std::thread([&] { EXPECT_FALSE(shortLock.Acquire()); }).join();
    EXPECT_EQ(shortLock.Waiters(), 0u);
  }
  EXPECT_TRUE(shortLock.Acquire());
}

TEST_F(HandlerFixture, WithoutADeviceEveryOperationFails) {
  doorlock::TDoorlockMessageHandler handler(context);
  for (const auto& [request, message] :
       {std::pair<std::string, std::string>{Issue, "发卡失败"},
        {"<r type=\"ReadCard\"/>", "读卡失败"},
        {"<r type=\"EraseCard\"/>", "注销卡失败 "}}) {
    // A new connection for each request, as Written would otherwise still hold the answer before
    // it.
    TRecordingConnection connection;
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
  TClosedConnection connection;
  EXPECT_NO_THROW(handler.HandleMessage(connection, "<r type=\"ReadCard\"/>"));
  // The failed write is logged ahead of the returned data, and the closing line still follows: the
  // error does not leave HandleMessage.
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
  // The second request looks like XML, but a reference to character 0 is not allowed in XML, so it
  // cannot be parsed either. Both are logged before they are parsed, and the exception goes to the
  // caller.
  for (const std::string request : {"not XML", "<r type=\"ReadCard\">&#0;</r>"}) {
    std::filesystem::remove(log.FileName);
    TRecordingConnection connection;
    EXPECT_ANY_THROW(handler.HandleMessage(connection, request));
    EXPECT_EQ(connection.Written, "");
    EXPECT_EQ(LogLines(), (std::vector<std::string>{"收到消息: ", request}));
  }
}

TEST_F(HandlerFixture, AnUnreadableCheckOutLeavesKeepConnectionAlone) {
  doorlock::TDoorlockMessageHandler handler(context);
  TRecordingConnection connection;
  std::string request = Issue;
  // The same request with a valid date leaves keep true, so the dates must be converted before the
  // flag is stored.
  request.replace(request.find("2009-03-17"), 10, "2009/03/17");
  EXPECT_THROW(handler.HandleMessage(connection, request), doorlock::EConvertError);
  EXPECT_FALSE(keep);
  EXPECT_EQ(connection.Written, "");
}

// The application object exists before the first fixture builds its store and lasts until the last
// test has run.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);  // the store's database driver is a plugin
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
